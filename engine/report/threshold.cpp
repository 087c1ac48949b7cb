/*
 * Parses --threshold and --max-failures texts into Threshold values and evaluates them against
 * per-parameter totals. Threshold::Parse splits the text at its first comparison character. The
 * subject is split at its last dot into parameter and metric, and Parser::ReadBound reads the
 * bound in one of three scales: nanoseconds for a latency metric, percent when "%" follows,
 * otherwise an exact count. Both Evaluate overloads go through EvaluateOn. It measures each
 * selected parameter in the threshold's scale and compares the figure with Holds.
 * MaxFailures::Parse builds the equivalent "*.failures<=N" threshold directly rather than parsing
 * that text.
 */
#include "report/threshold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "base/number.h"
#include "base/user_text.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

// One spelling of a comparison, searched in table order.
struct ComparisonName {
  std::string_view text;
  Comparison comparison;
};

// Two-character forms first, so that "<=" is not read as "<".
constexpr std::array<ComparisonName, 6> kComparisons = {{{"<=", Comparison::kLessOrEqual},
                                                         {">=", Comparison::kGreaterOrEqual},
                                                         {"==", Comparison::kEqual},
                                                         {"!=", Comparison::kNotEqual},
                                                         {"<", Comparison::kLess},
                                                         {">", Comparison::kGreater}}};

// Strips spaces and tabs from both ends. A text of only blanks gives an empty view rather than
// reaching the npos arithmetic.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Comma-separated names in kMetrics order, listed in the unknown-metric error.
std::string MetricNames() {
  std::string names;
  for (const MetricInfo& info : kMetrics) names += (names.empty() ? "" : ", ") + std::string(info.name);
  return names;
}

// Holds only a reference to the text, so the text must outlive the parser. Threshold::Parse builds
// it on its own argument.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // Every parse error quotes the whole text with its control characters shown, and ends with the
  // expected syntax.
  [[noreturn]] void Fail(const std::string& why) const {
    throw InputError("--threshold: '" + ShowControls(text_) + "': " + why +
                     " (write PARAMETER.METRIC, a comparison and a bound, such as *.p99<=50us or A.failures<=1%)");
  }

  // `bound` is the whole bound, named when it starts with no number.
  double Decimal(std::string_view number, std::string_view bound) const {
    // When the bound starts with no number, number is empty, so the message quotes the whole bound
    // instead of an empty string.
    const std::optional<double> value = ParseDecimal(number);
    if (!value) Fail(std::string("'").append(number.empty() ? bound : number).append("' is not a decimal number"));
    return *value;
  }

  // A count exactly: a whole number, leading zeros and all.
  uint64_t Count(std::string_view number, std::string_view metric) const {
    // A dot is rejected first, so "1.0" is reported as not whole rather than as too large. Any
    // later ParseWhole failure is reported as exceeding UINT64_MAX.
    if (number.find('.') != std::string_view::npos) {
      Fail("'" + std::string(number) + "' is not a whole number, and " + std::string(metric) + " is a count");
    }
    const std::optional<uint64_t> count = ParseWhole(number);
    if (!count) Fail("'" + std::string(number) + "' is above " + std::to_string(UINT64_MAX) + ", the largest count");
    return *count;
  }

  // The bound, and the scale it is read in, into `threshold`, whose metric
  // is known.
  void ReadBound(std::string_view bound, Threshold& threshold) const {
    // NumberLength splits the leading number from the rest. For "50us", number is "50" and, after
    // trimming, the unit is "us".
    const size_t length = NumberLength(bound);
    const std::string_view number = bound.substr(0, length);
    const double value = Decimal(number, bound);
    const std::string_view unit = Trim(bound.substr(length));
    const std::string metric(threshold.metric.name);
    if (threshold.metric.latency) {
      const TimeUnit* time_unit = FindTimeUnit(unit, kLatencyUnits);
      if (time_unit == nullptr) {
        Fail(std::string(unit.empty() ? "no unit" : "unknown unit '" + std::string(unit) + "'") + " for " + metric +
             ", a latency: use ns, us, ms or s");
      }
      // The bound is scaled into nanoseconds by the unit's factor, so 50 us becomes 50 × 1000 =
      // 50000.
      const double nanoseconds = value * static_cast<double>(time_unit->nanoseconds);
      // Latencies are measured in whole nanoseconds up to UINT64_MAX.
      if (nanoseconds >= 0x1p64) Fail("a latency bound above " + std::to_string(UINT64_MAX) + " ns");
      threshold.bound = nanoseconds;
      threshold.scale = Scale::kNanoseconds;
    } else if (unit == "%") {
      // "%" is appended again so the bound follows the same percentage rules as --max-failures.
      // Any rejection is reported as above 100.
      const std::optional<double> percent = ParsePercent(std::string(number) + "%");
      if (!percent) Fail("a percentage above 100");
      threshold.bound = *percent;
      threshold.scale = Scale::kPercent;
    } else if (!unit.empty()) {
      Fail("unknown unit '" + std::string(unit) + "' for " + metric +
           ", a count: give a number, or a percentage of the attempts such as 1%");
    } else {
      // With no unit, the bound is stored as uint64_t, so the comparison with the measured count
      // is exact.
      threshold.bound = Count(number, metric);
    }
  }

 private:
  // A reference, not a copy: see the class comment.
  const std::string& text_;
};

