// The subcommands. Each returns the exit status; InputError for bad input.
#ifndef ZELVAR_HOST_COMMANDS_H_
#define ZELVAR_HOST_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "stress_options.h"
#include "zelvar/host.h"

namespace zelvar_host {

struct RunOptions {
  std::string parameters;
  std::string template_path;
  uint32_t iterations = 1;
  uint32_t users = 1;
  int32_t engine_mode = ZELVAR_ENGINE_MODE_LIVE;
  std::optional<std::string> output;
  std::optional<std::string> plugin;
  std::string max_failures = "0";  // a count or a percentage of each parameter's attempts
};

// Renders the template per virtual user and iteration. Failed generations
// are reported and counted, and the run goes on. 0 when the run went well;
// 1 when the output could not be written, a parameter failed more than
// `max_failures` accepts or never produced a value; 128 + the signal when
// SIGINT or SIGTERM stopped it.
int Run(const RunOptions& options);

// The time each parameter's check may take when the user gives none: the
// stress run's own budget on top when there is one.
inline constexpr double kCheckTimeoutSeconds = 10;

// Explains each parameter, each in a child process given `timeout_seconds`
// (none: the default), and with `stress` enabled drives its function hard
// in that process too. 0 only when every parameter yields a value, names a
// known policy and shows no finding under stress. InputError when a name
// in `stress` is not a parameter's, or the timeout leaves the stress run
// too little time.
int Check(const std::string& parameters, const std::optional<std::string>& plugin,
          std::optional<double> timeout_seconds, const StressOptions& stress);

// Prints the plug-in's attribute keys, one a line.
int Keys(const std::optional<std::string>& plugin);

}  // namespace zelvar_host

#endif  // ZELVAR_HOST_COMMANDS_H_
