/*
 * Sets the time-up flag from a timer thread that sleeps until the end unless stopped first; Left
 * gives the time remaining, never below zero.
 */
#include "run/time_limit.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zelvar_host {

void TimeLimit::Start(std::chrono::steady_clock::time_point start) {
  if (!limit_) return;
  end_ = start + *limit_;
  timer_ = std::jthread([this](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only at the end time or on a stop request
    // from the jthread's destructor.
    wake.wait_until(lock, stop, *end_, [] { return false; });
    if (!stop.stop_requested()) up_.store(true, std::memory_order_relaxed);
  });
}

std::optional<std::chrono::steady_clock::duration> TimeLimit::Left() const {
  if (!end_) return std::nullopt;
  return std::max(std::chrono::steady_clock::duration::zero(), *end_ - std::chrono::steady_clock::now());
}

}  // namespace zelvar_host
