// Signals in words, the one table every line that names a signal reads:
// the run's fault and stop lines ("fatal signal SIGSEGV (11)", "SIGINT:
// stopped ...") and check's ("crashed with signal 11 (Segmentation
// fault)").
#ifndef ZELVAR_BASE_SIGNAL_NAME_H_
#define ZELVAR_BASE_SIGNAL_NAME_H_

#include <string>

namespace zelvar_host {

// The signal's symbolic name ("SIGSEGV"); "signal" for one the table does
// not name (a real-time signal). Never null; the text is static.
// Async-signal-safe: the fault handlers name their signal with it.
const char* SignalName(int signal);

// What the signal means, in the C library's words ("Segmentation fault");
// "Real-time signal 5" for SIGRTMIN+5 and "Unknown signal 99" for a number
// that is no signal. Thread-safe; not for a signal handler.
std::string SignalMeaning(int signal);

}  // namespace zelvar_host

#endif  // ZELVAR_BASE_SIGNAL_NAME_H_
