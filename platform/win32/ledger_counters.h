// Ledger counters and fault injection for the Windows editions of the
// platform libraries. The build has no C++ standard library, so they are
// built on the compiler's atomic operations. Plain shared counters suffice
// here: the only caller that runs the DLLs hard is a single-threaded test,
// where the POSIX editions' per-thread counting would buy nothing.
#ifndef ZELVAR_PLATFORM_WIN32_LEDGER_COUNTERS_H_
#define ZELVAR_PLATFORM_WIN32_LEDGER_COUNTERS_H_

#include <stddef.h>
#include <stdint.h>

namespace platform {

class LedgerCounter {
 public:
  void Add(intptr_t delta) { __atomic_fetch_add(&value_, delta, __ATOMIC_RELAXED); }
  intptr_t Get() const { return __atomic_load_n(&value_, __ATOMIC_RELAXED); }

 private:
  intptr_t value_ = 0;
};

// A test arms a countdown, and the check that brings it from 1 to 0 fails.
class FaultCountdown {
 public:
  // The `n`th check from now (1 = the next) fails; 0 disarms.
  void Arm(size_t n) { __atomic_store_n(&left_, n, __ATOMIC_SEQ_CST); }

  // Whether this call is the one to fail.
  bool Due() {
    size_t left = __atomic_load_n(&left_, __ATOMIC_RELAXED);
    while (left != 0 &&
           !__atomic_compare_exchange_n(&left_, &left, left - 1, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
    return left == 1;
  }

 private:
  size_t left_ = 0;
};

}  // namespace platform

#endif  // ZELVAR_PLATFORM_WIN32_LEDGER_COUNTERS_H_
