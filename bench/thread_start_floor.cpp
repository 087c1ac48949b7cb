// The floor of zelvar-host's set-up: what the system takes to start as many
// threads as a run has users, each with the same stack, and have every one
// of them running at once, as a run's users are when set-up ends. Prints
// "set-up S s" for the time from the first start until the last thread has
// checked in, as zelvar-host's summary prints its own; the threads are then
// let go and joined, untimed.
//
//   thread_start_floor THREADS
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "run/user_threads.h"

namespace {

std::atomic<size_t> g_running{0};
std::atomic<bool> g_go{false};

// Checks in, then waits to be let go: every thread is alive at the end of
// the timed part, so each has a stack of its own, none reused.
void* Body(void* threads) {
  if (g_running.fetch_add(1) + 1 == reinterpret_cast<size_t>(threads)) g_running.notify_one();
  g_go.wait(false);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const long threads = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (threads < 1) {
    std::fprintf(stderr, "usage: thread_start_floor THREADS\n");
    return 2;
  }
  const auto count = static_cast<size_t>(threads);
  std::vector<pthread_t> started(count);
  const auto start = std::chrono::steady_clock::now();
  for (pthread_t& thread : started) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, zelvar_host::kUserStackBytes);
    const int error = pthread_create(&thread, &attributes, &Body, reinterpret_cast<void*>(count));
    pthread_attr_destroy(&attributes);
    if (error != 0) {
      std::fprintf(stderr, "thread_start_floor: cannot start a thread: %s\n", std::strerror(error));
      std::_Exit(1);
    }
  }
  for (size_t running = g_running.load(); running != count; running = g_running.load()) g_running.wait(running);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  g_go.store(true);
  g_go.notify_all();
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  std::printf("set-up %.3f s\n", took.count());
  return 0;
}
