// halvern32: the host platform's operating-system services. Plain C names,
// bound by the plug-in when it loads. Every function is thread-safe.
#ifndef ZELVAR_PLATFORM_HALVERN32_H_
#define ZELVAR_PLATFORM_HALVERN32_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// What os_get_current_os_type answers: POSIX editions 3, Windows editions 1.
#define HALVERN32_OS_POSIX 3
#define HALVERN32_OS_WINDOWS 1

// Statuses of os_qvnetpath_create_net_path. Only OS_QVNETPATH_OK means a
// path was built; every other status leaves *out untouched.
#define OS_QVNETPATH_OK 0x2000001
#define HALVERN32_NETPATH_NO_NAME 0x2000010     // name null or empty
#define HALVERN32_NETPATH_NO_NET_DIR 0x2000011  // network directory null or empty
#define HALVERN32_NETPATH_NOT_FOUND 0x2000012   // the joined path names no file
#define HALVERN32_NETPATH_NO_MEMORY 0x2000013
#define HALVERN32_NETPATH_BAD_ARGUMENT 0x2000014  // null output pointer

// A new copy of `text` (not null), owned by the caller and released only
// with os_strdup_free; null when no memory is left. The copy always ends
// with a terminator, even when another thread changes `text` meanwhile.
char* os_strdup(const char* text);
// Releases a copy from os_strdup; null is ignored.
void os_strdup_free(char* text);

// Zero when `a` and `b` are equal ignoring ASCII letter case, else the sign
// of the first difference. A null text sorts before any other; two nulls
// are equal.
int os_stricmp(const char* a, const char* b);
// Compares at most `count` characters: ignoring letter case when `flag` is
// non-zero, exactly when it is 0. Nulls as for os_stricmp.
int os_strnicmp(const char* a, const char* b, size_t count, int flag);

// 1 when `path` names a regular file (or a symbolic link to one), else 0:
// a folder, a device, a missing path and null or "" all give 0.
int os_is_file_exist(const char* path);
// The kind of system this edition runs on: HALVERN32_OS_POSIX or
// HALVERN32_OS_WINDOWS. The same answer on every call.
int os_get_current_os_type(void);

// Joins the network directory `net_dir` and the library name `path` with
// one separator, for `os_type` (an answer of os_get_current_os_type), and
// succeeds only when the result names an existing file. OS_QVNETPATH_OK
// means *out was set to a new text that the caller releases with
// os_qvnetpath_free_path; any other status (above) leaves *out untouched.
int os_qvnetpath_create_net_path(const char* path, const char* net_dir, char** out, int os_type);
// Releases a path from os_qvnetpath_create_net_path and sets *path to null.
// 1 when a path was released; 0 when `path` or *path is null.
int os_qvnetpath_free_path(char** path);

// Loads the library at `path` and runs its load-time code; a name without a
// folder is taken from the working directory, never from the loader's
// search path. A handle for os_get_proc_address and os_unload_library, or
// null when it does not load (the loader's message is then in dlerror() on
// POSIX).
void* os_load_library(const char* path);
// The function `name` exports, or null when it exports no such name.
void* os_get_proc_address(void* library, const char* name);
// Releases a handle from os_load_library; each handle once. 0 on success,
// -1 for null; on failure, the loader's non-zero status on POSIX, -1 on
// Windows.
int os_unload_library(void* library);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELVAR_PLATFORM_HALVERN32_H_
