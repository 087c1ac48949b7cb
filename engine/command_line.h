// zelvar-host's command line: each command's options, registered with
// CLI11 into the structure its command reads.
#ifndef ZELVAR_COMMAND_LINE_H_
#define ZELVAR_COMMAND_LINE_H_

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "check/check_options.h"
#include "run/run_command.h"

namespace zelvar_host {

// Each adds its command to `app`, with options that fill `options`, which
// must outlive the parse. The command is returned: it is true once parsed
// when it was the one given.
CLI::App* AddRunCommand(CLI::App& app, RunOptions& options);
CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options);
CLI::App* AddKeysCommand(CLI::App& app, std::optional<std::string>& plugin);

// CLI11 says "At Most 1 required but received 2" of an option given more
// than once; this names it. Empty when no option was given more often than
// it takes.
std::string RepeatedOption(const CLI::App& app);

}  // namespace zelvar_host

#endif  // ZELVAR_COMMAND_LINE_H_
