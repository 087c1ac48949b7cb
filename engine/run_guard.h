// What can end a run outside its normal path, and what the engine does
// about it. A value function runs inside the engine's process, so it can
// call exit(), fault, or be interrupted by the user; in each case the
// engine says what happened in one line, leaves no temporary output file
// behind and never ends with status 0.
//
// Everything here is process-wide: one run at a time.
#ifndef ZELVAR_HOST_RUN_GUARD_H_
#define ZELVAR_HOST_RUN_GUARD_H_

#include <signal.h>

#include <atomic>
#include <thread>

namespace zelvar_host {

// The temporary output file to remove on any early end, or null. The text
// must stay valid until it is replaced; async-signal-safe to read.
void SetTemporaryOutput(const char* path);

// Removes the registered temporary output file, if any. Async-signal-safe.
void RemoveTemporaryOutput();

// Who is generating on the calling thread, for the one-line reports of a
// fault or an exit() during the run. Set by the virtual users; read from
// signal handlers, so it is plain per-thread data.
struct Generation {
  int user = 0;                  // from 1; 0 on a thread that is no user
  const char* parameter = nullptr;  // the parameter being generated, or null
  unsigned iteration = 0;        // 0 while the user's objects are created
};
Generation& CurrentGeneration();

// Installed for the time of a run: while it lives,
// - a first SIGINT or SIGTERM asks the users to stop after their current
//   iteration (StopSignal() tells which); a second ends the process at once
//   by the same signal, its temporary output removed;
// - a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) prints one line
//   naming the signal, user and parameter, removes the temporary output and
//   ends the process by the same signal;
// - exit() called by anyone (a value function: the engine itself never
//   calls it) prints one line, removes the temporary output and ends the
//   process with status 1.
// The previous handlers come back when it ends.
class RunGuard {
 public:
  // Call before the run starts any thread.
  RunGuard();
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  sigset_t previous_mask_;
  std::atomic<bool> ending_{false};
  std::thread watcher_;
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

// The signal that asked the run to stop, or 0. Cheap: read once per
// iteration by every user.
int StopSignal();

}  // namespace zelvar_host

#endif  // ZELVAR_HOST_RUN_GUARD_H_
