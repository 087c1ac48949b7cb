// How far a run has got: time so far, iterations done (of all, when the run
// has a count) or the time left, values per second so far and failures. On
// a terminal a status line appears once the run has taken a second and is
// redrawn four times a second; elsewhere, as in a CI log, a plain line is
// written once per interval, so a run shorter than the interval writes
// none.
#ifndef ZELVAR_RUN_PROGRESS_H_
#define ZELVAR_RUN_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "base/console.h"
#include "run/failure_log.h"
#include "run/run_counters.h"
#include "run/time_limit.h"

namespace zelvar_host {

struct ProgressSource {
  const RunCounters& counters;
  const FailureLog& failures;
  const TimeLimit& time;
  std::chrono::steady_clock::time_point start;  // when the users started
  std::optional<uint64_t> total_iterations;     // none for a run bounded by time alone
};

// The line is due at fixed times from the start. A thread of its own shows
// it, and so does any user that reads the clock after it is due (Offer):
// whichever comes first, once. With hundreds of busy users the thread may
// wait long for a processor, while users that run see the time.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing at all when `interval` is empty (--quiet).
  Progress(Console& console, const ProgressSource& source, std::optional<std::chrono::milliseconds> interval);
  // Stops and clears the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows the line if it is due at `now` and nobody has shown it yet.
  // Thread-safe.
  void Offer(Clock::time_point now);

 private:
  void Wait(std::stop_token stop);
  std::string Line(double seconds) const;

  Console& console_;
  const ProgressSource source_;
  const bool redraw_;              // a status line on a terminal
  const Clock::duration period_;   // between lines
  std::atomic<int64_t> next_due_;  // nanoseconds from the start
  std::jthread thread_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_PROGRESS_H_
