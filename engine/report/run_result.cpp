/*
 * Merges all parameters' figures into one, and divides the values handed out by the run's seconds,
 * giving 0 when no time passed.
 */
#include "report/run_result.h"

namespace zelvar_host {

ParameterStats Total(const std::vector<ParameterStats>& totals) {
  ParameterStats all;
  for (const ParameterStats& stats : totals) all.Merge(stats);
  return all;
}

double ValuesPerSecond(const RunShape& shape, const ParameterStats& total) {
  return shape.seconds > 0 ? static_cast<double>(total.values) / shape.seconds : 0.0;
}

}  // namespace zelvar_host
