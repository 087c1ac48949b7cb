/*
 * Reads malloc's bytes in use from glibc's mallinfo2, or none when a sanitizer replaces the heap
 * or the C library is not glibc 2.33 or later.
 */
#include "check/stress/heap_usage.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#  define ZELVAR_HEAP_REPLACED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ZELVAR_HEAP_REPLACED 1
#  endif
#endif

namespace zelvar_host {

std::optional<uint64_t> HeapBytesInUse() {
#if defined(ZELVAR_HEAP_REPLACED) || !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 33)
  return std::nullopt;
#else
  const struct mallinfo2 info = mallinfo2();
  // Bytes in allocated chunks plus bytes in mmapped blocks.
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
#endif
}

}  // namespace zelvar_host
