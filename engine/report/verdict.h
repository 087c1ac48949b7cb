// Whether a run that ended went well. A run fails when a parameter's
// failed generations exceed what the user accepted with --max-failures
// (none by default), when a parameter that was asked for values never
// produced one, or when a --threshold does not hold.
//
// --max-failures and the thresholds are one set of bounds: --max-failures N
// bounds every parameter's failures as *.failures<=N would. Its default, no
// failures, is only the bound for a parameter that no threshold on failures
// names: "--threshold Coupon.failures<=1%" alone lets Coupon fail 1% of the
// time and every other parameter never. Given on the command line,
// --max-failures holds beside the thresholds.
#ifndef ZELVAR_REPORT_VERDICT_H_
#define ZELVAR_REPORT_VERDICT_H_

#include <optional>
#include <string>
#include <vector>

#include "report/parameter_stats.h"
#include "report/threshold.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

// The failed generations a run accepts per parameter: a count ("5"), or a
// share of its attempts ("2.5%"): values handed out, answers without a
// value and failures together.
class FailureAllowance {
 public:
  FailureAllowance() = default;
  // None for the default. InputError, naming --max-failures, for anything
  // but a decimal count or a decimal percentage from 0 to 100.
  static FailureAllowance Parse(const std::optional<std::string>& text);

  bool Accepts(const ParameterStats& stats) const;
  const std::string& text() const { return text_; }
  bool given() const { return given_; }

 private:
  bool given_ = false;
  bool percent_ = false;
  double amount_ = 0;
  std::string text_ = "0";
};

// One sentence per reason the run failed, such as "parameter P failed 3
// times (...)"; empty when the run went well.
std::vector<std::string> Verdict(const FailureAllowance& allowance, const std::vector<ThresholdOutcome>& thresholds,
                                 const std::vector<Parameter>& parameters, const std::vector<ParameterStats>& totals);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_VERDICT_H_
