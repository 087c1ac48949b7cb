// settar's ledger of live sections, for hosts and tests that check for
// leaks.
#ifndef ZELVAR_PLATFORM_TESTING_SETTAR_LEDGER_H_
#define ZELVAR_PLATFORM_TESTING_SETTAR_LEDGER_H_

#include <stddef.h>

#include "settar.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sections created and not yet destroyed. Thread-safe.
size_t settar_live_sections(void);

#ifdef __cplusplus
}
#endif

#endif  // ZELVAR_PLATFORM_TESTING_SETTAR_LEDGER_H_
