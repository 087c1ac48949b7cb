/*
 * Turns a signal number into words from one constant table of the standard signals, looked up by
 * Find. SignalName returns only static strings and never allocates, so a fault handler can call
 * it; SignalMeaning builds a std::string and also words real-time and unknown numbers.
 */
#include "base/signal_name.h"

#include <signal.h>

namespace zelvar_host {

namespace {

struct SignalWords {
  int number;
  const char* name;
  const char* meaning;
};

// The standard signals, with the C library's texts for them, so that a
// line reads the same whatever locale or library the process has.
constexpr SignalWords kSignals[] = {
    {SIGHUP, "SIGHUP", "Hangup"},
    {SIGINT, "SIGINT", "Interrupt"},
    {SIGQUIT, "SIGQUIT", "Quit"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGTRAP, "SIGTRAP", "Trace/breakpoint trap"},
    {SIGABRT, "SIGABRT", "Aborted"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGKILL, "SIGKILL", "Killed"},
    {SIGUSR1, "SIGUSR1", "User defined signal 1"},
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGUSR2, "SIGUSR2", "User defined signal 2"},
    {SIGPIPE, "SIGPIPE", "Broken pipe"},
    {SIGALRM, "SIGALRM", "Alarm clock"},
    {SIGTERM, "SIGTERM", "Terminated"},
    {SIGSTKFLT, "SIGSTKFLT", "Stack fault"},
    {SIGCHLD, "SIGCHLD", "Child exited"},
    {SIGCONT, "SIGCONT", "Continued"},
    {SIGSTOP, "SIGSTOP", "Stopped (signal)"},
    {SIGTSTP, "SIGTSTP", "Stopped"},
    {SIGTTIN, "SIGTTIN", "Stopped (tty input)"},
    {SIGTTOU, "SIGTTOU", "Stopped (tty output)"},
    {SIGURG, "SIGURG", "Urgent I/O condition"},
    {SIGXCPU, "SIGXCPU", "CPU time limit exceeded"},
    {SIGXFSZ, "SIGXFSZ", "File size limit exceeded"},
    {SIGVTALRM, "SIGVTALRM", "Virtual timer expired"},
    {SIGPROF, "SIGPROF", "Profiling timer expired"},
    {SIGWINCH, "SIGWINCH", "Window changed"},
    {SIGIO, "SIGIO", "I/O possible"},
    {SIGPWR, "SIGPWR", "Power failure"},
    {SIGSYS, "SIGSYS", "Bad system call"},
};

// A linear scan of the constant table, with no allocation or lock; a number the table lacks gives
// null, which both callers turn into a fallback.
const SignalWords* Find(int signal) {
  for (const SignalWords& words : kSignals) {
    if (words.number == signal) return &words;
  }
  return nullptr;
}

}  // namespace

const char* SignalName(int signal) {
  const SignalWords* words = Find(signal);
  return words != nullptr ? words->name : "signal";
}

std::string SignalMeaning(int signal) {
  if (const SignalWords* words = Find(signal)) return words->meaning;
  // Numbered from SIGRTMIN, so SIGRTMIN + 5 reads "Real-time signal 5"; any other number the table
  // lacks falls to the last line.
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return "Real-time signal " + std::to_string(signal - SIGRTMIN);
  return "Unknown signal " + std::to_string(signal);
}

}  // namespace zelvar_host
