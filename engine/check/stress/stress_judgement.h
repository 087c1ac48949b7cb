// What check --stress concludes from its measurements (stress_record.h):
// when a value is torn, when values repeat that must not, when the threads
// wait for each other, when the heap grows. Pure functions of the records
// and the plan, with no clock, thread or kernel figure of their own, so
// that each rule can be tried on recorded figures. Each returns the
// verdict and the figures its line shows (stress_wording.h).
#ifndef ZELVAR_CHECK_STRESS_STRESS_JUDGEMENT_H_
#define ZELVAR_CHECK_STRESS_STRESS_JUDGEMENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/stress/stress_options.h"
#include "check/stress/stress_record.h"
#include "check/stress/value_shape.h"

namespace zelvar_host {

// Whether one thread's values repeat.
enum class Repeats { kNever, kTooFewToTell, kSome };

struct BaselineJudgement {
  double rate;      // calls a second on a processor of its own
  Repeats repeats;  // among the sample
  bool got_values;  // some call gave a value to compare the threads' with
};

BaselineJudgement JudgeBaseline(const BaselineMeasurement& baseline);

// Whether a value one of `threads` threads got, after `thread_calls` calls
// of its own, does not fit `shape`, learnt from one thread's
// `baseline_calls` calls: most likely torn, copied while another call was
// rewriting the same buffer. Called by the threads on every value.
bool OutsideShape(const ValueShape& shape, std::string_view value, uint64_t baseline_calls, uint64_t thread_calls,
                  size_t threads);

struct DuplicatesJudgement {
  enum class Verdict {
    kNotJudged,  // one thread's values repeat or are too few, and --unique was not given
    kNone,
    kNotUnique,      // finding: --unique, and one thread's values repeated already
    kSharedCounter,  // finding: one thread's values never repeat, the threads' do
  };
  Verdict verdict;
  uint64_t count = 0;  // extra occurrences of a value
  uint64_t among = 0;  // values compared: the threads', and with --unique one thread's as well
  std::string example;
};

struct PatternJudgement {
  uint64_t misses;  // a finding when not 0
  uint64_t checked;
  std::vector<std::string> examples;  // of misses
};

struct ThroughputJudgement {
  double rate;   // the threads' calls a second
  double ratio;  // to one thread's rate
  // Nanoseconds a call spent blocked, by the threads and by one thread; the
  // share of the threads' blocked time spent inside the kernel; and the
  // time blocked beyond one thread's, asleep, in one thread's calls. None
  // where the kernel keeps no scheduler statistics.
  struct Blocking {
    double per_call;
    double one_thread_per_call;
    double in_kernel;
    double calls;
  };
  std::optional<Blocking> blocking;
  bool locked;  // finding: the calls wait for each other
};

struct RaceJudgement {
  bool torn;  // finding: values outside one thread's shape
  DuplicatesJudgement duplicates;
  std::optional<PatternJudgement> pattern;  // with a pattern only
  ThroughputJudgement throughput;
  // Findings: calls failed or gave no value on many threads as on one they
  // never did.
  bool fails_only_concurrently;
  bool null_only_concurrently;
};

// `race` must not be broken.
RaceJudgement JudgeRace(const BaselineMeasurement& baseline, const BaselineJudgement& judged,
                        const RaceMeasurement& race, const StressPlan& plan);

struct HeapJudgement {
  enum class Verdict {
    kNotMeasured,  // the heap keeps no count of its bytes
    kNoise,
    kLeak,  // finding
  };
  Verdict verdict;
  uint64_t growth = 0;     // bytes
  bool cut_short = false;  // fewer than kMemoryCalls calls fit in the time
};

HeapJudgement JudgeHeap(const std::optional<HeapMeasurement>& heap);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_JUDGEMENT_H_
