// Windows edition of the host platform's operating-system services.
#include "halvern32.h"
#include "edition_rules.h"
#include "halvern32_ledger.h"
#include "ledger_counters.h"
#include "windows_api.h"

namespace {

platform::LedgerCounter g_copies;
platform::LedgerCounter g_paths;
platform::LedgerCounter g_libraries;
platform::LedgerCounter g_fallible_calls;
platform::FaultCountdown g_fault;

// Counts one fallible call and tells whether it is the one to fail.
bool InjectedFailure() {
  g_fallible_calls.Add(1);
  return g_fault.Due();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasSeparator(const char* path) {
  for (const char* c = path; *c != '\0'; ++c) {
    if (IsSeparator(*c)) return true;
  }
  return false;
}

// `first` and `second` joined into a new block from malloc, or null.
char* Join(const char* first, size_t first_length, const char* second) {
  const size_t second_length = strlen(second);
  auto* joined = static_cast<char*>(malloc(first_length + second_length + 1));
  if (joined == nullptr) return nullptr;
  memcpy(joined, first, first_length);
  memcpy(joined + first_length, second, second_length + 1);
  return joined;
}

}  // namespace

extern "C" char* os_strdup(const char* text) {
  if (InjectedFailure() || text == nullptr) return nullptr;
  char* copy = platform::TerminatedCopy(text);
  if (copy != nullptr) g_copies.Add(1);
  return copy;
}

extern "C" void os_strdup_free(char* text) {
  if (text == nullptr) return;
  g_copies.Add(-1);
  free(text);
}

extern "C" int os_stricmp(const char* a, const char* b) {
  int order;
  if (platform::OrderOfNulls(a, b, &order)) return order;
  return _stricmp(a, b);
}

// `flag` 0 compares exactly; any other value ignores letter case.
extern "C" int os_strnicmp(const char* a, const char* b, size_t count, int flag) {
  int order;
  if (platform::OrderOfNulls(a, b, &order)) return order;
  return flag != 0 ? _strnicmp(a, b, count) : strncmp(a, b, count);
}

// A file, not a folder.
extern "C" int os_is_file_exist(const char* path) {
  if (!platform::IsNamed(path)) return 0;
  const unsigned long attributes = GetFileAttributesA(path);
  if (attributes == kInvalidFileAttributes) return 0;
  return (attributes & kFileAttributeDirectory) == 0 ? 1 : 0;
}

extern "C" int os_get_current_os_type(void) { return HALVERN32_OS_WINDOWS; }

// Joins the network directory and the name with one backslash (none when the
// directory already ends in a separator). Succeeds only for a joined path
// that names an existing file, so a caller never loads a guess.
extern "C" int os_qvnetpath_create_net_path(const char* path, const char* net_dir, char** out, int /*os_type*/) {
  if (InjectedFailure()) return HALVERN32_NETPATH_NO_MEMORY;
  if (const int status = platform::NetPathArgumentStatus(path, net_dir, out); status != OS_QVNETPATH_OK) {
    return status;
  }
  const size_t dir_length = strlen(net_dir);
  char* folder = IsSeparator(net_dir[dir_length - 1]) ? Join(net_dir, dir_length, "") : Join(net_dir, dir_length, "\\");
  if (folder == nullptr) return HALVERN32_NETPATH_NO_MEMORY;
  char* joined = Join(folder, strlen(folder), path);
  free(folder);
  if (joined == nullptr) return HALVERN32_NETPATH_NO_MEMORY;
  if (!os_is_file_exist(joined)) {
    free(joined);
    return HALVERN32_NETPATH_NOT_FOUND;
  }
  *out = joined;
  g_paths.Add(1);
  return OS_QVNETPATH_OK;
}

extern "C" int os_qvnetpath_free_path(char** path) {
  if (path == nullptr || *path == nullptr) return 0;
  g_paths.Add(-1);
  free(*path);
  *path = nullptr;
  return 1;
}

// LoadLibraryA searches the program's folder, the system folders and PATH
// for a name without a separator; the path given here names a file, so such
// a name is loaded from the working directory as ".\name", the file that
// os_is_file_exist found.
extern "C" void* os_load_library(const char* path) {
  if (InjectedFailure() || !platform::IsNamed(path)) return nullptr;
  void* library = nullptr;
  if (HasSeparator(path)) {
    library = LoadLibraryA(path);
  } else {
    char* local = Join(".\\", 2, path);
    if (local == nullptr) return nullptr;
    library = LoadLibraryA(local);
    free(local);
  }
  if (library != nullptr) g_libraries.Add(1);
  return library;
}

extern "C" void* os_get_proc_address(void* library, const char* name) {
  if (InjectedFailure() || library == nullptr || !platform::IsNamed(name)) return nullptr;
  return GetProcAddress(library, name);
}

// 0 once unloaded, -1 otherwise.
extern "C" int os_unload_library(void* library) {
  if (library == nullptr) return -1;
  g_libraries.Add(-1);
  return FreeLibrary(library) != 0 ? 0 : -1;
}

extern "C" size_t halvern32_live_copies(void) { return static_cast<size_t>(g_copies.Get()); }
extern "C" size_t halvern32_live_paths(void) { return static_cast<size_t>(g_paths.Get()); }
extern "C" size_t halvern32_live_libraries(void) { return static_cast<size_t>(g_libraries.Get()); }
extern "C" size_t halvern32_fallible_calls(void) { return static_cast<size_t>(g_fallible_calls.Get()); }
extern "C" void halvern32_fail_call(size_t n) { g_fault.Arm(n); }
