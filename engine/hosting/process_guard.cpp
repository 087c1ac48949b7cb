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

#include "base/signal_name.h"
#include "base/signal_safe_line.h"
#include "hosting/forked_copy.h"
#include "zelvar/hosting/hosted_object.h"

namespace zelvar_host {

namespace {

std::atomic<void (*)()> g_last_step{nullptr};  // the RunGuard's
std::atomic<bool> g_guarding{false};           // a run is on
std::atomic<bool> g_dying{false};
std::atomic<const char*> g_setup_step{nullptr};
std::atomic<int> g_setup_user{0};
std::atomic<const char*> g_setup_parameter{nullptr};
thread_local bool t_dying = false;
thread_local bool t_reporting = false;

// Faults of the thread that gets them: named with the user and parameter.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Signals whose default ends the process, sent from outside (or raised by a
// value function): they end it still, but with a line and after the run's
// last step. Handled only where nobody had set a handler.
constexpr int kDeadlySignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,    SIGSTKFLT};
// What the process had before the run, restored when the run ends and in
// any process a value function forks.
struct sigaction g_previous_fault[std::size(kFaultSignals)];
struct sigaction g_previous_deadly[std::size(kDeadlySignals)];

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

// The run's last step, at most once, whoever ends the process.
void TakeLastStep() {
  if (void (*last_step)() = g_last_step.exchange(nullptr)) last_step();
}

void OnFault(int signal) {
  // A fault while reporting one goes straight to the end.
  if (!std::exchange(t_reporting, true)) {
    SignalSafeLine line;
    Prefix(line) << "fatal signal " << SignalName(signal) << " (" << static_cast<unsigned long>(signal) << ")";
    Abandoned(During(line));
    line.Write();
  }
  EndProcessBy(signal);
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
  EndProcessBy(signal);
}

// Without SA_RESETHAND: users that fault at once all come to OnFault, and
// EndProcessBy lets one of them end the process.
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
  TakeLastStep();
  _exit(1);
}

// In a process forked by a value function: nothing of the run's.
void OnForkChild() {
  if (!g_guarding.load()) return;
  g_guarding.store(false);
  g_last_step.store(nullptr);
  RestoreAll();
}

constexpr size_t kFaultStackBytes = 32 * 1024;

}  // namespace

// One thread ends the process: another that gets here meanwhile (four
// users that abort at once) waits for the end, since the first to go back
// to the default action would end the process before the last step is
// done.
void EndProcessBy(int signal) {
  if (!t_dying) {
    t_dying = true;
    if (g_dying.exchange(true)) {
      for (;;) pause();
    }
    TakeLastStep();
  }
  EndByDefault(signal);
}

void SetSetUpStep(const char* what, int user, const char* parameter) {
  g_setup_user.store(user);
  g_setup_parameter.store(parameter);
  g_setup_step.store(what);
}

bool AppendSetUpStep(SignalSafeLine& line) {
  const char* step = g_setup_step.load();
  if (step == nullptr) return false;
  SetUpStep(line, step);
  return true;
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

RunGuard::RunGuard(void (*last_step)()) {
  RegisterHooks();
  WatchForks();
  g_last_step.store(last_step);
  InstallFaultHandlers();
  struct sigaction deadly = Handling(nullptr, SA_SIGINFO | SA_NODEFER | SA_ONSTACK);
  deadly.sa_sigaction = &OnDeadly;
  Install(kDeadlySignals, std::size(kDeadlySignals), deadly, g_previous_deadly, /*only_default=*/true);
  g_guarding.store(true);
}

RunGuard::~RunGuard() {
  g_guarding.store(false);
  g_last_step.store(nullptr);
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

}  // namespace zelvar_host
