/* The C interface of libzelvar-hosting.so.0, from C99, as a host in another
 * language would use it: files and their refusals in zelvar-host run's
 * words, values, no value, failed generations with their codes, bad
 * indexes, users over chosen names, reads of several values, NULL
 * arguments, users on many threads outliving their file, and a value
 * function that reads another user's value before it fails.
 *   hosting_c_test CASE   (CASE: files, values, failures, names, many,
 *                          null_arguments, threads, nested) */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zelvar/hosting.h>

#define MESSAGE_CODE 0x70030020
#define ERROR_CODE (-13650)

static int g_failed;
static char g_folder[64];

/* Counts a failed check and says where, with the thread's last error. */
static int Check(int ok, const char* what, int line) {
  if (!ok) {
    fprintf(stderr, "hosting_c_test.c:%d: failed: %s (last error: %s)\n", line, what, zelvar_last_error());
    ++g_failed;
  }
  return ok;
}
#define CHECK(condition) Check((condition) != 0, #condition, __LINE__)
#define CHECK_TEXT(actual, expected) \
  Check((actual) != NULL && strcmp((actual), (expected)) == 0, #actual " is \"" expected "\"", __LINE__)

/* A text of any length, grown as it is written: paths and parameter files
 * hold the build folder's paths, however deep that folder is. */
typedef struct Text {
  char* data; /* NUL-terminated; NULL before the first Add */
  size_t length;
} Text;

/* Appends what `format` makes to `text`; ends the test when it cannot. */
static void Add(Text* text, const char* format, ...) {
  va_list arguments;
  int needed;
  char* grown;
  va_start(arguments, format);
  needed = vsnprintf(NULL, 0, format, arguments);
  va_end(arguments);
  grown = needed < 0 ? NULL : realloc(text->data, text->length + (size_t)needed + 1);
  if (grown == NULL) {
    fprintf(stderr, "cannot make a text of \"%s\"\n", format);
    exit(1);
  }
  text->data = grown;
  va_start(arguments, format);
  vsnprintf(text->data + text->length, (size_t)needed + 1, format, arguments);
  va_end(arguments);
  text->length += (size_t)needed;
}

static void Drop(Text* text) {
  free(text->data);
  text->data = NULL;
  text->length = 0;
}

/* The path of `name` in the test's folder; Drop it. */
static Text Path(const char* name) {
  Text path = {NULL, 0};
  Add(&path, "%s/%s", g_folder, name);
  return path;
}

static void Write(const char* name, const char* text) {
  Text path = Path(name);
  FILE* file = fopen(path.data, "w");
  if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path.data);
    exit(1);
  }
  Drop(&path);
}

/* "[NAME]\nFunctionName = F\nNTLibraryName = L\n[GenerateNewVal = P\n]" */
static void Section(Text* text, const char* name, const char* function, const char* library, const char* policy) {
  Add(text, "[%s]\nFunctionName = %s\nNTLibraryName = %s\n", name, function, library);
  if (policy != NULL) Add(text, "GenerateNewVal = %s\n", policy);
}

/* What zelvar-host run prints on stderr for params.ini with a template of
 * one line, `template`, and the plug-in `plugin` (NULL: its own): its first
 * line, whole, without "zelvar-host: " and the newline; "" when it prints
 * nothing. Free it. */
static char* HostSays(const char* template_text, const char* plugin) {
  Text command = {NULL, 0};
  char* line = NULL;
  size_t size = 0;
  FILE* host;
  Write("template.txt", template_text);
  /* The file by the path the library is given, since messages name it. */
  Add(&command, "cd %s && %s run %s/params.ini --template template.txt%s%s 2>&1 >/dev/null", g_folder, ZELVAR_HOST,
      g_folder, plugin != NULL ? " --plugin " : "", plugin != NULL ? plugin : "");
  host = popen(command.data, "r");
  Drop(&command);
  if (host == NULL || getline(&line, &size, host) < 0) {
    free(line);
    line = malloc(1);
    if (line == NULL) exit(1);
    line[0] = '\0';
  }
  if (host != NULL) pclose(host);
  line[strcspn(line, "\n")] = '\0';
  if (strncmp(line, "zelvar-host: ", 13) == 0) memmove(line, line + 13, strlen(line + 13) + 1);
  return line;
}

