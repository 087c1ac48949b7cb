// Loading an INI file into settar's configuration sections, one section per
// [name], kept in file order. Keys and values are stored as written, after
// the trimming and comment stripping of the INI reader.
#ifndef ZELVAR_PLATFORM_SETTAR_FILE_H_
#define ZELVAR_PLATFORM_SETTAR_FILE_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct configfile configfile;

// Why a file did not load. `line` is the 1-based line of the first error, 0
// when the file could not be read at all (or memory ran out); `column` the
// 1-based column in that line (counted in UTF-8 characters) where the error
// is one byte (a NUL byte, the first byte past the longest line), else 0;
// `message` is one line of text without the file name, in which a name
// from the file has each control byte and each byte that is not UTF-8
// written as \xNN and is cut after 40 bytes with "...".
typedef struct configfile_error {
  int line;
  int column;
  char message[160];
} configfile_error;

// The longest line read, in bytes, not counting its line ending ("\n" or
// "\r\n") or a byte-order mark: room for any real path in a value.
#define CONFIGFILE_LONGEST_LINE 65536

// Reads the file at `path` (not null). Returns the loaded file, or null and fills
// `error` (which may be null). A file is malformed when a line is neither a
// [section], a key = value pair, a comment nor blank; when a key comes
// before any named section; when a key has no name or appears twice in one
// section; when a section has no keys or reappears after another section;
// when a line is longer than CONFIGFILE_LONGEST_LINE; or when it holds a NUL
// byte, which would end the line early for the INI reader. Reading stops at
// such a line, having read no more of it than the longest line, so that a
// file without line ends (/dev/zero) is refused in bounded memory; memory
// that runs out is an error, never the end of the file. Leading blanks are
// ignored, so indented keys are keys, not continuation lines. The first
// call sets inih's process-wide line options (a heap buffer that fits the
// longest line), which any other use of inih in the process then shares.
configfile* configfile_load(const char* path, configfile_error* error);

// A caller's own rules, checked as the lines are read, after the file's
// own: a refusal is an error at that line, and the first error in file
// order is the one reported. Each call returns 1 to accept, or 0 to refuse
// after writing one line of text (without the file name or line) into
// `message`, which holds `size` bytes. Either call may be null.
typedef struct configfile_rules {
  // A section's name, when the section receives its first key; `line` is
  // the line of its [header].
  int (*section)(void* user, int line, const char* name, char* message, size_t size);
  // A key and its value, before the key is stored; `line` is the key's.
  int (*key)(void* user, int line, const char* section, const char* key, const char* value, char* message, size_t size);
  void* user;
} configfile_rules;

// configfile_load with `rules` (null: none) added.
configfile* configfile_load_with_rules(const char* path, const configfile_rules* rules, configfile_error* error);

// Destroys the file and every section it holds; null is ignored.
void configfile_destroy(configfile* file);

size_t configfile_section_count(const configfile* file);
// The name of the `index`th section, in file order.
const char* configfile_section_name(const configfile* file, size_t index);
// The `index`th section, for the configsection_* calls (clone it to get a
// section of one's own). It belongs to the file: never destroy it.
void* configfile_section(const configfile* file, size_t index);

#ifdef __cplusplus
}
#endif

#endif  // ZELVAR_PLATFORM_SETTAR_FILE_H_
