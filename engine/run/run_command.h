// zelvar-host run: renders a template per virtual user and iteration.
#ifndef ZELVAR_RUN_RUN_COMMAND_H_
#define ZELVAR_RUN_RUN_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelvar/host.h"

namespace zelvar_host {

struct RunOptions {
  std::string parameters;
  std::string template_path;
  std::optional<uint32_t> iterations;   // without it and a duration, 1
  std::optional<std::string> duration;  // "30s"; with iterations, whichever ends first
  uint32_t users = 1;
  int32_t engine_mode = ZELVAR_ENGINE_MODE_LIVE;
  std::optional<std::string> output;
  std::optional<std::string> plugin;
  std::optional<std::string> max_failures;       // a count or a percentage of each parameter's attempts; none: 0
  std::vector<std::string> thresholds;           // "*.p99<=50us"
  std::optional<std::string> summary_json;       // a file, or - for stdout
  std::optional<std::string> progress_interval;  // a duration; 10s
  bool quiet = false;                            // no progress
  std::vector<std::string> command_line;         // as given, for the JSON summary
};

// Renders the template per virtual user and iteration. Failed generations
// are reported and counted, and the run goes on. 0 when the run went well;
// 1 when the output or summary could not be written, a threshold does not
// hold, a parameter failed more than its bound accepts or never produced a
// value; 128 + the signal when SIGINT or SIGTERM stopped it.
int Run(const RunOptions& options);

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_RUN_COMMAND_H_
