// When a run's time is up: run --duration.
#ifndef ZELVAR_RUN_TIME_LIMIT_H_
#define ZELVAR_RUN_TIME_LIMIT_H_

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace zelvar_host {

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

  // The time counts from `start`. Once, before any other thread calls.
  void Start(std::chrono::steady_clock::time_point start);
  // Thread-safe.
  bool Up() const { return up_.load(std::memory_order_relaxed); }
  // Marks the time up when `now` is past the end; after Start. Thread-safe.
  void Offer(std::chrono::steady_clock::time_point now) {
    if (end_ && now >= *end_) up_.store(true, std::memory_order_relaxed);
  }
  // Time left, or nothing without a limit; after Start. Thread-safe.
  std::optional<std::chrono::steady_clock::duration> Left() const;

 private:
  const std::optional<std::chrono::milliseconds> limit_;
  std::optional<std::chrono::steady_clock::time_point> end_;
  std::atomic<bool> up_{false};
  std::jthread timer_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_TIME_LIMIT_H_
