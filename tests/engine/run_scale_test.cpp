// zelvar-host run with many users, and for a time: the users still create
// in order and all before any runs, and a run for a time ends on time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;

std::string Section(const std::string& name, const std::string& function, const std::string& library,
                    const std::string& policy) {
  return "[" + name + "]\nFunctionName = " + function + "\nNTLibraryName = " + library +
         "\nGenerateNewVal = " + policy + "\n";
}

constexpr int kManyUsers = 400;

// Two parameters share one counter and make their one value at creation:
// user k gets 2k-1 and 2k only when each user creates both before the next
// user starts.
TEST(RunScaleTest, ManyUsersCreateOneAfterTheOther) {
  const Scratch scratch;
  scratch.Write("params.ini",
                Section("A", "Tick", ZELVAR_FIXTURE_HOST, "Once") + Section("B", "Tick", ZELVAR_FIXTURE_HOST, "Once"));
  scratch.Write("request.txt", "{A} {B}\n");
  const HostResult result = RunHost(
      {"run", "params.ini", "--template", "request.txt", "--users", std::to_string(kManyUsers)}, scratch.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.out);
  std::set<long> firsts;
  long a = 0;
  long b = 0;
  while (lines >> a >> b) {
    EXPECT_EQ(a % 2, 1) << a << " " << b;
    EXPECT_EQ(b, a + 1);
    firsts.insert(a);
  }
  EXPECT_EQ(firsts.size(), static_cast<size_t>(kManyUsers));
  EXPECT_EQ(*firsts.rbegin(), 2 * kManyUsers - 1);
}

// The value function's calls are numbered: in live mode each user's
// creation makes one, so the call that faults is the last user's creation,
// unless a user ran before every user had created. Nothing reaches the
// output.
TEST(RunScaleTest, NoUserRunsBeforeTheLastHasCreated) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "CrashAtCall", ZELVAR_FIXTURE_RUN, "EachIteration"));
  scratch.Write("request.txt", "{P}\n");
  scratch.Write("out.txt", "old");
  HostProcess host({"run", "params.ini", "--template", "request.txt", "--users", std::to_string(kManyUsers),
                    "--iterations", "5", "--output", "out.txt"},
                   scratch.path(), {"ZELVAR_TEST_CRASH_AT=" + std::to_string(kManyUsers)});
  const HostResult result = host.Wait();
  EXPECT_EQ(result.exit_code, 128 + SIGSEGV);
  EXPECT_THAT(result.err, HasSubstr("zelvar-host: user " + std::to_string(kManyUsers) +
                                    ", at creation, parameter P: fatal signal SIGSEGV (11)"));
  EXPECT_EQ(ReadFile(scratch / "out.txt"), "old");
}

// Hundreds of busy users leave the main thread little of the processors:
// the run's clock, its time limit and its progress are all set going before
// the users are, so the summary's run time is the time the users really
// ran, the run lasts as long as asked, and the progress lines come.
TEST(RunScaleTest, TimesAgreeWithTheClockAtManyUsers) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "Span", ZELVAR_FIXTURE_RUN, "EachOccurrence"));
  scratch.Write("request.txt", "{P}{P}{P}{P}\n");
  const auto start = std::chrono::steady_clock::now();
  HostProcess host({"run", "params.ini", "--template", "request.txt", "--users", std::to_string(kManyUsers),
                    "--duration", "2s", "--progress-interval", "500ms", "--output", "out.txt"},
                   scratch.path(), {"ZELVAR_TEST_SPAN=" + (scratch / "span").string()});
  const HostResult result = host.Wait();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::smatch times;
  ASSERT_TRUE(std::regex_search(result.err, times, std::regex("set-up ([0-9.]+) s, run ([0-9.]+) s"))) << result.err;
  const double setup = std::stod(times[1]);
  const double run = std::stod(times[2]);
  std::istringstream span(ReadFile(scratch / "span"));
  double first_call = 0;
  double last_call = 0;
  ASSERT_TRUE(span >> first_call >> last_call) << "the fixture wrote no span";
  const double called = (last_call - first_call) / 1e9;
  EXPECT_GE(run, 2.0) << result.err;
  // Every user finishes the iteration it is in: with hundreds of threads on
  // a few cores, that takes a round of the scheduler.
  EXPECT_LT(run, 4.0) << result.err;
  EXPECT_LT(called, run + 0.25) << result.err;
  EXPECT_LE(setup + run, wall);
  EXPECT_THAT(result.err, HasSubstr("progress: ")) << result.err;
}

struct DurationCase {
  const char* name;
  std::vector<std::string> options;
  std::string shape;       // the summary's first words
  std::string iterations;  // a pattern for the iterations done, or "" when the shape gives them
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

// The bound is generous: it tells a run that ends from one that goes on
// until the iteration limit, not how fast the machine is.
TEST_P(DurationTest, EndsWhicheverComesFirst) {
  const DurationCase& c = GetParam();
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "Tick", ZELVAR_FIXTURE_HOST, "EachOccurrence"));
  scratch.Write("request.txt", "{P}\n");
  std::vector<std::string> args = {"run",     "params.ini", "--template", "request.txt",
                                   "--users", "2",          "--output",   "out.txt"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto start = std::chrono::steady_clock::now();
  const HostResult result = RunHost(args, scratch.path());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_TRUE(std::regex_search(
      result.err, std::regex("summary: 2 users " + c.shape + c.iterations + "; set-up [0-9.]+ s, run [0-9.]+ s\n")))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DurationTest,
    ::testing::Values(DurationCase{"TimeAlone", {"--duration", "300ms"}, "for 300ms", ": [1-9][0-9]* iterations"},
                      DurationCase{"TimeFirst",
                                   {"--duration", "300ms", "--iterations", "1000000000"},
                                   "for 300ms or 1000000000 iterations",
                                   ": [1-9][0-9]* iterations"},
                      DurationCase{"IterationsFirst",
                                   {"--duration", "1h", "--iterations", "3"},
                                   "for 1h or 3 iterations",
                                   ": 6 iterations"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelvar_test
