// Which GetValue calls a virtual user times. Reading the clock twice costs
// about as much as a fast value function's whole call, so timing every
// call would make the engine measure mostly itself. A parameter's first
// 1024 calls in each user are all timed, so that a short run's percentiles
// rest on every call it made; after that one call in 16 on average, each
// standing for 16, so that a p99 still has at least 10 samples above it
// per user and parameter and the clock costs each call a sixteenth of what
// it did. The gaps between timed calls are drawn at random from 1 to 31: a
// cost that comes back at a fixed period (a block filled every 64 calls)
// is then neither always caught nor always missed.
#ifndef ZELVAR_RUN_LATENCY_SAMPLER_H_
#define ZELVAR_RUN_LATENCY_SAMPLER_H_

#include <cstdint>

namespace zelvar_host {

class LatencySampler {
 public:
  static constexpr uint64_t kTimeAll = 1024;
  static constexpr uint64_t kEvery = 16;

  // `seed` apart for each sampler, so that users do not time in step.
  explicit LatencySampler(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}

  // The weight of the call about to be made: the calls its time stands
  // for, 0 when it is not to be timed.
  uint64_t Next() {
    if (untimed_left_ != 0) {
      --untimed_left_;
      return 0;
    }
    if (calls_ < kTimeAll) {
      ++calls_;
      return 1;
    }
    untimed_left_ = Random() % (2 * kEvery - 1);  // 0 to 30 calls skipped: a gap of 1 to 31
    return kEvery;
  }

 private:
  // xorshift64: a few instructions, and plenty for spreading the gaps.
  uint64_t Random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

  uint64_t state_;
  uint64_t calls_ = 0;
  uint64_t untimed_left_ = 0;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_LATENCY_SAMPLER_H_
