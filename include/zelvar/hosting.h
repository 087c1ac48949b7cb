/* zelvar's values for any host: the C interface of libzelvar-hosting.so.0.
 *
 * A host in any language that can call C (LuaJIT's FFI, a Node-API addon,
 * JNA, ...) takes values from zelvar's parameters the way zelvar-host run
 * does: the parameter file read and checked, the plug-in loaded once per
 * process, the value functions' libraries loaded ahead, one object per
 * parameter for each virtual user, and failed generations told in
 * zelvar-host's words.
 *
 * Build: cc host.c $(pkg-config --cflags --libs zelvar-hosting)
 *    or: find_package(zelvar) and target_link_libraries(host zelvar::hosting_c)
 *
 * Order of calls:
 *   1. zelvar_file_open: read and check the file, load the plug-in and the
 *      value functions' libraries;
 *   2. zelvar_user_new (or zelvar_user_new_names), once per virtual user;
 *   3. zelvar_user_index, once per name, then per iteration:
 *      zelvar_user_next_iteration (before each iteration but the first),
 *      zelvar_user_get / zelvar_user_get_many / zelvar_user_current;
 *   4. zelvar_user_close for each user, zelvar_file_close for the file, in
 *      either order.
 *
 * Lifetimes: a user holds its file's parameters, plug-in and libraries, so
 * the file may be closed while its users go on; what a file holds goes
 * with the last of the file and its users. The plug-in itself stays loaded
 * until the process ends. A value's text belongs to the user: it is valid
 * until the next call on that user's parameter, or zelvar_user_close. Names
 * handed out live as long as the file or user they came from.
 *
 * Threads: a file may be used by any number of threads at once. A user
 * takes one call at a time: a host makes one user per thread, or passes a
 * user between threads with a lock of its own; users on different threads
 * generate side by side. zelvar_last_error and zelvar_last_failure are the
 * calling thread's.
 *
 * Errors: a call that fails returns NULL or -1 (as it says) and leaves one
 * line in zelvar_last_error(); a call that succeeds leaves it as it was.
 * A NULL argument is such a failure, never a crash; so is an index out of
 * range. Value functions run inside the host: one that crashes or calls
 * exit() ends the process, as it would in any host. Nothing here throws.
 *
 * Plain C (C99 and later, and C++): this header includes nothing but the C
 * library's <stddef.h>. */
#ifndef ZELVAR_HOSTING_H_
#define ZELVAR_HOSTING_H_

#include <stddef.h>

#if defined(__GNUC__)
#  define ZELVAR_HOSTING_API __attribute__((visibility("default")))
#else
#  define ZELVAR_HOSTING_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A parameter file, read and checked, with its plug-in and libraries. */
typedef struct zelvar_file zelvar_file;
/* One virtual user: an object per parameter. */
typedef struct zelvar_user zelvar_user;

/* One value of zelvar_user_get_many. */
typedef struct zelvar_value {
  const char* text; /* the value (NUL-terminated, maybe holding NULs), or NULL */
  size_t length;    /* its length in bytes; 0 without a value */
  int status;       /* 1 a value, 0 no value (the function returned NULL), -1 a failed generation */
} zelvar_value;

/* The project's version, "MAJOR.MINOR.PATCH"; a static text. */
ZELVAR_HOSTING_API const char* zelvar_version(void);

/* The calling thread's last error: one line, without a trailing newline;
 * "" when no call on this thread has failed. Valid until the thread's next
 * call that fails. */
ZELVAR_HOSTING_API const char* zelvar_last_error(void);

/* When the calling thread's last error is a failed generation, returns 1
 * and its codes (message 0x70030020, error -13650; message 0 when the
 * plug-in's report was lost); otherwise 0, and both codes 0. Either pointer
 * may be NULL. */
ZELVAR_HOSTING_API int zelvar_last_failure(int* message_code, int* error_code);

/* Reads and checks the parameter file at `path`, then loads the plug-in,
 * then the value functions' libraries, as zelvar-host run does, in that
 * order. `plugin`: the libzelvar.so to load; NULL for the installed one
 * (beside this library: LIBDIR/zelvar/libzelvar.so, or the build tree's).
 * A plug-in is loaded once per process and never unloaded. Returns the
 * file, to be closed with zelvar_file_close; NULL when refused, with
 * zelvar_last_error() giving the line zelvar-host run prints for it (less
 * its "zelvar-host: "). A library that is not found is not refused (each
 * value of its parameters then fails, saying so). Load-time code of the
 * plug-in or a library that calls exit() or faults ends the process after
 * one line on stderr naming what was loading. Several threads may open
 * files at once. */
ZELVAR_HOSTING_API zelvar_file* zelvar_file_open(const char* path, const char* plugin);

/* Releases the caller's hold on the file: its users go on. NULL does
 * nothing. Call once, when no other call on this file is under way. */
ZELVAR_HOSTING_API void zelvar_file_close(zelvar_file* file);

/* The number of parameters (sections) in the file; 0 for NULL. */
ZELVAR_HOSTING_API size_t zelvar_file_count(const zelvar_file* file);

/* The name of the parameter at `index`, in file order; NULL when `file` is
 * NULL or `index` is not below zelvar_file_count. */
