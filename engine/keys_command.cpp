/*
 * Loads the plug-in and prints its comma-separated attribute keys one per line, always with status
 * 0.
 */
#include <iostream>
#include <string_view>

#include "keys_command.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

int Keys(const std::optional<std::string>& plugin_path) {
  const Plugin plugin(PluginPath(plugin_path));
  std::string_view keys = plugin.AttributeKeys();
  while (!keys.empty()) {
    const size_t comma = keys.find(',');
    std::cout << keys.substr(0, comma) << '\n';
    // At the last key find gives npos and everything is removed; "a,,b" prints an empty middle
    // line, while a trailing comma adds none.
    keys.remove_prefix(comma == std::string_view::npos ? keys.size() : comma + 1);
  }
  return 0;
}

}  // namespace zelvar_host
