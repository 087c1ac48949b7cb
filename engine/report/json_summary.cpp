/*
 * Builds the --summary-json text from a run record: the run's shape, each parameter's figures, the
 * total over all parameters, the max-failures setting, threshold outcomes, failure reasons and
 * exit status. Figures walks kMetrics, so each key uses the metric name that --threshold takes.
 * Counts go in exactly through Count, and latencies are grouped under latency_ns.
 */
#include "report/json_summary.h"

#include <cstdio>
#include <ctime>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/signal_name.h"
#include "base/user_text.h"
#include "report/metrics.h"

namespace zelvar_host {

namespace {

// Keys stay in the order written here, which the README documents.
using json = nlohmann::ordered_json;

// "2026-12-12T20:40:00.123Z"
std::string IsoUtc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // The milliseconds are the remainder of the epoch count: 1700000000123 ms gives 123, written as
  // ".123Z".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // strftime returns the length it wrote, and the milliseconds are appended right after it.
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// The counts, and the latency figures in nanoseconds (null before any
// GetValue call), by the names --threshold takes.
json Figures(const ParameterStats& stats) {
  json figures = json::object();
  json latency = json::object();
  for (const MetricInfo& info : kMetrics) {
    const double value = Measure(stats, info.metric);
    if (!info.latency) {
      // Count rather than Measure, so counts past 2^53 stay exact integers.
      figures[std::string(info.name)] = Count(stats, info.metric);
    } else if (info.metric == Metric::kMean) {
      // The mean is the only fractional latency; the other latencies are truncated to whole
      // nanoseconds.
      latency[std::string(info.name)] = value;
    } else {
      latency[std::string(info.name)] = static_cast<uint64_t>(value);
    }
  }
  // When no call was timed the whole latency object is null, while the counts are still given.
  figures["latency_ns"] = !stats.LatencyMeasured() ? json(nullptr) : latency;
  return figures;
}

const char* Unit(Scale scale) {
  switch (scale) {
    case Scale::kNanoseconds:
      return "ns";
    case Scale::kPercent:
      return "%";
    case Scale::kCount:
      return "count";
  }
  // Reached only with a value outside the named cases.
  return "count";
}

// A count as an integer, exactly.
json FigureJson(const Figure& figure) {
  // Each alternative the figure holds becomes a JSON number of its own type, so an integer bound
  // is not written as a double.
  return std::visit([](auto number) { return json(number); }, figure);
}

// `holds` is null in a run that was not judged (interrupted).
json Thresholds(const std::vector<ThresholdOutcome>& outcomes, bool judged) {
  // An interrupted run was not judged, so each holds field is null rather than false.
  auto verdict = [judged](bool holds) { return judged ? json(holds) : json(nullptr); };
  json list = json::array();
  for (const ThresholdOutcome& outcome : outcomes) {
    json checks = json::array();
    for (const ThresholdCheck& check : outcome.checks) {
      checks.push_back({{"parameter", check.parameter},
                        {"measured", check.measured ? FigureJson(*check.measured) : json(nullptr)},
                        {"holds", verdict(check.holds)}});
    }
    list.push_back({{"expression", outcome.threshold->text},
                    {"unit", Unit(outcome.threshold->scale)},
                    {"bound", FigureJson(outcome.threshold->bound)},
                    {"holds", verdict(outcome.holds)},
                    {"checks", checks}});
  }
  return list;
}

}  // namespace

std::string SummaryJson(const RunRecord& run) {
  const RunShape& shape = run.result.shape;
  json parameters = json::array();
  for (size_t index = 0; index < run.result.parameters.size(); ++index) {
    json entry = {{"name", run.result.parameters[index].name}};
    // update adds the figure keys after "name" in the same object, so the name stays the first
    // key.
    entry.update(Figures(run.result.totals[index]));
    parameters.push_back(entry);
  }
  const MaxFailures& max_failures = run.judgement.max_failures;
  // One total serves both values_per_second and the "total" entry.
  const ParameterStats all = Total(run.result.totals);
  json summary = {
      {"schema", kSummarySchema},
      {"command_line", run.command_line},
      {"started", IsoUtc(run.started)},
      {"users", shape.users},
      {"iterations", shape.iterations ? json(*shape.iterations) : json(nullptr)},
      {"duration_seconds",
       shape.duration ? json(std::chrono::duration<double>(*shape.duration).count()) : json(nullptr)},
      {"iterations_done", shape.iterations_done},
      {"setup_seconds", shape.setup_seconds},
      {"run_seconds", shape.seconds},
      {"values_per_second", ValuesPerSecond(shape, all)},
      {"interrupted_by", shape.stop_signal == 0 ? json(nullptr) : json(SignalName(shape.stop_signal))},
      {"parameters", parameters},
      {"total", Figures(all)},
      {"max_failures", max_failures.given ? json(*max_failures.given) : json(nullptr)},
      {"thresholds", Thresholds(run.judgement.thresholds, shape.stop_signal == 0)},
      {"failed_because", run.reasons},
      {"exit_status", run.exit_status},
  };
  // The trailing newline ends the text as a file line.
  return JsonText(summary) + "\n";
}

}  // namespace zelvar_host
