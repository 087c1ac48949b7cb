/*
 * Turns --timeout's text into seconds and settles each check's time limit from it and the stress
 * options: ParseTimeout rejects out-of-range text, and CheckTimeoutSeconds adds the stress budget
 * to the default or refuses a chosen timeout shorter than that budget.
 */
#include "check/check_timeout.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "base/duration.h"
#include "base/user_text.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

constexpr double kLongestTimeoutSeconds = 86400;

}  // namespace

double ParseTimeout(const std::string& text) {
  const std::optional<double> seconds = ParseSeconds(text);
  // Unparsable text, zero, negatives and anything above a day all get the same message; exactly
  // 86400 passes.
  if (!seconds || *seconds <= 0 || *seconds > kLongestTimeoutSeconds) {
    throw InputError("--timeout: '" + text +
                     "' is not a time above 0 and up to 86400 s: seconds such as 2.5, or a number and a unit such "
                     "as 1500ms, 2s or 1m (see zelvar-host --help)");
  }
  return *seconds;
}

double CheckTimeoutSeconds(std::optional<double> chosen, const StressOptions& stress) {
  if (!stress.enabled) return chosen.value_or(kCheckTimeoutSeconds);
  const double budget = std::chrono::duration<double>(StressBudget(stress.duration)).count();
  // With no --timeout, the default stretches to cover the stress run: a budget of 6 s would give
  // 16 s.
  if (!chosen) return kCheckTimeoutSeconds + budget;
  // A chosen timeout is used as given, not added to, so it must at least equal the budget; equal
  // passes.
  if (*chosen < budget) {
    const std::string duration = FormatNanoseconds(static_cast<uint64_t>(stress.duration.count()));
    throw InputError("--timeout " + Seconds(*chosen) + " leaves too little for --stress --duration " + duration +
                     ": each parameter's stress run takes up to " + Seconds(budget) +
                     "; give a longer --timeout or a shorter --duration");
  }
  return *chosen;
}

}  // namespace zelvar_host
