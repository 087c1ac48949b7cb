/*
 * Reports a run's progress from a background thread: iterations done, summed over per-user
 * counters, the time left when known, values per second and failures. On an interactive console
 * the line is redrawn in place, first after one second and then every 250 ms. Otherwise a new line
 * is printed each interval. The destructor stops the thread and clears the status line.
 */
#include "progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace zelvar_host {

uint64_t RunCounters::Iterations() const {
  uint64_t sum = 0;
  // Relaxed loads read each counter alone, so the sum is a snapshot, not a single instant across
  // users.
  for (const UserCounters& user : users_) sum += user.iterations.load(std::memory_order_relaxed);
  return sum;
}

uint64_t RunCounters::Values() const {
  uint64_t sum = 0;
  for (const UserCounters& user : users_) sum += user.values.load(std::memory_order_relaxed);
  return sum;
}

Progress::Progress(Console& console, const ProgressSource& source,
                   std::optional<std::chrono::milliseconds> interval)
    : console_(console), source_(source), interval_(interval.value_or(std::chrono::milliseconds::zero())) {
  // Without an interval no thread starts, and the destructor returns at once.
  if (interval) thread_ = std::jthread([this](std::stop_token stop) { Show(stop); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  console_.ClearStatus();
}

void Progress::Show(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Sleeps for `period` unless the run ends first; tells whether it goes on.
  auto wait = [&](Clock::duration period) {
    // The predicate is always false, so the wait ends only by timeout or stop request; the stop
    // token, not a notify, wakes it.
    wake.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
  };
  const bool redraw = console_.interactive();
  // The first line waits one second on a terminal, or one interval otherwise; a stop before then
  // prints nothing.
  if (!wait(redraw ? std::chrono::seconds(1) : Clock::duration(interval_))) return;
  do {
    const std::string line = Line(std::chrono::duration<double>(Clock::now() - source_.start).count());
    if (redraw) {
      console_.Status(line);
    } else {
      console_.Line(line);
    }
  } while (wait(redraw ? Clock::duration(std::chrono::milliseconds(250)) : Clock::duration(interval_)));
}

std::string Progress::Line(double seconds) const {
  const uint64_t done = source_.counters.Iterations();
  std::string line = "progress: ";
  char part[96];
  std::snprintf(part, sizeof part, "%.1f s, %llu", seconds, static_cast<unsigned long long>(done));
  line += part;
  // The total is shown only when the run has a set number of iterations.
  if (source_.total_iterations) line += " of " + std::to_string(*source_.total_iterations);
  line += " iterations";
  if (const auto left = source_.time.Left()) {
    std::snprintf(part, sizeof part, ", %.1f s left", std::chrono::duration<double>(*left).count());
    line += part;
  }
  const uint64_t failures = source_.failures.Total();
  // Values per second over the whole elapsed time: 12000 values after 4.0 s gives 3000 values/s.
  std::snprintf(part, sizeof part, ", %.0f values/s, %llu failure%s",
                static_cast<double>(source_.counters.Values()) / seconds, static_cast<unsigned long long>(failures),
                failures == 1 ? "" : "s");
  return line + part;
}

}  // namespace zelvar_host
