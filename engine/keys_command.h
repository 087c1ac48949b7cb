// zelvar-host keys.
#ifndef ZELVAR_KEYS_COMMAND_H_
#define ZELVAR_KEYS_COMMAND_H_

#include <optional>
#include <string>

namespace zelvar_host {

// Prints the plug-in's attribute keys, one a line.
int Keys(const std::optional<std::string>& plugin);

}  // namespace zelvar_host

#endif  // ZELVAR_KEYS_COMMAND_H_
