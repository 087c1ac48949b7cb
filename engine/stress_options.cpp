#include "stress_options.h"

#include <algorithm>
#include <regex>
#include <thread>

#include "input_error.h"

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

void AddStressPatterns(StressOptions& options, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw InputError("--pattern '" + text + "' is not NAME=REGEX");
    }
    const std::string expression = text.substr(equals + 1);
    try {
      std::regex checked(expression);
    } catch (const std::regex_error& error) {
      throw InputError("--pattern '" + text + "': the regular expression is not valid: " + error.what());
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
