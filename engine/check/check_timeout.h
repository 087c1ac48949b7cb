// How long each parameter's check may take, in its child process.
#ifndef ZELVAR_CHECK_CHECK_TIMEOUT_H_
#define ZELVAR_CHECK_CHECK_TIMEOUT_H_

#include <optional>
#include <string>

#include "check/stress/stress_options.h"

namespace zelvar_host {

// The time each parameter's check may take when the user gives none: the
// stress run's own budget on top when there is one.
inline constexpr double kCheckTimeoutSeconds = 10;

// --timeout's text: seconds ("2.5") or a time with its unit ("1500ms"),
// above 0 and up to a day. InputError when it is not.
double ParseTimeout(const std::string& text);

// The seconds each check may take: `chosen` (--timeout), or the default.
// The stress run takes its budget on top of the usual check's time; a
// timeout the user gives must leave it that budget, or every parameter
// would be killed half-way and its function blamed: InputError when it
// does not.
double CheckTimeoutSeconds(std::optional<double> chosen, const StressOptions& stress);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_CHECK_TIMEOUT_H_
