// halvern32's ledger of what it has handed out and not had back, for hosts
// and tests that check for leaks. All counters are thread-safe. On POSIX
// only the testing edition (libhalvern32_testing) has these functions; the
// Windows edition always has them, but for the simulation.
#ifndef ZELVAR_PLATFORM_TESTING_HALVERN32_LEDGER_H_
#define ZELVAR_PLATFORM_TESTING_HALVERN32_LEDGER_H_

#include <stddef.h>

#include "halvern32.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies from os_strdup not yet given to os_strdup_free.
size_t halvern32_live_copies(void);
// Paths from os_qvnetpath_create_net_path not yet freed.
size_t halvern32_live_paths(void);
// Handles from os_load_library not yet unloaded.
size_t halvern32_live_libraries(void);

// Fault injection for tests. The calls that can be made to fail are
// os_strdup, os_load_library, os_get_proc_address and
// os_qvnetpath_create_net_path (which then answers
// HALVERN32_NETPATH_NO_MEMORY); the others always work.
// halvern32_fallible_calls counts them since the library was loaded.
size_t halvern32_fallible_calls(void);
// The `n`th fallible call from now (1 = the next) fails; 0 disarms. One
// fault at a time, for the whole process.
void halvern32_fail_call(size_t n);

// A simulated file system and loader (POSIX testing edition only), for
// tests that must not wait on system calls. While one is set, os_is_file_exist, os_load_library,
// os_get_proc_address and os_unload_library (and through them the net-path
// builder) answer from its files, matched by their exact path text, instead
// of asking the system; the ledger and the fault injection work as before.
// A file without symbols exists but does not load. A library's handle is
// its entry in `files`.
struct halvern32_sim_symbol {
  const char* name;
  void* address;
};
struct halvern32_sim_file {
  const char* path;
  const struct halvern32_sim_symbol* symbols;  // null: not a library
  size_t symbol_count;
};
struct halvern32_simulation {
  const struct halvern32_sim_file* files;
  size_t file_count;
};
// `simulation` is used from now on and must stay valid while set; null
// returns to the system. Set it while no library is loaded.
void halvern32_simulate(const struct halvern32_simulation* simulation);

#ifdef __cplusplus
}
#endif

#endif  // ZELVAR_PLATFORM_TESTING_HALVERN32_LEDGER_H_
