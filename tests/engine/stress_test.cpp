// zelvar-host check --stress, end to end: each fixture function has one
// fault that shows only under load, and check finds it and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
const std::vector<std::string> kShortStress = {"--stress", "--duration", "200ms", "--threads", "4"};

HostResult Stress(const Scratch& scratch, const std::string& parameters, std::vector<std::string> more = {}) {
  scratch.Write("params.ini", parameters);
  std::vector<std::string> args = {"check", "params.ini"};
  args.insert(args.end(), kShortStress.begin(), kShortStress.end());
  args.insert(args.end(), more.begin(), more.end());
  return RunHost(args, scratch.path());
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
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

class StressFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StressFaultTest, FindsTheFaultAndOnlyIt) {
  const FaultCase& c = GetParam();
  if (c.needs_heap_figures && kHeapReplaced) GTEST_SKIP() << "AddressSanitizer replaces malloc: no heap figures";
  const Scratch scratch;
  const HostResult result = Stress(scratch, Section("P", c.function));
  const bool clean = c.finding.empty();
  EXPECT_EQ(result.exit_code, clean ? 0 : 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("  value     \"")) << "the usual check comes first";
  EXPECT_THAT(result.out, HasSubstr(clean ? "; 0 with findings under stress\n" : "; 1 with findings under stress\n"));
  if (!clean) {
    EXPECT_THAT(result.out, HasSubstr("\n  " + c.finding)) << result.out;
  }
  const bool said_by_child = c.finding.find("finding: ") != std::string::npos;
  EXPECT_EQ(Occurrences(result.out, "finding: "), said_by_child ? 1u : 0u) << result.out;
  if (clean || said_by_child) {
    EXPECT_THAT(result.out, HasSubstr(clean ? "  stress    no finding\n" : "  stress    1 finding\n")) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Check, StressFaultTest,
    ::testing::Values(
        Fault("Good", ""),
        Fault("Huge", ""),
        Fault("SharedBuffer", "shape     finding: "),
        Fault("RacyCounter", "duplicates finding: "),
        Fault("Leak", "memory    finding: ", true),
        Fault("Locked", "throughput finding: "),
        Fault("BrieflyLocked", "throughput finding: "),
        Fault("HangsUnderLoad", "stress    finding: "),
        Fault("CrashesUnderLoad", "stress    the value function crashed with signal 11 (Segmentation fault)\n"),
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
  EXPECT_EQ(Occurrences(result.out, "finding: "), 1u) << result.out;
}

// A lock held for a few microseconds a call costs the threads as much as a
// long one, however many there are: each call waits for the others. Under
// AddressSanitizer every call also takes its allocator's locks (the plug-in
// copies each value), which can make a correct function's calls sleep as
// well: there only the lock is asked for.
TEST(StressTest, FindsAShortLockOnAnyNumberOfThreads) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Short", "BrieflyLocked") + Section("Free", "Good"));
  for (const char* threads : {"4", "8"}) {
    const HostResult result =
        RunHost({"check", "params.ini", "--stress", "--duration", "200ms", "--threads", threads}, scratch.path());
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_THAT(result.out, ::testing::ContainsRegex("\\[Short\\][^[]*\n  throughput finding: [^\n]* on " +
                                                     std::string(threads) +
                                                     " threads, [^\n]*: the calls wait for each other: a lock held "
                                                     "across the work\\?\n"));
    if (!kHeapReplaced) {
      EXPECT_EQ(Occurrences(result.out, "finding: "), 1u) << result.out;
    }
  }
}

// The bundled examples are ready for many users; the coupon example's
// deliberate throws are counted as failures, as one thread has them too.
TEST(StressTest, FindsNothingInTheExamples) {
  const Scratch scratch;
  std::vector<std::string> args = {"check", ZELVAR_EXAMPLES_PARAMS};
  args.insert(args.end(), kShortStress.begin(), kShortStress.end());
  const HostResult result = RunHost(args, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("finding: "))) << result.out;
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\n  failures  [1-9][0-9]* of [0-9]+ calls failed \\(one "
                                                   "thread: [1-9][0-9]* of [0-9]+\\)\n"));
  EXPECT_THAT(result.out, HasSubstr("; 0 with findings under stress\n"));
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
        OptionCase{"OneThread", {"--threads", "1"},
                   "--threads: '1' is not a decimal number from 2 to 1000 (see zelvar-host --help)"},
        OptionCase{"TooManyThreads", {"--threads", "100000"},
                   "--threads: '100000' is not a decimal number from 2 to 1000 (see zelvar-host --help)"},
        OptionCase{"DurationWithoutUnit", {"--duration", "5"},
                   "--duration: '5' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
                   "at most 30 days)"},
        OptionCase{"ZeroDuration", {"--duration", "0s"},
                   "--duration: '0s' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
                   "at most 30 days)"},
        OptionCase{"DurationOverThirtyDays", {"--duration", "721h"},
                   "--duration: '721h' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
                   "at most 30 days)"},
        OptionCase{"UnknownUniqueName", {"--unique", "Q"},
                   "--unique Q: the parameter file has no parameter of that name"},
        OptionCase{"UnknownPatternName", {"--pattern", "Q=x"},
                   "--pattern Q=x: the parameter file has no parameter of that name"},
        OptionCase{"PatternWithoutName", {"--pattern", "=x"}, "--pattern '=x' is not NAME=REGEX"},
        OptionCase{"BadRegex", {"--pattern", "P=(x"},
                   "--pattern 'P=(x': the regular expression is not valid: missing ): (x"},
        // What no linear-time matcher can do is refused, not matched slowly.
        OptionCase{"Backreference", {"--pattern", "P=(a)\\1"},
                   "--pattern 'P=(a)\\1': the regular expression is not valid: invalid escape sequence: \\1"},
        OptionCase{"Lookahead", {"--pattern", "P=(?=a)a"},
                   "--pattern 'P=(?=a)a': the regular expression is not valid: invalid perl operator: (?="},
        OptionCase{"TimeoutShorterThanTheRun", {"--duration", "2s", "--timeout", "5"},
                   "--timeout 5 s leaves too little for --stress --duration 2.0 s: each parameter's stress run "
                   "takes up to 10 s; give a longer --timeout or a shorter --duration"},
        OptionCase{"TimeoutWithAUnitShorterThanTheRun", {"--duration", "2s", "--timeout", "5000ms"},
                   "--timeout 5 s leaves too little for --stress --duration 2.0 s: each parameter's stress run "
                   "takes up to 10 s; give a longer --timeout or a shorter --duration"}),
    [](const auto& info) { return std::string(info.param.name); });

// Options of the stress run mean nothing without it, and saying nothing of
// them would let a user believe the run was made.
TEST(StressTest, OptionsOfTheRunNeedStress) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "Good"));
  const std::vector<std::vector<std::string>> options = {
      {"--threads", "4"}, {"--duration", "1s"}, {"--unique", "P"}, {"--pattern", "P=x"}};
  for (const std::vector<std::string>& option : options) {
    const HostResult result = RunHost({"check", "params.ini", option[0], option[1]}, scratch.path());
    EXPECT_EQ(result.exit_code, 2) << option[0];
    EXPECT_EQ(result.err, "zelvar-host: " + option[0] + " requires --stress (see zelvar-host --help)\n");
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zelvar_test
