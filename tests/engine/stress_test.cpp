// zelvar-host check --stress, end to end: each fixture function has one
// fault that shows only under load, and check finds it and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapReplaced = true;
#elif defined(__has_feature)
constexpr bool kHeapReplaced = __has_feature(address_sanitizer);
#else
constexpr bool kHeapReplaced = false;
#endif

std::string Section(const std::string& name, const std::string& function) {
  return "[" + name + "]\nFunctionName = " + function + "\nNTLibraryName = " + ZELVAR_FIXTURE_STRESS + "\n";
}

// Short runs: the faults show within a fraction of a second on 4 threads.
// On a slow or busy machine (an emulator, a coverage build, other work
// beside it) a fifth of 200 ms may hold too few calls to judge: each phase
// is asked for enough calls by count as well. The timeout only bounds a
// run that goes wrong.
const std::vector<std::string> kShortStress = {"--stress",    "--duration", "200ms",     "--threads", "4",
                                               "--min-calls", "1000",       "--timeout", "600"};

HostResult Stress(const Scratch& scratch, const std::string& parameters, std::vector<std::string> more = {}) {
  scratch.Write("params.ini", parameters);
  std::vector<std::string> args = {"check", "params.ini"};
  args.insert(args.end(), kShortStress.begin(), kShortStress.end());
  args.insert(args.end(), more.begin(), more.end());
  return RunHost(args, scratch.path());
}

struct FaultCase {
  const char* function;
  // The start of the line that reports the fault; empty for none. A fault
  // that ends the process is reported by the parent, without "finding: ".
  std::string finding;
  bool needs_heap_figures = false;
};

FaultCase Fault(const char* function, std::string finding, bool needs_heap_figures = false) {
  return {function, std::move(finding), needs_heap_figures};
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.function; }

// The findings in `out` other than the one expected and other than the
// throughput's: how well threads scale is measured in time, and a busy
// machine can make any function seem to serialise. That no correct
// function is blamed for it is held by the judgement's own table.
std::vector<std::string> OtherFindings(const std::string& out, const std::string& expected) {
  std::vector<std::string> others;
  for (size_t at = out.find("finding: "); at != std::string::npos; at = out.find("finding: ", at + 1)) {
    const size_t line = out.rfind('\n', at) + 1;
    const std::string text = out.substr(line, out.find('\n', at) - line);
    if (text.rfind("  throughput ", 0) == 0) continue;
    if (!expected.empty() && text.rfind("  " + expected, 0) == 0) continue;
    others.push_back(text);
  }
  return others;
}

class StressFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Each fixture's fault is found, and no finding but the timing-dependent
// throughput comes with it.
TEST_P(StressFaultTest, FindsTheFault) {
  const FaultCase& c = GetParam();
  if (c.needs_heap_figures && kHeapReplaced) GTEST_SKIP() << "AddressSanitizer replaces malloc: no heap figures";
  const Scratch scratch;
  const HostResult result = Stress(scratch, Section("P", c.function));
  EXPECT_THAT(result.out, HasSubstr("  value     \"")) << "the usual check comes first";
  EXPECT_THAT(OtherFindings(result.out, c.finding), ::testing::IsEmpty()) << result.out;
  const bool found = !c.finding.empty() || result.out.find("finding: ") != std::string::npos;
  EXPECT_EQ(result.exit_code, found ? 1 : 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr(found ? "; 1 with findings under stress\n" : "; 0 with findings under stress\n"));
  if (!c.finding.empty()) {
    EXPECT_THAT(result.out, HasSubstr("\n  " + c.finding)) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Check, StressFaultTest,
    ::testing::Values(Fault("Good", ""), Fault("Huge", ""), Fault("SharedBuffer", "shape     finding: "),
                      Fault("RacyCounter", "duplicates finding: "), Fault("Leak", "memory    finding: ", true),
                      Fault("Locked", "throughput finding: "), Fault("BrieflyLocked", "throughput finding: "),
                      Fault("HangsUnderLoad", "stress    finding: "),
                      Fault("CrashesUnderLoad",
                            "stress    the value function crashed with signal 11 (Segmentation fault)\n"),
                      Fault("ExitsUnderLoad", "stress    the process exited with status 3 while under stress\n"),
                      Fault("NullUnderLoad", "no value  finding: ")),
    [](const auto& info) { return std::string(info.param.function); });

// Where the heuristics cannot know what the values must be, the user says
// it: a value that repeats on one thread is no finding until --unique, and
// --pattern holds every value to an expression.
TEST(StressTest, HoldsValuesToWhatTheUserStates) {
  const Scratch scratch;
  const HostResult result =
      Stress(scratch,
             "[Same]\nFunctionName = Abc\nNTLibraryName = " + std::string(ZELVAR_FIXTURE_BASIC) + "\n" +
                 Section("Counted", "Good"),
             {"--unique", "Same", "--pattern", "Counted=good-[1-9][0-9]*", "--pattern", "Same=ab"});
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\n  duplicates finding: [0-9]+ duplicates among [0-9]+ values "
                                                   "from one thread and then 4 threads \\(e.g. \"abc\"\\), "
                                                   "though they must be unique \\(--unique\\)\n"));
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\n  pattern   finding: [0-9]+ of [0-9]+ values do not match "
                                                   "/ab/, e.g. \"abc\"\n"));
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\n  pattern   all [0-9]+ values match /good-\\[1-9\\]"));
  EXPECT_THAT(result.out, HasSubstr("; 1 with findings under stress\n"));
}

