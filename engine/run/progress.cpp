/*
 * Shows a run's progress at fixed times measured from its start. The constructor picks the period
 * and the first due time and, given an interval, starts a thread that sleeps until each due time
 * and then calls Offer; the users' threads call Offer too. Offer claims each due time with a
 * compare-exchange on next_due_, so only one caller shows that line. Line builds the text from the
 * shared counters, failure log and time limit.
 */
#include "run/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace zelvar_host {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

}  // namespace

// On a terminal the status line is redrawn four times a second once the
// run has taken a second; elsewhere a line comes once per interval.
Progress::Progress(Console& console, const ProgressSource& source, std::optional<std::chrono::milliseconds> interval)
    : console_(console),
      source_(source),
      redraw_(console.interactive()),
      period_(redraw_ ? Clock::duration(std::chrono::milliseconds(250))
                      : Clock::duration(interval.value_or(std::chrono::milliseconds::zero()))),
      next_due_(std::chrono::duration_cast<Nanoseconds>(redraw_ ? Clock::duration(std::chrono::seconds(1)) : period_)
                    .count()) {
  // With no interval there is no thread, and Offer and the destructor test joinable(), so the
  // object then does nothing at all.
  if (interval) thread_ = std::jthread([this](std::stop_token stop) { Wait(stop); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  // The join comes first, so the thread's last Offer cannot redraw the line after it is cleared.
  console_.ClearStatus();
}

void Progress::Offer(Clock::time_point now) {
  if (!thread_.joinable()) return;
  const int64_t since_start = std::chrono::duration_cast<Nanoseconds>(now - source_.start).count();
  int64_t due = next_due_.load(std::memory_order_relaxed);
  if (since_start < due) return;
  // The next due time counts from now, not from the missed one, so a late caller skips slots
  // instead of catching up: with 250 ms, a call at 1.7 s sets 1.95 s.
  const int64_t next = since_start + std::chrono::duration_cast<Nanoseconds>(period_).count();
  // If another thread moved next_due_ first, the exchange fails and this caller shows nothing.
  if (!next_due_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  const std::string line = Line(static_cast<double>(since_start) / 1e9);
  if (redraw_) {
    console_.Status(line);
  } else {
    console_.Line(line);
  }
}

void Progress::Wait(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  for (;;) {
    const Clock::time_point due = source_.start + Nanoseconds(next_due_.load(std::memory_order_relaxed));
    // The predicate is always false, so the wait ends only at the due time or on a stop request;
    // the local mutex guards nothing shared.
    wake.wait_until(lock, stop, due, [] { return false; });
    if (stop.stop_requested()) return;
    Offer(Clock::now());
  }
}

std::string Progress::Line(double seconds) const {
  const uint64_t done = source_.counters.Iterations();
  std::string line = "progress: ";
  char part[96];
  std::snprintf(part, sizeof part, "%.1f s, %llu", seconds, static_cast<unsigned long long>(done));
  line += part;
  if (source_.total_iterations) line += " of " + std::to_string(*source_.total_iterations);
  line += " iterations";
  if (const auto left = source_.time.Left()) {
    std::snprintf(part, sizeof part, ", %.1f s left", std::chrono::duration<double>(*left).count());
    line += part;
  }
  const uint64_t failures = source_.failures.Total();
  // The rate is averaged over the whole run so far, not over the last interval.
  std::snprintf(part, sizeof part, ", %.0f values/s, %llu failure%s",
                static_cast<double>(source_.counters.Values()) / seconds, static_cast<unsigned long long>(failures),
                failures == 1 ? "" : "s");
  return line + part;
}

}  // namespace zelvar_host
