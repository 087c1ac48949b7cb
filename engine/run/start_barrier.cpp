/*
 * Passes the creation turn from user to user through per-turn flags, then releases every created
 * user with one phase change. A failure or abandon gives every turn, so no waiter stays blocked.
 */
#include "run/start_barrier.h"

namespace zelvar_host {

// users + 1 turns, the last being the main thread's; turn 0 is given here so user 0 creates
// without waiting.
StartLine::StartLine(size_t users) : users_(users), turns_(std::make_unique<Turn[]>(users + 1)) {
  turns_[0].given.store(1);
}

bool StartLine::Created(size_t index, std::exception_ptr failure) {
  if (failure != nullptr) {
    Abandon(failure);
    return false;
  }
  Give(index + 1);
  // Waits only while the phase is kCreating; both kStarted and kFailed end it, and only kStarted
  // yields true.
  phase_.wait(kCreating);
  return phase_.load() == kStarted;
}

void StartLine::Abandon(std::exception_ptr failure) {
  if (failure != nullptr) {
    {
      const std::lock_guard lock(failure_mutex_);
      if (failure_ == nullptr) failure_ = failure;
    }
    int creating = kCreating;
    if (phase_.compare_exchange_strong(creating, kFailed)) phase_.notify_all();
  }
  // Set before any turn is given, so that a waiter woken by it sees it.
  abandoned_.store(true);
  for (size_t index = 0; index <= users_; ++index) Give(index);
}

void StartLine::AwaitCreated() {
  AwaitTurn(users_);
  const std::lock_guard lock(failure_mutex_);
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void StartLine::Go() {
  phase_.store(kStarted);
  phase_.notify_all();
}

void StartLine::Give(size_t index) {
  turns_[index].given.store(1);
  turns_[index].given.notify_one();
}

bool StartLine::AwaitTurn(size_t index) {
  turns_[index].given.wait(0);
  return !abandoned_.load();
}

}  // namespace zelvar_host