// Every byte of every value is held to the pattern, a mebibyte as much as
// a few, and in time linear in its length: an expression that would make a
// backtracking matcher try exponentially many ways fails as fast.
TEST(StressTest, HoldsLongValuesToThePatternWhole) {
  const Scratch scratch;
  const HostResult result = Stress(scratch, Section("Whole", "Huge") + Section("Nested", "Huge"),
                                   {"--pattern", "Whole=x*", "--pattern", "Nested=(x+)+y"});
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\\[Whole\\][^[]*\n  pattern   all [1-9][0-9]* values match "
                                                   "/x\\*/\n"));
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\\[Nested\\][^[]*\n  pattern   finding: [1-9][0-9]* of "
                                                   "[1-9][0-9]* values do not match /\\(x\\+\\)\\+y/, e.g. "
                                                   "\"x{60}\"\\.\\.\\.\n"));
  EXPECT_THAT(OtherFindings(result.out, "pattern   finding: "), ::testing::IsEmpty()) << result.out;
}

// A lock held for a few microseconds a call costs the threads as much as a
// long one, however many there are: each call waits for the others. The
// finding rests on time measured against one thread's, and a burst of other
// work during the short one-thread phase can hide it from one run; so each
// number of threads has three runs to show it, and no run may find anything
// else.
TEST(StressTest, FindsAShortLockOnAnyNumberOfThreads) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Short", "BrieflyLocked") + Section("Free", "Good"));
  for (const char* threads : {"4", "8"}) {
    const std::regex lock_found("\\[Short\\][^[]*\n  throughput finding: [^\n]* on " + std::string(threads) +
                                " threads, [^\n]*: the calls wait for each other: a lock held across the work\\?\n");
    bool found = false;
    std::string last;
    for (int run = 0; run < 3 && !found; ++run) {
      const HostResult result = RunHost({"check", "params.ini", "--stress", "--duration", "200ms", "--min-calls",
                                         "1000", "--timeout", "600", "--threads", threads},
                                        scratch.path());
      EXPECT_THAT(OtherFindings(result.out, ""), ::testing::IsEmpty()) << result.out;
      found = result.exit_code == 1 && std::regex_search(result.out, lock_found);
      last = "exit " + std::to_string(result.exit_code) + "\n" + result.out + result.err;
    }
    EXPECT_TRUE(found) << "no lock found on " << threads << " threads in three runs; the last:\n" << last;
  }
}

// The number in the first match of `pattern`'s one group in `text`; 0 when
// there is none.
uint64_t FirstNumber(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? std::stoull(match[1]) : 0;
}

// A phase whose time holds a handful of a slow function's calls goes on
// until it has made as many as asked: one thread's, the threads' together
// and the heap's.
TEST(StressTest, GoesOnUntilItHasTheCallsAskedFor) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Slow", "Locked"));
  const HostResult result = RunHost({"check", "params.ini", "--stress", "--duration", "10ms", "--threads", "2",
                                     "--min-calls", "300", "--timeout", "600"},
                                    scratch.path());
  EXPECT_GE(FirstNumber(result.out, "\n  baseline  ([0-9]+) calls on one thread"), 300u) << result.out;
  EXPECT_GE(FirstNumber(result.out, "\n  threads   2 threads, [^\n]*: ([0-9]+) calls\n"), 300u) << result.out;
  if (!kHeapReplaced) {
    EXPECT_GE(FirstNumber(result.out, "\n  memory    [^\n]* over ([0-9]+) calls"), 300u) << result.out;
  }
}

