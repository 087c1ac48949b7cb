// What check --stress records of a value function: plain figures that the
// measurement (stress_measurement.h) fills in and the judgements
// (stress_judgement.h) and the wording read, without including the
// measurement: they stay free of its threads and clocks.
#ifndef ZELVAR_CHECK_STRESS_STRESS_RECORD_H_
#define ZELVAR_CHECK_STRESS_STRESS_RECORD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/latency_histogram.h"
#include "check/stress/value_shape.h"
#include "zelvar/hosting/hosted_object.h"

namespace zelvar_host {

// One call of the value function: its value and how long it took.
using Call = HostedObject::Value;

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

// The heap in use before and after one thread's calls, warmed up first.
struct HeapMeasurement {
  uint64_t calls;
  uint64_t before;  // bytes
  uint64_t after;
};

// The most calls the heap is counted over: enough for a few bytes a call
// to stand out.
inline constexpr uint64_t kMemoryCalls = 100000;

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_RECORD_H_
