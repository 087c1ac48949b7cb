// The figures a run gives for each parameter, by the names that the JSON
// summary and --threshold use. The text summary shows them in this order.
#ifndef ZELVAR_REPORT_METRICS_H_
#define ZELVAR_REPORT_METRICS_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "report/parameter_stats.h"

namespace zelvar_host {

enum class Metric { kValues, kFailures, kNoValue, kRequests, kMin, kMean, kP50, kP90, kP95, kP99, kMax };

struct MetricInfo {
  Metric metric;
  std::string_view name;
  bool latency;  // nanoseconds of GetValue; else a count
};

inline constexpr std::array<MetricInfo, 11> kMetrics = {{
    {Metric::kValues, "values", false},
    {Metric::kFailures, "failures", false},
    {Metric::kNoValue, "no_value", false},
    {Metric::kRequests, "requests", false},
    {Metric::kMin, "min", true},
    {Metric::kMean, "mean", true},
    {Metric::kP50, "p50", true},
    {Metric::kP90, "p90", true},
    {Metric::kP95, "p95", true},
    {Metric::kP99, "p99", true},
    {Metric::kMax, "max", true},
}};

// What a percentage of a count is taken of: the GetValue calls that gave a
// value or none, and the failed generations.
inline uint64_t Attempts(const ParameterStats& stats) { return stats.values + stats.no_value + stats.failures; }

// `part` as a percentage of the attempts; 0 without attempts.
inline double ShareOfAttempts(const ParameterStats& stats, uint64_t part) {
  const uint64_t attempts = Attempts(stats);
  return attempts == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(attempts);
}

// The count, or the latency in nanoseconds (0 without requests).
double Measure(const ParameterStats& stats, Metric metric);

// A count metric (not `latency`) exactly, as Measure cannot past 2^53.
uint64_t Count(const ParameterStats& stats, Metric metric);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_METRICS_H_
