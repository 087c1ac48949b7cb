#include "report/verdict.h"

#include <cstdio>
#include <cstdlib>

#include "base/input_error.h"
#include "report/metrics.h"

namespace zelvar_host {

namespace {

std::string Percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
  return text;
}

}  // namespace

FailureAllowance FailureAllowance::Parse(const std::optional<std::string>& given) {
  FailureAllowance allowance;
  if (!given) return allowance;
  const std::string& text = *given;
  allowance.given_ = true;
  allowance.text_ = text;
  std::string number = text;
  if (!number.empty() && number.back() == '%') {
    allowance.percent_ = true;
    number.pop_back();
  }
  // Decimal digits with at most one point: no sign, exponent, hex or blanks.
  size_t digits = 0;
  size_t points = 0;
  for (char c : number) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && allowance.percent_) {
      ++points;
    } else {
      digits = 0;
      break;
    }
  }
  const double amount = digits > 0 && points <= 1 ? std::strtod(number.c_str(), nullptr) : -1;
  if (amount < 0 || (allowance.percent_ && amount > 100) || (!allowance.percent_ && amount > 1e18)) {
    throw InputError("--max-failures: '" + text + "' is neither a count (such as 5) nor a percentage from 0 to 100 "
                     "(such as 2.5%)");
  }
  allowance.amount_ = amount;
  return allowance;
}

bool FailureAllowance::Accepts(const ParameterStats& stats) const {
  if (!percent_) return static_cast<double>(stats.failures) <= amount_;
  return static_cast<double>(stats.failures) * 100.0 <= amount_ * static_cast<double>(Attempts(stats));
}

std::vector<std::string> Verdict(const FailureAllowance& allowance, const std::vector<ThresholdOutcome>& thresholds,
                                 const std::vector<Parameter>& parameters, const std::vector<ParameterStats>& totals) {
  std::vector<std::string> reasons;
  for (size_t index = 0; index < parameters.size(); ++index) {
    const ParameterStats& stats = totals[index];
    const std::string& name = parameters[index].name;
    const bool allowance_applies = allowance.given() || !BoundsFailures(thresholds, name);
    if (allowance_applies && !allowance.Accepts(stats)) {
      reasons.push_back("parameter " + name + " failed " + std::to_string(stats.failures) +
                        " time" + (stats.failures == 1 ? "" : "s") + " (" + Percent(stats.failures, Attempts(stats)) +
                        " of its attempts), more than --max-failures " + allowance.text() + " accepts");
    }
    if (stats.requests > 0 && stats.values == 0) {
      const std::string why = stats.no_value > 0 && stats.failures == 0
                                  ? "its function returned null every time"
                                  : "no generation succeeded";
      reasons.push_back("parameter " + name + " never produced a value in " +
                        std::to_string(stats.requests) + " request" + (stats.requests == 1 ? "" : "s") + ": " +
                        why);
    }
  }
  for (const ThresholdOutcome& outcome : thresholds) {
    for (const ThresholdCheck& check : outcome.checks) {
      if (check.holds) continue;
      reasons.push_back("threshold " + outcome.threshold->text + " does not hold for " +
                        check.parameter + ": " + FormatMeasured(outcome.threshold->scale, check.measured));
    }
  }
  return reasons;
}

}  // namespace zelvar_host
