// settar: the host platform's configuration sections, each a set of
// attributes by key. A section handle is an opaque pointer. Sections are
// not locked: one thread at a time per section; different sections may be
// used from different threads at once.
#ifndef ZELVAR_PLATFORM_SETTAR_H_
#define ZELVAR_PLATFORM_SETTAR_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of configsection_set_attrib.
#define SETTAR_OK 0
#define SETTAR_BAD_ARGUMENT (-1)  // null section, key or value
#define SETTAR_NO_MEMORY (-2)

// A new empty section, owned by the caller and destroyed with
// configsection_destroy; null when no memory is left. Keys match exactly as
// given, letter case included.
void* configsection_create(void);
// A new section holding copies of every attribute of `section`; null when
// `section` is null or no memory is left.
void* configsection_clone(const void* section);
// Destroys a section from configsection_create or _clone; null is ignored.
void configsection_destroy(void* section);

// The value text of `key`, or null when the section has no such attribute
// (or `section` or `key` is null). The text stays settar's: the caller never
// changes or releases it, and it stays valid until that key is set again or
// the section is destroyed.
const char* configsection_get_attrib_val(void* section, const char* key);
// Sets `key` to a copy of `value`: SETTAR_OK, or one of the failures above,
// which leave the section as it was.
int configsection_set_attrib(void* section, const char* key, const char* value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELVAR_PLATFORM_SETTAR_H_
