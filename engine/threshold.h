// --threshold: a bound on one metric of one parameter (or of each, "*")
// that a run must keep to exit 0, such as "Coupon.failures<=1%",
// "*.p99<=50us" or "OrderId.values>=1000".
#ifndef ZELVAR_HOST_THRESHOLD_H_
#define ZELVAR_HOST_THRESHOLD_H_

#include <optional>
#include <string>
#include <vector>

#include "metrics.h"
#include "parameter_file.h"
#include "parameter_stats.h"

namespace zelvar_host {

enum class Comparison { kLess, kLessOrEqual, kEqual, kNotEqual, kGreaterOrEqual, kGreater };

// How a bound is read: latencies take a time unit (ns, us, ms, s), counts
// are plain or a percentage ("%") of the parameter's attempts.
enum class Scale { kCount, kPercent, kNanoseconds };

struct Threshold {
  std::string text;                       // as the user wrote it
  std::optional<std::string> parameter;   // none for "*": every parameter
  MetricInfo metric;
  Comparison comparison;
  double bound;  // in the scale's unit: a count, a percentage or nanoseconds
  Scale scale;

  // InputError, naming --threshold and the text, for an unknown parameter
  // (not in `names`), metric or unit, a missing comparison or a bad number.
  static Threshold Parse(const std::string& text, const std::vector<std::string>& names);
};

// One parameter's side of a threshold.
struct ThresholdCheck {
  std::string parameter;
  std::optional<double> measured;  // in the threshold's scale; none for a latency never measured
  bool holds;
};

struct ThresholdOutcome {
  const Threshold* threshold;
  std::vector<ThresholdCheck> checks;  // one per parameter it names
  bool holds;                          // every check holds
};

// A latency that was never measured (no GetValue call) does not hold: the
// bound asked for cannot be shown to be kept.
std::vector<ThresholdOutcome> Evaluate(const std::vector<Threshold>& thresholds,
                                       const std::vector<Parameter>& parameters,
                                       const std::vector<ParameterStats>& totals);

// "12.0 us", "0.5%", "1000"; "not measured" for none.
std::string FormatMeasured(Scale scale, std::optional<double> measured);

// Whether some threshold bounds `parameter`'s failures: the default of
// --max-failures then leaves that parameter to it.
bool BoundsFailures(const std::vector<ThresholdOutcome>& outcomes, const std::string& parameter);

}  // namespace zelvar_host

#endif  // ZELVAR_HOST_THRESHOLD_H_
