// POSIX edition of the host platform's operating-system services.
//
// Built twice: as the library that hosts load, and with
// ZELVAR_PLATFORM_TESTING as its testing edition, which adds the ledger,
// the fault injection and the simulated file system of halvern32_ledger.h.
// Only the testing edition counts: a copy and its release are on the path of
// every generated value, and the library that hosts load does there no more
// than the C library's own strdup and free.
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "edition_rules.h"
#include "halvern32.h"
#include "halvern32_ledger.h"

#if defined(ZELVAR_PLATFORM_TESTING)
#  include <atomic>

#  include "fault_countdown.h"
#  include "thread_counters.h"
#endif

namespace {

// A successful copy is a fallible call too, but is counted once, as a copy
// made: a single counter on the hottest path. The ledger's figures are
// derived from these when read.
enum Counter : size_t {
  kCopiesMade,
  kCopiesFreed,
  kPaths,
  kLibraries,
  kOtherFallibleCalls,  // every fallible call but the copies made
  kCounterCount
};

#if defined(ZELVAR_PLATFORM_TESTING)
using Ledger = platform::ThreadCounters<struct Halvern32Ledger, kCounterCount>;

platform::FaultCountdown g_fault;
std::atomic<const halvern32_simulation*> g_simulation{nullptr};

// Tells whether this fallible call is the one to fail, without counting it.
bool FailureDue() { return g_fault.Due(); }

const halvern32_simulation* Simulation() { return g_simulation.load(std::memory_order_acquire); }
#else
// No ledger, no failure but the system's, and the system itself: the
// compiler drops every use of these.
struct Ledger {
  static void Add(size_t, intptr_t) {}
};
constexpr bool FailureDue() { return false; }
constexpr const halvern32_simulation* Simulation() { return nullptr; }
#endif

// Counts one fallible call and tells whether it is the one to fail.
bool InjectedFailure() {
  Ledger::Add(kOtherFallibleCalls, 1);
  return FailureDue();
}

const halvern32_sim_file* SimulatedFile(const halvern32_simulation& simulation, const char* path) {
  for (size_t i = 0; i < simulation.file_count; ++i) {
    if (std::strcmp(simulation.files[i].path, path) == 0) return &simulation.files[i];
  }
  return nullptr;
}

}  // namespace

extern "C" char* os_strdup(const char* text) {
  char* copy = nullptr;
  if (!FailureDue() && text != nullptr) copy = platform::TerminatedCopy(text);
  Ledger::Add(copy != nullptr ? kCopiesMade : kOtherFallibleCalls, 1);
  return copy;
}

extern "C" void os_strdup_free(char* text) {
  if (text == nullptr) return;
  Ledger::Add(kCopiesFreed, 1);
  std::free(text);
}

extern "C" int os_stricmp(const char* a, const char* b) {
  int order;
  if (platform::OrderOfNulls(a, b, &order)) return order;
  return strcasecmp(a, b);
}

// `flag` 0 compares exactly; any other value ignores letter case.
extern "C" int os_strnicmp(const char* a, const char* b, size_t count, int flag) {
  int order;
  if (platform::OrderOfNulls(a, b, &order)) return order;
  return flag != 0 ? strncasecmp(a, b, count) : std::strncmp(a, b, count);
}