/* Opens `text` (a Text, dropped here) as params.ini. */
static zelvar_file* Open(Text* text) {
  Text path = Path("params.ini");
  zelvar_file* file;
  Write("params.ini", text->data);
  Drop(text);
  file = zelvar_file_open(path.data, NULL);
  Drop(&path);
  return file;
}

/* A file of two parameters is named as written; each file zelvar-host run
 * refuses is refused with its line. */
static void Files(void) {
  static const struct {
    const char* name;
    const char* text; /* NULL: no file */
    const char* plugin;
  } kRefused[] = {
      {"missing file", NULL, NULL},
      {"unknown key", "[P]\nFunctionName = Abc\nFunctionNam = Abc\n", NULL},
      {"policy that is none", "[P]\nFunctionName = Abc\nGenerateNewVal = Sometimes\n", NULL},
      {"no parameters", "; nothing\n", NULL},
      {"plug-in that does not load", "[P]\nFunctionName = Abc\n", ZELVAR_FIXTURE_NOT_A_LIBRARY},
      {"plug-in without entry points", "[P]\nFunctionName = Abc\n", ZELVAR_FIXTURE_BASIC},
  };
  Text text = {NULL, 0};
  Text path = Path("params.ini");
  size_t index;
  zelvar_file* file;
  CHECK_TEXT(zelvar_version(), ZELVAR_VERSION);
  Section(&text, "Z", "Abc", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "A", "Empty", ZELVAR_FIXTURE_BASIC, NULL);
  file = Open(&text);
  if (!CHECK(file != NULL)) {
    Drop(&path);
    return;
  }
  CHECK(zelvar_file_count(file) == 2);
  CHECK_TEXT(zelvar_file_name(file, 0), "Z");
  CHECK_TEXT(zelvar_file_name(file, 1), "A");
  CHECK(zelvar_file_name(file, 2) == NULL);
  /* NULL took the build's own plug-in, the one zelvar-host loads. */
  CHECK(zelvar_file_plugin(file) != NULL && zelvar_file_plugin(file)[0] == '/');
  CHECK(strstr(zelvar_file_plugin(file), "/plugin/libzelvar.so") != NULL);
  zelvar_file_close(file);
  /* The same plug-in named: loaded once, so the same path. */
  file = zelvar_file_open(path.data, ZELVAR_PLUGIN);
  CHECK(file != NULL);
  zelvar_file_close(file);

  for (index = 0; index < sizeof kRefused / sizeof kRefused[0]; ++index) {
    char* host_line;
    if (kRefused[index].text != NULL) {
      Write("params.ini", kRefused[index].text);
    } else {
      unlink(path.data);
    }
    host_line = HostSays("{P}\n", kRefused[index].plugin);
    file = zelvar_file_open(path.data, kRefused[index].plugin);
    if (Check(file == NULL, kRefused[index].name, __LINE__)) {
      if (host_line[0] == '\0' || strcmp(zelvar_last_error(), host_line) != 0) {
        fprintf(stderr, "%s: zelvar-host said \"%s\", the library \"%s\"\n", kRefused[index].name, host_line,
                zelvar_last_error());
        ++g_failed;
      }
      CHECK(zelvar_last_failure(NULL, NULL) == 0);
    } else {
      zelvar_file_close(file);
    }
    free(host_line);
  }
  Drop(&path);
}

/* Each kind of read: a value, an empty one, no value, a failed generation
 * told in zelvar-host's words, a bad index; the current value; the
 * per-iteration update under EachIteration. */
