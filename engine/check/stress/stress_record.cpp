/*
 * Keeps up to kExamples distinct, cut examples of values, and counts a phase's calls by outcome
 * and latency, so that per-thread tallies can be merged into one.
 */
#include "check/stress/stress_record.h"

#include <algorithm>

namespace zelvar_host {

void AddExample(std::vector<std::string>& examples, std::string_view value) {
  // Cut before comparing, so two values that differ only past the first 61 bytes count as one
  // example.
  value = value.substr(0, kExampleBytes);
  if (examples.size() < kExamples && std::find(examples.begin(), examples.end(), value) == examples.end()) {
    examples.emplace_back(value);
  }
}

// Only nulls and failures are counted apart; values() is what remains after subtracting them.
void Tally::Count(const Call& call) {
  ++calls;
  if (call.kind == Call::Kind::kNull) ++nulls;
  if (call.kind == Call::Kind::kFailed) ++failures;
  latency.Record(call.nanoseconds);
}

void Tally::Merge(const Tally& other) {
  calls += other.calls;
  nulls += other.nulls;
  failures += other.failures;
  latency.Merge(other.latency);
}

}  // namespace zelvar_host
