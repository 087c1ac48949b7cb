// --threshold: a bound on one metric of one parameter (or of each, "*")
// that a run must keep to exit 0, such as "Coupon.failures<=1%",
// "*.p99<=50us" or "OrderId.values>=1000".
#ifndef ZELVAR_REPORT_THRESHOLD_H_
#define ZELVAR_REPORT_THRESHOLD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "report/metrics.h"
#include "report/parameter_stats.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

enum class Comparison { kLess, kLessOrEqual, kEqual, kNotEqual, kGreaterOrEqual, kGreater };

// How a bound is read: latencies take a time unit (ns, us, ms, s), counts
// are whole or a percentage ("%") of the parameter's attempts. Numbers are
// written as base/number.h reads them.
enum class Scale { kCount, kPercent, kNanoseconds };

// A figure in a scale's unit: a count exactly (kCount), else a percentage or
// nanoseconds.
using Figure = std::variant<uint64_t, double>;

struct Threshold {
  std::string text;                      // as the user wrote it
  std::optional<std::string> parameter;  // none for "*": every parameter
  MetricInfo metric;
  Comparison comparison;
  Figure bound;
  Scale scale;

  // InputError, naming --threshold and the text, for an unknown parameter
  // (not in `names`), metric or unit, a missing comparison, a bad number, a
  // count that is not whole or is above UINT64_MAX, and a latency above
  // UINT64_MAX nanoseconds.
  static Threshold Parse(const std::string& text, const std::vector<std::string>& names);
};

// One parameter's side of a threshold.
struct ThresholdCheck {
  std::string parameter;
  std::optional<Figure> measured;  // in the threshold's scale; none for a latency never measured
  bool holds;
};

struct ThresholdOutcome {
  const Threshold* threshold;
  std::vector<ThresholdCheck> checks;  // one per parameter it names
  bool holds;                          // every check holds
};

// The outcome of each threshold, in their order. A latency that was never
// measured (no GetValue call) does not hold: the bound asked for cannot be
// shown to be kept.
std::vector<ThresholdOutcome> Evaluate(const std::vector<Threshold>& thresholds,
                                       const std::vector<Parameter>& parameters,
                                       const std::vector<ParameterStats>& totals);

// --max-failures: the threshold *.failures<=N (a count) or *.failures<=P%
// (a share of each parameter's attempts). Given, it bounds every parameter
// beside the thresholds; its default, 0, bounds only the parameters that
// no threshold on failures names.
struct MaxFailures {
  Threshold threshold;
  std::optional<std::string> given;  // as the user wrote it; none for the default

  // The default for none. InputError, naming --max-failures, for anything
  // but a whole decimal count or a decimal percentage from 0 to 100.
  static MaxFailures Parse(const std::optional<std::string>& text);
  // As given, or "0".
  std::string text() const { return given.value_or("0"); }
};

// Its outcome on the parameters it bounds, beside `thresholds` (the user's).
// The outcome points into `bound`.
ThresholdOutcome Evaluate(const MaxFailures& bound, const std::vector<Threshold>& thresholds,
                          const std::vector<Parameter>& parameters, const std::vector<ParameterStats>& totals);

// "12.0 us", "0.5%", "1000"; "not measured" for none.
std::string FormatMeasured(Scale scale, const std::optional<Figure>& measured);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_THRESHOLD_H_
