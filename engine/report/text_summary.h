// The table printed at the end of a run.
#ifndef ZELVAR_REPORT_TEXT_SUMMARY_H_
#define ZELVAR_REPORT_TEXT_SUMMARY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/parameter_stats.h"
#include "report/threshold.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

struct RunShape {
  uint32_t users;
  std::optional<uint32_t> iterations;                 // per user, as asked
  std::optional<std::chrono::milliseconds> duration;  // as asked
  uint64_t iterations_done;   // by all users together
  double setup_seconds;       // creating every user's objects
  double seconds;             // wall time of the iterations, creation excluded
  int stop_signal;            // the signal that stopped the run early, or 0
};

// "SIGINT" or "SIGTERM": the signal that stopped a run.
const char* StopSignalName(int signal);

// Every parameter's figures together, and the values handed out per second
// of run time: the same for the text and the JSON summary.
ParameterStats Total(const std::vector<ParameterStats>& totals);
double ValuesPerSecond(const RunShape& shape, const ParameterStats& total);

// What the run was asked to do: "3 users x 5 iterations", "3 users for
// 30s", "3 users for 30s or 5 iterations".
std::string Shape(const RunShape& shape);

// Per parameter, each metric (values handed out, GetValue requests, failed
// generations, answers without a value, GetValue latency: min, mean, p50,
// p90, p95, p99, max); then the totals, set-up and run time, and values per
// second. An interrupted run says so in its first line. One line per row,
// ready for the console.
std::vector<std::string> Summary(const RunShape& shape, const std::vector<Parameter>& parameters,
                                 const std::vector<ParameterStats>& totals);

// One line per threshold: whether it holds, and what was measured for each
// parameter it names. A run that was not `judged` (it was interrupted, so
// it did not do what was asked) says "not judged" in place of a verdict.
std::vector<std::string> ThresholdLines(const std::vector<ThresholdOutcome>& outcomes, bool judged);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_TEXT_SUMMARY_H_
