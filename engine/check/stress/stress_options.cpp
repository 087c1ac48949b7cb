#include "check/stress/stress_options.h"

#include <algorithm>
#include <thread>

#include <re2/re2.h>

#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

uint32_t DefaultStressThreads() { return std::max(2u, std::thread::hardware_concurrency()); }

namespace {

// A part of the duration. Durations are whole milliseconds, so each part
// below is a whole number of nanoseconds and the budget exact.
struct Share {
  int64_t numerator;
  int64_t denominator;
  std::chrono::nanoseconds Of(std::chrono::nanoseconds duration) const { return duration * numerator / denominator; }
};

// The baseline is long enough for a steady rate to compare the threads
// with; the heap's warm-up for the function's one-off allocations.
constexpr Share kBaselineShare{1, 5};
constexpr Share kRaceShare{1, 1};
constexpr Share kWarmUpShare{1, 10};
constexpr Share kMemoryShare{1, 1};
// The threads' grace: long enough that a slow call is not taken for a hang.
constexpr Share kGraceShare{1, 2};
constexpr std::chrono::seconds kGraceFloor{1};
// The phases end when their time is up, but not inside a call: the call
// each is making then runs past it. And the child's timeout covers the
// usual check before the stress run as well, on a machine that may be busy.
constexpr Share kSpareShare{7, 10};

}  // namespace

StressPhases::StressPhases(std::chrono::nanoseconds duration)
    : baseline(kBaselineShare.Of(duration)),
      grace(std::max<std::chrono::nanoseconds>(kGraceFloor, kGraceShare.Of(duration))),
      race(kRaceShare.Of(duration)),
      warm_up(kWarmUpShare.Of(duration)),
      memory(kMemoryShare.Of(duration)) {}

// Each of the two graces is at most its floor and its share together: the
// phases take at most 3.3 times the duration and two seconds, the spare
// brings it to 4 times.
std::chrono::nanoseconds StressBudget(std::chrono::nanoseconds duration) {
  const std::chrono::nanoseconds grace = kGraceFloor + kGraceShare.Of(duration);
  return kBaselineShare.Of(duration) + grace + kRaceShare.Of(duration) + grace + kWarmUpShare.Of(duration) +
         kMemoryShare.Of(duration) + kSpareShare.Of(duration);
}

std::unique_ptr<re2::RE2> CompileValuePattern(const std::string& expression) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_log_errors(false);  // the caller says what is wrong, in its own words
  return std::make_unique<re2::RE2>(expression, options);
}

void AddStressPatterns(StressOptions& options, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw InputError("--pattern '" + text + "' is not NAME=REGEX");
    }
    const std::string expression = text.substr(equals + 1);
    if (const std::unique_ptr<re2::RE2> compiled = CompileValuePattern(expression); !compiled->ok()) {
      throw InputError("--pattern '" + text + "': the regular expression is not valid: " + compiled->error());
    }
    options.patterns[text.substr(0, equals)] = expression;
  }
}

void CheckStressNames(const StressOptions& options, const std::vector<std::string>& parameter_names) {
  const auto known = [&](const std::string& name) {
    return std::find(parameter_names.begin(), parameter_names.end(), name) != parameter_names.end();
  };
  for (const std::string& name : options.unique) {
    if (!known(name)) throw InputError("--unique " + name + ": the parameter file has no parameter of that name");
  }
  for (const auto& [name, expression] : options.patterns) {
    if (!known(name)) {
      throw InputError("--pattern " + name + "=" + expression + ": the parameter file has no parameter of that name");
    }
  }
}

}  // namespace zelvar_host
