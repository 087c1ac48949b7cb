// The signals that concern a run itself rather than the value functions it
// calls: the user's stop signals, and the signals of a write that cannot
// go on. Faults, exit() and the other signals that end the process are the
// process guard's (hosting/process_guard.h).
#ifndef ZELVAR_RUN_RUN_SIGNALS_H_
#define ZELVAR_RUN_RUN_SIGNALS_H_

#include <pthread.h>

#include <atomic>
#include <thread>

namespace zelvar_host {

// Installed for the time of a run, inside its RunGuard: while it lives,
// - a first SIGINT, SIGTERM or SIGHUP asks the users to stop after their
//   current iteration (StopSignal() tells which), abandons a blocked write
//   of the output (see BlockingCall) and, during set-up, says what set-up
//   is waiting for; a second ends the process at once by the same signal,
//   through the RunGuard's last step (the temporary output removed);
// - SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a full file
//   size limit is a failed write, told after the summary;
// - a process forked by a value function starts with the signal handling
//   and mask the run found, and none of the above.
// The previous handling comes back when it ends. std::system_error when
// the thread that takes the stop signals cannot start.
class RunSignals {
 public:
  // Call after the RunGuard is in place and before the run starts any
  // thread, which then inherit the stop signals blocked.
  RunSignals();
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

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

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_RUN_SIGNALS_H_
