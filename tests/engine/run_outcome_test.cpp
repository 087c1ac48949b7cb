// How a run ends when its work goes wrong: the exit status never calls a
// failure a success, failures are counted exactly without flooding the
// terminal, and a value function that exits or faults, or a signal from
// the user, ends the run with one line and no temporary file left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string Section(const std::string& function, const std::string& library, const std::string& policy) {
  return "[P]\nFunctionName = " + function + "\nNTLibraryName = " + library + "\nGenerateNewVal = " + policy + "\n";
}

// Only out.txt (if the case expects it) and the run's inputs remain.
void ExpectNoTemporaryFile(const Scratch& scratch) {
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "params.ini" || name == "request.txt" || name == "out.txt" || name == "marker" ||
                name == "summary.json")
        << "left behind: " << name;
  }
}

// A run of 2 users that would go on for ever, over an out.txt that holds
// "old", with a progress line every 100 ms to tell that the users run.
HostProcess StartEndlessRun(const Scratch& scratch, const std::vector<std::string>& options) {
  scratch.Write("params.ini", Section("Tick", ZELVAR_FIXTURE_HOST, "EachOccurrence"));
  scratch.Write("request.txt", "{P}\n");
  scratch.Write("out.txt", "old");
  std::vector<std::string> args = {"run",      "params.ini", "--template",          "request.txt",
                                   "--users",  "2",          "--iterations",        "1000000000",
                                   "--output", "out.txt",    "--progress-interval", "100ms"};
  args.insert(args.end(), options.begin(), options.end());
  return HostProcess(args, scratch.path());
}