ZELVAR_HOSTING_API const char* zelvar_file_name(const zelvar_file* file, size_t index);

/* The path of the plug-in the file's objects come from, absolute; NULL for
 * NULL. */
ZELVAR_HOSTING_API const char* zelvar_file_plugin(const zelvar_file* file);

/* A user with one object per parameter of the file, in file order (so a
 * parameter's index is its position in the file). `live` non-zero creates
 * the objects in live mode, zelvar-host run's default: EachIteration and
 * Once values are made now and an EachOccurrence one at every read;
 * otherwise a value is made only when there is none, and EachIteration
 * anew at each zelvar_user_next_iteration. Failed generations while
 * creating (live mode) do not fail the call: the user is returned, the
 * failures are kept for zelvar_user_failure_count and zelvar_user_failure,
 * and zelvar_last_error() and zelvar_last_failure() are left as they were.
 * NULL, with zelvar_last_error(), when `file` is NULL or the plug-in
 * creates no object. Close with zelvar_user_close. */
ZELVAR_HOSTING_API zelvar_user* zelvar_user_new(zelvar_file* file, int live);

/* The same with one object per name in `names` (`count` of them), in that
 * order: index i is names[i]; failures while creating are kept the same
 * way. NULL, with zelvar_last_error(), for a name the file lacks ("unknown
 * parameter "X"; known: A, B"), a name given twice, or a NULL `names` (when
 * `count` is not 0) or name. */
ZELVAR_HOSTING_API zelvar_user* zelvar_user_new_names(zelvar_file* file, const char* const* names, size_t count,
                                                      int live);

/* Releases the user's objects and its hold on the file. NULL does nothing.
 * Call once, when no other call on this user is under way. */
ZELVAR_HOSTING_API void zelvar_user_close(zelvar_user* user);

/* The number of the user's objects; 0 for NULL. */
ZELVAR_HOSTING_API size_t zelvar_user_count(const zelvar_user* user);

/* The name of the object at `index`; NULL for NULL or an index out of
 * range. */
ZELVAR_HOSTING_API const char* zelvar_user_name(const zelvar_user* user, int index);

/* The index of the object named `name` (exactly), found by its hash in
 * constant time; -1 when the user has none such, or for NULL arguments
 * (zelvar_last_error() then says which). */
ZELVAR_HOSTING_API int zelvar_user_index(const zelvar_user* user, const char* name);

/* The value of the object at `index` (the plug-in's GetValue), generated
 * when its policy calls for it. Returns 1 with `*text` and `*length` (the
 * text valid until the next call on that parameter of this user); 0 when
 * the function gave no value (NULL), with `*text` NULL and `*length` 0; -1
 * for a failed generation (the user goes on: the next read tries again),
 * a bad index or a NULL argument, with `*text` NULL and `*length` 0 where
 * they can be written. After a failed generation zelvar_last_error() holds
 * the failure as zelvar-host prints it ("parameter P (id 1): no value from
 * function "F" in "L": the function threw (message 0x70030020, error
 * -13650)") and zelvar_last_failure() its codes. */
ZELVAR_HOSTING_API int zelvar_user_get(zelvar_user* user, int index, const char** text, size_t* length);

/* The current value of the object at `index` (GetCurrentValue), never
 * generated; returns as zelvar_user_get does (0 when there is none). */
ZELVAR_HOSTING_API int zelvar_user_current(zelvar_user* user, int index, const char** text, size_t* length);

/* Reads `count` values in one call: values[i] gets what zelvar_user_get
 * gives for indexes[i]. Every index is checked first: -1, and nothing
 * read, for a NULL argument, an index out of range, or an index given
 * twice (its first text would be gone by the time the call returned).
 * Otherwise returns the number of failed generations (0 when none), with
 * the first of them in zelvar_last_error() and zelvar_last_failure(). */
ZELVAR_HOSTING_API int zelvar_user_get_many(zelvar_user* user, const int* indexes, size_t count, zelvar_value* values);

/* The per-iteration update of every object of the user (UpdateValue(0)),
 * as zelvar-host run makes it before each iteration but the first. One
 * failing update does not stop the others. Returns 0 when all went well;
 * otherwise the number that failed, with the first failure in
 * zelvar_last_error() and zelvar_last_failure() and every one in
 * zelvar_user_failure(); -1 for NULL. */
ZELVAR_HOSTING_API int zelvar_user_next_iteration(zelvar_user* user);

/* The failed generations of the user's latest zelvar_user_new (live mode)
 * or zelvar_user_next_iteration; 0 for NULL. The only record of those made
 * while creating the user. */
ZELVAR_HOSTING_API size_t zelvar_user_failure_count(const zelvar_user* user);

/* Failure `number` (< zelvar_user_failure_count) of those: its text as
 * zelvar_last_error() gives it, valid until the user's next
 * zelvar_user_next_iteration or zelvar_user_close, and in each non-NULL
 * pointer the object's index and the codes. NULL for NULL or a number out
 * of range. */
ZELVAR_HOSTING_API const char* zelvar_user_failure(const zelvar_user* user, size_t number, int* index,
                                                   int* message_code, int* error_code);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAR_HOSTING_H_ */
