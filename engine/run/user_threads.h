// The virtual users' threads. Each gets a stack of a set size instead of
// the process default (8 MiB from a common `ulimit -s`), so that thousands
// of users fit in a 32-bit address space.
#ifndef ZELVAR_RUN_USER_THREADS_H_
#define ZELVAR_RUN_USER_THREADS_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zelvar_host {

// 1 MiB, as much as a thread gets by default on some systems: enough for a
// value function, and 2,000 users take 2 GiB of a 32-bit build's 4 GiB.
inline constexpr size_t kUserStackBytes = size_t{1} << 20;

// The most users a run takes in this build.
inline constexpr uint32_t kMaxUsers = sizeof(void*) >= 8 ? 10000 : 2000;

class UserThreads {
 public:
  UserThreads() = default;
  // Joins every thread still running.
  ~UserThreads();
  UserThreads(const UserThreads&) = delete;
  UserThreads& operator=(const UserThreads&) = delete;

  // Starts `body` on a new thread; std::runtime_error naming the users
  // started so far when the system gives no more threads.
  void Start(std::function<void()> body);
  void JoinAll();

 private:
  std::vector<pthread_t> threads_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_USER_THREADS_H_
