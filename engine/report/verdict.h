// Whether a run that ended went well. A run fails when a parameter's
// failed generations exceed what the user accepted with --max-failures
// (none by default), when a parameter that was asked for values never
// produced one, or when a --threshold does not hold.
//
// --max-failures and the thresholds are one set of bounds: --max-failures N
// is the threshold *.failures<=N (MaxFailures). Its default, no failures,
// is only the bound for a parameter that no threshold on failures names:
// "--threshold Coupon.failures<=1%" alone lets Coupon fail 1% of the time
// and every other parameter never. Given on the command line,
// --max-failures holds beside the thresholds.
#ifndef ZELVAR_REPORT_VERDICT_H_
#define ZELVAR_REPORT_VERDICT_H_

#include <string>
#include <vector>

#include "report/run_result.h"
#include "report/threshold.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

// The outcomes of the bounds a run is judged by.
struct Judgement {
  const MaxFailures& max_failures;
  ThresholdOutcome failures;                 // of max_failures, on the parameters it bounds
  std::vector<ThresholdOutcome> thresholds;  // of --threshold, in their order
};

// The bounds' outcomes on what the run did. The judgement points into
// `max_failures` and `thresholds`.
Judgement Judge(const RunResult& run, const MaxFailures& max_failures, const std::vector<Threshold>& thresholds);

// One sentence per reason the run failed, such as "parameter P failed 3
// times (...)"; empty when the run went well.
std::vector<std::string> Verdict(const RunResult& run, const Judgement& judgement);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_VERDICT_H_
