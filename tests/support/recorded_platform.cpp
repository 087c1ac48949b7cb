#include "support/recorded_platform.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "halvern32.h"
#include "quenby.h"
#include "settar.h"

namespace zelvar_test {
namespace {

bool g_recording = false;
std::vector<std::string> g_calls;
// Live handles, the path each came from and how many loads answered it.
// Kept without allocating, like the texts: tests count allocations.
struct Loaded {
  void* handle = nullptr;
  int loads = 0;
  char path[4096] = {};  // a path longer than this stops the test
};
Loaded g_loaded[16];

Loaded* FindLoaded(void* handle) {
  for (Loaded& loaded : g_loaded) {
    if (loaded.loads > 0 && loaded.handle == handle) return &loaded;
  }
  return nullptr;
}

void AddLoaded(void* handle, const char* path) {
  Loaded* loaded = FindLoaded(handle);
  for (Loaded& free_entry : g_loaded) {
    if (loaded == nullptr && free_entry.loads == 0) loaded = &free_entry;
  }
  if (loaded == nullptr) {
    std::fprintf(stderr, "the recording stand-in holds too many libraries\n");
    std::abort();
  }
  if (std::snprintf(loaded->path, sizeof loaded->path, "%s", path) >= static_cast<int>(sizeof loaded->path)) {
    std::fprintf(stderr, "the recording stand-in cannot hold the path %s\n", path);
    std::abort();
  }
  loaded->handle = handle;
  ++loaded->loads;
}

// How a call names a library handle.
std::string LibraryName(const Loaded* loaded) {
  return loaded != nullptr ? loaded->path : "a library that did not load";
}

std::optional<int> g_forced_status;
char g_forced_path[sizeof kForcedNetPath];

std::string Show(const char* text) { return text != nullptr ? text : "null"; }

// Takes the text to record as a function, so that nothing is allocated
// while not recording: a test may count allocations.
template <typename Describe>
void Record(Describe describe) {
  if (g_recording) g_calls.emplace_back(describe());
}

// The real library's definition, behind this executable's.
template <typename Fn>
Fn Real(Fn, const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "no real %s behind the recording stand-in\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

#define REAL(name) zelvar_test::Real(&name, #name)

}  // namespace

// Room made beforehand, so that recording a short case allocates only the
// texts themselves.
void StartRecording() {
  g_calls.clear();
  g_calls.reserve(64);
  g_recording = true;
}

std::vector<std::string> StopRecording() {
  g_recording = false;
  return std::move(g_calls);
}

void ForceNetPathStatus(std::optional<int> status) { g_forced_status = status; }

}  // namespace zelvar_test

using zelvar_test::Record;
using zelvar_test::Show;

extern "C" {

char* os_strdup(const char* text) {
  Record([&] { return "os_strdup(" + Show(text) + ")"; });
  static const auto real = REAL(os_strdup);
  return real(text);
}

void os_strdup_free(char* text) {
  Record([&] { return "os_strdup_free(" + Show(text) + ")"; });
  static const auto real = REAL(os_strdup_free);
  real(text);
}

int os_stricmp(const char* a, const char* b) {
  static const auto real = REAL(os_stricmp);
  return real(a, b);
}

int os_strnicmp(const char* a, const char* b, size_t count, int flag) {
  static const auto real = REAL(os_strnicmp);
  return real(a, b, count, flag);
}

int os_is_file_exist(const char* path) {
  Record([&] { return "os_is_file_exist(" + Show(path) + ")"; });
  static const auto real = REAL(os_is_file_exist);
  return real(path);
}

int os_get_current_os_type(void) {
  Record([&] { return "os_get_current_os_type()"; });
  static const auto real = REAL(os_get_current_os_type);
  return real();
}

int os_qvnetpath_create_net_path(const char* path, const char* net_dir, char** out, int os_type) {
  Record([&] {
    return "os_qvnetpath_create_net_path(" + Show(path) + ", " + Show(net_dir) + ", " + std::to_string(os_type) + ")";
  });
  if (zelvar_test::g_forced_status.has_value()) {
    std::copy(std::begin(zelvar_test::kForcedNetPath), std::end(zelvar_test::kForcedNetPath),
              zelvar_test::g_forced_path);
    *out = zelvar_test::g_forced_path;
    return *zelvar_test::g_forced_status;
  }
  static const auto real = REAL(os_qvnetpath_create_net_path);
  return real(path, net_dir, out, os_type);
}

// The forced path is the stand-in's own, not the real library's to release.
int os_qvnetpath_free_path(char** path) {
  Record([&] { return "os_qvnetpath_free_path(" + Show(path != nullptr ? *path : nullptr) + ")"; });
  if (path != nullptr && *path == zelvar_test::g_forced_path) {
    *path = nullptr;
    return 1;
  }
  static const auto real = REAL(os_qvnetpath_free_path);
  return real(path);
}

void* os_load_library(const char* path) {
  static const auto real = REAL(os_load_library);
  void* library = real(path);
  Record([&] { return "os_load_library(" + Show(path) + ")" + (library == nullptr ? " -> null" : ""); });
  if (library != nullptr) zelvar_test::AddLoaded(library, path);
  return library;
}

// A handle that did not come from a load is written down and goes no
// further: the real library cannot be asked about it.
void* os_get_proc_address(void* library, const char* name) {
  const zelvar_test::Loaded* loaded = zelvar_test::FindLoaded(library);
  Record([&] { return "os_get_proc_address(" + zelvar_test::LibraryName(loaded) + ", " + Show(name) + ")"; });
  static const auto real = REAL(os_get_proc_address);
  return loaded != nullptr ? real(library, name) : nullptr;
}

int os_unload_library(void* library) {
  zelvar_test::Loaded* loaded = zelvar_test::FindLoaded(library);
  Record([&] { return "os_unload_library(" + zelvar_test::LibraryName(loaded) + ")"; });
  if (loaded == nullptr) return -1;
  --loaded->loads;
  static const auto real = REAL(os_unload_library);
  return real(library);
}

void* maw_malloc(size_t size) {
  static const auto real = REAL(maw_malloc);
  void* block = real(size);
  Record([&] { return block != nullptr ? "maw_malloc" : "maw_malloc -> null"; });
  return block;
}

void maw_free(void* block) {
  Record([&] { return block != nullptr ? "maw_free" : "maw_free(null)"; });
  static const auto real = REAL(maw_free);
  real(block);
}

const char* configsection_get_attrib_val(void* section, const char* key) {
  Record([&] {
    return "configsection_get_attrib_val(" + std::string(section == nullptr ? "null section, " : "") + Show(key) + ")";
  });
  static const auto real = REAL(configsection_get_attrib_val);
  return real(section, key);
}

int configsection_set_attrib(void* section, const char* key, const char* value) {
  Record([&] { return "configsection_set_attrib(" + Show(key) + ", " + Show(value) + ")"; });
  static const auto real = REAL(configsection_set_attrib);
  return real(section, key, value);
}

}  // extern "C"
