#include "run/run_signals.h"

#include <signal.h>

#include <functional>
#include <iterator>
#include <mutex>

#include "base/signal_name.h"
#include "base/signal_safe_line.h"
#include "hosting/process_guard.h"

namespace zelvar_host {

namespace {

std::atomic<bool> g_watching{false};  // a RunSignals lives
std::atomic<int> g_stop_signal{0};

// Taken by the watcher thread; blocked on every other.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Ignored, so that the write they would end the process for fails instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// Interrupts a blocking call: its handler does nothing, and is installed
// without SA_RESTART, so the call fails with EINTR. A real-time signal,
// which nothing sends unless asked to; not one of the highest, which the
// emulator the 32-bit build is tested under keeps for itself.
int PokeSignal() { return SIGRTMIN + 5; }

// What the process had before the run, restored when the run ends and in
// any process a value function forks.
sigset_t g_previous_mask;
struct sigaction g_previous_ignored[std::size(kIgnoredSignals)];
struct sigaction g_previous_poke;

// The threads inside a BlockingCall. A slot is free (0), being filled (1)
// or holds a thread to interrupt (2).
struct BlockingSlot {
  std::atomic<int> state{0};
  pthread_t thread{};
};
BlockingSlot g_blocking[8];

void OnPoke(int) {}

void RestoreAll() {
  for (size_t index = 0; index < std::size(kIgnoredSignals); ++index) {
    sigaction(kIgnoredSignals[index], &g_previous_ignored[index], nullptr);
  }
  sigaction(PokeSignal(), &g_previous_poke, nullptr);
  pthread_sigmask(SIG_SETMASK, &g_previous_mask, nullptr);
}

// In a process forked by a value function: nothing of the run's.
void OnForkChild() {
  if (!g_watching.load()) return;
  g_watching.store(false);
  RestoreAll();
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kStopSignals) sigaddset(&signals, signal);
  return signals;
}

void PokeBlockingCalls() {
  for (BlockingSlot& slot : g_blocking) {
    if (slot.state.load(std::memory_order_acquire) == 2) pthread_kill(slot.thread, PokeSignal());
  }
}

// What a first stop signal stops, said at once when it is not the users'
// next iteration: set-up may be inside a library's load-time code.
void SayStopping(int signal) {
  SignalSafeLine line;
  line << "zelvar-host: " << SignalName(signal) << ": waiting for set-up to return from ";
  if (!AppendSetUpStep(line)) return;
  line << "; a second signal ends the run at once";
  line.Write();
}

// SIGINT, SIGTERM and SIGHUP are blocked on every thread of the run and
// taken by this one thread, so no user's system call (nor a value
// function's) is ever interrupted by them. Once asked to stop, it
// interrupts the blocking calls every tenth of a second, so that a write
// that waits on a reader gives up.
void WatchStopSignals(const std::atomic<bool>& ending) {
  const sigset_t signals = StopSignals();
  const timespec tick{0, 100 * 1000 * 1000};
  for (;;) {
    const int signal =
        g_stop_signal.load() == 0 ? sigwaitinfo(&signals, nullptr) : sigtimedwait(&signals, nullptr, &tick);
    if (ending.load()) return;
    if (signal < 0) {
      if (g_stop_signal.load() != 0) PokeBlockingCalls();
      continue;
    }
    int none = 0;
    if (!g_stop_signal.compare_exchange_strong(none, signal)) EndProcessBy(signal);
    SayStopping(signal);
    PokeBlockingCalls();
  }
}

struct sigaction Handling(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return action;
}

}  // namespace

RunSignals::RunSignals() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &OnForkChild); });
  g_stop_signal.store(0);
  // Blocked before any thread of the run starts, so that they inherit it.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &g_previous_mask);
  const struct sigaction ignore = Handling(SIG_IGN);
  for (size_t index = 0; index < std::size(kIgnoredSignals); ++index) {
    sigaction(kIgnoredSignals[index], &ignore, &g_previous_ignored[index]);
  }
  const struct sigaction poke = Handling(&OnPoke);
  sigaction(PokeSignal(), &poke, &g_previous_poke);
  g_watching.store(true);
  try {
    watcher_ = std::thread(&WatchStopSignals, std::cref(ending_));
  } catch (...) {
    g_watching.store(false);
    RestoreAll();
    throw;
  }
}

RunSignals::~RunSignals() {
  g_watching.store(false);
  ending_.store(true);
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  RestoreAll();
}

int StopSignal() { return g_stop_signal.load(std::memory_order_relaxed); }

BlockingCall::BlockingCall() : armed_(StopSignal() == 0) {
  if (!armed_) return;
  for (int index = 0; index < static_cast<int>(std::size(g_blocking)); ++index) {
    int free = 0;
    if (!g_blocking[index].state.compare_exchange_strong(free, 1)) continue;
    g_blocking[index].thread = pthread_self();
    g_blocking[index].state.store(2, std::memory_order_release);
    slot_ = index;
    return;
  }
}

BlockingCall::~BlockingCall() {
  if (slot_ >= 0) g_blocking[slot_].state.store(0, std::memory_order_release);
}

}  // namespace zelvar_host
