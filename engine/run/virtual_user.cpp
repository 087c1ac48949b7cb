#include "run/virtual_user.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "hosting/forked_copy.h"


namespace zelvar_host {

namespace {

// When a user reads the clock: about once a millisecond of its running,
// whatever its iterations take. Every iteration when they are slow; when
// they take a microsecond, every so many, so that reading the clock costs
// next to nothing.
class ClockGlances {
 public:
  using Clock = std::chrono::steady_clock;

  bool Due() { return --left_ == 0; }

  void Took(Clock::time_point now) {
    const Clock::duration since = now - last_;
    if (since < kEvery && stride_ < kLongestStride) {
      stride_ *= 2;
    } else if (since > 4 * kEvery && stride_ > 1) {
      stride_ /= 2;
    }
    left_ = stride_;
    last_ = now;
  }

 private:
  static constexpr Clock::duration kEvery = std::chrono::milliseconds(1);
  static constexpr uint32_t kLongestStride = 4096;
  uint32_t stride_ = 1;
  uint32_t left_ = 1;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

VirtualUser::VirtualUser(const Plugin& plugin, const std::vector<Parameter>& parameters, int number,
                         int32_t engine_mode, FailureLog& log)
    : parameters_(parameters), stats_(parameters.size()), scope_{number, 0, &parameters, &stats_, &log} {
  context_.engine_mode = engine_mode;
  context_.report_error = &ReportRunFailure;
  ActiveReportScope active(scope_);
  Generation& generation = CurrentGeneration();
  generation = {number, nullptr, 0};
  for (const Parameter& parameter : parameters) {
    generation.parameter = parameter.name.c_str();
    SetSetUpStep("creating parameter", number, generation.parameter);
    Slot& slot = slots_.emplace_back(static_cast<uint64_t>(number) * 1000003u + slots_.size());
    slot.section = CopySection(parameter);
    slot.record.param_id = parameter.id;
    slot.record.section = slot.section.get();
    slot.record.context = &context_;
    slot.object = ObjectPtr(plugin.Create(&slot.record, parameter.type.c_str()), ObjectDeleter(&plugin));
    LeaveIfForkedCopy();
    if (slot.object == nullptr) {
      throw std::runtime_error("the plug-in created no object for parameter " + parameter.name);
    }
  }
  generation.parameter = nullptr;
}

// Whole iterations are collected and written together: one lock and one
// write for many iterations keeps the users from queueing at the output.
void VirtualUser::Run(const TextTemplate& text, uint32_t iterations, TimeLimit& time, Progress* progress,
                      Output& output, UserCounters& counters) {
  constexpr size_t kBatchBytes = 64 * 1024;
  ActiveReportScope active(scope_);
  Generation& generation = CurrentGeneration();
  generation = {scope_.user, nullptr, 0};
  std::string pending;
  ClockGlances glances;
  bool writable = true;
  // Counted wider than the limit, so that a limit of UINT32_MAX ends. A
  // user stops too when the output fails: nothing more can reach it.
  for (uint64_t count = 1; count <= iterations && writable && StopSignal() == 0 && !time.Up(); ++count) {
    const auto iteration = static_cast<uint32_t>(count);
    scope_.iteration = iteration;
    generation.iteration = iteration;
    if (iteration > 1) {
      for (size_t index = 0; index < slots_.size(); ++index) {
        generation.parameter = parameters_[index].name.c_str();
        slots_[index].object->UpdateValue(0);
      }
      LeaveIfForkedCopy();
    }
    counters.AddIteration(Render(text, pending, generation));
    if (glances.Due()) {
      const auto now = std::chrono::steady_clock::now();
      glances.Took(now);
      time.Offer(now);
      if (progress != nullptr) progress->Offer(now);
    }
    if (pending.size() >= kBatchBytes) {
      writable = output.Write(pending);
      pending.clear();
    }
  }
  generation.parameter = nullptr;
  if (writable && !pending.empty()) output.Write(pending);
}

uint64_t VirtualUser::Render(const TextTemplate& text, std::string& rendered, Generation& generation) {
  using Clock = std::chrono::steady_clock;
  uint64_t values = 0;
  for (const TextTemplate::Piece& piece : text.pieces()) {
    if (piece.parameter < 0) {
      rendered += piece.literal;
      continue;
    }
    const auto index = static_cast<size_t>(piece.parameter);
    const char* value = nullptr;
    int32_t length = 0;
    generation.parameter = parameters_[index].name.c_str();
    Slot& slot = slots_[index];
    ParameterStats& stats = stats_[index];
    const uint64_t weight = slot.sampler.Next();
    int32_t result;
    if (weight == 0) {
      result = slot.object->GetValue(&value, &length);
    } else {
      const Clock::time_point start = Clock::now();
      result = slot.object->GetValue(&value, &length);
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
      stats.latency.Record(static_cast<uint64_t>(elapsed.count()), weight);
    }
    // A value function that forked and returned in the copy too: the copy
    // leaves at once, before it can write the run's output twice.
    LeaveIfForkedCopy();
    ++stats.requests;
    if (value == nullptr) {
      if (result == UDF_OK) ++stats.no_value;
      continue;
    }
    ++stats.values;
    ++values;
    rendered.append(value, static_cast<size_t>(length));
  }
  return values;
}

}  // namespace zelvar_host
