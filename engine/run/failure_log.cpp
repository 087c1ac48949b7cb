/*
 * Counts generation failures and reports them on the console. RunFailures::Failed maps a failure's
 * param_id to an index, adds it to the user's own statistics, and passes it to the shared
 * FailureLog::Report. Report prints each parameter's first failure in full. Later failures print
 * at most one count line per second per parameter. Per-parameter state is held in atomics, so the
 * users' threads share the log without a lock.
 */
#include "run/failure_log.h"

#include <string>

#include "zelvar/hosting/value_libraries.h"

namespace zelvar_host {

namespace {

// The minimum gap between count lines for one parameter.
constexpr std::chrono::nanoseconds kRepeatInterval = std::chrono::seconds(1);

// Nanoseconds on the steady clock. last_line treats 0 as meaning no line has been printed yet.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FailureLog::FailureLog(const std::vector<Parameter>& parameters, Console& console)
    : parameters_(parameters), console_(console), entries_(std::make_unique<Entry[]>(parameters.size())) {}

void FailureLog::Report(size_t parameter, int user, uint32_t iteration, const ReportedFailure& failure) {
  total_.fetch_add(1, std::memory_order_relaxed);
  Entry& entry = entries_[parameter];
  const Parameter& named = parameters_[parameter];
  // The exchange lets exactly one thread print the parameter's first line.
  if (!entry.shown.exchange(true)) {
    // The cause is worked out once per parameter: it retraces the binding,
    // which costs a library load.
    const std::string when = iteration == 0 ? "at creation" : "iteration " + std::to_string(iteration);
    console_.Line("zelvar-host: user " + std::to_string(user) + ", " + when + ": parameter " + named.name + " (id " +
                  std::to_string(named.id) + "): " + FailureText(failure, FailureCause(named)));
    // Stored only after printing. Until then, other threads' failures accumulate in unshown.
    entry.last_line.store(Now());
    return;
  }
  entry.unshown.fetch_add(1, std::memory_order_relaxed);
  const int64_t now = Now();
  int64_t last = entry.last_line.load(std::memory_order_relaxed);
  // last_line stays 0 until the first failure's line is out: no count may
  // come before it.
  if (last == 0 || now - last < kRepeatInterval.count() || !entry.last_line.compare_exchange_strong(last, now)) {
    return;
  }
  // Takes every pending count and resets it to zero in one step.
  const uint64_t count = entry.unshown.exchange(0);
  if (count == 0) return;
  console_.Line("zelvar-host: parameter " + named.name + ": " + std::to_string(count) + " more failure" +
                (count == 1 ? "" : "s") + " since the last line (the summary counts them all)");
}

void RunFailures::Failed(const Generation& who, const ReportedFailure& failure) {
  // Ids start at 1: id 1 is index 0. Id 0 and ids past the last parameter are dropped.
  const auto index = static_cast<size_t>(failure.param_id) - 1;
  if (failure.param_id < 1 || index >= parameters_.size()) return;
  ++stats_[index].failures;
  log_.Report(index, who.user, who.iteration, failure);
}

}  // namespace zelvar_host
