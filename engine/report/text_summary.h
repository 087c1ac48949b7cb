// The table printed at the end of a run, and the lines of its thresholds.
#ifndef ZELVAR_REPORT_TEXT_SUMMARY_H_
#define ZELVAR_REPORT_TEXT_SUMMARY_H_

#include <string>
#include <vector>

#include "report/run_result.h"
#include "report/threshold.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

// What the run was asked to do: "3 users x 5 iterations", "3 users for
// 30s", "3 users for 30s or 5 iterations".
std::string Shape(const RunShape& shape);

// A first line with what the run was asked to do, what it did in a run for
// a time, its set-up and run time, and whether a signal interrupted it;
// then per parameter each metric in the order of kMetrics (values handed
// out, failed generations, answers without a value, GetValue requests,
// GetValue latency: min, mean, p50, p90, p95, p99, max), the totals, and
// values per second. One line per row, ready for the console.
std::vector<std::string> Summary(const RunResult& run);

// One line per threshold: whether it holds, and what was measured for each
// parameter it names. A run that was not `judged` (it was interrupted, so
// it did not do what was asked) says "not judged" in place of a verdict.
std::vector<std::string> ThresholdLines(const std::vector<ThresholdOutcome>& outcomes, bool judged);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_TEXT_SUMMARY_H_
