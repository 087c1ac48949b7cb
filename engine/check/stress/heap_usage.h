// The heap bytes the process holds, to see what a value function keeps.
#ifndef ZELVAR_CHECK_STRESS_HEAP_USAGE_H_
#define ZELVAR_CHECK_STRESS_HEAP_USAGE_H_

#include <cstdint>
#include <optional>

namespace zelvar_host {

// Bytes handed out by malloc and not yet freed, over all threads' arenas.
// None where they cannot be known: a sanitizer that replaces malloc keeps
// its own books (and quarantines freed blocks), a C library other than
// glibc has no such count.
std::optional<uint64_t> HeapBytesInUse();

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_HEAP_USAGE_H_