struct OutcomeCase {
  const char* name;
  std::string params;
  std::vector<std::string> options;  // after the template and "--output out.txt"
  int exit_code;
  std::vector<std::string> err;  // each a part of stderr
  bool written = true;           // out.txt exists afterwards: the run ended, well or not
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, ExitStatusAndReasons) {
  const OutcomeCase& c = GetParam();
  const Scratch scratch;
  scratch.Write("params.ini", c.params);
  scratch.Write("request.txt", "{P}\n");
  std::vector<std::string> args = {"run", "params.ini", "--template", "request.txt", "--output", "out.txt"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const HostResult result = RunHost(args, scratch.path());
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  for (const std::string& part : c.err) EXPECT_THAT(result.err, HasSubstr(part));
  EXPECT_EQ(fs::exists(scratch / "out.txt"), c.written) << result.err;
  ExpectNoTemporaryFile(scratch);
}

const std::string kNowhere = Section("Abc", "libnowhere.so", "EachOccurrence");
// ThrowEveryOther fails on every second call: 2 of 4.
const std::string kHalfFailing = Section("ThrowEveryOther", ZELVAR_FIXTURE_RUN, "EachOccurrence");
const std::string kQuiet = std::string("[Q]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"LibraryNotFound",
                    kNowhere,
                    {"--iterations", "3"},
                    1,
                    {"parameter P (id 1): no value from function \"Abc\" in (no library resolved): library "
                     "\"libnowhere.so\" not found",
                     "(message 0x70030020, error -13650)\n",
                     "zelvar-host: status 1: parameter P failed 3 times (100% of its attempts), more than "
                     "--max-failures 0 accepts\n",
                     "zelvar-host: status 1: parameter P never produced a value in 3 requests: no generation "
                     "succeeded\n"}},
        OutcomeCase{"FunctionNotExported",
                    Section("Nope", ZELVAR_FIXTURE_BASIC, "Once"),
                    {},
                    1,
                    {std::string("function \"Nope\" is not exported by ") + ZELVAR_FIXTURE_BASIC}},
        OutcomeCase{"FunctionThrows",
                    Section("Throw", ZELVAR_FIXTURE_THROW, "EachOccurrence"),
                    {},
                    1,
                    {": the function threw (message 0x70030020, error -13650)\n"}},
        OutcomeCase{"NullOnly",
                    Section("Null", ZELVAR_FIXTURE_BASIC, "EachOccurrence"),
                    {"--iterations", "2"},
                    1,
                    {"zelvar-host: status 1: parameter P never produced a value in 2 requests: its function "
                     "returned null every time\n"}},
        // ThrowEveryOther fails on every second call: 2 of 4.
        OutcomeCase{"HalfFailWithinACount",
                    Section("ThrowEveryOther", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {"--iterations", "4", "--max-failures", "2"},
                    0,
                    {}},
        OutcomeCase{"HalfFailOverACount",
                    Section("ThrowEveryOther", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {"--iterations", "4", "--max-failures", "1"},
                    1,
                    {"parameter P failed 2 times (50% of its attempts), more than --max-failures 1 accepts"}},
        OutcomeCase{"HalfFailWithinAShare",
                    Section("ThrowEveryOther", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {"--iterations", "4", "--max-failures", "50%"},
                    0,
                    {}},
        OutcomeCase{"HalfFailOverAShare",
                    Section("ThrowEveryOther", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {"--iterations", "4", "--max-failures", "49.5%"},
                    1,
                    {"more than --max-failures 49.5% accepts"}},
        // Thresholds and --max-failures are one set of bounds: a threshold on
        // a parameter's failures takes the place of the default none, a
        // given --max-failures holds beside them.
        OutcomeCase{"FailuresThresholdInPlaceOfTheDefault",
                    kHalfFailing,
                    {"--iterations", "4", "--threshold", "P.failures<=50%"},
                    0,
                    {"\n  threshold P.failures<=50%: holds (P 50%)\n"}},
        OutcomeCase{"FailuresThresholdBroken",
                    kHalfFailing,
                    {"--iterations", "4", "--threshold", "P.failures<50%"},
                    1,
                    {"\n  threshold P.failures<50%: fails (P 50%)\n",
                     "\nzelvar-host: status 1: threshold P.failures<50% does not hold for P: 50%\n"}},
        OutcomeCase{"DefaultStillBoundsTheOthers",
                    kHalfFailing + kQuiet,
                    {"--iterations", "4", "--threshold", "Q.failures==0"},
                    1,
                    {"  threshold Q.failures==0: holds (Q 0)\n", "more than --max-failures 0 accepts"}},
        OutcomeCase{"GivenMaxFailuresHoldsBeside",
                    kHalfFailing,
                    {"--iterations", "4", "--threshold", "*.failures<=2", "--max-failures", "1"},
                    1,
                    {"  threshold *.failures<=2: holds (P 2)\n", "more than --max-failures 1 accepts"}},
        OutcomeCase{"CountsAndLatencies",
                    kHalfFailing,
                    {"--iterations", "4", "--max-failures", "2", "--threshold", "P.values==2", "--threshold",
                     "P.no_value!=0", "--threshold", "P.requests>=4", "--threshold", "*.p99<=10s", "--threshold",
                     "P.mean > 10s", "--threshold", "P.values>50%"},
                    1,
                    {"  threshold P.values==2: holds (P 2)\n", "  threshold P.no_value!=0: fails (P 0)\n",
                     "  threshold P.requests>=4: holds (P 4)\n", "  threshold *.p99<=10s: holds (P ",
                     "  threshold P.mean > 10s: fails (P ", "  threshold P.values>50%: fails (P 50%)\n",
                     "status 1: threshold P.no_value!=0 does not hold for P: 0\n"}},
        // Q has no place in the template: its latency is never measured.
        OutcomeCase{"LatencyNeverMeasured",
                    kHalfFailing + kQuiet,
                    {"--iterations", "4", "--max-failures", "2", "--threshold", "*.max<=10s"},
                    1,
                    {" holds, Q not measured fails)\n", "threshold *.max<=10s does not hold for Q: not measured\n"}},
        OutcomeCase{"BadAllowance",
                    kNowhere,
                    {"--max-failures", "-1"},
                    2,
                    {"zelvar-host: --max-failures: '-1' is neither a count"},
                    false},
        OutcomeCase{"ExitInAValueFunction",
                    Section("ExitZero", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {},
                    1,
                    {"zelvar-host: user 1, iteration 1, parameter P: exit() was called while generating its value; "
                     "the run is abandoned\n"},
                    false},
        OutcomeCase{"FaultInAValueFunction",
                    Section("Crash", ZELVAR_FIXTURE_HOST, "EachOccurrence"),
                    {},
                    128 + 11,
                    {"zelvar-host: user 1, iteration 1, parameter P: fatal signal SIGSEGV (11) while generating its "
                     "value; the run is abandoned\n"},
                    false},
        // Users that abort at once: the first to report ends the process
        // only once the temporary file is gone.
        OutcomeCase{"AbortOnManyUsersAtOnce",
                    Section("Abort", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {"--users", "8", "--iterations", "100"},
                    128 + SIGABRT,
                    {"fatal signal SIGABRT (6) while generating its value; the run is abandoned\n"},
                    false},
        // No handler runs for _exit: the temporary file must have no name.
        OutcomeCase{"ImmediateExitInAValueFunction",
                    Section("ExitAtOnce", ZELVAR_FIXTURE_RUN, "EachOccurrence"),
                    {"--users", "4"},
                    3,
                    {},
                    false},
        // The plug-in would call the data as a function: refused before any work.
        OutcomeCase{"FunctionNameNamesData",
                    Section("Greeting", ZELVAR_FIXTURE_DATA, "EachOccurrence"),
                    {},
                    2,
                    {"zelvar-host: parameter P: \"Greeting\" names a data object in "},
                    false},
        OutcomeCase{
            "FaultWhileALibraryLoads",
            Section("Abc", ZELVAR_FIXTURE_LOAD_CRASH, "EachOccurrence"),
            {},
            128 + SIGSEGV,
            {"zelvar-host: fatal signal SIGSEGV (11) while loading ", " for parameter P; the run is abandoned\n"},
            false}),
    [](const auto& info) { return info.param.name; });

// A first signal while set-up waits on a value function (here one that
// hangs as its object is created in live mode) says what set-up waits
// for; the second ends the run at once.
TEST(RunOutcomeTest, FirstSignalDuringSetUpSaysWhatItWaitsFor) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Hang", ZELVAR_FIXTURE_RUN, "Once"));
  scratch.Write("request.txt", "{P}\n");
  HostProcess host({"run", "params.ini", "--template", "request.txt", "--engine-mode", "2", "--output", "out.txt"},
                   scratch.path(), {"ZELVAR_TEST_MARKER=" + (scratch / "marker").string()});
  ASSERT_TRUE(AwaitCondition([&] { return fs::exists(scratch / "marker"); }));
  host.Signal(SIGINT);
  const std::string said =
      "zelvar-host: SIGINT: waiting for set-up to return from creating parameter P of user 1; a "
      "second signal ends the run at once\n";
  EXPECT_TRUE(AwaitCondition([&] { return host.ErrorsSoFar().find(said) != std::string::npos; })) << host.ErrorsSoFar();
  host.Signal(SIGINT);
  const HostResult result = host.WaitAtMost(std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, 128 + SIGINT) << result.err;
  EXPECT_FALSE(fs::exists(scratch / "out.txt"));
  ExpectNoTemporaryFile(scratch);
}

// Signals that end the process without asking it to stop: a line where a
// handler can run, and no temporary file however it ends.
class DeadlySignalTest : public ::testing::TestWithParam<int> {};

TEST_P(DeadlySignalTest, LeavesNoTemporaryFile) {
  const int signal = GetParam();
  const Scratch scratch;
  HostProcess host = StartEndlessRun(scratch, {});
  ASSERT_TRUE(AwaitCondition([&] { return host.ErrorsSoFar().find("progress: ") != std::string::npos; }));
  host.Signal(signal);
  const HostResult result = host.WaitAtMost(std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 128 + signal) << result.err;
  if (signal != SIGKILL) {
    EXPECT_THAT(result.err, HasSubstr(std::string("zelvar-host: SIG") + sigabbrev_np(signal) + " (" +
                                      std::to_string(signal) + ") received; the run is abandoned\n"));
  }
  EXPECT_EQ(ReadFile(scratch / "out.txt"), "old");
  ExpectNoTemporaryFile(scratch);
}

INSTANTIATE_TEST_SUITE_P(Signals, DeadlySignalTest, ::testing::Values(SIGQUIT, SIGUSR1, SIGALRM, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A value function that forks: the copy gets the signal handling the
// engine found (SIGTERM ends it, though the engine blocks SIGTERM on its
// own threads), none of the engine's exit() report, and, should it return
// into the engine, it leaves before writing anything. The copy that exits
// does so as the engine reports: its line would show among the engine's.
TEST(RunOutcomeTest, ForkedCopiesCarryNothingOfTheRun) {
  for (const std::string then : {"return", "exit", "sleep"}) {
    SCOPED_TRACE("the copy does: " + then);
    const bool sleeps = then == "sleep";
    const Scratch scratch;
    scratch.Write("params.ini", Section("Fork", ZELVAR_FIXTURE_RUN, "EachIteration"));
    scratch.Write("request.txt", "{P}\n");
    HostProcess host(
        {"run", "params.ini", "--template", "request.txt", "--users", "2", "--iterations", "3", "--output", "out.txt"},
        scratch.path(), {"ZELVAR_TEST_FORKED=" + (scratch / "pids").string(), "ZELVAR_TEST_FORK_COPY=" + then});
    const HostResult result = host.WaitAtMost(std::chrono::seconds(30));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("exit()")));
    EXPECT_EQ(ReadFile(scratch / "out.txt"), "parent\nparent\nparent\nparent\nparent\nparent\n");
    // A copy writes its number when it first runs, which may come after
    // the engine has ended.
    const auto pids = [&scratch] {
      std::vector<pid_t> written;
      std::istringstream text(ReadFile(scratch / "pids"));
      for (pid_t pid; text >> pid;) written.push_back(pid);
      return written;
    };
    EXPECT_TRUE(AwaitCondition([&pids] { return pids().size() >= 6; })) << pids().size() << " copies seen";
    EXPECT_EQ(pids().size(), 6u);
    if (!sleeps) continue;  // the copies end by themselves: the session's check says they did
    for (const pid_t pid : pids()) {
      kill(pid, SIGTERM);
      // Reparented, it is reaped by someone else: gone or a zombie is ended.
      EXPECT_TRUE(AwaitCondition([pid] {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t state = stat.rfind(") ");
        return stat.empty() || state == std::string::npos || stat[state + 2] == 'Z';
      })) << "copy "
          << pid << " ignores SIGTERM";
    }
  }
}

// 3 users x 2000 failing requests: the first failure in full, the rest as
// counts at most once a second, and the summary exact.
TEST(RunOutcomeTest, RepeatedFailuresAreCountedNotPrinted) {
  const Scratch scratch;
  scratch.Write("params.ini", kNowhere);
  scratch.Write("request.txt", "{P}\n");
  const HostResult result = RunHost(
      {"run", "params.ini", "--template", "request.txt", "--users", "3", "--iterations", "2000"}, scratch.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n') < 40, true) << result.err;
  const std::regex first("no value from function \"Abc\"");
  EXPECT_EQ(std::distance(std::sregex_iterator(result.err.begin(), result.err.end(), first), {}), 1);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("\n  P +0 +6000 +0 "))) << result.err;
}

// The first SIGINT, SIGTERM or SIGHUP (a closed terminal) lets the users
// finish their iteration, prints the summary (thresholds listed, not
// judged), writes the JSON one, and leaves the target as it was.
class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, SummaryStatusAndTargetUntouched) {
  const int signal = GetParam();
  const Scratch scratch;
  HostProcess host = StartEndlessRun(scratch, {"--threshold", "P.values>=1", "--summary-json", "summary.json"});
  ASSERT_TRUE(AwaitCondition([&] { return host.ErrorsSoFar().find("progress: ") != std::string::npos; }));
  host.Signal(signal);
  const HostResult result = host.Wait();
  EXPECT_EQ(result.exit_code, 128 + signal) << result.err;
  EXPECT_THAT(result.err, HasSubstr(std::string("; interrupted by SIG") + sigabbrev_np(signal) + " after "));
  EXPECT_THAT(result.err, HasSubstr("\n  threshold P.values>=1: not judged (P "));
  const nlohmann::json summary = nlohmann::json::parse(ReadFile(scratch / "summary.json"));
  EXPECT_EQ(summary["interrupted_by"], std::string("SIG") + sigabbrev_np(signal));
  EXPECT_TRUE(summary["thresholds"][0]["holds"].is_null());
  EXPECT_EQ(summary["exit_status"], 128 + signal);
  EXPECT_THAT(result.err, HasSubstr("\n  P "));
  EXPECT_EQ(ReadFile(scratch / "out.txt"), "old");
  ExpectNoTemporaryFile(scratch);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A second signal ends a run whose value function does not return.
TEST(RunOutcomeTest, SecondSignalEndsAHungRunAtOnce) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Hang", ZELVAR_FIXTURE_RUN, "EachOccurrence"));
  scratch.Write("request.txt", "{P}\n");
  scratch.Write("out.txt", "old");
  HostProcess host({"run", "params.ini", "--template", "request.txt", "--output", "out.txt"}, scratch.path(),
                   {"ZELVAR_TEST_MARKER=" + (scratch / "marker").string()});
  ASSERT_TRUE(AwaitCondition([&] { return fs::exists(scratch / "marker"); }));
  const HostResult result = host.SignalUntilEnd(SIGINT);
  EXPECT_EQ(result.exit_code, 128 + SIGINT) << result.err;
  EXPECT_EQ(ReadFile(scratch / "out.txt"), "old");
  ExpectNoTemporaryFile(scratch);
}

}  // namespace
}  // namespace zelvar_test
