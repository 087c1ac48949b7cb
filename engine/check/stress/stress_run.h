// check --stress for one parameter, in its child process: the value
// function on one thread for a baseline, then on many threads at once, each
// with its own object as virtual users have, then its heap over many calls.
// Says each figure and each finding on the channel as its phase ends, so
// that what was said stays said if a later phase crashes or hangs.
#ifndef ZELVAR_CHECK_STRESS_STRESS_RUN_H_
#define ZELVAR_CHECK_STRESS_STRESS_RUN_H_

#include "check/child_process.h"
#include "check/stress/stress_options.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

// Returns the number of findings said. The threads it leaves in the
// function, when it says so, hold `plugin` and `parameter`: the process
// must end soon after.
int StressParameter(ChildChannel& channel, const Plugin& plugin, const Parameter& parameter, const StressPlan& plan);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_RUN_H_