static void Values(void) {
  Text text = {NULL, 0};
  char* host_line;
  const char* told;
  const char* value;
  size_t length;
  int message_code = 0;
  int error_code = 0;
  int round;
  zelvar_file* file;
  zelvar_user* user;
  Section(&text, "P", "Throw", ZELVAR_FIXTURE_THROW, "EachOccurrence");
  Section(&text, "Abc", "Abc", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "Null", "Null", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "Empty", "Empty", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "Counter", "Counter", ZELVAR_FIXTURE_BASIC, "EachIteration");
  file = Open(&text);
  if (!CHECK(file != NULL)) return;
  host_line = HostSays("{P}\n", NULL);
  /* "user 1, iteration 1: parameter P (id 1): ..." */
  told = strstr(host_line, "iteration 1: ");
  if (!CHECK(told != NULL)) told = "";
  told += told[0] != '\0' ? strlen("iteration 1: ") : 0;
  user = zelvar_user_new(file, 0);
  zelvar_file_close(file);
  if (!CHECK(user != NULL)) {
    free(host_line);
    return;
  }
  CHECK(zelvar_user_count(user) == 5);
  CHECK(zelvar_user_failure_count(user) == 0);
  CHECK(zelvar_user_index(user, "Abc") == 1 && zelvar_user_index(user, "Counter") == 4);
  CHECK(zelvar_user_index(user, "abc") == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_index: the user has no parameter \"abc\"");
  CHECK_TEXT(zelvar_user_name(user, 2), "Null");

  /* Outside live mode nothing is made before the first read. */
  CHECK(zelvar_user_current(user, 1, &value, &length) == 0 && value == NULL && length == 0);
  CHECK(zelvar_user_get(user, 1, &value, &length) == 1 && length == 3 && memcmp(value, "abc", 4) == 0);
  CHECK(zelvar_user_current(user, 1, &value, &length) == 1 && length == 3 && strcmp(value, "abc") == 0);
  CHECK(zelvar_user_get(user, 2, &value, &length) == 0 && value == NULL && length == 0);
  CHECK(zelvar_user_get(user, 3, &value, &length) == 1 && length == 0 && value != NULL && value[0] == '\0');

  for (round = 0; round < 2; ++round) { /* the user goes on after a failure */
    CHECK(zelvar_user_get(user, 0, &value, &length) == -1 && value == NULL && length == 0);
    if (strcmp(zelvar_last_error(), told) != 0) {
      fprintf(stderr, "zelvar-host said \"%s\", the library \"%s\"\n", told, zelvar_last_error());
      ++g_failed;
    }
    CHECK(zelvar_last_failure(&message_code, &error_code) == 1);
    CHECK(message_code == MESSAGE_CODE && error_code == ERROR_CODE);
  }

  {
    static const int kBadIndexes[] = {-1, 5, INT_MIN, INT_MAX};
    size_t bad;
    for (bad = 0; bad < sizeof kBadIndexes / sizeof kBadIndexes[0]; ++bad) {
      CHECK(zelvar_user_get(user, kBadIndexes[bad], &value, &length) == -1 && value == NULL && length == 0);
      CHECK(strstr(zelvar_last_error(), "is out of range (the user has 5 parameters)") != NULL);
      CHECK(zelvar_last_failure(&message_code, &error_code) == 0 && message_code == 0 && error_code == 0);
      CHECK(zelvar_user_current(user, kBadIndexes[bad], &value, &length) == -1);
      CHECK(zelvar_user_name(user, kBadIndexes[bad]) == NULL);
    }
  }

  /* EachIteration: the same value within an iteration, a new one after. */
  {
    char first[16];
    int counted;
    CHECK(zelvar_user_get(user, 4, &value, &length) == 1);
    CHECK(snprintf(first, sizeof first, "%s", value != NULL ? value : "") < (int)sizeof first);
    counted = atoi(first);
    CHECK(zelvar_user_get(user, 4, &value, &length) == 1 && strcmp(value, first) == 0);
    CHECK(zelvar_user_next_iteration(user) == 0);
    CHECK(zelvar_user_failure_count(user) == 0);
    CHECK(zelvar_user_current(user, 4, &value, &length) == 1 && atoi(value) == counted + 1);
    CHECK(zelvar_user_get(user, 4, &value, &length) == 1 && atoi(value) == counted + 1);
  }
  zelvar_user_close(user);
  free(host_line);
}

