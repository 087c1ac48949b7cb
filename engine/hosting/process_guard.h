// What code of the user's can do to the process, and what the engine does
// about it. A value function, or a library's load-time code, runs inside
// the engine's process, so it can call exit(), fault, or fork; in each
// case the engine says what happened in one line and never ends with
// status 0. (The run's own signals, stop signals among them, are
// run/run_signals.h's.)
//
// A run's guard is process-wide: one run at a time. Loads are watched
// thread by thread: any number of threads may load at once.
#ifndef ZELVAR_HOSTING_PROCESS_GUARD_H_
#define ZELVAR_HOSTING_PROCESS_GUARD_H_

namespace zelvar_host {

class SignalSafeLine;

// What set-up is waiting for, for the line a first stop signal prints then
// and for the report of an exit() or a fault off a user's thread: `what`
// ("loading the plug-in /x/libzelvar.so", "creating parameter"), then the
// parameter's name and the user (from 1) when given. The texts must
// outlive the step; null `what` when set-up is over.
void SetSetUpStep(const char* what, int user = 0, const char* parameter = nullptr);

// Appends set-up's step to `line` ("creating parameter P of user 3");
// false, with nothing appended, when set-up is over. Async-signal-safe.
bool AppendSetUpStep(SignalSafeLine& line);

// For its lifetime, the calling thread's loading (the plug-in's or a
// library's load-time code) is watched as a run watches value functions:
// an exit() or a fault on this thread prints one line, "... while <step>",
// and ends the process (exit: status 1; a fault: by the same signal). For
// keys and check as much as for a run. `step` ("loading the plug-in
// /x/libzelvar.so") must outlive the guard. std::system_error when the
// process has no thread-specific storage left to note the step in.
//
// Threads: any number may hold guards at once, and one thread may nest
// them; each is destroyed on the thread that made it. Outside a run, the
// first guard to begin puts in fault handlers and the last to end puts
// back what the first found (unless someone replaced them meanwhile, whose
// handlers then stay). Meanwhile, what happens on a thread that holds no
// guard is none of the loads': its fault goes to the handling found
// before them (Python's faulthandler, say), and its exit() ends the
// process with its own status. Inside a run, the RunGuard's handling
// covers every thread as it says, and the step is also set-up's step
// (SetSetUpStep).
class LoadGuard {
 public:
  explicit LoadGuard(const char* step);
  ~LoadGuard();
  LoadGuard(const LoadGuard&) = delete;
  LoadGuard& operator=(const LoadGuard&) = delete;

 private:
  bool in_run_;                       // a RunGuard was there: its handlers apply
  const char* outer_step_ = nullptr;  // the thread's step before this guard
};

// Installed for the time of a run: while it lives,
// - a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) prints one line
//   naming the signal, and the user, iteration and parameter of the
//   faulting thread's Generation (zelvar/hosting/hosted_object.h), and
//   ends the process by the same signal; so does any other signal that
//   would end the process (SIGQUIT, SIGUSR1, ...; the run's stop signals
//   are its own), named but with no user;
// - exit() called by anyone (a value function: the engine itself never
//   calls it) prints one line and ends the process with status 1;
// - a process forked by a value function starts with the signal handling
//   the engine found, and none of the above.
// Before it ends the process it calls `last_step` (the run's removal of
// its temporary output), which must be async-signal-safe; null for none.
// The previous handlers come back when it ends.
class RunGuard {
 public:
  // Call before the run starts any thread, and while no LoadGuard lives.
  explicit RunGuard(void (*last_step)());
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
};

// Ends the process by `signal`, as a RunGuard ends it for a fault: its
// last step first, then the signal's default action (status 128 + signal
// where that does not kill). One thread does it; another that comes here
// meanwhile waits for the end. Async-signal-safe.
[[noreturn]] void EndProcessBy(int signal);

// A stack of its own for the fault handler on the calling thread, so that
// a value function that overflows its stack is still reported. For the
// lifetime of the object; every thread that generates holds one.
class FaultStack {
 public:
  FaultStack();
  ~FaultStack();
  FaultStack(const FaultStack&) = delete;
  FaultStack& operator=(const FaultStack&) = delete;

 private:
  void* memory_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_PROCESS_GUARD_H_
