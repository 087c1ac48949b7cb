// The run's failures: each counted in the failing user's statistics, and
// told on the terminal. The user and iteration come from the failing
// thread's Generation; the parameter is found by its id.
//
// Every failure is counted exactly, but a parameter that fails on every
// call must not flood the terminal: its first failure is printed in full,
// with its cause in words, and later ones at most once a second per
// parameter, as a count of those not yet shown.
#ifndef ZELVAR_RUN_FAILURE_LOG_H_
#define ZELVAR_RUN_FAILURE_LOG_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/console.h"
#include "report/parameter_stats.h"
#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

// What has been printed of each parameter's failures, shared by the users.
class FailureLog {
 public:
  FailureLog(const std::vector<Parameter>& parameters, Console& console);

  // Prints the failure if it is the parameter's first, else a count of the
  // unshown ones when a second has passed since the last line.
  // `failure` as RunFailures received it.
  void Report(size_t parameter, int user, uint32_t iteration, const ReportedFailure& failure);
  // Failures reported so far, of every parameter: a snapshot while the
  // users run.
  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  struct alignas(64) Entry {
    std::atomic<bool> shown{false};
    std::atomic<uint64_t> unshown{0};
    std::atomic<int64_t> last_line{0};  // steady clock, nanoseconds
  };

  const std::vector<Parameter>& parameters_;
  Console& console_;
  std::unique_ptr<Entry[]> entries_;
  std::atomic<uint64_t> total_{0};  // shared, but failures are rare next to values
};

// One user's sink: counts each failure into the user's statistics and
// hands it to the log shared by the users. The run goes on. Called on the
// user's thread only; the log is thread-safe.
class RunFailures : public FailureSink {
 public:
  // `stats` indexed like `parameters`; all three must outlive the sink.
  RunFailures(const std::vector<Parameter>& parameters, std::vector<ParameterStats>& stats, FailureLog& log)
      : parameters_(parameters), stats_(stats), log_(log) {}

  // A failure with an id this engine never gave out is ignored.
  void Failed(const Generation& who, const ReportedFailure& failure) override;

 private:
  const std::vector<Parameter>& parameters_;
  std::vector<ParameterStats>& stats_;
  FailureLog& log_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_FAILURE_LOG_H_
