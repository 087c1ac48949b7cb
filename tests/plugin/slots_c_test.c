/* A host written in C: it knows the object only as a table of operations
 * and calls slot s >= 1 at table entry s + 1 (the virtual destructor takes
 * two entries under the Itanium C++ ABI), passing the object first. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "halvern32_ledger.h"
#include "quenby_ledger.h"
#include "settar.h"
#include "settar_ledger.h"
#include "zelvar/entry.h"

/* These asserts pin the record and context layout a C host writes by hand; context moves from 32
   to 28 when pointers are 4 bytes. */
_Static_assert(offsetof(ParamHostRecord, param_id) == 0, "param_id");
_Static_assert(offsetof(ParamHostRecord, section) == 8, "section");
_Static_assert(offsetof(ParamHostRecord, context) == (sizeof(void*) == 4 ? 28 : 32), "context");
_Static_assert(offsetof(ParamHostContext, engine_mode) == 12, "engine_mode");
_Static_assert(offsetof(ParamHostContext, report_error) == 16, "report_error");

/* Each slot is reached as a plain function whose first argument is the object, standing in for the
   C++ this pointer. */
typedef int32_t (*GetParamIdSlot)(CParamExt*);
typedef int32_t (*SetAttribSlot)(CParamExt*, const char*, const char*, intptr_t);
typedef const char* (*GetAttribSlot)(CParamExt*, const char*, int32_t*);
typedef int32_t (*ValueSlot)(CParamExt*, const char**, int32_t*);
typedef int32_t (*ReservedOp11Slot)(CParamExt*);
typedef int32_t (*UpdateValueSlot)(CParamExt*, int32_t);
typedef void (*DeletingDestructor)(CParamExt*);

/* Reports counts OnReport calls, and only the failing generation below should make one. */
static int failures;
static int reports;

/* A failed check is logged and counted instead of aborting, so every later check still runs and
   main decides the exit status at the end. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* The table is an array of function pointers; calling through a generic
 * function pointer type keeps the casts between function types. */
typedef void (*AnyEntry)(void);

/* The object's first word points at its table. Slot 0's two entries push every other slot up by
   one: slot 7 is read from table[8], and table[1] is slot 0's second entry. */
static AnyEntry Entry(CParamExt* object, int slot) {
  AnyEntry* table = *(AnyEntry**)object;
  return table[slot + 1];
}

/* Each argument is checked against what the failing generation below must pass: the record's id
   77, the replaced function name and the fixture's path. */
static int ZELVAR_CDECL OnReport(int32_t message_id, int32_t error_code, int32_t param_id, const char* function_name,
                                 const char* library_path) {
  CHECK(message_id == UDF_MSG_GENERATE_FAILED);
  CHECK(error_code == UDF_ERR_GENERATE_FAILED);
  CHECK(param_id == 77);
  CHECK(function_name != NULL && strcmp(function_name, "Missing") == 0);
  CHECK(library_path != NULL && strcmp(library_path, ZELVAR_FIXTURE_BASIC) == 0);
  ++reports;
  return 0;
}

int main(void) {
  /* RTLD_NOW makes any unresolved symbol fail here instead of at the first call. */
  void* plugin = dlopen(ZELVAR_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  NewUserDefinedFunctionFn create = NULL;
  DeleteUserDefinedFunctionFn destroy = NULL;
  *(void**)&create = dlsym(plugin, ZELVAR_ENTRY_NEW);
  *(void**)&destroy = dlsym(plugin, ZELVAR_ENTRY_DELETE);
  CHECK(create != NULL && destroy != NULL);
  /* Returning early avoids calling through a null entry point after the failure is counted. */
  if (create == NULL || destroy == NULL) return 1;

  void* section = configsection_create();
  configsection_set_attrib(section, "FunctionName", "Abc");
  configsection_set_attrib(section, "NTLibraryName", ZELVAR_FIXTURE_BASIC);
  configsection_set_attrib(section, "GenerateNewVal", "Once");
  /* Engine mode 2 in the fourth field puts the object in live mode. */
  ParamHostContext context = {0, 0, 0, 2, OnReport};
  /* The record's id, section and context go in the places the asserts above fix. */
  ParamHostRecord record = {77, 0, section, 0, 0, 0, 0, &context};

  CParamExt* object = create(&record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object == NULL) return 1;

  CHECK(((GetParamIdSlot)Entry(object, 1))(object) == 77);
  /* Slot 11 is a reserved operation, which must answer -1. */
  CHECK(((ReservedOp11Slot)Entry(object, 11))(object) == -1);

  const char* text = NULL;
  int32_t length = -1;
  /* Live mode under Once: creation already produced the value. */
  CHECK(((ValueSlot)Entry(object, 7))(object, &text, &length) == 0);
  CHECK(text != NULL && strcmp(text, "abc") == 0 && length == 3);
  text = NULL;
  /* Slot 6 also hands out "abc" with length 3. */
  CHECK(((ValueSlot)Entry(object, 6))(object, &text, &length) == 0);
  CHECK(text != NULL && strcmp(text, "abc") == 0 && length == 3);

  /* The key is set with one capitalisation and read back with another, so lookup ignores case. The
     length destination stays at -1. */
  CHECK(((SetAttribSlot)Entry(object, 3))(object, "OriginalValue", "o", 0) == 0);
  length = -1;
  CHECK(strcmp(((GetAttribSlot)Entry(object, 5))(object, "originalvalue", &length), "o") == 0);
  CHECK(length == -1);

  /* Replacing FunctionName with a name the fixture lacks makes UpdateValue(1) fail with
     UDF_ERR_GENERATE_FAILED and report once through OnReport. */
  CHECK(((SetAttribSlot)Entry(object, 3))(object, "FunctionName", "Missing", 0) == 0);
  CHECK(((UpdateValueSlot)Entry(object, 12))(object, 1) == UDF_ERR_GENERATE_FAILED);
  CHECK(reports == 1);
  destroy(object);

  /* The deleting destructor (slot 0's second entry) returns the memory too. */
  object = create(&record, "UserDefinedFunction");
  CHECK(object != NULL);
  /* A second object is built only to be released through its deleting destructor, not the delete
     entry point. */
  if (object != NULL) ((DeletingDestructor)Entry(object, 0))(object);

  configsection_destroy(section);
  /* After both objects and the section are gone, every ledger must be back at zero: no block,
     string copy or library left held. */
  CHECK(quenby_live_blocks() == 0);
  CHECK(halvern32_live_copies() == 0);
  CHECK(halvern32_live_libraries() == 0);
  /* The exit status is nonzero if any check failed. */
  return failures == 0 ? 0 : 1;
}
