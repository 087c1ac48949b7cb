// What check --stress measures of a value function, and how: its calls on
// one thread, then on many threads at once, then its heap. The measuring
// takes threads, clocks and the kernel's figures; what it fills in is plain
// records, which the judgements (stress_judgement.h) read without any of
// them.
#ifndef ZELVAR_CHECK_STRESS_STRESS_MEASUREMENT_H_
#define ZELVAR_CHECK_STRESS_STRESS_MEASUREMENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/latency_histogram.h"
#include "check/stress/stress_options.h"
#include "check/stress/value_shape.h"
#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

// One call of the value function: its value and how long it took.
using Call = HostedObject::Value;

// A parameter object in live mode whose every GetValue calls the function,
// whatever policy the file gives the parameter: the check is of the
// function, not of the policy. Its failures are ignored: GetValue's result
// counts them here. Not thread-safe: one per thread, as virtual users have.
// `plugin` and `parameter` must outlive it.
class LiveObject {
 public:
  LiveObject(const Plugin& plugin, const Parameter& parameter)
      : object_(plugin, parameter, context_, HostedObject::Policy::kEachOccurrence) {}

  // False when the plug-in created no object; Next() must not be called then.
  bool created() const { return object_.created(); }

  // Calls the function once and times the call. A copy of the process that
  // the function forked leaves here.
  Call Next() { return object_.GetTimedValue(); }

 private:
  HostContext context_{ZELVAR_ENGINE_MODE_LIVE, nullptr};
  HostedObject object_;
};

// Examples of values, as the findings show them: up to kExamples different
// ones (three copies of one say less), each cut to kExampleBytes.
inline constexpr size_t kExamples = 3;
// Shown to 60 bytes; kept to one more, so that the cut shows.
inline constexpr size_t kExampleBytes = 61;
void AddExample(std::vector<std::string>& examples, std::string_view value);

// The calls of a phase, by their outcome, and how long they took.
struct Tally {
  uint64_t calls = 0;
  uint64_t nulls = 0;
  uint64_t failures = 0;
  LatencyHistogram latency;

  uint64_t values() const { return calls - nulls - failures; }
  void Count(const Call& call);
  void Merge(const Tally& other);
};

// Where a thread's time went during a phase, by the kernel's scheduler
// statistics.
struct ThreadTime {
  uint64_t queued;   // nanoseconds ready to run, waiting for a processor
  uint64_t blocked;  // nanoseconds asleep: waiting for a lock, a timer, a reply
};

// One thread's calls for StressPhases::baseline.
struct BaselineMeasurement {
  Tally tally;
  ValueShape shape;                 // of every value
  std::vector<std::string> sample;  // the first values, up to a count and a size
  uint64_t elapsed = 0;             // nanoseconds
  std::optional<ThreadTime> time;   // none where the kernel keeps no statistics
};

// Calls the function on the calling thread for `phases.baseline`, and at
// least `plan.min_calls` times (and once). `object` must be created().
BaselineMeasurement MeasureBaseline(LiveObject& object, const StressPlan& plan, const StressPhases& phases);

// Why the threads' run has no figures: each leaves threads that the process
// cannot go on with.
struct RaceBreak {
  enum class Kind {
    kNotStarted,     // the system started only `threads` of them
    kStuckCreating,  // `threads` did not come back from creating their object
    kNoObject,       // the plug-in created no object on some
    kStuckInCall,    // `threads` were still in the function after the run
  };
  Kind kind;
  size_t threads;
  std::string reason;              // kNotStarted: the system's
  std::chrono::nanoseconds grace;  // how long they were waited for
};

// How often the threads were seen asleep, by the kind of wait.
struct Sleepers {
  uint64_t asleep = 0;     // state S: a lock, a timer, a reply
  uint64_t in_kernel = 0;  // state D: the kernel's own locks, a disk
};

// The threads' calls, all at once, each thread with its own object.
struct RaceMeasurement {
  std::optional<RaceBreak> broken;  // when set, nothing below was measured
  size_t threads = 0;
  std::chrono::nanoseconds duration{0};  // asked for
  double seconds = 0;                    // taken
  Tally tally;
  // Values that do not fit one thread's shape (OutsideShape), and some.
  uint64_t misfits = 0;
  std::vector<std::string> misfit_examples;
  // The first values of each thread, so many that a racy counter shows and
  // few enough for a fast function's.
  std::vector<std::string> sample;
  std::optional<uint64_t> blocked;  // all threads' nanoseconds; none without the kernel's statistics
  Sleepers sleepers;
};

// Runs `plan.threads` threads, each with its own object, for `phases.race`
// after all have created theirs, and on until they have made
// `plan.min_calls` calls together or made none for `phases.grace`. A thread stuck in the function is left to
// the process's end, which must then come soon (`broken` says so): the
// threads hold `plugin` and `parameter`, which must live until then.
RaceMeasurement MeasureRace(const Plugin& plugin, const Parameter& parameter, const StressPlan& plan,
                            const StressPhases& phases, const BaselineMeasurement& baseline);

// The heap in use before and after one thread's calls, warmed up first.
struct HeapMeasurement {
  uint64_t calls;
  uint64_t before;  // bytes
  uint64_t after;
};

// The most calls the heap is counted over, and the calls it is warmed up
// with at most: enough for a few bytes a call to stand out.
inline constexpr uint64_t kMemoryCalls = 100000;
inline constexpr uint64_t kMemoryWarmUp = 1000;

// Calls `object` (created()) for `phases.warm_up`, then up to kMemoryCalls
// times in `phases.memory`, or until `plan.min_calls` (at most kMemoryCalls)
// where that is more. None, without a call, where the heap keeps no count
// of its bytes.
std::optional<HeapMeasurement> MeasureHeap(LiveObject& object, const StressPlan& plan, const StressPhases& phases);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_MEASUREMENT_H_
