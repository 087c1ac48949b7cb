// check --stress's judgements on recorded figures, without a thread: each
// row is what the measurement would record for a kind of function (the
// fixtures' faults, correct functions on busy or small machines) or for
// figures on either side of a rule's threshold, and the findings the rules
// must draw from it. Retuning a rule is an edit of this table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check/stress/stress_judgement.h"
#include "check/stress/stress_measurement.h"
#include "check/stress/stress_options.h"
#include "check/stress/stress_wording.h"
#include "check/stress/value_shape.h"

namespace zelvar_host {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000;

// "good-1", "good-2", ...: what a correct counter gives.
std::vector<std::string> Numbered(uint64_t first, uint64_t count, const std::string& prefix = "good-") {
  std::vector<std::string> values;
  for (uint64_t number = first; number < first + count; ++number) values.push_back(prefix + std::to_string(number));
  return values;
}

std::vector<std::string> Repeated(const std::string& value, size_t count) {
  return std::vector<std::string>(count, value);
}

std::vector<std::string> Join(std::vector<std::string> values, const std::vector<std::string>& more) {
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

// What the measurement records, in the terms a row reads best in; by
// default a correct function on an idle machine of four cores: one thread
// makes 100,000 calls (10 us each) in its second, four threads four times
// as many in theirs, and nothing blocks.
struct Figures {
  uint64_t baseline_calls = 100000;
  uint64_t baseline_failures = 0;
  uint64_t baseline_nulls = 0;
  std::optional<uint64_t> baseline_queued = 0;  // none: the kernel keeps no statistics
  uint64_t baseline_blocked_per_call = 0;
  std::vector<std::string> baseline_values = Numbered(1, 1000);
  size_t threads = 4;
  uint64_t calls = 400000;  // in a second
  uint64_t failures = 0;
  uint64_t nulls = 0;
  uint64_t misfits = 0;
  std::vector<std::string> values = Numbered(1001, 4000);
  std::optional<uint64_t> blocked_per_call = 0;  // none: the kernel keeps no statistics
  Sleepers sleepers{};
  std::optional<HeapMeasurement> heap = HeapMeasurement{100000, 1 << 20, (1 << 20) + 512};
  bool unique = false;
  std::optional<std::string> pattern = std::nullopt;
};

BaselineMeasurement Baseline(const Figures& figures) {
  BaselineMeasurement baseline;
  baseline.tally.calls = figures.baseline_calls;
  baseline.tally.failures = figures.baseline_failures;
  baseline.tally.nulls = figures.baseline_nulls;
  baseline.elapsed = kSecond;
  if (figures.baseline_queued) {
    baseline.time = ThreadTime{*figures.baseline_queued, figures.baseline_blocked_per_call * figures.baseline_calls};
  }
  for (const std::string& value : figures.baseline_values) baseline.shape.Learn(value);
  baseline.sample = figures.baseline_values;
  return baseline;
}

RaceMeasurement Race(const Figures& figures) {
  RaceMeasurement race;
  race.threads = figures.threads;
  race.duration = 1s;
  race.seconds = 1;
  race.tally.calls = figures.calls;
  race.tally.failures = figures.failures;
  race.tally.nulls = figures.nulls;
  race.misfits = figures.misfits;
  race.sample = figures.values;
  if (figures.blocked_per_call) race.blocked = *figures.blocked_per_call * figures.calls;
  race.sleepers = figures.sleepers;
  return race;
}

StressPlan Plan(const Figures& figures) {
  return {static_cast<uint32_t>(figures.threads), 1s, 0, figures.unique, figures.pattern};
}

// Every line, phase by phase, as check --stress says them.
std::vector<StressLine> Lines(const Figures& figures, const BaselineMeasurement& baseline,
                              const RaceMeasurement& race) {
  const BaselineJudgement judged = JudgeBaseline(baseline);
  std::vector<StressLine> lines = BaselineLines(baseline, judged);
  if (!judged.got_values) return lines;
  const StressPlan plan = Plan(figures);
  const std::vector<StressLine> threads =
      RaceLines(baseline, judged, race, JudgeRace(baseline, judged, race, plan), plan);
  lines.insert(lines.end(), threads.begin(), threads.end());
  lines.push_back(HeapLine(figures.heap, JudgeHeap(figures.heap)));
  return lines;
}

std::vector<std::string> FindingLabels(const Figures& figures) {
  std::vector<std::string> labels;
  for (const StressLine& line : Lines(figures, Baseline(figures), Race(figures))) {
    if (line.finding) labels.emplace_back(line.label);
  }
  return labels;
}

struct JudgementCase {
  const char* name;
  Figures figures;
  std::vector<std::string> findings;  // their labels, in the order said
};

void PrintTo(const JudgementCase& c, std::ostream* os) { *os << c.name; }

class StressJudgementTest : public ::testing::TestWithParam<JudgementCase> {};

TEST_P(StressJudgementTest, FindsWhatTheFiguresShow) {
  EXPECT_EQ(FindingLabels(GetParam().figures), GetParam().findings);
}

// A call blocked 10 us beyond one thread's is one of one thread's calls.
INSTANTIATE_TEST_SUITE_P(
    Values, StressJudgementTest,
    ::testing::Values(
        JudgementCase{"CorrectFunction", {}, {}},
        // A value torn in a buffer the threads share.
        JudgementCase{"ValuesOutsideTheShape", {.misfits = 12}, {"shape"}},
        // A counter read and written back without synchronisation.
        JudgementCase{"CounterTakenTwice", {.values = Join(Numbered(1001, 4000), Numbered(1500, 3))}, {"duplicates"}},
        JudgementCase{"RepeatsOneThreadHasToo",
                      {.baseline_values = Repeated("kept", 1000), .values = Repeated("kept", 4000)},
                      {}},
        JudgementCase{"TooFewOnOneThreadToTell",
                      {.baseline_values = Numbered(1, 99), .values = Join(Numbered(1001, 4000), Numbered(1500, 3))},
                      {}},
        JudgementCase{"JustEnoughOnOneThreadToTell",
                      {.baseline_values = Numbered(1, 100), .values = Join(Numbered(1001, 4000), Numbered(1500, 3))},
                      {"duplicates"}},
        JudgementCase{"RepeatsThoughUniqueAsked",
                      {.baseline_values = Repeated("abc", 1000), .values = Repeated("abc", 4000), .unique = true},
                      {"duplicates"}},
        // One thread's values are among the threads' only with --unique.
        JudgementCase{"OneThreadsValueAgain", {.values = Join(Numbered(1001, 4000), {"good-5"})}, {}},
        JudgementCase{"OneThreadsValueAgainThoughUniqueAsked",
                      {.values = Join(Numbered(1001, 4000), {"good-5"}), .unique = true},
                      {"duplicates"}},
        JudgementCase{"PatternHeld", {.pattern = "good-[1-9][0-9]*"}, {}},
        JudgementCase{"PatternMissed", {.pattern = "good-[1-9][0-9]{0,2}"}, {"pattern"}},
        // 200 us in every call under one lock: four threads make one's calls.
        JudgementCase{
            "SlowCallsBehindALock",
            {.baseline_calls = 4000, .baseline_blocked_per_call = 200000, .calls = 4000, .blocked_per_call = 800000},
            {"throughput"}},
        // A pause in every call: as long on many threads as on one.
        JudgementCase{
            "PauseInEveryCall",
            {.baseline_calls = 10000, .baseline_blocked_per_call = 60000, .calls = 40000, .blocked_per_call = 60000},
            {}},
        JudgementCase{
            "PauseInEveryCallOnABusyMachine",
            {.baseline_calls = 10000, .baseline_blocked_per_call = 60000, .calls = 12000, .blocked_per_call = 62000},
            {}},
        // 3 us under one lock, four threads on two busy cores: most of the
        // wait is for a processor, still three quarters of a call asleep.
        JudgementCase{"ShortLockOnABusyMachine",
                      {.baseline_calls = 300000, .calls = 240000, .blocked_per_call = 2500},
                      {"throughput"}},
        JudgementCase{"NotScalingOnFewCores", {.calls = 90000, .blocked_per_call = 20}, {}},
        // Blocked beyond one thread: at least a quarter of a call, and a
        // tenth of a call for each other thread.
        JudgementCase{
            "JustBelowAQuarterCallOnTwoThreads", {.threads = 2, .calls = 100000, .blocked_per_call = 2400}, {}},
        JudgementCase{
            "AQuarterCallOnTwoThreads", {.threads = 2, .calls = 100000, .blocked_per_call = 2500}, {"throughput"}},
        JudgementCase{"JustBelowATenthCallPerOtherThread", {.calls = 100000, .blocked_per_call = 2900}, {}},
        JudgementCase{"JustAboveATenthCallPerOtherThread", {.calls = 100000, .blocked_per_call = 3100}, {"throughput"}},
        // Hundreds of threads on few cores queue for the allocator's locks.
        JudgementCase{"HundredsOfThreadsQueueingForTheAllocator",
                      {.threads = 200, .calls = 100000, .blocked_per_call = 190000},
                      {}},
        JudgementCase{"HundredsOfThreadsBehindALock",
                      {.threads = 200, .calls = 100000, .blocked_per_call = 210000},
                      {"throughput"}},
        // Blocked half a call, but no lock where the threads scale: where N
        // threads make N / 2 times one thread's calls, and 1.5 times at least.
        JudgementCase{"JustScalingOnTwoThreads", {.threads = 2, .calls = 150000, .blocked_per_call = 5000}, {}},
        JudgementCase{
            "JustNotScalingOnTwoThreads", {.threads = 2, .calls = 149000, .blocked_per_call = 5000}, {"throughput"}},
        JudgementCase{"JustScalingOnFourThreads", {.calls = 200000, .blocked_per_call = 5000}, {}},
        JudgementCase{"JustNotScalingOnFourThreads", {.calls = 199000, .blocked_per_call = 5000}, {"throughput"}},
        // Where the blocked threads wait: asleep for a lock, or inside the
        // kernel for the memory map a growing heap takes.
        JudgementCase{
            "BlockedMostlyInsideTheKernel", {.calls = 100000, .blocked_per_call = 10000, .sleepers = {1, 9}}, {}},
        JudgementCase{
            "BlockedMostlyAsleep", {.calls = 100000, .blocked_per_call = 10000, .sleepers = {9, 1}}, {"throughput"}},
        JudgementCase{
            "NeverSeenWaiting", {.calls = 100000, .blocked_per_call = 10000, .sleepers = {0, 0}}, {"throughput"}},
        JudgementCase{"BlockedAsLongAsOneThread",
                      {.baseline_blocked_per_call = 10000, .calls = 100000, .blocked_per_call = 10000},
                      {}},
        JudgementCase{"NoSchedulerStatistics", {.calls = 100000, .blocked_per_call = std::nullopt}, {}},
        JudgementCase{"NoSchedulerStatisticsForOneThread",
                      {.baseline_queued = std::nullopt, .calls = 100000, .blocked_per_call = 10000},
                      {}},
        // One thread's rate leaves out its time queued for a processor,
        // but never more than half its time: an emulator's reading says
        // the thread hardly ran, which would make any function a lock.
        JudgementCase{"LockBehindABusyBaseline",
                      {.baseline_queued = kSecond / 2, .calls = 390000, .blocked_per_call = 4000},
                      {"throughput"}},
        JudgementCase{"EmulatorSaysOneThreadHardlyRan",
                      {.baseline_queued = kSecond * 99 / 100, .calls = 300000, .blocked_per_call = 200},
                      {}},
        JudgementCase{"FailsOnlyUnderLoad", {.failures = 5}, {"failures"}},
        JudgementCase{"FailsOnOneThreadToo", {.baseline_failures = 30, .failures = 120}, {}},
        JudgementCase{"NoValueOnlyUnderLoad", {.nulls = 3}, {"no value"}},
        JudgementCase{"NoValueOnOneThreadToCompareWith",
                      {.baseline_failures = 60000, .baseline_nulls = 40000, .baseline_values = {}, .failures = 5},
                      {}},
        // 48 bytes kept by every call: 64 with the heap's own.
        JudgementCase{"Leak", {.heap = HeapMeasurement{100000, 1 << 20, (1 << 20) + 6400000}}, {"memory"}},
        JudgementCase{"JustBelowAByteACall", {.heap = HeapMeasurement{100000, 0, 99999}}, {}},
        JudgementCase{"AByteACall", {.heap = HeapMeasurement{100000, 0, 100000}}, {"memory"}},
        JudgementCase{"JustBelowTheNoiseFloor", {.heap = HeapMeasurement{1000, 0, 65535}}, {}},
        JudgementCase{"AtTheNoiseFloor", {.heap = HeapMeasurement{1000, 0, 65536}}, {"memory"}},
        JudgementCase{"HeapShrinks", {.heap = HeapMeasurement{100000, 1 << 20, 0}}, {}},
        // AddressSanitizer's allocator keeps no count of the heap in use.
        JudgementCase{"NoHeapCount", {.heap = std::nullopt}, {}},
        JudgementCase{"EverythingAtOnce",
                      {.misfits = 1,
                       .values = Join(Numbered(1001, 4000), Numbered(1500, 3)),
                       .heap = HeapMeasurement{100000, 0, 4800000},
                       .pattern = "x"},
                      {"shape", "duplicates", "pattern", "memory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rate the threads' is compared with.
TEST(StressJudgementTest, RatesOneThreadOnItsOwnProcessor) {
  EXPECT_DOUBLE_EQ(JudgeBaseline(Baseline({})).rate, 100000);
  EXPECT_DOUBLE_EQ(JudgeBaseline(Baseline({.baseline_queued = std::nullopt})).rate, 100000);
  EXPECT_DOUBLE_EQ(JudgeBaseline(Baseline({.baseline_queued = kSecond * 2 / 5})).rate, 100000 / 0.6);
  EXPECT_DOUBLE_EQ(JudgeBaseline(Baseline({.baseline_queued = kSecond * 99 / 100})).rate, 200000);
}

// The threads' calls so far, by which a counter may have grown, are their
// own times their number, after one thread's.
TEST(StressJudgementTest, LetsACounterGrowWithAllThreadsCalls) {
  ValueShape shape;
  shape.Learn("n-1");
  EXPECT_TRUE(OutsideShape(shape, "n-123", 5, 1, 4)) << "9 calls: one digit more at most";
  EXPECT_FALSE(OutsideShape(shape, "n-123", 5, 2, 4)) << "13 calls: two";
  EXPECT_FALSE(OutsideShape(shape, "n-12", 5, 1, 4));
  EXPECT_TRUE(OutsideShape(shape, "n+1", 5, 1, 4));
}

std::vector<std::string> Said(const std::vector<StressLine>& lines) {
  std::vector<std::string> said;
  for (const StressLine& line : lines) {
    said.push_back(std::string(line.label) + (line.finding ? " finding: " : " ") + line.text);
  }
  return said;
}

// Each line's words and figures, as the channel carries them.
TEST(StressWordingTest, SaysEachFigureAndFinding) {
  const Figures locked = {.baseline_calls = 4000,
                          .baseline_blocked_per_call = 200000,
                          .baseline_values = Repeated("locked", 1000),
                          .calls = 4000,
                          .values = Repeated("locked", 4000),
                          .blocked_per_call = 800000,
                          .sleepers = {3, 1},
                          .heap = HeapMeasurement{20000, 0, 100}};
  BaselineMeasurement baseline = Baseline(locked);
  baseline.tally.latency.Record(250000);
  RaceMeasurement race = Race(locked);
  race.tally.latency.Record(1000000);
  EXPECT_EQ(Said(Lines(locked, baseline, race)),
            (std::vector<std::string>{
                "baseline 4000 calls on one thread, 4.0 k calls/s; values 6 bytes: lower-case letters; some repeat",
                "threads 4 threads, each with its own object, for 1.0 s: 4000 calls",
                "shape all 4000 values fit one thread's shape",
                "duplicates not judged: one thread's values repeat, or were too few (--unique NAME says they must "
                "not)",
                "throughput finding: 4.0 k calls/s on 4 threads, 1.00× one thread's 4.0 k calls/s; blocked 800.0 us a "
                "call (one thread: 200.0 us), 25% of it inside the kernel: the calls wait for each other: a lock held "
                "across the work?",
                "latency p50 1.0 ms, p99 1.0 ms, max 1.0 ms (one thread: p50 250.0 us, p99 250.0 us, max 250.0 us)",
                "failures 0 of 4000 calls failed (one thread: 0 of 4000)",
                "no value 0 of 4000 calls gave no value (one thread: 0 of 4000)",
                "memory no growth above the noise floor over 20000 calls (100 bytes); fewer than 100000 calls fit in "
                "the duration"}));

  const Figures racy = {.failures = 5,
                        .misfits = 2,
                        .values = Join(Numbered(1001, 4000), {"good-1500", "good-1500", "good-7"}),
                        .heap = HeapMeasurement{5000, 0, 240000},
                        .unique = true,
                        .pattern = "good-[0-9]{1,3}"};
  race = Race(racy);
  race.misfit_examples = {"good-12good-13", "good-"};
  EXPECT_EQ(Said(Lines(racy, Baseline(racy), race)),
            (std::vector<std::string>{
                "baseline 100000 calls on one thread, 100.0 k calls/s; values 6 to 9 bytes: digits, lower-case "
                "letters, punctuation; all different",
                "threads 4 threads, each with its own object, for 1.0 s: 400000 calls",
                "shape finding: 2 of 399995 values do not fit one thread's shape (6 to 9 bytes: digits, lower-case "
                "letters, punctuation), e.g. \"good-12good-13\", \"good-\": a buffer shared between threads?",
                "duplicates finding: 3 duplicates among 5003 values from one thread and then 4 threads (e.g. "
                "\"good-1500\"), though one thread gave unique values: a counter shared without synchronisation?",
                "pattern finding: 4003 of 5003 values do not match /good-[0-9]{1,3}/, e.g. \"good-1000\", "
                "\"good-1001\", \"good-1002\"",
                "throughput 400.0 k calls/s on 4 threads, 4.00× one thread's 100.0 k calls/s; blocked 0 ns a call "
                "(one thread: 0 ns)",
                "latency p50 0 ns, p99 0 ns, max 0 ns (one thread: p50 0 ns, p99 0 ns, max 0 ns)",
                "failures finding: 5 of 400000 calls failed (one thread: 0 of 100000): the function failed only when "
                "called concurrently",
                "no value 0 of 400000 calls gave no value (one thread: 0 of 100000)",
                "memory finding: 48 bytes per call still in use over 5000 calls (240000 bytes): a leak in the "
                "function?"}));

  const Figures empty = {.baseline_calls = 10, .baseline_failures = 6, .baseline_nulls = 4, .baseline_values = {}};
  EXPECT_EQ(Said(Lines(empty, Baseline(empty), Race(empty))),
            (std::vector<std::string>{"baseline 10 calls on one thread, 10.0 calls/s; values no values; too few to "
                                      "tell whether they repeat; 6 failed; 4 without a value",
                                      "stress not run further: one thread got no value to compare with"}));
}

TEST(StressWordingTest, SaysWhyTheThreadsGaveNoFigures) {
  const auto said = [](RaceBreak::Kind kind, size_t threads, std::chrono::nanoseconds grace) {
    RaceMeasurement race;
    race.threads = 4;
    race.broken = RaceBreak{kind, threads, "Resource temporarily unavailable", grace};
    return Said({RaceBreakLine(race)}).front();
  };
  EXPECT_EQ(said(RaceBreak::Kind::kNotStarted, 3, 1s),
            "stress finding: not run: only 3 of 4 threads could be started (Resource temporarily unavailable); give "
            "fewer --threads");
  EXPECT_EQ(said(RaceBreak::Kind::kStuckCreating, 2, 1s),
            "stress finding: 2 of 4 threads did not come back from creating their object within 1.0 s: the function "
            "hangs under load?");
  EXPECT_EQ(said(RaceBreak::Kind::kNoObject, 4, 1s),
            "stress finding: the plug-in created no object on some of 4 threads");
  EXPECT_EQ(said(RaceBreak::Kind::kStuckInCall, 1, 2500ms),
            "stress finding: 1 of 4 threads were still inside the function 2.5 s after the run ended: it hangs or "
            "deadlocks under load?");
  EXPECT_EQ(Said({NoObjectLine()}).front(), "stress finding: not run: the plug-in created no object in live mode");
}

}  // namespace
}  // namespace zelvar_host
