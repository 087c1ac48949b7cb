// Processes that a value function forks. fork() copies the calling thread
// only, and the copy returns from the function into the engine's code as
// the original does: left alone, it would go on with the engine's work (a
// second check child speaking on the pipe, a second user writing the run's
// output). Such a copy leaves quietly as soon as it is back, and one that
// calls exit() leaves with its status without the engine's exit handlers.
#ifndef ZELVAR_HOSTING_FORKED_COPY_H_
#define ZELVAR_HOSTING_FORKED_COPY_H_

namespace zelvar_host {

// From now on, every process this one forks is a copy. Call in the process
// that calls value functions, before the first call; the engine itself
// must fork no more after it. Idempotent.
void WatchForks();

// Ends a copy quietly (_exit(0)). A plain read of a flag, for right after
// every call into a value function.
void LeaveIfForkedCopy();

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_FORKED_COPY_H_
