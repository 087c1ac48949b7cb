#include "run/virtual_user.h"

#include <chrono>

#include "hosting/process_guard.h"
#include "run/run_signals.h"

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

// One sampler per parameter, seeded apart for each user and parameter.
std::vector<LatencySampler> Samplers(int number, size_t count) {
  std::vector<LatencySampler> samplers;
  samplers.reserve(count);
  for (size_t index = 0; index < count; ++index)
    samplers.emplace_back(static_cast<uint64_t>(number) * 1000003u + index);
  return samplers;
}

}  // namespace

VirtualUser::VirtualUser(const std::shared_ptr<const Session>& session, int number, int32_t engine_mode,
                         FailureLog& log)
    : number_(number),
      stats_(session->parameters().size()),
      failures_(session->parameters(), stats_, log),
      samplers_(Samplers(number, stats_.size())),
      user_(session, engine_mode, &failures_, [number](const Parameter& parameter) {
        // Who is generating now, for a failure's report and for a fault's:
        // this user, before its first iteration.
        CurrentGeneration() = {number, 0, nullptr, nullptr};
        SetSetUpStep("creating parameter", number, parameter.name.c_str());
      }) {
  CurrentGeneration().parameter = nullptr;
}

// Whole iterations are collected and written together: one lock and one
// write for many iterations keeps the users from queueing at the output.
void VirtualUser::Run(const TextTemplate& text, uint32_t iterations, TimeLimit& time, Progress* progress,
                      Output& output, UserCounters& counters) {
  constexpr size_t kBatchBytes = 64 * 1024;
  Generation& who = CurrentGeneration();
  who = {number_, 0, nullptr, nullptr};
  std::string pending;
  ClockGlances glances;
  bool writable = true;
  // Counted wider than the limit, so that a limit of UINT32_MAX ends. A
  // user stops too when the output fails: nothing more can reach it.
  for (uint64_t count = 1; count <= iterations && writable && StopSignal() == 0 && !time.Up(); ++count) {
    const auto iteration = static_cast<uint32_t>(count);
    who.iteration = iteration;
    if (iteration > 1) user_.NextIteration();
    counters.AddIteration(Render(text, pending));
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
  who.parameter = nullptr;
  if (writable && !pending.empty()) output.Write(pending);
}

uint64_t VirtualUser::Render(const TextTemplate& text, std::string& rendered) {
  uint64_t values = 0;
  for (const TextTemplate::Piece& piece : text.pieces()) {
    if (piece.parameter < 0) {
      rendered += piece.literal;
      continue;
    }
    const auto index = static_cast<size_t>(piece.parameter);
    ParameterStats& stats = stats_[index];
    const uint64_t weight = samplers_[index].Next();
    const HostedObject::Value value = weight == 0 ? user_.Get(index) : user_.GetTimed(index);
    if (weight != 0) stats.latency.Record(value.nanoseconds, weight);
    ++stats.requests;
    if (value.kind == HostedObject::Value::Kind::kNull) ++stats.no_value;
    if (value.kind != HostedObject::Value::Kind::kText) continue;
    ++stats.values;
    ++values;
    rendered += value.text;
  }
  return values;
}

}  // namespace zelvar_host
