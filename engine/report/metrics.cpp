/*
 * Reads a parameter's figures by metric. Count gives the four counts exactly as integers. Measure
 * gives any metric as a double, taking the counts through Count and the latencies from the
 * histogram.
 */
#include "report/metrics.h"

namespace zelvar_host {

double Measure(const ParameterStats& stats, Metric metric) {
  const LatencyHistogram& latency = stats.latency;
  switch (metric) {
    case Metric::kValues:
    case Metric::kRequests:
    case Metric::kFailures:
    case Metric::kNoValue:
      // Going through Count keeps the field each count metric reads in one place for both
      // functions.
      return static_cast<double>(Count(stats, metric));
    case Metric::kMin:
      return static_cast<double>(latency.min());
    case Metric::kMean:
      return latency.mean();
    case Metric::kP50:
      return static_cast<double>(latency.Quantile(0.50));
    case Metric::kP90:
      return static_cast<double>(latency.Quantile(0.90));
    case Metric::kP95:
      return static_cast<double>(latency.Quantile(0.95));
    case Metric::kP99:
      return static_cast<double>(latency.Quantile(0.99));
    case Metric::kMax:
      return static_cast<double>(latency.max());
  }
  return 0;
}

uint64_t Count(const ParameterStats& stats, Metric metric) {
  switch (metric) {
    case Metric::kValues:
      return stats.values;
    case Metric::kRequests:
      return stats.requests;
    case Metric::kFailures:
      return stats.failures;
    case Metric::kNoValue:
      return stats.no_value;
    // Latency metrics are not counts, so they give 0 here.
    default:
      return 0;
  }
}

}  // namespace zelvar_host
