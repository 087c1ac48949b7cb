// Whether a run that ended went well. A run fails when a parameter's
// failed generations exceed what the user accepted with --max-failures
// (none by default), or when a parameter that was asked for values never
// produced one.
#ifndef ZELVAR_HOST_VERDICT_H_
#define ZELVAR_HOST_VERDICT_H_

#include <string>
#include <vector>

#include "parameter_file.h"
#include "parameter_stats.h"

namespace zelvar_host {

// The failed generations a run accepts per parameter: a count ("5"), or a
// share of its attempts ("2.5%"): values handed out, answers without a
// value and failures together.
class FailureAllowance {
 public:
  FailureAllowance() = default;
  // InputError, naming --max-failures, for anything but a decimal count or
  // a decimal percentage from 0 to 100.
  static FailureAllowance Parse(const std::string& text);

  bool Accepts(const ParameterStats& stats) const;
  const std::string& text() const { return text_; }

 private:
  bool percent_ = false;
  double amount_ = 0;
  std::string text_ = "0";
};

// One line per reason the run failed, each ready for the console; empty
// when the run went well.
std::vector<std::string> Verdict(const FailureAllowance& allowance, const std::vector<Parameter>& parameters,
                                 const std::vector<ParameterStats>& totals);

}  // namespace zelvar_host

#endif  // ZELVAR_HOST_VERDICT_H_
