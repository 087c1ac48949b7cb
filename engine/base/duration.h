// How long a run may last: --duration.
#ifndef ZELVAR_BASE_DURATION_H_
#define ZELVAR_BASE_DURATION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zelvar_host {

// "500ms", "30s", "2m", "1h": a decimal whole number and a unit, above 0
// and at most 30 days. InputError naming `option` for anything else.
std::chrono::milliseconds ParseDuration(const std::string& text, const std::string& option = "--duration");

// The same form back, in the largest unit that holds it whole: "90s", "2m".
std::string FormatDuration(std::chrono::milliseconds duration);

// Says when a run's time is up. The users look at a flag once per
// iteration; a thread of its own sets it, and so does any user that reads
// the clock after the end (Offer): with hundreds of busy users the thread
// may wait long for a processor, while users that run see the time.
class TimeLimit {
 public:
  // No limit when `limit` is empty.
  explicit TimeLimit(std::optional<std::chrono::milliseconds> limit) : limit_(limit) {}
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  // The time counts from `start`. Once.
  void Start(std::chrono::steady_clock::time_point start);
  bool Up() const { return up_.load(std::memory_order_relaxed); }
  // Marks the time up when `now` is past the end; after Start.
  void Offer(std::chrono::steady_clock::time_point now) {
    if (end_ && now >= *end_) up_.store(true, std::memory_order_relaxed);
  }
  // Time left, or nothing without a limit; after Start.
  std::optional<std::chrono::steady_clock::duration> Left() const;

 private:
  const std::optional<std::chrono::milliseconds> limit_;
  std::optional<std::chrono::steady_clock::time_point> end_;
  std::atomic<bool> up_{false};
  std::jthread timer_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_BASE_DURATION_H_
