#include "report/threshold.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/input_error.h"
#include "base/user_text.h"

namespace zelvar_host {

namespace {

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

struct TimeUnit {
  std::string_view name;
  double nanoseconds;
};

constexpr std::array<TimeUnit, 4> kTimeUnits = {{{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}}};

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string MetricNames() {
  std::string names;
  for (const MetricInfo& info : kMetrics) names += (names.empty() ? "" : ", ") + std::string(info.name);
  return names;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  [[noreturn]] void Fail(const std::string& why) const {
    throw InputError("--threshold: '" + ShowControls(text_) + "': " + why +
                     " (write PARAMETER.METRIC, a comparison and a bound, such as *.p99<=50us or A.failures<=1%)");
  }

  // Decimal digits with at most one point: no sign, exponent or hex.
  // `bound` is the whole bound, for the error.
  void CheckDecimal(std::string_view digits, std::string_view bound) const {
    const bool decimal = !digits.empty() && digits.find_first_not_of("0123456789.") == std::string_view::npos &&
                         std::count(digits.begin(), digits.end(), '.') <= 1 && digits != ".";
    if (!decimal) Fail(std::string("'").append(digits.empty() ? bound : digits).append("' is not a decimal number"));
  }

  // A count exactly: a whole number, leading zeros and all.
  uint64_t Count(std::string_view digits, std::string_view metric) const {
    if (digits.find('.') != std::string_view::npos) {
      Fail("'" + std::string(digits) + "' is not a whole number, and " + std::string(metric) + " is a count");
    }
    const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    uint64_t count = 0;
    if (std::from_chars(significant.data(), significant.data() + significant.size(), count).ec != std::errc()) {
      Fail("'" + std::string(digits) + "' is above " + std::to_string(UINT64_MAX) + ", the largest count");
    }
    return count;
  }

 private:
  const std::string& text_;
};

template <typename Number>
bool Compare(Number measured, Comparison comparison, Number bound) {
  switch (comparison) {
    case Comparison::kLess: return measured < bound;
    case Comparison::kLessOrEqual: return measured <= bound;
    case Comparison::kEqual: return measured == bound;
    case Comparison::kNotEqual: return measured != bound;
    case Comparison::kGreaterOrEqual: return measured >= bound;
    case Comparison::kGreater: return measured > bound;
  }
  return false;
}

// Both figures are in the threshold's scale, so of one kind.
bool Holds(const Figure& measured, Comparison comparison, const Figure& bound) {
  if (const auto* count = std::get_if<uint64_t>(&bound)) {
    return Compare(std::get<uint64_t>(measured), comparison, *count);
  }
  return Compare(std::get<double>(measured), comparison, std::get<double>(bound));
}

std::optional<Figure> MeasureIn(Scale scale, const ParameterStats& stats, Metric metric) {
  switch (scale) {
    case Scale::kNanoseconds:
      if (stats.latency.count() == 0) return std::nullopt;
      return Measure(stats, metric);
    case Scale::kPercent: {
      const uint64_t attempts = Attempts(stats);
      return attempts == 0 ? 0.0 : 100.0 * Measure(stats, metric) / static_cast<double>(attempts);
    }
    case Scale::kCount: return Count(stats, metric);
  }
  return std::nullopt;
}

}  // namespace

Threshold Threshold::Parse(const std::string& text, const std::vector<std::string>& names) {
  const Parser parser(text);
  const std::string_view whole(text);
  // Checked first: no part of the text named in a later error holds one.
  if (ShowControls(whole) != whole) parser.Fail("a control character or a byte that is not UTF-8");
  const size_t at = whole.find_first_of("<>=!");
  if (at == std::string_view::npos) parser.Fail("no comparison: use <, <=, ==, !=, >= or >");
  const auto named = std::find_if(kComparisons.begin(), kComparisons.end(),
                                  [&](const ComparisonName& c) { return whole.substr(at).starts_with(c.text); });
  if (named == kComparisons.end()) parser.Fail("no comparison: use <, <=, ==, !=, >= or >");

  const std::string_view subject = Trim(whole.substr(0, at));
  const size_t dot = subject.rfind('.');
  if (dot == std::string_view::npos) parser.Fail("no metric");
  const std::string_view parameter = subject.substr(0, dot);
  const std::string_view metric_name = subject.substr(dot + 1);
  const auto metric = std::find_if(kMetrics.begin(), kMetrics.end(),
                                   [&](const MetricInfo& info) { return info.name == metric_name; });
  if (metric == kMetrics.end()) {
    parser.Fail("unknown metric '" + std::string(metric_name) + "' (known: " + MetricNames() + ")");
  }
  Threshold threshold{text, std::nullopt, *metric, named->comparison, uint64_t{0}, Scale::kCount};
  if (parameter != "*") {
    if (std::find(names.begin(), names.end(), parameter) == names.end()) {
      parser.Fail("no parameter '" + std::string(parameter) + "' in the parameter file");
    }
    threshold.parameter = std::string(parameter);
  }

  const std::string_view bound = Trim(whole.substr(at + named->text.size()));
  const size_t unit_at = std::min(bound.find_first_not_of("0123456789."), bound.size());
  const std::string_view digits = bound.substr(0, unit_at);
  parser.CheckDecimal(digits, bound);
  const double number = std::strtod(std::string(digits).c_str(), nullptr);
  const std::string_view unit = Trim(bound.substr(unit_at));
  if (metric->latency) {
    const auto time_unit = std::find_if(kTimeUnits.begin(), kTimeUnits.end(),
                                        [&](const TimeUnit& known) { return known.name == unit; });
    if (time_unit == kTimeUnits.end()) {
      parser.Fail(std::string(unit.empty() ? "no unit" : "unknown unit '" + std::string(unit) + "'") + " for " +
                  std::string(metric_name) + ", a latency: use ns, us, ms or s");
    }
    const double nanoseconds = number * time_unit->nanoseconds;
    // Latencies are measured in whole nanoseconds up to UINT64_MAX.
    if (nanoseconds >= 0x1p64) parser.Fail("a latency bound above " + std::to_string(UINT64_MAX) + " ns");
    threshold.bound = nanoseconds;
    threshold.scale = Scale::kNanoseconds;
  } else if (unit == "%") {
    if (number > 100) parser.Fail("a percentage above 100");
    threshold.bound = number;
    threshold.scale = Scale::kPercent;
  } else if (!unit.empty()) {
    parser.Fail("unknown unit '" + std::string(unit) + "' for " + std::string(metric_name) +
                ", a count: give a number, or a percentage of the attempts such as 1%");
  } else {
    threshold.bound = parser.Count(digits, metric_name);
  }
  return threshold;
}

std::vector<ThresholdOutcome> Evaluate(const std::vector<Threshold>& thresholds,
                                       const std::vector<Parameter>& parameters,
                                       const std::vector<ParameterStats>& totals) {
  std::vector<ThresholdOutcome> outcomes;
  for (const Threshold& threshold : thresholds) {
    ThresholdOutcome& outcome = outcomes.emplace_back(ThresholdOutcome{&threshold, {}, true});
    for (size_t index = 0; index < parameters.size(); ++index) {
      if (threshold.parameter && *threshold.parameter != parameters[index].name) continue;
      const std::optional<Figure> measured = MeasureIn(threshold.scale, totals[index], threshold.metric.metric);
      const bool holds = measured && Holds(*measured, threshold.comparison, threshold.bound);
      outcome.checks.push_back({parameters[index].name, measured, holds});
      outcome.holds = outcome.holds && holds;
    }
  }
  return outcomes;
}

std::string FormatMeasured(Scale scale, const std::optional<Figure>& measured) {
  if (!measured) return "not measured";
  char text[48];
  switch (scale) {
    case Scale::kNanoseconds: return FormatNanoseconds(static_cast<uint64_t>(std::get<double>(*measured) + 0.5));
    case Scale::kPercent: std::snprintf(text, sizeof text, "%.4g%%", std::get<double>(*measured)); break;
    case Scale::kCount: return std::to_string(std::get<uint64_t>(*measured));
  }
  return text;
}

bool BoundsFailures(const std::vector<ThresholdOutcome>& outcomes, const std::string& parameter) {
  return std::any_of(outcomes.begin(), outcomes.end(), [&](const ThresholdOutcome& outcome) {
    const Threshold& threshold = *outcome.threshold;
    return threshold.metric.metric == Metric::kFailures && (!threshold.parameter || *threshold.parameter == parameter);
  });
}

}  // namespace zelvar_host