/* Failed generations while creating (live mode) and updating are kept
 * with their parameters and codes. A creation that made its user succeeded:
 * the last error stays as it was; an update's first failure becomes it. */
static void Failures(void) {
  Text text = {NULL, 0};
  int live;
  zelvar_file* file;
  Section(&text, "Q", "Abc", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "P", "Throw", ZELVAR_FIXTURE_THROW, "EachIteration");
  file = Open(&text);
  if (!CHECK(file != NULL)) return;
  for (live = 0; live <= 1; ++live) {
    int index = -1;
    int message_code = 0;
    int error_code = 0;
    const char* value;
    size_t length;
    zelvar_user* user;
    CHECK(zelvar_user_index(NULL, "P") == -1);
    user = zelvar_user_new(file, live);
    if (!CHECK(user != NULL)) continue;
    CHECK_TEXT(zelvar_last_error(), "zelvar_user_index: user is NULL");
    CHECK(zelvar_last_failure(&message_code, &error_code) == 0 && message_code == 0 && error_code == 0);
    /* Only live mode calls the functions as the objects are created. */
    CHECK(zelvar_user_failure_count(user) == (size_t)live);
    if (live) {
      const char* told = zelvar_user_failure(user, 0, &index, &message_code, &error_code);
      CHECK(told != NULL && strncmp(told, "parameter P (id 2): no value from function \"Throw\" in \"", 55) == 0);
      CHECK(told != NULL && strstr(told, "\": the function threw (message 0x70030020, error -13650)") != NULL);
      CHECK(index == 1 && message_code == MESSAGE_CODE && error_code == ERROR_CODE);
    }
    CHECK(zelvar_user_next_iteration(user) == 1);
    CHECK(zelvar_user_failure_count(user) == 1);
    CHECK(zelvar_user_failure(user, 0, NULL, NULL, NULL) != NULL);
    CHECK(zelvar_user_failure(user, 1, &index, NULL, NULL) == NULL);
    CHECK(strcmp(zelvar_last_error(), zelvar_user_failure(user, 0, NULL, NULL, NULL)) == 0);
    CHECK(zelvar_last_failure(&message_code, &error_code) == 1 && error_code == ERROR_CODE);
    /* One failing update stops no other object. */
    CHECK(zelvar_user_get(user, 0, &value, &length) == 1 && strcmp(value, "abc") == 0);
    zelvar_user_close(user);
  }
  zelvar_file_close(file);
}

/* A user over chosen names, in their order; names the file lacks or given
 * twice are refused before any object is made. */
static void Names(void) {
  static const char* const kChosen[] = {"B", "A"};
  static const char* const kUnknown[] = {"B", "Nope"};
  static const char* const kTwice[] = {"A", "A"};
  static const char* const kNullName[] = {"A", NULL};
  Text text = {NULL, 0};
  const char* value;
  size_t length;
  zelvar_file* file;
  zelvar_user* user;
  Section(&text, "A", "Abc", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "B", "Empty", ZELVAR_FIXTURE_BASIC, NULL);
  file = Open(&text);
  if (!CHECK(file != NULL)) return;
  user = zelvar_user_new_names(file, kChosen, 2, 1);
  if (CHECK(user != NULL)) {
    CHECK(zelvar_user_count(user) == 2);
    CHECK_TEXT(zelvar_user_name(user, 0), "B");
    CHECK(zelvar_user_index(user, "A") == 1 && zelvar_user_index(user, "B") == 0);
    CHECK(zelvar_user_get(user, 1, &value, &length) == 1 && strcmp(value, "abc") == 0);
    CHECK(zelvar_user_get(user, 0, &value, &length) == 1 && length == 0);
    zelvar_user_close(user);
  }
  user = zelvar_user_new_names(file, kChosen, 1, 0);
  CHECK(user != NULL && zelvar_user_count(user) == 1 && zelvar_user_index(user, "A") == -1);
  zelvar_user_close(user);
  user = zelvar_user_new_names(file, NULL, 0, 0);
  CHECK(user != NULL && zelvar_user_count(user) == 0);
  zelvar_user_close(user);

  CHECK(zelvar_user_new_names(file, kUnknown, 2, 0) == NULL);
  CHECK_TEXT(zelvar_last_error(), "unknown parameter \"Nope\"; known: A, B");
  CHECK(zelvar_user_new_names(file, kTwice, 2, 0) == NULL);
  CHECK_TEXT(zelvar_last_error(), "parameter A is named twice");
  CHECK(zelvar_user_new_names(file, kNullName, 2, 0) == NULL);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_new_names: names[1] is NULL");
  CHECK(zelvar_user_new_names(file, NULL, 1, 0) == NULL);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_new_names: names is NULL");
  zelvar_file_close(file);
}

