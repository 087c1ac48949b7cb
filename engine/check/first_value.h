// The first value of one parameter, produced through the plug-in as a run
// would. check calls it in the parameter's child process, where a crash or
// an exit of the value function ends only the child, and where a copy of
// the child that the function forks ends as it comes back.
#ifndef ZELVAR_CHECK_FIRST_VALUE_H_
#define ZELVAR_CHECK_FIRST_VALUE_H_

#include <cstdint>
#include <string>

#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

struct ProbeResult {
  enum class Outcome {
    kValue,     // a text, maybe empty
    kNull,      // the function returned null
    kFailed,    // GetValue failed
    kNoObject,  // the plug-in created no object
  };
  Outcome outcome = Outcome::kNoObject;
  std::string value;
  uint64_t nanoseconds = 0;  // of the GetValue call
  int32_t error_code = 0;    // GetValue's result
  bool reported = false;     // report_error was called
};

// Creates the object outside live mode, so that the first GetValue is the
// call that generates the value, and times that call. The object works on
// a copy of the section, as a run's do.
ProbeResult ProbeFirstValue(const Plugin& plugin, const Parameter& parameter);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_FIRST_VALUE_H_
