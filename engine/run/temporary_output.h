// The output file a run writes under a temporary name and renames into
// place at the end: removed however the run ends early, by the process
// guard's last step (hosting/process_guard.h) as much as by the output.
#ifndef ZELVAR_RUN_TEMPORARY_OUTPUT_H_
#define ZELVAR_RUN_TEMPORARY_OUTPUT_H_

namespace zelvar_host {

// The temporary output file to remove on any early end, or null. The text
// must stay valid until it is replaced; async-signal-safe to read. Only a
// temporary file that has a name needs it: one made without a name goes
// with the process however it ends.
void SetTemporaryOutput(const char* path);

// Removes the registered temporary output file, if any, and forgets it.
// Async-signal-safe: RunGuard calls it before it ends the process.
void RemoveTemporaryOutput();

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_TEMPORARY_OUTPUT_H_
