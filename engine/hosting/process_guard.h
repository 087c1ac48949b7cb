// What can end a run outside its normal path, and what the engine does
// about it. A value function runs inside the engine's process, so it can
// call exit(), fault, fork, or be interrupted by the user; in each case the
// engine says what happened in one line, leaves no temporary output file
// behind and never ends with status 0.
//
// A run's guard is process-wide: one run at a time. Loads are watched
// thread by thread: any number of threads may load at once.
#ifndef ZELVAR_HOSTING_PROCESS_GUARD_H_
#define ZELVAR_HOSTING_PROCESS_GUARD_H_

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace zelvar_host {

// The temporary output file to remove on any early end, or null. The text
// must stay valid until it is replaced; async-signal-safe to read. Only a
// temporary file that has a name needs it: one made without a name goes
// with the process however it ends.
void SetTemporaryOutput(const char* path);

// Removes the registered temporary output file, if any. Async-signal-safe.
void RemoveTemporaryOutput();

// What set-up is waiting for, for the line a first stop signal prints then
// and for the report of an exit() or a fault off a user's thread: `what`
// ("loading the plug-in /x/libzelvar.so", "creating parameter"), then the
// parameter's name and the user (from 1) when given. The texts must
// outlive the step; null `what` when set-up is over.
void SetSetUpStep(const char* what, int user = 0, const char* parameter = nullptr);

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
// - a first SIGINT, SIGTERM or SIGHUP asks the users to stop after their
//   current iteration (StopSignal() tells which), abandons a blocked write
//   of the output (see BlockingCall) and, during set-up, says what set-up
//   is waiting for; a second ends the process at once by the same signal,
//   its temporary output removed;
// - a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) prints one line
//   naming the signal, and the user, iteration and parameter of the
//   faulting thread's Generation (zelvar/hosting/hosted_object.h),
//   removes the temporary output and ends the process by the same signal;
//   so does any other signal that would end the process (SIGQUIT,
//   SIGUSR1, ...), named but with no user;
// - SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a full file
//   size limit is a failed write, told after the summary;
// - exit() called by anyone (a value function: the engine itself never
//   calls it) prints one line, removes the temporary output and ends the
//   process with status 1;
// - a process forked by a value function starts with the signal handling
//   and mask the engine found, and none of the above.
// The previous handlers come back when it ends.
class RunGuard {
 public:
  // Call before the run starts any thread, and while no LoadGuard lives.
  RunGuard();
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  std::atomic<bool> ending_{false};
  std::thread watcher_;
};

// The signal that asked the run to stop, or 0. Cheap: read once per
// iteration by every user.
int StopSignal();

// Marks the calling thread, for its lifetime, as inside a system call that
// may block for ever on someone else (a write to a pipe nobody reads, the
// connect to a socket nobody accepts). A stop signal that comes meanwhile
// interrupts the call (it fails with EINTR, and Stopped() says why) until
// the thread leaves it; one that came before does not, so that what is
// written after a stop (the summary) may still wait for its reader. At most
// a few at once: a call beyond them is not interrupted.
class BlockingCall {
 public:
  BlockingCall();
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  // A stop signal came since the call began.
  bool Stopped() const { return armed_ && StopSignal() != 0; }

 private:
  bool armed_;
  int slot_ = -1;
};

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
