/*
 * Builds the console lines of a run's end summary and of its threshold outcomes. Summary sets the
 * name column to the longest parameter name, or 9 if that is longer. It then emits FirstLine, the
 * Heading, one Row per parameter taken from run.totals at the same index, a "total" row from
 * Total, and a rate line. Heading and Row both walk kMetrics in order, so their columns line up.
 * ThresholdLines prints each outcome's figures with FormatMeasured in the threshold's scale.
 */
#include "report/text_summary.h"

#include <algorithm>
#include <cstdio>

#include "base/duration.h"
#include "base/signal_name.h"
#include "base/user_text.h"
#include "report/metrics.h"

namespace zelvar_host {

namespace {

constexpr int kCountWidth = 10;
constexpr int kLatencyWidth = 9;

// Right-aligns text to width and adds one separating space. Text longer than width gets only that
// space: "42" at width 10 gets 10 - 2 + 1 = 9 spaces before it.
std::string Cell(const std::string& text, int width) {
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(text.size()))) + 1, ' ') + text;
}

std::string Row(int name_width, const std::string& name, const ParameterStats& stats) {
  // name_width must be at least name.size(), or the size_t padding wraps. Summary ensures this by
  // taking the maximum over all names, and "total" is shorter than the minimum of 9.
  std::string row = "  " + name + std::string(static_cast<size_t>(name_width) - name.size(), ' ');
  for (const MetricInfo& info : kMetrics) {
    const double value = Measure(stats, info.metric);
    if (!info.latency) {
      // Count metrics are shown truncated to whole numbers.
      row += Cell(std::to_string(static_cast<uint64_t>(value)), kCountWidth);
    } else {
      // Latencies are rounded to the nearest nanosecond by adding 0.5 before truncating. A
      // parameter with no timed call shows "-" in every latency column.
      const std::string latency = FormatNanoseconds(static_cast<uint64_t>(value + 0.5));
      row += Cell(stats.LatencyMeasured() ? latency : "-", kLatencyWidth);
    }
  }
  return row;
}

std::string Heading(int name_width) {
  // 9 is the length of "parameter", which is why Summary never starts its width below 9.
  std::string row = "  parameter" + std::string(static_cast<size_t>(name_width) - 9, ' ');
  for (const MetricInfo& info : kMetrics) {
    row += Cell(std::string(info.name), info.latency ? kLatencyWidth : kCountWidth);
  }
  return row;
}

// "summary: 2 users x 3 iterations; set-up 0.001 s, run 0.002 s", and how
// far an interrupted run got.
std::string FirstLine(const RunShape& shape) {
  const auto done = static_cast<unsigned long long>(shape.iterations_done);
  // Pluralised as in "1 iteration" and "2 iterations".
  const std::string done_text = std::to_string(done) + " iteration" + (done == 1 ? "" : "s");
  std::string first = "summary: " + Shape(shape);
  // A run for a time says what it did in that time.
  if (shape.duration) first += ": " + done_text;
  char times[96];
  // Both times are printed with three decimals, as in "set-up 0.001 s".
  std::snprintf(times, sizeof times, "; set-up %.3f s, run %.3f s", shape.setup_seconds, shape.seconds);
  first += times;
  if (shape.stop_signal != 0) {
    first += std::string("; interrupted by ") + SignalName(shape.stop_signal) + " after ";
    // Widened before multiplying so users times iterations cannot overflow int. For example, 2
    // users x 3 iterations stopped early gives "4 of 6 iterations". A timed run has no such total
    // and repeats done_text instead.
    const uint64_t asked = shape.duration ? 0 : uint64_t{shape.users} * *shape.iterations;
    first += shape.duration ? done_text : std::to_string(done) + " of " + std::to_string(asked) + " iterations";
  }
  return first;
}

}  // namespace

std::string Shape(const RunShape& shape) {
  std::string text = std::to_string(shape.users) + " user" + (shape.users == 1 ? "" : "s");
  const std::string iterations =
      shape.iterations ? std::to_string(*shape.iterations) + " iteration" + (*shape.iterations == 1 ? "" : "s") : "";
  if (!shape.duration) return text + " x " + iterations;
  text += " for " + FormatDuration(*shape.duration);
  return shape.iterations ? text + " or " + iterations : text;
}

std::vector<std::string> Summary(const RunResult& run) {
  // Starts at 9 so the "parameter" heading always fits.
  int width = 9;
  for (const Parameter& parameter : run.parameters) {
    width = std::max(width, static_cast<int>(parameter.name.size()));
  }
  std::vector<std::string> lines = {FirstLine(run.shape), Heading(width)};
  for (size_t index = 0; index < run.parameters.size(); ++index) {
    // run.totals is indexed like run.parameters.
    lines.push_back(Row(width, run.parameters[index].name, run.totals[index]));
  }
  const ParameterStats all = Total(run.totals);
  lines.push_back(Row(width, "total", all));
  char rate[96];
  // The rate comes from the summed totals, not from any one parameter.
  std::snprintf(rate, sizeof rate, "  %.0f values/s", ValuesPerSecond(run.shape, all));
  lines.push_back(rate);
  return lines;
}

std::vector<std::string> ThresholdLines(const std::vector<ThresholdOutcome>& outcomes, bool judged) {
  std::vector<std::string> lines;
  for (const ThresholdOutcome& outcome : outcomes) {
    // An unjudged run shows "not judged" whatever the checks say.
    const char* verdict = !judged ? "not judged" : outcome.holds ? "holds" : "fails";
    std::string line = "  threshold " + outcome.threshold->text + ": " + verdict + " (";
    for (size_t index = 0; index < outcome.checks.size(); ++index) {
      const ThresholdCheck& check = outcome.checks[index];
      line +=
          (index == 0 ? "" : ", ") + check.parameter + " " + FormatMeasured(outcome.threshold->scale, check.measured);
      // Said per parameter only where a "*" names more than one.
      if (judged && outcome.checks.size() > 1) line += check.holds ? " holds" : " fails";
    }
    lines.push_back(line + ")");
  }
  return lines;
}

}  // namespace zelvar_host
