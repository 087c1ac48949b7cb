// check --stress for one parameter, in its child process: the value
// function on one thread for a baseline, then on many threads at once, each
// with its own object as virtual users have, then its heap over many calls.
// Says each figure and each finding on the channel.
#ifndef ZELVAR_CHECK_STRESS_STRESS_RUN_H_
#define ZELVAR_CHECK_STRESS_STRESS_RUN_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "check/child_process.h"
#include "hosting/parameter_file.h"
#include "hosting/plugin.h"

namespace zelvar_host {

struct StressPlan {
  uint32_t threads;
  std::chrono::nanoseconds duration;
  bool unique;                         // the values must never repeat
  std::optional<std::string> pattern;  // every value must match it, whole
};

// Returns the number of findings said.
int StressParameter(ChildChannel& channel, const Plugin& plugin, const Parameter& parameter, const StressPlan& plan);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_RUN_H_
