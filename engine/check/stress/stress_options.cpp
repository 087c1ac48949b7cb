#include "check/stress/stress_options.h"

#include <algorithm>
#include <thread>

#include <re2/re2.h>

#include "base/input_error.h"

namespace zelvar_host {

uint32_t DefaultStressThreads() { return std::max(2u, std::thread::hardware_concurrency()); }

// The baseline takes a fifth of the duration; the threads at most half of
// it (and at least a second) to create their objects, the duration, and as
// long again as for their objects to come back from their last call; the
// memory phase a tenth for its warm-up and then at most the duration. That
// is at most 3.3 times the duration and two seconds.
std::chrono::nanoseconds StressBudget(std::chrono::nanoseconds duration) {
  return 4 * duration + std::chrono::seconds(2);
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