/* Several values in one call, each as one read would give it; every index
 * is checked before any is read. */
static void Many(void) {
  Text text = {NULL, 0};
  zelvar_value values[4];
  zelvar_file* file;
  zelvar_user* user;
  int message_code = 0;
  int error_code = 0;
  Section(&text, "Abc", "Abc", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "Null", "Null", ZELVAR_FIXTURE_BASIC, NULL);
  Section(&text, "P", "Throw", ZELVAR_FIXTURE_THROW, NULL);
  Section(&text, "Counter", "Counter", ZELVAR_FIXTURE_BASIC, NULL);
  file = Open(&text);
  if (!CHECK(file != NULL)) return;
  user = zelvar_user_new(file, 1);
  zelvar_file_close(file);
  if (!CHECK(user != NULL)) return;
  {
    const int indexes[] = {3, 0, 1, 2};
    const char* counted;
    CHECK(zelvar_user_get_many(user, indexes, 4, values) == 1);
    CHECK(values[0].status == 1 && values[0].text != NULL);
    CHECK(values[1].status == 1 && values[1].length == 3 && strcmp(values[1].text, "abc") == 0);
    CHECK(values[2].status == 0 && values[2].text == NULL && values[2].length == 0);
    CHECK(values[3].status == -1 && values[3].text == NULL);
    CHECK(strncmp(zelvar_last_error(), "parameter P (id 3): no value from function \"Throw\"", 50) == 0);
    CHECK(zelvar_last_failure(&message_code, &error_code) == 1 && error_code == ERROR_CODE);
    /* Counter makes a value at every read in live mode: a refused call,
     * which names it first, reads nothing. */
    counted = values[0].text;
    {
      const int twice[] = {3, 0, 3};
      const int out_of_range[] = {3, 4};
      const char* current;
      size_t length;
      int before;
      CHECK(zelvar_user_current(user, 3, &current, &length) == 1);
      before = atoi(current != NULL ? current : "0");
      CHECK(counted != NULL && atoi(counted) == before);
      CHECK(zelvar_user_get_many(user, twice, 3, values) == -1);
      CHECK_TEXT(zelvar_last_error(), "zelvar_user_get_many: index 3 is given twice");
      CHECK(zelvar_user_get_many(user, out_of_range, 2, values) == -1);
      CHECK(strstr(zelvar_last_error(), "index 4 is out of range") != NULL);
      CHECK(zelvar_user_current(user, 3, &current, &length) == 1 && atoi(current) == before);
      /* Counter counts the other functions of its library too. */
      CHECK(zelvar_user_get_many(user, indexes, 1, values) == 0 && atoi(values[0].text) > before);
    }
    CHECK(zelvar_user_get_many(user, NULL, 0, NULL) == 0);
  }
  zelvar_user_close(user);
}

