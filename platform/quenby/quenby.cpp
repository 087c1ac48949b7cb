// POSIX edition of the host allocator: the C allocator, with a ledger in
// its testing edition (built with ZELVAR_PLATFORM_TESTING; see
// halvern32.cpp for why only there).
//
// Each block carries a small header holding its requested size, from which
// the ledger counts bytes without a lookup table; both editions lay blocks
// out alike. The header is as large as max_align_t, so blocks keep the C
// allocator's alignment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "edition_rules.h"
#include "quenby.h"

#if defined(ZELVAR_PLATFORM_TESTING)
#  include "fault_countdown.h"
#  include "quenby_ledger.h"
#  include "thread_counters.h"
#endif

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(size_t));

enum Counter : size_t { kBlocks, kBytes, kMallocCalls, kCounterCount };

#if defined(ZELVAR_PLATFORM_TESTING)
using Ledger = platform::ThreadCounters<struct QuenbyLedger, kCounterCount>;

platform::FaultCountdown g_fault;

bool FailureDue() { return g_fault.Due(); }
#else
struct Ledger {
  static void Add(size_t, intptr_t) {}
};
constexpr bool FailureDue() { return false; }
#endif

}  // namespace

extern "C" void* maw_malloc(size_t size) {
  Ledger::Add(kMallocCalls, 1);
  const size_t bytes = platform::BlockBytes(size, kHeader);
  if (FailureDue() || bytes == 0) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(bytes));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  Ledger::Add(kBlocks, 1);
  Ledger::Add(kBytes, static_cast<intptr_t>(size));
  return raw + kHeader;
}

extern "C" void maw_free(void* block) {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  Ledger::Add(kBlocks, -1);
  Ledger::Add(kBytes, -static_cast<intptr_t>(*reinterpret_cast<size_t*>(raw)));
  std::free(raw);
}

#if defined(ZELVAR_PLATFORM_TESTING)
extern "C" size_t quenby_live_blocks(void) { return static_cast<size_t>(Ledger::Sum({kBlocks})); }
extern "C" size_t quenby_live_bytes(void) { return static_cast<size_t>(Ledger::Sum({kBytes})); }
extern "C" size_t quenby_malloc_calls(void) { return static_cast<size_t>(Ledger::Sum({kMallocCalls})); }
extern "C" void quenby_fail_call(size_t n) { g_fault.Arm(n); }
#endif
