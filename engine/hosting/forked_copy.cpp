#include "hosting/forked_copy.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zelvar_host {

namespace {

std::atomic<bool> g_forked_copy{false};

void MarkForkedCopy() { g_forked_copy.store(true, std::memory_order_relaxed); }

}  // namespace

void WatchForks() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &MarkForkedCopy); });
}

void LeaveIfForkedCopy() {
  if (g_forked_copy.load(std::memory_order_relaxed)) _exit(0);
}

}  // namespace zelvar_host
