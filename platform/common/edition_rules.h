// What the POSIX and Windows editions of the platform libraries decide
// alike, whatever the system below: which arguments are refused, how null
// texts compare, how a copy is made, how large a block is. Each edition keeps only what its system
// makes different.
#ifndef ZELVAR_PLATFORM_COMMON_EDITION_RULES_H_
#define ZELVAR_PLATFORM_COMMON_EDITION_RULES_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  include "windows_api.h"  // the Windows build has no C library headers
#else
#  include <stdlib.h>
#  include <string.h>
#endif

#include "halvern32.h"

namespace platform {

// True when `a` or `b` is null, with `*order` set as os_stricmp answers
// then: a null text sorts before any other, two nulls are equal.
inline bool OrderOfNulls(const char* a, const char* b, int* order) {
  if (a != nullptr && b != nullptr) return false;
  *order = a == b ? 0 : (a == nullptr ? -1 : 1);
  return true;
}

// OS_QVNETPATH_OK when os_qvnetpath_create_net_path may join `path` to
// `net_dir`, else the status it answers.
inline int NetPathArgumentStatus(const char* path, const char* net_dir, char** out) {
  if (out == nullptr) return HALVERN32_NETPATH_BAD_ARGUMENT;
  if (path == nullptr || *path == '\0') return HALVERN32_NETPATH_NO_NAME;
  if (net_dir == nullptr || *net_dir == '\0') return HALVERN32_NETPATH_NO_NET_DIR;
  return OS_QVNETPATH_OK;
}

// A path or a name the loader can be asked about: not null, not empty.
inline bool IsNamed(const char* text) { return text != nullptr && *text != '\0'; }

// A new copy of `text` from malloc, or null. The terminator is written, not
// copied: a value function that rewrites its buffer on another thread while
// it is copied still gives a copy that ends, if not the text it meant.
inline char* TerminatedCopy(const char* text) {
  const size_t length = strlen(text);
  auto* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// What maw_malloc asks the C allocator for: a block of `size` bytes behind
// a header of `header` bytes that holds the size. 0 when no block can be
// that large.
inline size_t BlockBytes(size_t size, size_t header) { return size > SIZE_MAX - header ? 0 : header + size; }

}  // namespace platform

#endif  // ZELVAR_PLATFORM_COMMON_EDITION_RULES_H_
