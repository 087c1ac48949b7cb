// Signals in words against the C library's own: every line of the engine
// that names a signal reads one table, which must say what strsignal and
// the signal's abbreviation say, so that check's lines read as before and
// a run's fault line names the signal the kernel sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>

#include "base/signal_name.h"

namespace zelvar_host {
namespace {

TEST(SignalNameTest, MeaningIsTheCLibrarysForEveryNumber) {
  for (int signal = 1; signal <= SIGRTMAX + 2; ++signal) {
    EXPECT_EQ(SignalMeaning(signal), strsignal(signal)) << "signal " << signal;
  }
}

// SIGIO and SIGPOLL are one number; the engine has always said SIGIO.
TEST(SignalNameTest, NameIsTheCLibrarysAbbreviation) {
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    const char* abbreviation = signal == SIGIO ? "IO" : sigabbrev_np(signal);
    if (abbreviation == nullptr) {
      EXPECT_STREQ(SignalName(signal), "signal") << "signal " << signal;
    } else {
      EXPECT_EQ(SignalName(signal), "SIG" + std::string(abbreviation)) << "signal " << signal;
    }
  }
  EXPECT_STREQ(SignalName(SIGRTMIN + 5), "signal");
}

}  // namespace
}  // namespace zelvar_host
