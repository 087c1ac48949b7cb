// What check --stress measures of a value function, and how: its calls on
// one thread, then on many threads at once, then its heap. The measuring
// takes threads, clocks and the kernel's figures; what it fills in is plain
// records, which the judgements (stress_judgement.h) read without any of
// them (stress_record.h).
#ifndef ZELVAR_CHECK_STRESS_STRESS_MEASUREMENT_H_
#define ZELVAR_CHECK_STRESS_STRESS_MEASUREMENT_H_

#include <cstdint>
#include <optional>

#include "check/stress/stress_options.h"
#include "check/stress/stress_record.h"
#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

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

// Calls the function on the calling thread for `phases.baseline`, and at
// least `plan.min_calls` times (and once). `object` must be created().
BaselineMeasurement MeasureBaseline(LiveObject& object, const StressPlan& plan, const StressPhases& phases);

// Runs `plan.threads` threads, each with its own object, for `phases.race`
// after all have created theirs, and on until they have made
// `plan.min_calls` calls together or made none for `phases.grace`. A thread
// stuck in the function is left to the process's end, which must then come
// soon (`broken` says so): the threads hold `plugin` and `parameter`, which
// must live until then.
RaceMeasurement MeasureRace(const Plugin& plugin, const Parameter& parameter, const StressPlan& plan,
                            const StressPhases& phases, const BaselineMeasurement& baseline);

// The calls the heap is warmed up with at most.
inline constexpr uint64_t kMemoryWarmUp = 1000;

// Calls `object` (created()) for `phases.warm_up`, then up to kMemoryCalls
// times in `phases.memory`, or until `plan.min_calls` (at most kMemoryCalls)
// where that is more. None, without a call, where the heap keeps no count
// of its bytes.
std::optional<HeapMeasurement> MeasureHeap(LiveObject& object, const StressPlan& plan, const StressPhases& phases);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_MEASUREMENT_H_
