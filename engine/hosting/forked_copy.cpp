#include "hosting/forked_copy.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zelvar_host {

namespace {

std::atomic<bool> g_forked_copy{false};

void MarkForkedCopy() { g_forked_copy.store(true, std::memory_order_relaxed); }

// A copy that calls exit() ends with its status at once. The exit handlers
// it would run are the engine's, registered before this one, and a
// sanitizer's, whose leak check in a copy of a threaded process waits
// forever for threads that were never copied; its stdio buffers may hold
// the engine's unwritten output. The value function's own handlers,
// registered later, have run by then.
void EndForkedCopy(int status, void*) {
  if (g_forked_copy.load(std::memory_order_relaxed)) _exit(status);
}

}  // namespace

void WatchForks() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(nullptr, nullptr, &MarkForkedCopy);
    on_exit(&EndForkedCopy, nullptr);
  });
}

void LeaveIfForkedCopy() {
  if (g_forked_copy.load(std::memory_order_relaxed)) _exit(0);
}

}  // namespace zelvar_host
