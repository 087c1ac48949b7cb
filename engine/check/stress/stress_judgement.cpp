#include "check/stress/stress_judgement.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <re2/re2.h>

namespace zelvar_host {

namespace {

// Fewer values than this and one thread's lack of repeats says nothing.
constexpr size_t kUniqueSample = 100;
// Heap growth counts only above both: a one-off buffer or a lazily grown
// table the function sets up once stays below 64 KiB, and any block leaked
// per call costs at least 16 bytes of heap, far above one byte a call.
constexpr uint64_t kHeapNoiseBytes = 64 * 1024;
constexpr uint64_t kHeapNoiseBytesPerCall = 1;
// N threads that make fewer than half of N times one thread's calls (and
// at least fewer than kScalingFloor times) do not scale; the margin of two
// absorbs some of the noise in one thread's rate. Not scaling alone says
// nothing on a machine with fewer cores than threads, or a busy one.
constexpr double kScalingFloor = 1.5;
// What does is the time the threads spend blocked, asleep rather than
// running or waiting for a processor, a call beyond what one thread's calls
// spend (a function that sleeps in every call sleeps as long on N
// threads), counted in one thread's calls. Behind a lock a call waits for
// up to N - 1 others; on a busy machine the threads spend much of that
// waiting for a processor instead, and a lock of a microsecond or more on
// 4 threads still blocks them half a call or more a call (correct
// functions: none, a few hundredths at most). A quarter of a call is
// found; and at least a tenth of N - 1 calls, so that hundreds of threads,
// which on few cores queue for any lock the allocator takes whenever its
// holder is preempted, blame nothing that a few would not.
constexpr double kBlockedCalls = 0.25;
constexpr double kBlockedPerOtherThread = 0.1;

Repeats RepeatsAmong(const std::vector<std::string>& sample) {
  if (sample.size() < kUniqueSample) return Repeats::kTooFewToTell;
  std::vector<std::string_view> sorted(sample.begin(), sample.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() ? Repeats::kNever : Repeats::kSome;
}

DuplicatesJudgement JudgeDuplicates(const BaselineMeasurement& baseline, Repeats repeats, const RaceMeasurement& race,
                                    bool unique) {
  if (!unique && repeats != Repeats::kNever) return {DuplicatesJudgement::Verdict::kNotJudged, 0, 0, {}};
  std::vector<std::string_view> values(race.sample.begin(), race.sample.end());
  if (unique) values.insert(values.end(), baseline.sample.begin(), baseline.sample.end());
  std::sort(values.begin(), values.end());
  DuplicatesJudgement judged{DuplicatesJudgement::Verdict::kNone, 0, values.size(), {}};
  for (size_t index = 1; index < values.size(); ++index) {
    if (values[index] != values[index - 1]) continue;
    if (judged.count++ == 0) judged.example = values[index];
  }
  if (judged.count != 0) {
    judged.verdict = repeats == Repeats::kNever ? DuplicatesJudgement::Verdict::kSharedCounter
                                                : DuplicatesJudgement::Verdict::kNotUnique;
  }
  return judged;
}

PatternJudgement JudgePattern(const std::string& pattern, const BaselineMeasurement& baseline,
                              const RaceMeasurement& race) {
  const std::unique_ptr<re2::RE2> expression = CompileValuePattern(pattern);  // checked with the options
  PatternJudgement judged{0, baseline.sample.size() + race.sample.size(), {}};
  for (const auto* values : {&baseline.sample, &race.sample}) {
    for (const std::string& value : *values) {
      if (re2::RE2::FullMatch(value, *expression)) continue;
      ++judged.misses;
      AddExample(judged.examples, value);
    }
  }
  return judged;
}

// A function whose threads gain little from each other and block in their
// calls, as one thread does not, serialises on something: a global lock
// around the work.
ThroughputJudgement JudgeThroughput(const BaselineMeasurement& baseline, double baseline_rate,
                                    const RaceMeasurement& race) {
  ThroughputJudgement judged{static_cast<double>(race.tally.calls) / race.seconds, 0, std::nullopt, false};
  judged.ratio = judged.rate / baseline_rate;
  if (!race.blocked || !baseline.time) return judged;
  const double per_call =
      static_cast<double>(*race.blocked) / static_cast<double>(std::max<uint64_t>(1, race.tally.calls));
  const double one_per_call = static_cast<double>(baseline.time->blocked) / static_cast<double>(baseline.tally.calls);
  // Only the part of it the threads spend asleep counts: waiting for a lock
  // (or a timer), where a thread waiting inside the kernel (for the memory
  // map a growing heap takes, for a disk) is the kernel's doing, as with a
  // function that leaks.
  const uint64_t seen = race.sleepers.asleep + race.sleepers.in_kernel;
  const double asleep = seen == 0 ? 1 : static_cast<double>(race.sleepers.asleep) / static_cast<double>(seen);
  const double calls = (per_call * asleep - one_per_call) * baseline_rate / 1e9;
  judged.blocking = ThroughputJudgement::Blocking{per_call, one_per_call, 1 - asleep, calls};
  const auto threads = static_cast<double>(race.threads);
  const bool scales = judged.ratio >= std::max(kScalingFloor, threads / 2);
  judged.locked = !scales && calls >= std::max(kBlockedCalls, kBlockedPerOtherThread * (threads - 1));
  return judged;
}

// A count that one thread did not have: a fault of concurrency.
bool OnlyConcurrently(uint64_t count, uint64_t baseline_count) { return count != 0 && baseline_count == 0; }

}  // namespace

// Time spent waiting for a processor is left out of one thread's rate, so
// that a busy moment during the short baseline does not make the threads
// seem to scale; but never more than half of it: a reading that says the
// thread hardly ran at all (an emulator's, or one taken from another
// thread) would make the rate absurd and every function look as if it did
// not scale.
BaselineJudgement JudgeBaseline(const BaselineMeasurement& baseline) {
  const uint64_t queued = baseline.time ? std::min(baseline.time->queued, baseline.elapsed / 2) : 0;
  return {static_cast<double>(baseline.tally.calls) * 1e9 / static_cast<double>(baseline.elapsed - queued),
          RepeatsAmong(baseline.sample), baseline.tally.values() != 0};
}

// The threads' calls so far are about their own times the number of
// threads: what a counter in the value has grown to.
bool OutsideShape(const ValueShape& shape, std::string_view value, uint64_t baseline_calls, uint64_t thread_calls,
                  size_t threads) {
  return !shape.Fits(value, baseline_calls + thread_calls * threads);
}

RaceJudgement JudgeRace(const BaselineMeasurement& baseline, const BaselineJudgement& judged,
                        const RaceMeasurement& race, const StressPlan& plan) {
  return {race.misfits != 0,
          JudgeDuplicates(baseline, judged.repeats, race, plan.unique),
          plan.pattern ? std::optional(JudgePattern(*plan.pattern, baseline, race)) : std::nullopt,
          JudgeThroughput(baseline, judged.rate, race),
          OnlyConcurrently(race.tally.failures, baseline.tally.failures),
          OnlyConcurrently(race.tally.nulls, baseline.tally.nulls)};
}

HeapJudgement JudgeHeap(const std::optional<HeapMeasurement>& heap) {
  if (!heap) return {HeapJudgement::Verdict::kNotMeasured};
  const uint64_t growth = heap->after > heap->before ? heap->after - heap->before : 0;
  const bool leak = growth >= kHeapNoiseBytes && growth >= kHeapNoiseBytesPerCall * heap->calls;
  return {leak ? HeapJudgement::Verdict::kLeak : HeapJudgement::Verdict::kNoise, growth, heap->calls < kMemoryCalls};
}

}  // namespace zelvar_host
