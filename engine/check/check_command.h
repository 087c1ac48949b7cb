// zelvar-host check: explains each parameter of a file, one child process
// each, and with --stress drives its function hard.
#ifndef ZELVAR_CHECK_CHECK_COMMAND_H_
#define ZELVAR_CHECK_CHECK_COMMAND_H_

#include <optional>
#include <string>

#include "check/stress/stress_options.h"

namespace zelvar_host {

// Explains each parameter, each in a child process given `timeout_seconds`
// (none: the default), in words or, with `json`, as one JSON document; with
// `stress` enabled it drives the function hard in that process too
// (check_timeout.h says how long each may take). 0 only
// when every parameter yields a value, names a known policy and shows no
// finding under stress. InputError when a name in `stress` is not a
// parameter's, or the timeout leaves the stress run too little time.
int Check(const std::string& parameters, const std::optional<std::string>& plugin,
          std::optional<double> timeout_seconds, const StressOptions& stress, bool json);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_CHECK_COMMAND_H_
