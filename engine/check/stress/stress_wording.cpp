/*
 * Turns the stress phases' measurements and the judgements made on them into StressLine records,
 * each with a literal label and a text, and flagged as either a figure or a finding. The local
 * helpers format counts, thread counts and quoted examples, and each one builds the line for one
 * rule. BaselineLines, RaceBreakLine, RaceLines and HeapLine give the lines for each phase in the
 * order the phases run. The caller says each line and counts the ones flagged as findings.
 */
#include "check/stress/stress_wording.h"

#include <cmath>

#include "base/user_text.h"

namespace zelvar_host {

namespace {

std::string Count(uint64_t count) { return std::to_string(count); }

std::string Threads(size_t threads) { return std::to_string(threads) + " threads"; }

// Joins the examples with ", " and quotes each one through QuoteValue, capped at kExampleBytes -
// 1. The first example gets no comma because the text is still empty, and an empty list gives an
// empty string.
std::string Examples(const std::vector<std::string>& examples) {
  std::string text;
  for (const std::string& example : examples) {
    text += (text.empty() ? "" : ", ") + QuoteValue(example, kExampleBytes - 1);
  }
  return text;
}

// Figure and Finding differ only in the flag. The label is a string_view kept in the line, so it
// must outlive the line; every caller here passes a literal.
StressLine Figure(std::string_view label, std::string text) { return {label, std::move(text), false}; }
StressLine Finding(std::string_view label, std::string text) { return {label, std::move(text), true}; }

// Race values that do not fit the baseline shape make this a finding. The text shows the misfit
// count against all race values, the baseline shape and the sampled misfits.
StressLine ShapeLine(const BaselineMeasurement& baseline, const RaceMeasurement& race, bool torn) {
  const std::string values = Count(race.tally.values());
  if (!torn) return Figure("shape", "all " + values + " values fit one thread's shape");
  return Finding("shape", Count(race.misfits) + " of " + values + " values do not fit one thread's shape (" +
                              baseline.shape.Describe() + "), e.g. " + Examples(race.misfit_examples) +
                              ": a buffer shared between threads?");
}

// Four verdicts lead to four texts: not judged, none, not unique (under --unique), and duplicates
// where one thread gave none. With unique off, 8 threads and 3 repeats among 1000 values, the text
// reads "3 duplicates among 1000 values from 8 threads (e.g. …)". The "one thread and then"
// wording is added only under --unique.
StressLine DuplicatesLine(const DuplicatesJudgement& judged, const StressPlan& plan) {
  using Verdict = DuplicatesJudgement::Verdict;
  if (judged.verdict == Verdict::kNotJudged) {
    return Figure("duplicates",
                  "not judged: one thread's values repeat, or were too few (--unique NAME says they must not)");
  }
  const std::string among = " among " + Count(judged.among) + " values";
  if (judged.verdict == Verdict::kNone) return Figure("duplicates", "none" + among);
  const std::string text = Count(judged.count) + " duplicates" + among + " from " +
                           (plan.unique ? "one thread and then " : "") + Threads(plan.threads) + " (e.g. " +
                           QuoteValue(judged.example, kExampleBytes - 1) + ")";
  if (judged.verdict == Verdict::kNotUnique) {
    return Finding("duplicates", text + ", though they must be unique (--unique)");
  }
  return Finding("duplicates",
                 text + ", though one thread gave unique values: a counter shared without synchronisation?");
}

StressLine PatternLine(const PatternJudgement& judged, const std::string& pattern) {
  const std::string checked = Count(judged.checked);
  const std::string against = "/" + pattern + "/";
  if (judged.misses == 0) return Figure("pattern", "all " + checked + " values match " + against);
  return Finding("pattern", Count(judged.misses) + " of " + checked + " values do not match " + against + ", e.g. " +
                                Examples(judged.examples));
}

// When no blocking figures exist, the line is a figure marked not judged. Otherwise the blocked
// time per call, on the threads and on one thread, is appended. The kernel share is a fraction
// turned into a rounded percent, so 0.375 gives "38%", and it is left out when zero. Only `locked`
// turns the line into a finding.
StressLine ThroughputLine(const BaselineJudgement& baseline, const RaceMeasurement& race,
                          const ThroughputJudgement& judged) {
  std::string text = Rate(judged.rate) + " on " + Threads(race.threads) + ", " + Times(judged.ratio) +
                     " one thread's " + Rate(baseline.rate);
  if (!judged.blocking) {
    return Figure("throughput", text + "; not judged: the kernel keeps no scheduler statistics");
  }
  const ThroughputJudgement::Blocking& blocking = *judged.blocking;
  text += "; blocked " + FormatNanoseconds(static_cast<uint64_t>(blocking.per_call)) +
          " a call (one thread: " + FormatNanoseconds(static_cast<uint64_t>(blocking.one_thread_per_call)) + ")";
  if (blocking.in_kernel > 0) {
    text += ", " + std::to_string(std::lround(blocking.in_kernel * 100)) + "% of it inside the kernel";
  }
  if (!judged.locked) return Figure("throughput", text);
  return Finding("throughput", text + ": the calls wait for each other: a lock held across the work?");
}

// Latency is always a figure, never a finding: p50, p99 and max for the threads, each set beside
// the one-thread values.
StressLine LatencyLine(const Tally& tally, const Tally& baseline) {
  const auto figures = [](const LatencyHistogram& latency) {
    return "p50 " + FormatNanoseconds(latency.Quantile(0.5)) + ", p99 " + FormatNanoseconds(latency.Quantile(0.99)) +
           ", max " + FormatNanoseconds(latency.max());
  };
  return Figure("latency", figures(tally.latency) + " (one thread: " + figures(baseline.latency) + ")");
}

// Shared by the failures and no-value lines. `what` is a verb phrase put into the count text and,
// when the misses came only with concurrency, into the finding text as well.
StressLine MissesLine(std::string_view label, const char* what, bool only_concurrently, uint64_t count, uint64_t calls,
                      uint64_t baseline_count, uint64_t baseline_calls) {
  const std::string text = Count(count) + " of " + Count(calls) + " calls " + what +
                           " (one thread: " + Count(baseline_count) + " of " + Count(baseline_calls) + ")";
  if (!only_concurrently) return Figure(label, text);
  return Finding(label, text + ": the function " + what + " only when called concurrently");
}

}  // namespace

StressLine NoObjectLine() { return Finding("stress", "not run: the plug-in created no object in live mode"); }

// The repeats judgement picks one of three wordings. Failed and null counts are appended only when
// they are nonzero. The second line appears only when no value came back, and that is the case in
// which the run stops after the baseline.
std::vector<StressLine> BaselineLines(const BaselineMeasurement& baseline, const BaselineJudgement& judged) {
  const Tally& tally = baseline.tally;
  std::string text = Count(tally.calls) + " calls on one thread, " + Rate(judged.rate) + "; values " +
                     baseline.shape.Describe() + "; " +
                     (judged.repeats == Repeats::kNever          ? "all different"
                      : judged.repeats == Repeats::kTooFewToTell ? "too few to tell whether they repeat"
                                                                 : "some repeat");
  if (tally.failures != 0) text += "; " + Count(tally.failures) + " failed";
  if (tally.nulls != 0) text += "; " + Count(tally.nulls) + " without a value";
  std::vector<StressLine> lines = {Figure("baseline", text)};
  if (!judged.got_values) lines.push_back(Figure("stress", "not run further: one thread got no value to compare with"));
  return lines;
}

// Dereferences `race.broken` with no check. kStuckInCall leaves the switch and gets the final
// return, which also serves any other kind.
StressLine RaceBreakLine(const RaceMeasurement& race) {
  const RaceBreak& broken = *race.broken;
  const std::string threads = Count(broken.threads) + " of " + Threads(race.threads);
  const std::string grace = FormatNanoseconds(static_cast<uint64_t>(broken.grace.count()));
  // Only kNoObject leaves out the count of affected threads; the other kinds use "N of M threads".
  switch (broken.kind) {
    case RaceBreak::Kind::kNotStarted:
      return Finding("stress",
                     "not run: only " + threads + " could be started (" + broken.reason + "); give fewer --threads");
    case RaceBreak::Kind::kStuckCreating:
      return Finding("stress", threads + " did not come back from creating their object within " + grace +
                                   ": the function hangs under load?");
    case RaceBreak::Kind::kNoObject:
      return Finding("stress", "the plug-in created no object on some of " + Threads(race.threads));
    case RaceBreak::Kind::kStuckInCall:
      break;
  }
  return Finding("stress", threads + " were still inside the function " + grace +
                               " after the run ended: it hangs or deadlocks under load?");
}

// The lines keep a fixed order: threads, shape, duplicates, pattern, throughput, latency,
// failures, no value.
std::vector<StressLine> RaceLines(const BaselineMeasurement& baseline, const BaselineJudgement& judged,
                                  const RaceMeasurement& race, const RaceJudgement& verdicts, const StressPlan& plan) {
  std::vector<StressLine> lines;
  lines.push_back(Figure("threads", Threads(race.threads) + ", each with its own object, for " +
                                        FormatNanoseconds(static_cast<uint64_t>(race.duration.count())) + ": " +
                                        Count(race.tally.calls) + " calls"));
  lines.push_back(ShapeLine(baseline, race, verdicts.torn));
  lines.push_back(DuplicatesLine(verdicts.duplicates, plan));
  // The pattern line is added only when a pattern verdict exists, and then plan.pattern is
  // dereferenced, so the two must be set together.
  if (verdicts.pattern) lines.push_back(PatternLine(*verdicts.pattern, *plan.pattern));
  lines.push_back(ThroughputLine(judged, race, verdicts.throughput));
  lines.push_back(LatencyLine(race.tally, baseline.tally));
  lines.push_back(MissesLine("failures", "failed", verdicts.fails_only_concurrently, race.tally.failures,
                             race.tally.calls, baseline.tally.failures, baseline.tally.calls));
  lines.push_back(MissesLine("no value", "gave no value", verdicts.null_only_concurrently, race.tally.nulls,
                             race.tally.calls, baseline.tally.nulls, baseline.tally.calls));
  return lines;
}

// kNotMeasured returns before `heap` is read, so in every other verdict `heap` must hold a value.
StressLine HeapLine(const std::optional<HeapMeasurement>& heap, const HeapJudgement& judged) {
  if (judged.verdict == HeapJudgement::Verdict::kNotMeasured) {
    return Figure("memory",
                  "not measured: this build's heap keeps no count of the bytes in use (a sanitizer replaces malloc)");
  }
  const std::string over = " over " + Count(heap->calls) + " calls";
  if (judged.verdict == HeapJudgement::Verdict::kLeak) {
    // Uses integer division for the per-call growth: 4096 bytes over 1000 calls shows as 4 bytes
    // per call, with the full 4096 in brackets.
    return Finding("memory", Count(judged.growth / heap->calls) + " bytes per call still in use" + over + " (" +
                                 Count(judged.growth) + " bytes): a leak in the function?");
  }
  std::string text = "no growth above the noise floor" + over + " (" + Count(judged.growth) + " bytes)";
  // Notes when the duration cut the heap phase short of kMemoryCalls calls.
  if (judged.cut_short) text += "; fewer than " + Count(kMemoryCalls) + " calls fit in the duration";
  return Figure("memory", text);
}

}  // namespace zelvar_host