// The bundled examples are ready for many users; the coupon example's
// deliberate throws are counted as failures, as one thread has them too.
TEST(StressTest, FindsNothingInTheExamples) {
  const Scratch scratch;
  std::vector<std::string> args = {"check", ZELVAR_EXAMPLES_PARAMS};
  args.insert(args.end(), kShortStress.begin(), kShortStress.end());
  const HostResult result = RunHost(args, scratch.path());
  EXPECT_THAT(OtherFindings(result.out, ""), ::testing::IsEmpty()) << result.out;
  const bool found = result.out.find("finding: ") != std::string::npos;
  EXPECT_EQ(result.exit_code, found ? 1 : 0) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\n  failures  [1-9][0-9]* of [0-9]+ calls failed \\(one "
                                                   "thread: [1-9][0-9]* of [0-9]+\\)\n"));
}

struct OptionCase {
  const char* name;
  std::vector<std::string> options;  // after "check params.ini --stress"
  std::string message;               // the whole line, less "zelvar-host: " and the newline
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class StressOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Bad options end the check before any parameter is checked.
TEST_P(StressOptionTest, RefusesBeforeAnyWork) {
  const OptionCase& c = GetParam();
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "Good"));
  std::vector<std::string> args = {"check", "params.ini", "--stress"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const HostResult result = RunHost(args, scratch.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "zelvar-host: " + c.message + "\n");
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Check, StressOptionTest,
    ::testing::Values(
        OptionCase{"OneThread",
                   {"--threads", "1"},
                   "--threads: '1' is not a decimal number from 2 to 1000 (see zelvar-host --help)"},
        OptionCase{"TooManyThreads",
                   {"--threads", "100000"},
                   "--threads: '100000' is not a decimal number from 2 to 1000 (see zelvar-host --help)"},
        OptionCase{"DurationWithoutUnit",
                   {"--duration", "5"},
                   "--duration: '5' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
                   "at most 30 days)"},
        OptionCase{"ZeroDuration",
                   {"--duration", "0s"},
                   "--duration: '0s' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
                   "at most 30 days)"},
        OptionCase{"DurationOverThirtyDays",
                   {"--duration", "721h"},
                   "--duration: '721h' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
                   "at most 30 days)"},
        OptionCase{"NoMinimumCalls",
                   {"--min-calls", "0"},
                   "--min-calls: '0' is not a decimal number from 1 to 100000000 (see zelvar-host --help)"},
        OptionCase{
            "UnknownUniqueName", {"--unique", "Q"}, "--unique Q: the parameter file has no parameter of that name"},
        OptionCase{"UnknownPatternName",
                   {"--pattern", "Q=x"},
                   "--pattern Q=x: the parameter file has no parameter of that name"},
        OptionCase{"PatternWithoutName", {"--pattern", "=x"}, "--pattern '=x' is not NAME=REGEX"},
        OptionCase{
            "BadRegex", {"--pattern", "P=(x"}, "--pattern 'P=(x': the regular expression is not valid: missing ): (x"},
        // What no linear-time matcher can do is refused, not matched slowly.
        OptionCase{"Backreference",
                   {"--pattern", "P=(a)\\1"},
                   "--pattern 'P=(a)\\1': the regular expression is not valid: invalid escape sequence: \\1"},
        OptionCase{"Lookahead",
                   {"--pattern", "P=(?=a)a"},
                   "--pattern 'P=(?=a)a': the regular expression is not valid: invalid perl operator: (?="},
        OptionCase{"TimeoutShorterThanTheRun",
                   {"--duration", "2s", "--timeout", "5"},
                   "--timeout 5 s leaves too little for --stress --duration 2.0 s: each parameter's stress run "
                   "takes up to 10 s; give a longer --timeout or a shorter --duration"},
        OptionCase{"TimeoutWithAUnitShorterThanTheRun",
                   {"--duration", "2s", "--timeout", "5000ms"},
                   "--timeout 5 s leaves too little for --stress --duration 2.0 s: each parameter's stress run "
                   "takes up to 10 s; give a longer --timeout or a shorter --duration"}),
    [](const auto& info) { return std::string(info.param.name); });

// Options of the stress run mean nothing without it, and saying nothing of
// them would let a user believe the run was made.
TEST(StressTest, OptionsOfTheRunNeedStress) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "Good"));
  const std::vector<std::vector<std::string>> options = {
      {"--threads", "4"}, {"--duration", "1s"}, {"--min-calls", "10"}, {"--unique", "P"}, {"--pattern", "P=x"}};
  for (const std::vector<std::string>& option : options) {
    const HostResult result = RunHost({"check", "params.ini", option[0], option[1]}, scratch.path());
    EXPECT_EQ(result.exit_code, 2) << option[0];
    EXPECT_EQ(result.err, "zelvar-host: " + option[0] + " requires --stress (see zelvar-host --help)\n");
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zelvar_test
