// Windows edition of the host allocator: the C runtime's allocator with a
// ledger.
//
// Each block carries a header holding its requested size, so that the
// ledger can count bytes without a lookup table. The header is 16 bytes,
// the C runtime's alignment on 64-bit Windows, so blocks keep it.
#include <stdint.h>

#include "edition_rules.h"
#include "ledger_counters.h"
#include "quenby.h"
#include "quenby_ledger.h"
#include "windows_api.h"

namespace {

constexpr size_t kHeader = 16;

platform::LedgerCounter g_blocks;
platform::LedgerCounter g_bytes;
platform::LedgerCounter g_malloc_calls;
platform::FaultCountdown g_fault;

}  // namespace

extern "C" void* maw_malloc(size_t size) {
  g_malloc_calls.Add(1);
  const size_t bytes = platform::BlockBytes(size, kHeader);
  if (g_fault.Due() || bytes == 0) return nullptr;
  auto* raw = static_cast<unsigned char*>(malloc(bytes));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  g_blocks.Add(1);
  g_bytes.Add(static_cast<intptr_t>(size));
  return raw + kHeader;
}

extern "C" void maw_free(void* block) {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  g_blocks.Add(-1);
  g_bytes.Add(-static_cast<intptr_t>(*reinterpret_cast<size_t*>(raw)));
  free(raw);
}

extern "C" size_t quenby_live_blocks(void) { return static_cast<size_t>(g_blocks.Get()); }
extern "C" size_t quenby_live_bytes(void) { return static_cast<size_t>(g_bytes.Get()); }
extern "C" size_t quenby_malloc_calls(void) { return static_cast<size_t>(g_malloc_calls.Get()); }
extern "C" void quenby_fail_call(size_t n) { g_fault.Arm(n); }
