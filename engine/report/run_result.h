// What a run did, as the text summary, the JSON summary and the verdict
// read it: what was asked, how long it took, and each parameter's figures.
#ifndef ZELVAR_REPORT_RUN_RESULT_H_
#define ZELVAR_REPORT_RUN_RESULT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "report/parameter_stats.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

struct RunShape {
  uint32_t users;
  std::optional<uint32_t> iterations;                 // per user, as asked
  std::optional<std::chrono::milliseconds> duration;  // as asked
  uint64_t iterations_done;                           // by all users together
  double setup_seconds;                               // creating every user's objects
  double seconds;                                     // wall time of the iterations, creation excluded
  int stop_signal;                                    // the signal that stopped the run early, or 0
};

struct RunResult {
  RunShape shape;
  const std::vector<Parameter>& parameters;  // the parameter file's, which outlives the result
  std::vector<ParameterStats> totals;        // one per parameter, in the same order
};

// Every parameter's figures together, and the values handed out per second
// of run time: the same for the text and the JSON summary.
ParameterStats Total(const std::vector<ParameterStats>& totals);
double ValuesPerSecond(const RunShape& shape, const ParameterStats& total);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_RUN_RESULT_H_
