#include "run/start_barrier.h"

namespace zelvar_host {

StartLine::StartLine(size_t users) : users_(users), turns_(std::make_unique<Turn[]>(users + 1)) {
  turns_[0].ready = true;
}

bool StartLine::Created(size_t index, std::exception_ptr failure) {
  if (failure != nullptr) {
    Abandon(failure);
    return false;
  }
  Give(index + 1);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_ || failure_ != nullptr; });
  return failure_ == nullptr;
}

void StartLine::Abandon(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    if (failure_ == nullptr) failure_ = failure;
    abandoned_.store(true);
  }
  changed_.notify_all();
  // Taking each turn's lock orders the flag before the waiter's next look
  // at it, so no waiter sleeps through it.
  for (size_t index = 0; index <= users_; ++index) {
    { std::lock_guard lock(turns_[index].mutex); }
    turns_[index].given.notify_one();
  }
}

void StartLine::AwaitCreated() {
  AwaitTurn(users_);
  std::lock_guard lock(mutex_);
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void StartLine::Go() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
}

void StartLine::Give(size_t index) {
  Turn& turn = turns_[index];
  {
    std::lock_guard lock(turn.mutex);
    turn.ready = true;
  }
  turn.given.notify_one();
}

bool StartLine::AwaitTurn(size_t index) {
  Turn& turn = turns_[index];
  std::unique_lock lock(turn.mutex);
  turn.given.wait(lock, [&] { return turn.ready || abandoned_.load(); });
  return !abandoned_.load();
}

}  // namespace zelvar_host
