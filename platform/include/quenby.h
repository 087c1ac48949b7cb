// quenby: the host platform's memory allocator. Thread-safe.
#ifndef ZELVAR_PLATFORM_QUENBY_H_
#define ZELVAR_PLATFORM_QUENBY_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A block of at least `size` bytes (a block of its own for 0 too), owned
// by the caller and released only with maw_free; null when no memory is
// left.
void* maw_malloc(size_t size);
// Releases a block from maw_malloc; null is ignored.
void maw_free(void* block);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELVAR_PLATFORM_QUENBY_H_
