#include "hosting/process_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "hosting/forked_copy.h"
#include "zelvar/hosting/hosted_object.h"

namespace zelvar_host {

namespace {

std::atomic<const char*> g_temporary{nullptr};
std::atomic<bool> g_guarding{false};  // a run is on
std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_dying{false};
std::atomic<const char*> g_setup_step{nullptr};
std::atomic<int> g_setup_user{0};
std::atomic<const char*> g_setup_parameter{nullptr};
thread_local bool t_dying = false;
thread_local bool t_reporting = false;

// Faults of the thread that gets them: named with the user and parameter.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Signals whose default ends the process, sent from outside (or raised by a
// value function): they end it still, but with a line and without leaving
// a temporary file. Handled only where nobody had set a handler.
constexpr int kDeadlySignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,    SIGSTKFLT};
// Ignored, so that the write they would end the process for fails instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
// Taken by the watcher thread; blocked on every other.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Interrupts a blocking call: its handler does nothing, and is installed
// without SA_RESTART, so the call fails with EINTR. A real-time signal,
// which nothing sends unless asked to; not one of the highest, which the
// emulator the 32-bit build is tested under keeps for itself.
int PokeSignal() { return SIGRTMIN + 5; }

// What the process had before the run, restored when the run ends and in
// any process a value function forks.
sigset_t g_previous_mask;
struct sigaction g_previous_fault[std::size(kFaultSignals)];
struct sigaction g_previous_deadly[std::size(kDeadlySignals)];
struct sigaction g_previous_ignored[std::size(kIgnoredSignals)];
struct sigaction g_previous_poke;

// The threads inside a BlockingCall. A slot is free (0), being filled (1)
// or holds a thread to interrupt (2).
struct BlockingSlot {
  std::atomic<int> state{0};
  pthread_t thread{};
};
BlockingSlot g_blocking[8];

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
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGSYS:
      return "SIGSYS";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGIO:
      return "SIGIO";
    case SIGPWR:
      return "SIGPWR";
    case SIGSTKFLT:
      return "SIGSTKFLT";
    default:
      return "signal";
  }
}

// What the calling thread is loading (its innermost LoadGuard's step), or
// null. A thread-specific value, not a thread_local: the fault handler
// reads it on threads that never loaded, and in a library that was itself
// loaded at run time (the Python extension) a thread's first read of a
// thread_local may allocate, which a signal handler must not.
pthread_key_t g_load_step_key;

const char* LoadingStep() { return static_cast<const char*>(pthread_getspecific(g_load_step_key)); }

// "creating parameter P of user 3" or "loading the plug-in X".
SignalSafeLine& SetUpStep(SignalSafeLine& line, const char* step) {
  line << step;
  if (const char* parameter = g_setup_parameter.load()) line << " " << parameter;
  if (const int user = g_setup_user.load(); user != 0) line << " of user " << static_cast<unsigned long>(user);
  return line;
}

