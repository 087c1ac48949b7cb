// What one parameter did during a run, per virtual user, then summed.
#ifndef ZELVAR_REPORT_PARAMETER_STATS_H_
#define ZELVAR_REPORT_PARAMETER_STATS_H_

#include <cstdint>

#include "base/latency_histogram.h"

namespace zelvar_host {

struct ParameterStats {
  uint64_t values = 0;       // GetValue calls that handed out a text
  uint64_t no_value = 0;     // GetValue calls that succeeded without a text: the function returned null
  uint64_t failures = 0;     // failed generations the plug-in reported, in GetValue, updates and creation
  uint64_t requests = 0;     // GetValue calls
  LatencyHistogram latency;  // of the GetValue calls timed, each weighted by the calls it stands for

  // Whether any GetValue call was timed: latency figures mean nothing
  // before. Each user times its first calls, so any request is.
  bool LatencyMeasured() const { return latency.count() != 0; }

  void Merge(const ParameterStats& other) {
    values += other.values;
    requests += other.requests;
    no_value += other.no_value;
    failures += other.failures;
    latency.Merge(other.latency);
  }
};

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_PARAMETER_STATS_H_