namespace {

// A regular file, or a symbolic link to one. Called from here directly, so
// that the net-path builder's own test is not taken for one of its caller's.
bool IsFile(const char* path) {
  if (!platform::IsNamed(path)) return false;
  if (const halvern32_simulation* simulation = Simulation()) return SimulatedFile(*simulation, path) != nullptr;
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// A simulated library: its entry, when the path names one that loads.
void* LoadSimulated(const halvern32_simulation& simulation, const char* path) {
  const halvern32_sim_file* file = SimulatedFile(simulation, path);
  return file != nullptr && file->symbols != nullptr ? const_cast<halvern32_sim_file*>(file) : nullptr;
}

void* FindSimulated(void* library, const char* name) {
  const auto* file = static_cast<const halvern32_sim_file*>(library);
  for (size_t i = 0; i < file->symbol_count; ++i) {
    if (std::strcmp(file->symbols[i].name, name) == 0) return file->symbols[i].address;
  }
  return nullptr;
}

}  // namespace

extern "C" int os_is_file_exist(const char* path) { return IsFile(path) ? 1 : 0; }

extern "C" int os_get_current_os_type(void) { return HALVERN32_OS_POSIX; }

// Joins the network directory and the name with one '/' (none after a
// directory that is the root). Succeeds only for a joined path that names
// an existing file, so a caller never loads a guess.
extern "C" int os_qvnetpath_create_net_path(const char* path, const char* net_dir, char** out, int /*os_type*/) {
  if (InjectedFailure()) return HALVERN32_NETPATH_NO_MEMORY;
  if (const int status = platform::NetPathArgumentStatus(path, net_dir, out); status != OS_QVNETPATH_OK) {
    return status;
  }
  size_t dir_length = std::strlen(net_dir);
  while (dir_length > 1 && net_dir[dir_length - 1] == '/') --dir_length;
  const bool root = dir_length == 1 && net_dir[0] == '/';
  const size_t name_length = std::strlen(path);
  auto* joined = static_cast<char*>(std::malloc(dir_length + 1 + name_length + 1));
  if (joined == nullptr) return HALVERN32_NETPATH_NO_MEMORY;
  std::memcpy(joined, net_dir, dir_length);
  size_t at = dir_length;
  if (!root) joined[at++] = '/';
  std::memcpy(joined + at, path, name_length + 1);
  if (!IsFile(joined)) {
    std::free(joined);
    return HALVERN32_NETPATH_NOT_FOUND;
  }
  *out = joined;
  Ledger::Add(kPaths, 1);
  return OS_QVNETPATH_OK;
}

extern "C" int os_qvnetpath_free_path(char** path) {
  if (path == nullptr || *path == nullptr) return 0;
  Ledger::Add(kPaths, -1);
  std::free(*path);
  *path = nullptr;
  return 1;
}

// dlopen searches the loader's directories for a name without a slash; the
// path given here names a file, so such a name is loaded from the working
// directory as "./name", the file that os_is_file_exist found.
extern "C" void* os_load_library(const char* path) {
  if (InjectedFailure() || !platform::IsNamed(path)) return nullptr;
  void* library = nullptr;
  if (const halvern32_simulation* simulation = Simulation()) {
    library = LoadSimulated(*simulation, path);
  } else if (std::strchr(path, '/') != nullptr) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  } else {
    const size_t length = std::strlen(path);
    auto* local = static_cast<char*>(std::malloc(length + 3));
    if (local == nullptr) return nullptr;
    std::memcpy(local, "./", 2);
    std::memcpy(local + 2, path, length + 1);
    library = dlopen(local, RTLD_NOW | RTLD_LOCAL);
    std::free(local);
  }
  if (library != nullptr) Ledger::Add(kLibraries, 1);
  return library;
}

extern "C" void* os_get_proc_address(void* library, const char* name) {
  if (InjectedFailure() || library == nullptr || !platform::IsNamed(name)) return nullptr;
  if (Simulation() != nullptr) return FindSimulated(library, name);
  return dlsym(library, name);
}

extern "C" int os_unload_library(void* library) {
  if (library == nullptr) return -1;
  Ledger::Add(kLibraries, -1);
  if (Simulation() != nullptr) return 0;
  return dlclose(library);
}

#if defined(ZELVAR_PLATFORM_TESTING)
extern "C" size_t halvern32_live_copies(void) {
  return static_cast<size_t>(Ledger::Sum({kCopiesMade}, {kCopiesFreed}));
}
extern "C" size_t halvern32_live_paths(void) { return static_cast<size_t>(Ledger::Sum({kPaths})); }
extern "C" size_t halvern32_live_libraries(void) { return static_cast<size_t>(Ledger::Sum({kLibraries})); }
extern "C" size_t halvern32_fallible_calls(void) {
  return static_cast<size_t>(Ledger::Sum({kOtherFallibleCalls, kCopiesMade}));
}
extern "C" void halvern32_fail_call(size_t n) { g_fault.Arm(n); }
extern "C" void halvern32_simulate(const halvern32_simulation* simulation) {
  g_simulation.store(simulation, std::memory_order_release);
}
#endif
