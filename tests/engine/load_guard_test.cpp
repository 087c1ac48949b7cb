// Loads watched on several threads at once (LoadGuard, and the libraries
// PreloadedLibraries loads under it): an exit() or a fault is named with
// the step of the thread that made it, what happens on a thread that is
// not loading goes where it would have gone without the loads, and the
// fault handlers come back as they were found, whatever the order the
// loads end in. Each case runs in a child process, since it ends the
// process or changes its handlers; the threads take their turns by
// handshakes, never by waiting a while.
#include "hosting/process_guard.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>

#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/value_libraries.h"

namespace zelvar_host {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct Ended {
  int status;       // the exit status, or 128 + the signal it died of
  std::string err;  // what it wrote to stderr
};

// Of a process that died of a signal, an emulator may note the signal
// after what the process wrote: only the beginning is compared then, and
// the rest must say nothing in the guard's words.
void ExpectEnded(const Ended& ended, const Ended& expected) {
  EXPECT_EQ(ended.status, expected.status) << ended.err;
  if (expected.status <= 128) {
    EXPECT_EQ(ended.err, expected.err);
    return;
  }
  EXPECT_EQ(ended.err.substr(0, expected.err.size()), expected.err);
  EXPECT_EQ(ended.err.find("zelvar-host", expected.err.size()), std::string::npos) << ended.err;
}

// Runs `body` in a child process with its stderr caught, and reaps it. The
// child ends with status 0 when `body` returns. One still there after a
// minute is killed, and shows as 128 + SIGKILL.
Ended InChild(const std::function<void()>& body) {
  FILE* err = std::tmpfile();
  if (err == nullptr) return {-1, "no temporary file"};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fclose(err);
    return {-1, "no child process"};
  }
  if (child == 0) {
    dup2(fileno(err), STDERR_FILENO);
    body();
    _exit(0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text;
  std::rewind(err);
  for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) text += static_cast<char>(c);
  std::fclose(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

void Say(const char* text) {
  if (write(STDERR_FILENO, text, std::char_traits<char>::length(text)) < 0) _exit(3);
}

// Handling a child sets before any load, to tell it from the guard's.
void Before(int) {
  Say("before\n");
  _exit(42);
}
void BeforeWithInfo(int, siginfo_t* info, void*) {
  Say(info->si_code == SI_TKILL ? "before, with what raise() sent\n" : "before, without it\n");
  _exit(43);
}
void Replaced(int) {}

void SetHandling(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void SetBeforeEverywhere() {
  for (const int signal : kFaultSignals) SetHandling(signal, &Before);
}

// Says on stderr which fault signal's handler is not `Before` (or, for
// SIGSEGV, `segv`).
void ExpectHandling(void (*segv)(int) = &Before) {
  for (const int signal : kFaultSignals) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    if (now.sa_handler != (signal == SIGSEGV ? segv : &Before)) {
      Say((std::string("SIG") + sigabbrev_np(signal) + " changed\n").c_str());
    }
  }
}

// A thread that loads for as long as the test says: it holds a LoadGuard
// from construction (which returns once the guard is made) until End().
class Loader {
 public:
  explicit Loader(const char* step)
      : thread_([this, step] {
          const LoadGuard guard(step);
          inside_.release();
          proceed_.acquire();
          if (action_) action_();
        }) {
    inside_.acquire();
  }
  ~Loader() {
    if (thread_.joinable()) End();
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Runs `action` on the thread inside its guard, then ends the guard;
  // returns once it is gone (never, when `action` ends the process).
  void End(std::function<void()> action = {}) {
    action_ = std::move(action);
    proceed_.release();
    thread_.join();
  }

 private:
  std::binary_semaphore inside_{0};
  std::binary_semaphore proceed_{0};
  std::function<void()> action_;
  std::thread thread_;  // last: started once the rest is made
};

void ExitZero() { std::exit(0); }
void Fault() { raise(SIGSEGV); }

struct Case {
  const char* name;
  std::function<void()> body;  // run in a child
  Ended ended;
  // The body goes on with its threads after a signal handler returned.
  // qemu-i386 on a busy machine then often throws "Resource deadlock
  // avoided" from the next lock or join of the emulated process, a fault
  // of the emulation that no native run shows: such a case runs natively
  // only.
  bool natively_only = false;
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class LoadGuardTest : public testing::TestWithParam<Case> {};

TEST_P(LoadGuardTest, EndsAsExpected) {
  if (GetParam().natively_only && ZELVAR_TEST_EMULATED) GTEST_SKIP() << "goes on after a handler returned: native only";
  ExpectEnded(InChild(GetParam().body), GetParam().ended);
}

// However the guards of two threads (or one thread's nested guards) end,
// the handlers are the ones found before the first began; one that was
// replaced meanwhile stays replaced.
INSTANTIATE_TEST_SUITE_P(HandlersComeBack, LoadGuardTest,
                         testing::Values(Case{"Alone",
                                              [] {
                                                SetBeforeEverywhere();
                                                { const LoadGuard a("loading a"); }
                                                ExpectHandling();
                                              },
                                              {0, ""}},
                                         Case{"Nested",
                                              [] {
                                                SetBeforeEverywhere();
                                                {
                                                  const LoadGuard a("loading a");
                                                  const LoadGuard b("loading b");
                                                }
                                                ExpectHandling();
                                              },
                                              {0, ""}},
                                         Case{"TheFirstEndsFirst",
                                              [] {
                                                SetBeforeEverywhere();
                                                {
                                                  Loader a("loading a");
                                                  const LoadGuard b("loading b");
                                                  a.End();
                                                }
                                                ExpectHandling();
                                              },
                                              {0, ""}},
                                         Case{"TheLastEndsFirst",
                                              [] {
                                                SetBeforeEverywhere();
                                                Loader a("loading a");
                                                { const LoadGuard b("loading b"); }
                                                a.End();
                                                ExpectHandling();
                                              },
                                              {0, ""}},
                                         Case{"ReplacedMeanwhile",
                                              [] {
                                                SetBeforeEverywhere();
                                                Loader a("loading a");
                                                SetHandling(SIGSEGV, &Replaced);
                                                a.End();
                                                ExpectHandling(&Replaced);
                                              },
                                              {0, ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An exit() or a fault on a thread that loads names that thread's step,
// whichever guard began first or is still there.
INSTANTIATE_TEST_SUITE_P(
    NamesTheThreadsOwnLoad, LoadGuardTest,
    testing::Values(Case{"ExitWhileALaterLoadIsOn",
                         [] {
                           Loader a("loading a");
                           const LoadGuard b("loading b");
                           a.End(&ExitZero);
                         },
                         {1, "zelvar-host: exit() was called while loading a\n"}},
                    Case{"ExitAfterALaterLoadCameAndWent",
                         [] {
                           Loader a("loading a");
                           { const LoadGuard b("loading b"); }
                           a.End(&ExitZero);
                         },
                         {1, "zelvar-host: exit() was called while loading a\n"}},
                    Case{"ExitOnceTheFirstLoadEnded",
                         [] {
                           Loader a("loading a");
                           Loader b("loading b");
                           a.End();
                           b.End(&ExitZero);
                         },
                         {1, "zelvar-host: exit() was called while loading b\n"}},
                    Case{"ExitInTheOuterOfNestedLoads",
                         [] {
                           const LoadGuard a("loading a");
                           { const LoadGuard b("loading b"); }
                           ExitZero();
                         },
                         {1, "zelvar-host: exit() was called while loading a\n"}},
                    Case{"FaultWhileALaterLoadIsOn",
                         [] {
                           Loader a("loading a");
                           const LoadGuard b("loading b");
                           a.End(&Fault);
                         },
                         {128 + SIGSEGV, "zelvar-host: fatal signal SIGSEGV (11) while loading a\n"}},
                    Case{"FaultOnceTheFirstLoadEnded",
                         [] {
                           SetBeforeEverywhere();
                           Loader a("loading a");
                           Loader b("loading b");
                           a.End();
                           b.End(&Fault);
                         },
                         {128 + SIGSEGV, "zelvar-host: fatal signal SIGSEGV (11) while loading b\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A write to a page that may only be read: a fault the kernel raises.
void KernelFault() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(4);
  *static_cast<volatile char*>(page) = 1;
}

// What a thread that is not loading does while another loads (Python's
// own exit, a fault that Python's faulthandler should report) goes where
// it would have gone with no load at all.
INSTANTIATE_TEST_SUITE_P(LeavesOtherThreadsAlone, LoadGuardTest,
                         testing::Values(Case{"ExitKeepsItsStatus",
                                              [] {
                                                const Loader a("loading a");
                                                std::exit(7);
                                              },
                                              {7, ""}},
                                         Case{"FaultGoesToTheHandlerFound",
                                              [] {
                                                SetBeforeEverywhere();
                                                const Loader a("loading a");
                                                raise(SIGSEGV);
                                              },
                                              {42, "before\n"}},
                                         Case{"FaultGoesToTheHandlerFoundWithItsInformation",
                                              [] {
                                                struct sigaction action {};
                                                action.sa_sigaction = &BeforeWithInfo;
                                                action.sa_flags = SA_SIGINFO;
                                                sigemptyset(&action.sa_mask);
                                                sigaction(SIGSEGV, &action, nullptr);
                                                const Loader a("loading a");
                                                raise(SIGSEGV);
                                              },
                                              {43, "before, with what raise() sent\n"}},
                                         Case{"FaultWithNoHandlerEndsTheProcess",
                                              [] {
                                                SetHandling(SIGSEGV, SIG_DFL);
                                                const Loader a("loading a");
                                                raise(SIGSEGV);
                                              },
                                              {128 + SIGSEGV, ""}},
                                         Case{"SentFaultIgnoredAsBefore",
                                              [] {
                                                SetHandling(SIGSEGV, SIG_IGN);
                                                Loader a("loading a");
                                                raise(SIGSEGV);
                                                a.End();
                                                Say("went on\n");
                                              },
                                              {0, "went on\n"},
                                              /*natively_only=*/true},
                                         Case{"KernelFaultEndsTheProcessThoughIgnored",
                                              [] {
                                                SetHandling(SIGSEGV, SIG_IGN);
                                                const Loader a("loading a");
                                                KernelFault();
                                              },
                                              {128 + SIGSEGV, ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The libraries of parameter files loaded on two threads at once, the
// first one's load-time code slow: the system's loader runs one library's
// load-time code at a time, so the second thread's load waits inside its
// guard (or has not reached it yet) until the first's returns.
class PreloadedLibrariesTest : public testing::Test {
 protected:
  PreloadedLibrariesTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-loads.XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  ~PreloadedLibrariesTest() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path Parameters(const std::string& name, const char* library) const {
    const std::filesystem::path path = folder_ / (name + ".ini");
    std::ofstream(path) << "[" << name << "]\nFunctionName = Abc\nNTLibraryName = " << library << "\n";
    return path;
  }

  std::filesystem::path folder_;
};

// A thread that loads the slow library's parameter file: from construction
// (which returns once the thread is inside the library's load-time code)
// until Finish(). Only in a child: it sets the environment the library
// reads.
class SlowLoad {
 public:
  explicit SlowLoad(const std::filesystem::path& parameters) {
    if (pipe(begun_) != 0 || pipe(go_) != 0) _exit(5);
    setenv("ZELVAR_TEST_LOAD_GATE", (std::to_string(begun_[1]) + " " + std::to_string(go_[0])).c_str(), 1);
    thread_ = std::thread([parameters] { const PreloadedLibraries libraries(ParameterFile(parameters).parameters()); });
    char byte = 0;
    if (read(begun_[0], &byte, 1) != 1) _exit(6);
  }
  ~SlowLoad() {
    if (thread_.joinable()) Finish();
  }
  SlowLoad(const SlowLoad&) = delete;
  SlowLoad& operator=(const SlowLoad&) = delete;

  void Finish() {
    const char byte = 0;
    if (write(go_[1], &byte, 1) != 1) _exit(7);
    thread_.join();
  }

 private:
  int begun_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  std::thread thread_;
};

TEST_F(PreloadedLibrariesTest, HandlersComeBackAfterTwoThreadsLoadedAtOnce) {
  const std::filesystem::path slow = Parameters("P", ZELVAR_FIXTURE_LOAD_SLOW);
  const std::filesystem::path other = Parameters("Q", ZELVAR_FIXTURE_BASIC);
  ExpectEnded(InChild([&] {
                SetBeforeEverywhere();
                SlowLoad first(slow);
                std::thread second([&] { const PreloadedLibraries libraries(ParameterFile(other).parameters()); });
                first.Finish();
                second.join();
                ExpectHandling();
              }),
              Ended{0, ""});
}

TEST_F(PreloadedLibrariesTest, AnExitInTheSecondLibraryIsNamedForIt) {
  const std::filesystem::path slow = Parameters("P", ZELVAR_FIXTURE_LOAD_SLOW);
  const std::filesystem::path exiting = Parameters("Q", ZELVAR_FIXTURE_LOAD_EXIT);
  ExpectEnded(InChild([&] {
                SlowLoad first(slow);
                std::thread second([&] { const PreloadedLibraries libraries(ParameterFile(exiting).parameters()); });
                first.Finish();
                second.join();
              }),
              Ended{1, std::string("zelvar-host: exit() was called while loading ") + ZELVAR_FIXTURE_LOAD_EXIT +
                           " for parameter Q\n"});
}

TEST_F(PreloadedLibrariesTest, AFaultOnAnotherThreadDuringASlowLoadGoesToTheHandlerFound) {
  const std::filesystem::path slow = Parameters("P", ZELVAR_FIXTURE_LOAD_SLOW);
  ExpectEnded(InChild([&] {
                SetBeforeEverywhere();
                const SlowLoad first(slow);
                raise(SIGSEGV);
              }),
              Ended{42, "before\n"});
}

}  // namespace
}  // namespace zelvar_host
