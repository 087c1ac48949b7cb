/*
 * Guards a run against ending outside its normal path. SIGINT and SIGTERM are blocked and taken by
 * a watcher thread that records the first in g_stop_signal. Fault signals go to OnFault on the
 * thread's own stack, and an atexit hook catches exit() while the guard lives. Each early end
 * writes one SignalSafeLine prefixed from the thread's Generation, removes the file set by
 * SetTemporaryOutput and ends the process. RunGuard must come before the run's threads so they
 * inherit the blocked mask.
 */
#include "run_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zelvar_host {

namespace {

std::atomic<const char*> g_temporary{nullptr};
std::atomic<bool> g_guarding{false};
std::atomic<int> g_stop_signal{0};
// Read by the handlers on the thread that faulted or called exit(), so each thread reports its own
// user.
thread_local Generation t_generation;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The handlers in place before the guard, by index of kFaultSignals, put back by the destructor.
struct sigaction g_previous_fault[std::size(kFaultSignals)];

// A line built without the allocator or stdio, which a signal handler may
// not use.
class SignalSafeLine {
 public:
  SignalSafeLine& operator<<(const char* text) {
    while (*text != '\0' && length_ < sizeof text_ - 1) text_[length_++] = *text++;
    return *this;
  }
  SignalSafeLine& operator<<(unsigned long number) {
    char digits[24];
    size_t count = 0;
    // Digits come out lowest first and are copied back in reverse: 407 gives '7','0','4', then
    // "407".
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0 && length_ < sizeof text_ - 1) text_[length_++] = digits[--count];
    return *this;
  }
  void Write() {
    text_[length_++] = '\n';
    size_t done = 0;
    while (done < length_) {
      const ssize_t written = write(STDERR_FILENO, text_ + done, length_ - done);
      // Gives up on an error or a zero write: a handler has no other way to report it.
      if (written <= 0) return;
      done += static_cast<size_t>(written);
    }
  }

 private:
  char text_[512];
  size_t length_ = 0;
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
  }
}

// "zelvar-host: user 3, iteration 7, parameter Coupon: " or, off a user's
// thread, "zelvar-host: ".
SignalSafeLine& Prefix(SignalSafeLine& line) {
  const Generation& generation = t_generation;
  line << "zelvar-host: ";
  // User 0 is a thread that is no user, so the line is just the program name.
  if (generation.user == 0) return line;
  line << "user " << static_cast<unsigned long>(generation.user);
  if (generation.iteration == 0) {
    line << ", at creation";
  } else {
    line << ", iteration " << static_cast<unsigned long>(generation.iteration);
  }
  if (generation.parameter != nullptr) line << ", parameter " << generation.parameter;
  return line << ": ";
}

[[noreturn]] void DieOf(int signal) {
  RemoveTemporaryOutput();
  // The default action is restored and the signal unblocked before raise, so the process dies by
  // that signal, including SIGINT or SIGTERM on the watcher, where they are blocked.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal that could not kill: still never 0
}

void OnFault(int signal) {
  SignalSafeLine line;
  Prefix(line) << "fatal signal " << SignalName(signal) << " (" << static_cast<unsigned long>(signal) << ")"
               << (t_generation.parameter != nullptr ? " while generating its value" : "")
               << "; the run is abandoned";
  line.Write();
  DieOf(signal);
}

// exit() runs this on the calling thread, before the destructors of the
// engine's own statics, which were registered earlier.
void OnExit() {
  // The hook stays registered for the process, so exit() outside a run goes on as usual.
  if (!g_guarding.load()) return;
  SignalSafeLine line;
  Prefix(line) << "exit() was called"
               << (t_generation.parameter != nullptr ? " while generating its value" : " during the run")
               << "; the run is abandoned";
  line.Write();
  RemoveTemporaryOutput();
  // _exit ends at once with status 1, skipping the remaining atexit handlers and static
  // destructors.
  _exit(1);
}

void Install(const int* signals, size_t count, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (size_t index = 0; index < count; ++index) sigaction(signals[index], &action, &previous[index]);
}

void Restore(const int* signals, size_t count, const struct sigaction* previous) {
  for (size_t index = 0; index < count; ++index) sigaction(signals[index], &previous[index], nullptr);
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// SIGINT and SIGTERM are blocked on every thread of the run and taken by
// this one thread with sigwait, so no user's system call (nor a value
// function's) is ever interrupted by them.
void WatchStopSignals(const std::atomic<bool>& ending) {
  const sigset_t signals = StopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    // The destructor wakes this wait with SIGTERM after setting `ending`, so that signal ends the
    // loop rather than counting as a stop.
    if (ending.load()) return;
    int none = 0;
    // The first signal is stored for the users; a second finds it nonzero, the exchange fails, and
    // the process dies by that signal.
    if (!g_stop_signal.compare_exchange_strong(none, signal)) DieOf(signal);
  }
}

constexpr size_t kFaultStackBytes = 32 * 1024;

}  // namespace

void SetTemporaryOutput(const char* path) { g_temporary.store(path); }

void RemoveTemporaryOutput() {
  const char* path = g_temporary.exchange(nullptr);
  // The exchange lets only one caller unlink, whether a handler or the normal path.
  if (path != nullptr) unlink(path);
}

Generation& CurrentGeneration() { return t_generation; }

RunGuard::RunGuard() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&OnExit); });
  // Reset so that each run starts with no stop asked.
  g_stop_signal.store(0);
  // Blocked before any thread of the run starts, so that they inherit it.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  watcher_ = std::thread(&WatchStopSignals, std::cref(ending_));
  // SA_ONSTACK runs the handler on the FaultStack; SA_RESETHAND puts the default back at delivery,
  // so a fault inside the handler ends the process.
  Install(kFaultSignals, std::size(kFaultSignals), &OnFault, SA_NODEFER | SA_RESETHAND | SA_ONSTACK, g_previous_fault);
  // Set last, so exit() is reported only once every handler is in place.
  g_guarding.store(true);
}

RunGuard::~RunGuard() {
  // Cleared first, so an exit() during teardown is not reported as abandoning the run.
  g_guarding.store(false);
  Restore(kFaultSignals, std::size(kFaultSignals), g_previous_fault);
  ending_.store(true);
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  // The mask comes back only after the watcher has joined, once nothing is left to take the
  // signals.
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

FaultStack::FaultStack() : memory_(std::malloc(kFaultStackBytes)) {
  if (memory_ == nullptr) return;  // then a stack overflow goes unreported
  stack_t stack{};
  stack.ss_sp = memory_;
  stack.ss_size = kFaultStackBytes;
  sigaltstack(&stack, nullptr);
}

FaultStack::~FaultStack() {
  if (memory_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  // Disabled before freeing, so no handler is delivered onto freed memory.
  sigaltstack(&off, nullptr);
  std::free(memory_);
}

// Relaxed: only the value is read, and nothing else is published with it.
int StopSignal() { return g_stop_signal.load(std::memory_order_relaxed); }

}  // namespace zelvar_host