// Generic so counts are compared as integers and percentages or nanoseconds as doubles.
template <typename Number>
bool Compare(Number measured, Comparison comparison, Number bound) {
  switch (comparison) {
    case Comparison::kLess:
      return measured < bound;
    case Comparison::kLessOrEqual:
      return measured <= bound;
    case Comparison::kEqual:
      return measured == bound;
    case Comparison::kNotEqual:
      return measured != bound;
    case Comparison::kGreaterOrEqual:
      return measured >= bound;
    case Comparison::kGreater:
      return measured > bound;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// Both figures are in the threshold's scale, so of one kind.
bool Holds(const Figure& measured, Comparison comparison, const Figure& bound) {
  // The bound's alternative decides the type. MeasureIn fills measured from the same scale, and
  // std::get would throw if the alternatives differed.
  if (const auto* count = std::get_if<uint64_t>(&bound)) {
    return Compare(std::get<uint64_t>(measured), comparison, *count);
  }
  return Compare(std::get<double>(measured), comparison, std::get<double>(bound));
}

// A latency never measured yields nothing, which EvaluateOn treats as not holding. Percent is the
// metric's count as a share of the parameter's attempts.
std::optional<Figure> MeasureIn(Scale scale, const ParameterStats& stats, Metric metric) {
  switch (scale) {
    case Scale::kNanoseconds:
      if (!stats.LatencyMeasured()) return std::nullopt;
      return Measure(stats, metric);
    case Scale::kPercent:
      return ShareOfAttempts(stats, Count(stats, metric));
    case Scale::kCount:
      return Count(stats, metric);
  }
  return std::nullopt;
}

// The threshold's outcome on each parameter that `bounds` (a predicate on
// its name) says it bounds.
template <typename Bounds>
ThresholdOutcome EvaluateOn(const Threshold& threshold, const std::vector<Parameter>& parameters,
                            const std::vector<ParameterStats>& totals, Bounds bounds) {
  // Starts as holding, so a threshold that selects no parameter has no checks and holds.
  ThresholdOutcome outcome{&threshold, {}, true};
  for (size_t index = 0; index < parameters.size(); ++index) {
    if (!bounds(parameters[index].name)) continue;
    const std::optional<Figure> measured = MeasureIn(threshold.scale, totals[index], threshold.metric.metric);
    // A missing measurement fails the check.
    const bool holds = measured && Holds(*measured, threshold.comparison, threshold.bound);
    outcome.checks.push_back({parameters[index].name, measured, holds});
    outcome.holds = outcome.holds && holds;
  }
  return outcome;
}

// Whether one of `thresholds` bounds `parameter`'s failures.
bool BoundsFailures(const std::vector<Threshold>& thresholds, const std::string& parameter) {
  // True when a failures threshold is on "*" or names this parameter.
  return std::any_of(thresholds.begin(), thresholds.end(), [&](const Threshold& threshold) {
    return threshold.metric.metric == Metric::kFailures && (!threshold.parameter || *threshold.parameter == parameter);
  });
}

}  // namespace

Threshold Threshold::Parse(const std::string& text, const std::vector<std::string>& names) {
  const Parser parser(text);
  const std::string_view whole(text);
  // Checked first: no part of the text named in a later error holds one.
  if (ShowControls(whole) != whole) parser.Fail("a control character or a byte that is not UTF-8");
  // The first of these characters ends the subject, so a parameter name containing any of them
  // cannot be named.
  const size_t at = whole.find_first_of("<>=!");
  if (at == std::string_view::npos) parser.Fail("no comparison: use <, <=, ==, !=, >= or >");
  // Table order tries "<=" before "<". A lone "=" or "!" matches no entry and fails as no
  // comparison.
  const auto named = std::find_if(kComparisons.begin(), kComparisons.end(),
                                  [&](const ComparisonName& c) { return whole.substr(at).starts_with(c.text); });
  if (named == kComparisons.end()) parser.Fail("no comparison: use <, <=, ==, !=, >= or >");

  const std::string_view subject = Trim(whole.substr(0, at));
  // Splits at the last dot, so parameter names may contain dots: "a.b.p99" gives parameter "a.b"
  // and metric "p99".
  const size_t dot = subject.rfind('.');
  if (dot == std::string_view::npos) parser.Fail("no metric");
  const std::string_view parameter = subject.substr(0, dot);
  const std::string_view metric_name = subject.substr(dot + 1);
  const auto metric =
      std::find_if(kMetrics.begin(), kMetrics.end(), [&](const MetricInfo& info) { return info.name == metric_name; });
  if (metric == kMetrics.end()) {
    parser.Fail("unknown metric '" + std::string(metric_name) + "' (known: " + MetricNames() + ")");
  }
  // The bound and scale here are placeholders that ReadBound overwrites.
  Threshold threshold{text, std::nullopt, *metric, named->comparison, uint64_t{0}, Scale::kCount};
  // "*" leaves parameter empty, meaning every parameter.
  if (parameter != "*") {
    if (std::find(names.begin(), names.end(), parameter) == names.end()) {
      parser.Fail("no parameter '" + std::string(parameter) + "' in the parameter file");
    }
    threshold.parameter = std::string(parameter);
  }

  // The bound is everything after the comparison's spelling, trimmed.
  parser.ReadBound(Trim(whole.substr(at + named->text.size())), threshold);
  return threshold;
}

std::vector<ThresholdOutcome> Evaluate(const std::vector<Threshold>& thresholds,
                                       const std::vector<Parameter>& parameters,
                                       const std::vector<ParameterStats>& totals) {
  // One outcome per threshold, in the given order. Each outcome points to its threshold in the
  // caller's vector.
  std::vector<ThresholdOutcome> outcomes;
  for (const Threshold& threshold : thresholds) {
    outcomes.push_back(EvaluateOn(threshold, parameters, totals, [&](const std::string& parameter) {
      return !threshold.parameter || *threshold.parameter == parameter;
    }));
  }
  return outcomes;
}

MaxFailures MaxFailures::Parse(const std::optional<std::string>& text) {
  // Dereferenced without a check, so kMetrics must contain the failures metric.
  const MetricInfo& failures = *std::find_if(kMetrics.begin(), kMetrics.end(),
                                             [](const MetricInfo& info) { return info.metric == Metric::kFailures; });
  // Its text reads as a threshold would, with "0" when --max-failures was not given.
  MaxFailures bound{{"*.failures<=" + text.value_or("0"), std::nullopt, failures, Comparison::kLessOrEqual, uint64_t{0},
                     Scale::kCount},
                    text};
  // The default keeps the count bound of 0.
  if (!text) return bound;
  // ParsePercent is tried before ParseWhole. Only text that neither accepts is refused.
  if (const std::optional<double> percent = ParsePercent(*text)) {
    bound.threshold.bound = *percent;
    bound.threshold.scale = Scale::kPercent;
  } else if (const std::optional<uint64_t> count = ParseWhole(*text)) {
    bound.threshold.bound = *count;
  } else {
    throw InputError("--max-failures: '" + *text +
                     "' is neither a count (such as 5) nor a percentage from 0 to 100 "
                     "(such as 2.5%)");
  }
  return bound;
}

ThresholdOutcome Evaluate(const MaxFailures& bound, const std::vector<Threshold>& thresholds,
                          const std::vector<Parameter>& parameters, const std::vector<ParameterStats>& totals) {
  // A given --max-failures bounds every parameter. The default bounds only parameters with no
  // failures threshold, on "*" or by name.
  return EvaluateOn(bound.threshold, parameters, totals, [&](const std::string& parameter) {
    return bound.given || !BoundsFailures(thresholds, parameter);
  });
}

std::string FormatMeasured(Scale scale, const std::optional<Figure>& measured) {
  // Prints "not measured" when there is no figure, as for a latency never timed.
  if (!measured) return "not measured";
  switch (scale) {
    case Scale::kNanoseconds:
      // Rounded to the nearest whole nanosecond, as in the summary table.
      return FormatNanoseconds(static_cast<uint64_t>(std::get<double>(*measured) + 0.5));
    case Scale::kPercent:
      return Percent(std::get<double>(*measured));
    case Scale::kCount:
      return std::to_string(std::get<uint64_t>(*measured));
  }
  return {};
}

}  // namespace zelvar_host
