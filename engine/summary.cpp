/*
 * Builds the end-of-run table as console lines: a heading with users, iterations and wall time, a
 * column header, one row per parameter, a total row and a values-per-second line. The total row
 * comes from merging every parameter's stats in the same loop that prints their rows. Row pads
 * each field to a fixed width so the columns line up, and Latency turns a latency histogram into
 * text.
 */
#include "summary.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "text_format.h"

namespace zelvar_host {

namespace {

std::string Row(int name_width, const std::string& name, const std::string& values, const std::string& failures,
                const std::string& no_value, const std::string& median, const std::string& p99,
                const std::string& max) {
  char line[512];
  // Names are left-aligned to the width that Summary computes. Anything past 511 characters is cut
  // off by snprintf.
  std::snprintf(line, sizeof line, "  %-*s %10s %8s %8s %10s %10s %10s", name_width, name.c_str(), values.c_str(),
                failures.c_str(), no_value.c_str(), median.c_str(), p99.c_str(), max.c_str());
  return line;
}

// A quantile of the GetValue latency, or the maximum for `q` 1.
std::string Latency(const ParameterStats& stats, double q) {
  // An empty histogram shows "-" instead of a quantile with no calls behind it.
  if (stats.latency.count() == 0) return "-";
  return FormatNanoseconds(q < 1.0 ? stats.latency.Quantile(q) : stats.latency.max());
}

}  // namespace

std::vector<std::string> Summary(const RunShape& shape, const std::vector<Parameter>& parameters,
                                 const std::vector<ParameterStats>& totals) {
  // Nine is the length of the "parameter" heading. The column widens to fit the longest parameter
  // name.
  int width = 9;
  for (const Parameter& parameter : parameters) width = std::max(width, static_cast<int>(parameter.name.size()));
  std::vector<std::string> lines;
  char heading[256];
  std::snprintf(heading, sizeof heading, "summary: %u user%s x %u iteration%s in %.3f s", shape.users,
                shape.users == 1 ? "" : "s", shape.iterations, shape.iterations == 1 ? "" : "s", shape.seconds);
  std::string first = heading;
  if (shape.stop_signal != 0) {
    // Any nonzero signal other than SIGINT is named SIGTERM. The planned total is multiplied in 64
    // bits, so 100000 users times 100000 iterations does not wrap.
    std::snprintf(heading, sizeof heading, "; interrupted by %s after %llu of %llu iterations",
                  shape.stop_signal == SIGINT ? "SIGINT" : "SIGTERM",
                  static_cast<unsigned long long>(shape.iterations_done),
                  static_cast<unsigned long long>(uint64_t{shape.users} * shape.iterations));
    first += heading;
  }
  lines.push_back(first);
  lines.push_back(Row(width, "parameter", "values", "failed", "no value", "median", "p99", "max"));
  ParameterStats all;
  for (size_t index = 0; index < parameters.size(); ++index) {
    // Reads totals by the parameter's index, so totals must have at least one entry per parameter.
    const ParameterStats& stats = totals[index];
    all.Merge(stats);
    lines.push_back(Row(width, parameters[index].name, std::to_string(stats.values), std::to_string(stats.failures),
                        std::to_string(stats.no_value), Latency(stats, 0.5), Latency(stats, 0.99),
                        Latency(stats, 1.0)));
  }
  lines.push_back(Row(width, "total", std::to_string(all.values), std::to_string(all.failures),
                      std::to_string(all.no_value), Latency(all, 0.5), Latency(all, 0.99), Latency(all, 1.0)));
  char rate[96];
  // A run of zero seconds reports 0 values/s instead of dividing by zero.
  std::snprintf(rate, sizeof rate, "  %.0f values/s",
                shape.seconds > 0 ? static_cast<double>(all.values) / shape.seconds : 0.0);
  lines.push_back(rate);
  return lines;
}

}  // namespace zelvar_host
