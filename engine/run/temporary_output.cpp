/*
 * Holds at most one path in an atomic; exchanging it out means a second removal finds null and
 * unlinks nothing.
 */
#include "run/temporary_output.h"

#include <unistd.h>

#include <atomic>

namespace zelvar_host {

namespace {

std::atomic<const char*> g_temporary{nullptr};

}  // namespace

void SetTemporaryOutput(const char* path) { g_temporary.store(path); }

void RemoveTemporaryOutput() {
  const char* path = g_temporary.exchange(nullptr);
  if (path != nullptr) unlink(path);
}

}  // namespace zelvar_host