// "zelvar-host: user 3, iteration 7, parameter Coupon: " on a user's
// thread, else "zelvar-host: ".
SignalSafeLine& Prefix(SignalSafeLine& line) {
  const Generation& generation = CurrentGeneration();
  line << "zelvar-host: ";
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

// What the thread was doing, after what happened: " while generating its
// value" on a user's thread, " while loading the plug-in X" on a thread
// that loads, else the run's set-up step, and nothing otherwise.
SignalSafeLine& During(SignalSafeLine& line) {
  const Generation& generation = CurrentGeneration();
  if (generation.user != 0) return line << (generation.parameter != nullptr ? " while generating its value" : "");
  if (const char* step = LoadingStep()) return line << " while " << step;
  if (const char* step = g_setup_step.load()) SetUpStep(line << " while ", step);
  return line;
}

// Said only of a run: keys and check have no run to abandon.
SignalSafeLine& Abandoned(SignalSafeLine& line) { return line << (g_guarding.load() ? "; the run is abandoned" : ""); }

// An action that runs `handler`, masking nothing more.
struct sigaction Handling(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return action;
}

// Sets `action` for each of `signals`, keeping what was there in
// `previous`; with `only_default`, leaves alone a signal someone else
// already handles or ignores.
void Install(const int* signals, size_t count, const struct sigaction& action, struct sigaction* previous,
             bool only_default = false) {
  for (size_t index = 0; index < count; ++index) {
    sigaction(signals[index], nullptr, &previous[index]);
    if (!only_default || previous[index].sa_handler == SIG_DFL) sigaction(signals[index], &action, nullptr);
  }
}

void Restore(const int* signals, size_t count, const struct sigaction* previous) {
  for (size_t index = 0; index < count; ++index) sigaction(signals[index], &previous[index], nullptr);
}

void RestoreAll() {
  Restore(kFaultSignals, std::size(kFaultSignals), g_previous_fault);
  Restore(kDeadlySignals, std::size(kDeadlySignals), g_previous_deadly);
  Restore(kIgnoredSignals, std::size(kIgnoredSignals), g_previous_ignored);
  sigaction(PokeSignal(), &g_previous_poke, nullptr);
  pthread_sigmask(SIG_SETMASK, &g_previous_mask, nullptr);
}

// Ends the process by `signal`'s default action, from a handler of it.
[[noreturn]] void EndByDefault(int signal) {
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

// Ends the process by `signal`, its temporary output removed. One thread
// does it: another that gets here meanwhile (four users that abort at
// once) waits for the end, since the first to go back to the default
// action would end the process before the file is gone.
[[noreturn]] void DieOf(int signal) {
  if (!t_dying) {
    t_dying = true;
    if (g_dying.exchange(true)) {
      for (;;) pause();
    }
    RemoveTemporaryOutput();
  }
  EndByDefault(signal);
}

void OnFault(int signal) {
  // A fault while reporting one goes straight to the end.
  if (!std::exchange(t_reporting, true)) {
    SignalSafeLine line;
    Prefix(line) << "fatal signal " << SignalName(signal) << " (" << static_cast<unsigned long>(signal) << ")";
    Abandoned(During(line));
    line.Write();
  }
  DieOf(signal);
}

// A signal from outside names no user: it reached whichever thread the
// kernel chose.
void OnDeadly(int signal, siginfo_t* info, void*) {
  const bool raised_here = info != nullptr && info->si_pid == getpid() && info->si_code == SI_TKILL;
  if (raised_here) return OnFault(signal);
  if (!std::exchange(t_reporting, true)) {
    SignalSafeLine line;
    line << "zelvar-host: " << SignalName(signal) << " (" << static_cast<unsigned long>(signal) << ") received";
    Abandoned(line);
    line.Write();
  }
  DieOf(signal);
}

void OnPoke(int) {}

// Without SA_RESETHAND: users that fault at once all come to OnFault, and
// DieOf lets one of them end the process.
void InstallFaultHandlers() {
  Install(kFaultSignals, std::size(kFaultSignals), Handling(&OnFault, SA_NODEFER | SA_ONSTACK), g_previous_fault);
}

// The fault handling the first of the loads outside a run found, for the
// threads that are not loading. Written only while none of the loads'
// handlers is installed (under g_loads_mutex).
std::mutex g_loads_mutex;
int g_loads = 0;  // LoadGuards alive outside a run
struct sigaction g_before_loads[std::size(kFaultSignals)];

// Hands a fault of a thread that is not loading to the handling found
// before the loads, as the kernel would have: its handler, on this frame;
// else the default action, since a fault the kernel raised is never
// ignored (one sent by a process or by raise() may be).
void PassOn(int signal, siginfo_t* info, void* context) {
  size_t index = 0;
  while (kFaultSignals[index] != signal) ++index;
  const struct sigaction& before = g_before_loads[index];
  if ((before.sa_flags & SA_SIGINFO) != 0) return before.sa_sigaction(signal, info, context);
  if (before.sa_handler == SIG_IGN && info->si_code <= 0) return;
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) return before.sa_handler(signal);
  EndByDefault(signal);
}

// Outside a run, a fault is the loads' only on a thread that is loading.
void OnLoadFault(int signal, siginfo_t* info, void* context) {
  if (LoadingStep() != nullptr) return OnFault(signal);
  PassOn(signal, info, context);
}

void InstallLoadHandlers() {
  struct sigaction action = Handling(nullptr, SA_SIGINFO | SA_NODEFER | SA_ONSTACK);
  action.sa_sigaction = &OnLoadFault;
  Install(kFaultSignals, std::size(kFaultSignals), action, g_before_loads);
}

// Puts back what the first load found, where the handler is still the
// loads': one that someone set meanwhile (Python's faulthandler enabled
// on another thread) is theirs to keep.
void RemoveLoadHandlers() {
  for (size_t index = 0; index < std::size(kFaultSignals); ++index) {
    struct sigaction current {};
    sigaction(kFaultSignals[index], nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &OnLoadFault) {
      sigaction(kFaultSignals[index], &g_before_loads[index], nullptr);
    }
  }
}

// exit() runs this on the calling thread, before the destructors of the
// engine's own statics, which were registered earlier. Outside a run,
// only an exit() on a thread that is loading is the guard's: any other
// (Python's own at its end, while a daemon thread loads) keeps its status.
void OnExit() {
  if (!g_guarding.load() && LoadingStep() == nullptr) return;
  SignalSafeLine line;
  Prefix(line) << "exit() was called";
  During(line);
  if (CurrentGeneration().user == 0 && LoadingStep() == nullptr && g_setup_step.load() == nullptr) {
    line << " during the run";
  }
  Abandoned(line);
  line.Write();
  RemoveTemporaryOutput();
  _exit(1);
}

// In a process forked by a value function: nothing of the run's.
void OnForkChild() {
  if (!g_guarding.load()) return;
  g_guarding.store(false);
  g_temporary.store(nullptr);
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
  const char* step = g_setup_step.load();
  if (step == nullptr) return;
  SignalSafeLine line;
  line << "zelvar-host: " << SignalName(signal) << ": waiting for set-up to return from ";
  SetUpStep(line, step) << "; a second signal ends the run at once";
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
    if (!g_stop_signal.compare_exchange_strong(none, signal)) DieOf(signal);
    SayStopping(signal);
    PokeBlockingCalls();
  }
}

