// How the virtual users get ready to run. Each user creates its objects on
// its own thread: the C allocator gives each thread memory of its own, so
// what a user writes while it runs (its objects' values, its statistics)
// never shares a cache line with another user's. The users still create in
// order, one after the other, and all before any of them runs, so that a
// failed creation ends the run before any output.
//
// The turn is handed on by waking only the user whose turn it is, and the
// start by one broadcast: setting up costs time linear in the users. A
// single condition variable that woke every waiting user at each hand-over
// made it grow with the square of the users. Every wait is on a flag of its
// own, with no lock to take again on waking: behind a condition variable,
// the start's broadcast woke thousands of users only to queue them on its
// mutex, one at a time, and each hand-over cost the waker a second wake-up
// for the mutex the woken user took back.
#ifndef ZELVAR_RUN_START_BARRIER_H_
#define ZELVAR_RUN_START_BARRIER_H_

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>

namespace zelvar_host {

class StartLine {
 public:
  explicit StartLine(size_t users);

  // Blocks until it is user `index`'s turn to create (user 0's at once);
  // false when the run was abandoned. Turn `users` is the main thread's:
  // every user has created.
  bool AwaitTurn(size_t index);

  // Ends user `index`'s turn, with its creation's exception if it failed,
  // and blocks until every user has created (then true) or the run was
  // abandoned (false).
  bool Created(size_t index, std::exception_ptr failure);

  // Sends every waiting user home, as when a creation fails; for a failure
  // of the main thread's own, such as a thread it could not start, or none
  // (null) when the run was asked to stop.
  void Abandon(std::exception_ptr failure);

  // Blocks until every user has created; rethrows the first failure
  // instead.
  void AwaitCreated();

  // Lets every user run, after AwaitCreated. The run's clock starts before
  // this: once the users run, the main thread competes with all of them
  // for a processor and may not get one for seconds.
  void Go();

 private:
  // One per user, and one more that tells the main thread that the last
  // user has created; each on a cache line of its own. Set when the turn is
  // given or the run abandoned. An int, which the wait and the wake-up
  // take by its own address: a flag of another size shares its wake-ups
  // with every other waiter hashed to the same slot.
  struct alignas(64) Turn {
    std::atomic<int> given{0};
  };

  // Where set-up stands, for the users that have created.
  enum Phase : int { kCreating, kStarted, kFailed };

  void Give(size_t index);

  const size_t users_;
  std::unique_ptr<Turn[]> turns_;
  std::atomic<bool> abandoned_{false};
  std::atomic<int> phase_{kCreating};
  std::mutex failure_mutex_;  // guards failure_
  std::exception_ptr failure_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_START_BARRIER_H_