/* Every NULL is an error that says which argument, never a crash. */
static void NullArguments(void) {
  Text text = {NULL, 0};
  const char* value = "set";
  size_t length = 9;
  zelvar_value values[1];
  const int indexes[] = {0};
  zelvar_file* file;
  zelvar_user* user;
  Section(&text, "A", "Abc", ZELVAR_FIXTURE_BASIC, NULL);
  file = Open(&text);
  if (!CHECK(file != NULL)) return;
  user = zelvar_user_new(file, 0);
  if (!CHECK(user != NULL)) return;

  CHECK(zelvar_file_open(NULL, NULL) == NULL);
  CHECK_TEXT(zelvar_last_error(), "zelvar_file_open: path is NULL");
  CHECK(zelvar_file_count(NULL) == 0 && zelvar_file_name(NULL, 0) == NULL && zelvar_file_plugin(NULL) == NULL);
  CHECK(zelvar_user_new(NULL, 1) == NULL);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_new: file is NULL");
  CHECK(zelvar_user_new_names(NULL, NULL, 0, 0) == NULL);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_new_names: file is NULL");
  CHECK(zelvar_user_count(NULL) == 0 && zelvar_user_name(NULL, 0) == NULL);
  CHECK(zelvar_user_index(NULL, "A") == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_index: user is NULL");
  CHECK(zelvar_user_index(user, NULL) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_index: name is NULL");
  CHECK(zelvar_user_get(NULL, 0, &value, &length) == -1 && value == NULL && length == 0);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_get: user is NULL");
  CHECK(zelvar_user_get(user, 0, NULL, &length) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_get: text is NULL");
  CHECK(zelvar_user_get(user, 0, &value, NULL) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_get: length is NULL");
  CHECK(zelvar_user_current(NULL, 0, &value, &length) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_current: user is NULL");
  CHECK(zelvar_user_get_many(NULL, indexes, 1, values) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_get_many: user is NULL");
  CHECK(zelvar_user_get_many(user, NULL, 1, values) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_get_many: indexes is NULL");
  CHECK(zelvar_user_get_many(user, indexes, 1, NULL) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_get_many: values is NULL");
  CHECK(zelvar_user_next_iteration(NULL) == -1);
  CHECK_TEXT(zelvar_last_error(), "zelvar_user_next_iteration: user is NULL");
  CHECK(zelvar_user_failure_count(NULL) == 0 && zelvar_user_failure(NULL, 0, NULL, NULL, NULL) == NULL);
  CHECK(zelvar_last_failure(NULL, NULL) == 0);
  zelvar_user_close(NULL);
  zelvar_file_close(NULL);
  /* After all that, the user still reads. */
  CHECK(zelvar_user_get(user, 0, &value, &length) == 1 && strcmp(value, "abc") == 0);
  zelvar_user_close(user);
  zelvar_file_close(file);
}

enum { kThreads = 8, kReads = 500 };

struct Worker {
  pthread_t thread;
  zelvar_file* file;
  pthread_barrier_t* barrier;
  int number;
  int values[kReads];
  int ok;
};

/* Makes a user of the shared file, waits while the file is closed, then
 * reads Tick, and leaves a last error of its own kind to find again after
 * every other thread has left theirs. */
static void* Work(void* argument) {
  struct Worker* worker = argument;
  const char* value;
  size_t length;
  int read;
  zelvar_user* user = zelvar_user_new(worker->file, 1);
  pthread_barrier_wait(worker->barrier); /* all users made */
  pthread_barrier_wait(worker->barrier); /* the file closed */
  worker->ok = user != NULL;
  if (user == NULL) return NULL;
  for (read = 0; read < kReads; ++read) {
    worker->ok &= zelvar_user_get(user, 0, &value, &length) == 1;
    worker->values[read] = worker->ok ? atoi(value) : 0;
  }
  if (worker->number % 2 == 0) {
    worker->ok &= zelvar_user_get(user, 1, &value, &length) == -1;
  } else {
    worker->ok &= zelvar_user_get(user, 2, &value, &length) == -1;
  }
  pthread_barrier_wait(worker->barrier); /* every thread has failed once */
  if (worker->number % 2 == 0) {
    worker->ok &= zelvar_last_failure(NULL, NULL) == 1;
    worker->ok &= strstr(zelvar_last_error(), "parameter P (id 2)") != NULL;
  } else {
    worker->ok &= zelvar_last_failure(NULL, NULL) == 0;
    worker->ok &= strstr(zelvar_last_error(), "out of range") != NULL;
  }
  zelvar_user_close(user);
  return NULL;
}

static int Ascending(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

/* Users made on many threads at once from one file, which is closed while
 * they go on: every read a value of its own, every thread its own error. */
static void Threads(void) {
  static struct Worker workers[kThreads];
  static int all[kThreads * kReads];
  Text text = {NULL, 0};
  pthread_barrier_t barrier;
  zelvar_file* file;
  int index;
  int started = 0;
  Section(&text, "T", "Tick", ZELVAR_FIXTURE_HOST, "EachOccurrence");
  Section(&text, "P", "Throw", ZELVAR_FIXTURE_THROW, NULL);
  file = Open(&text);
  if (!CHECK(file != NULL)) return;
  pthread_barrier_init(&barrier, NULL, kThreads + 1);
  for (index = 0; index < kThreads; ++index) {
    workers[index].file = file;
    workers[index].barrier = &barrier;
    workers[index].number = index;
    if (pthread_create(&workers[index].thread, NULL, Work, &workers[index]) != 0) break;
    ++started;
  }
  if (!CHECK(started == kThreads)) {
    fprintf(stderr, "could not start the threads\n");
    exit(1); /* those started wait at the barrier for ever */
  }
  pthread_barrier_wait(&barrier);
  zelvar_file_close(file);
  pthread_barrier_wait(&barrier);
  pthread_barrier_wait(&barrier);
  for (index = 0; index < kThreads; ++index) {
    pthread_join(workers[index].thread, NULL);
    Check(workers[index].ok, "a thread's reads and its own last error", __LINE__);
    memcpy(all + index * kReads, workers[index].values, sizeof workers[index].values);
  }
  pthread_barrier_destroy(&barrier);
  qsort(all, kThreads * kReads, sizeof all[0], Ascending);
  for (index = 1; index < kThreads * kReads; ++index) {
    if (!CHECK(all[index] != all[index - 1] && all[index - 1] > 0)) break;
  }
}

/* The read that ReadThenFail (udf_nested) makes through the C interface
 * before it fails, and what that read saw. */
struct Nested {
  zelvar_user* user;
  int index;
  const char* told; /* how the read's own failure begins; NULL when it has a value */
  int reads;
  int as_expected; /* every read so far returned and told what it should */
};

static void ReadOther(void* context) {
  struct Nested* nested = context;
  const char* value;
  size_t length;
  int message_code = 0;
  const int status = zelvar_user_get(nested->user, nested->index, &value, &length);
  ++nested->reads;
  if (nested->told == NULL) {
    nested->as_expected &= status == 1 && strcmp(value, "abc") == 0;
  } else {
    nested->as_expected &= status == -1 && strncmp(zelvar_last_error(), nested->told, strlen(nested->told)) == 0 &&
                           zelvar_last_failure(&message_code, NULL) == 1 && message_code == MESSAGE_CODE;
  }
}

/* Checks that the user's latest creation or update kept exactly one
 * failure, of the object at `index`, beginning with `told`, with its codes. */
static void KeptOne(const zelvar_user* user, int index, const char* told, int line) {
  int at = -1;
  int message_code = 0;
  int error_code = 0;
  const char* text = zelvar_user_failure(user, 0, &at, &message_code, &error_code);
  Check(zelvar_user_failure_count(user) == 1 && text != NULL && strncmp(text, told, strlen(told)) == 0 && at == index &&
            message_code == MESSAGE_CODE && error_code == ERROR_CODE,
        told, line);
}

/* A value function that reads another user's value (a value, or a failure
 * of its own) on the same thread and then fails: at a read, an update and
 * a live creation, each failure is told to the user and parameter it
 * belongs to, and the other user keeps none of the function's. */
static void Nested(void) {
  static const struct {
    const char* function;
    const char* library;
    const char* told; /* NULL: the inner read has a value */
  } kInner[] = {
      {"Abc", ZELVAR_FIXTURE_BASIC, NULL},
      {"Throw", ZELVAR_FIXTURE_THROW, "parameter Inner (id 3): no value from function \"Throw\""},
  };
  static const char* const kOuter[] = {"Outer", "Updated"};
  static const char* const kOther[] = {"Inner", "Outer"};
  static const char* const kLive[] = {"Updated"};
  void (*nested_read)(void (*)(void*), void*) = NULL;
  void* library = dlopen(ZELVAR_FIXTURE_NESTED, RTLD_NOW);
  size_t inner;
  if (library != NULL) *(void**)&nested_read = dlsym(library, "NestedRead");
  if (!CHECK(nested_read != NULL)) return;
  for (inner = 0; inner < sizeof kInner / sizeof kInner[0]; ++inner) {
    Text text = {NULL, 0};
    struct Nested nested = {NULL, 0, NULL, 0, 1};
    const char* value;
    size_t length;
    int message_code = 0;
    int error_code = 0;
    zelvar_file* file;
    zelvar_user* outer;
    zelvar_user* live;
    Section(&text, "Outer", "ReadThenFail", ZELVAR_FIXTURE_NESTED, "EachOccurrence");
    Section(&text, "Updated", "ReadThenFail", ZELVAR_FIXTURE_NESTED, "EachIteration");
    Section(&text, "Inner", kInner[inner].function, kInner[inner].library, "EachOccurrence");
    file = Open(&text);
    if (!CHECK(file != NULL)) continue;
    outer = zelvar_user_new_names(file, kOuter, 2, 0);
    nested.user = zelvar_user_new_names(file, kOther, 2, 0);
    nested.told = kInner[inner].told;
    nested_read(ReadOther, &nested);
    if (CHECK(outer != NULL && nested.user != NULL)) {
      /* A read: its own failure, with its codes. */
      CHECK(zelvar_user_get(outer, 0, &value, &length) == -1);
      CHECK(strncmp(zelvar_last_error(), "parameter Outer (id 1): no value from function \"ReadThenFail\"", 61) == 0);
      CHECK(zelvar_last_failure(&message_code, &error_code) == 1);
      CHECK(message_code == MESSAGE_CODE && error_code == ERROR_CODE);
      /* An update. */
      CHECK(zelvar_user_next_iteration(outer) == 1);
      KeptOne(outer, 1, "parameter Updated (id 2): no value from function \"ReadThenFail\"", __LINE__);
      /* A creation in live mode. */
      live = zelvar_user_new_names(file, kLive, 1, 1);
      if (CHECK(live != NULL)) KeptOne(live, 0, "parameter Updated (id 2)", __LINE__);
      zelvar_user_close(live);
      CHECK(nested.reads == 3 && nested.as_expected);
      /* The other user has only its own failures, told by its own reads. */
      nested_read(NULL, NULL);
      CHECK(zelvar_user_next_iteration(nested.user) == 0);
      CHECK(zelvar_user_failure_count(nested.user) == 0);
    }
    nested_read(NULL, NULL);
    zelvar_user_close(outer);
    zelvar_user_close(nested.user);
    zelvar_file_close(file);
  }
  dlclose(library);
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(void);
  } kCases[] = {{"files", Files},     {"values", Values}, {"failures", Failures},
                {"names", Names},     {"many", Many},     {"null_arguments", NullArguments},
                {"threads", Threads}, {"nested", Nested}};
  size_t index;
  int found = 0;
  Text path;
  if (argc != 2) {
    fprintf(stderr, "usage: hosting_c_test CASE\n");
    return 2;
  }
  snprintf(g_folder, sizeof g_folder, "/tmp/zelvar-hosting-c.XXXXXX");
  if (mkdtemp(g_folder) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  for (index = 0; index < sizeof kCases / sizeof kCases[0]; ++index) {
    if (strcmp(argv[1], kCases[index].name) != 0) continue;
    kCases[index].run();
    found = 1;
  }
  path = Path("params.ini");
  unlink(path.data);
  Drop(&path);
  path = Path("template.txt");
  unlink(path.data);
  Drop(&path);
  rmdir(g_folder);
  if (!found) {
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
  }
  return g_failed == 0 ? 0 : 1;
}