constexpr size_t kFaultStackBytes = 32 * 1024;

}  // namespace

void SetTemporaryOutput(const char* path) { g_temporary.store(path); }

void RemoveTemporaryOutput() {
  const char* path = g_temporary.exchange(nullptr);
  if (path != nullptr) unlink(path);
}

void SetSetUpStep(const char* what, int user, const char* parameter) {
  g_setup_user.store(user);
  g_setup_parameter.store(parameter);
  g_setup_step.store(what);
}

namespace {

// Once per process, before either guard needs them. std::system_error
// when the process has no thread-specific key left (then tried again at
// the next guard).
void RegisterHooks() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    if (const int error = pthread_key_create(&g_load_step_key, nullptr); error != 0) {
      throw std::system_error(error, std::generic_category(), "cannot watch loads");
    }
    std::atexit(&OnExit);
    pthread_atfork(nullptr, nullptr, &OnForkChild);
  });
}

}  // namespace

RunGuard::RunGuard() {
  RegisterHooks();
  WatchForks();
  g_stop_signal.store(0);
  // Blocked before any thread of the run starts, so that they inherit it.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &g_previous_mask);
  InstallFaultHandlers();
  Install(kIgnoredSignals, std::size(kIgnoredSignals), Handling(SIG_IGN, 0), g_previous_ignored);
  struct sigaction deadly = Handling(nullptr, SA_SIGINFO | SA_NODEFER | SA_ONSTACK);
  deadly.sa_sigaction = &OnDeadly;
  Install(kDeadlySignals, std::size(kDeadlySignals), deadly, g_previous_deadly, /*only_default=*/true);
  const int poke[] = {PokeSignal()};
  Install(poke, 1, Handling(&OnPoke, 0), &g_previous_poke);
  watcher_ = std::thread(&WatchStopSignals, std::cref(ending_));
  g_guarding.store(true);
}

RunGuard::~RunGuard() {
  g_guarding.store(false);
  ending_.store(true);
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  RestoreAll();
}

LoadGuard::LoadGuard(const char* step) : in_run_(g_guarding.load()) {
  RegisterHooks();
  outer_step_ = LoadingStep();
  if (const int error = pthread_setspecific(g_load_step_key, step); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot watch loads");
  }
  if (in_run_) {
    SetSetUpStep(step);
    return;
  }
  const std::lock_guard lock(g_loads_mutex);
  if (g_loads++ == 0) InstallLoadHandlers();
}

LoadGuard::~LoadGuard() {
  if (in_run_) {
    SetSetUpStep(nullptr);
  } else {
    const std::lock_guard lock(g_loads_mutex);
    if (--g_loads == 0) RemoveLoadHandlers();
  }
  // Back to the outer step, or none: never fails, the thread's slot
  // exists since the constructor filled it.
  pthread_setspecific(g_load_step_key, outer_step_);
}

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
  sigaltstack(&off, nullptr);
  std::free(memory_);
}

int StopSignal() { return g_stop_signal.load(std::memory_order_relaxed); }

}  // namespace zelvar_host
