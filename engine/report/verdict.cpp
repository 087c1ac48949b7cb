/*
 * Turns a run's totals and its bounds into a Judgement, and the judgement into sentences
 * explaining why the run failed. Judge evaluates --max-failures and the user's thresholds
 * together, so a failures threshold can take the place of the default. Verdict walks the
 * parameters in order, matching them against the failures checks and flagging any that never
 * produced a value. It then lists every failing threshold check.
 */
#include "report/verdict.h"

#include "base/user_text.h"
#include "report/metrics.h"

namespace zelvar_host {

namespace {

std::string Plural(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Why the parameter's failures broke --max-failures.
std::string TooManyFailures(const std::string& parameter, const ParameterStats& stats, const MaxFailures& bound) {
  // The share is failures over attempts, shown as a percentage next to the raw count.
  return "parameter " + parameter + " failed " + Plural(stats.failures, "time") + " (" +
         Percent(ShareOfAttempts(stats, stats.failures)) + " of its attempts), more than --max-failures " +
         bound.text() + " accepts";
}

}  // namespace

Judgement Judge(const RunResult& run, const MaxFailures& max_failures, const std::vector<Threshold>& thresholds) {
  // The judgement keeps a reference to max_failures, and its outcomes point into thresholds, so
  // both must outlive it.
  return {max_failures, Evaluate(max_failures, thresholds, run.parameters, run.totals),
          Evaluate(thresholds, run.parameters, run.totals)};
}

std::vector<std::string> Verdict(const RunResult& run, const Judgement& judgement) {
  std::vector<std::string> reasons;
  // The checks on failures are in the parameters' order, for those bounded.
  auto failures = judgement.failures.checks.begin();
  for (size_t index = 0; index < run.parameters.size(); ++index) {
    const ParameterStats& stats = run.totals[index];
    const std::string& name = run.parameters[index].name;
    // Only bounded parameters have a check, so the iterator advances only when its parameter's
    // name comes up.
    if (failures != judgement.failures.checks.end() && failures->parameter == name) {
      if (!failures->holds) reasons.push_back(TooManyFailures(name, stats, judgement.max_failures));
      ++failures;
    }
    // A parameter that was requested but yielded nothing fails the run even when failures are
    // within bounds.
    if (stats.requests > 0 && stats.values == 0) {
      // Blames null returns only when there were null answers and no failed generations.
      const std::string why = stats.no_value > 0 && stats.failures == 0 ? "its function returned null every time"
                                                                        : "no generation succeeded";
      reasons.push_back("parameter " + name + " never produced a value in " + Plural(stats.requests, "request") + ": " +
                        why);
    }
  }
  // Threshold reasons follow all the per-parameter ones.
  for (const ThresholdOutcome& outcome : judgement.thresholds) {
    for (const ThresholdCheck& check : outcome.checks) {
      if (check.holds) continue;
      reasons.push_back("threshold " + outcome.threshold->text + " does not hold for " + check.parameter + ": " +
                        FormatMeasured(outcome.threshold->scale, check.measured));
    }
  }
  return reasons;
}

}  // namespace zelvar_host
