/*
 * Turns one parameter's figures into a single number by metric. The four counts become doubles.
 * The latency metrics come from the parameter's histogram as its minimum, mean, a quantile or its
 * maximum.
 */
#include "metrics.h"

namespace zelvar_host {

double Measure(const ParameterStats& stats, Metric metric) {
  const LatencyHistogram& latency = stats.latency;
  switch (metric) {
    case Metric::kValues: return static_cast<double>(stats.values);
    case Metric::kRequests: return static_cast<double>(stats.requests);
    case Metric::kFailures: return static_cast<double>(stats.failures);
    case Metric::kNoValue: return static_cast<double>(stats.no_value);
    case Metric::kMin: return static_cast<double>(latency.min());
    case Metric::kMean: return latency.mean();
    case Metric::kP50: return static_cast<double>(latency.Quantile(0.50));
    case Metric::kP90: return static_cast<double>(latency.Quantile(0.90));
    case Metric::kP95: return static_cast<double>(latency.Quantile(0.95));
    case Metric::kP99: return static_cast<double>(latency.Quantile(0.99));
    case Metric::kMax: return static_cast<double>(latency.max());
  }
  // Reached only with a value outside the enumeration's named cases, which then measures 0.
  return 0;
}

}  // namespace zelvar_host
