/* A host written in C, driving zelvar.dll as a Windows host does: it loads
 * the DLL with LoadLibraryA, binds the entry points by name and calls every
 * operation through the object's table, slot N at entry N (the MSVC C++ ABI
 * gives the destructor one entry), passing the object first.
 *
 * Run from the folder that holds the DLLs: the value-function libraries are
 * named relative to it, and netlib/ holds one that only the parameter's
 * net_dir finds. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "halvern32.h"
#include "halvern32_ledger.h"
#include "quenby_ledger.h"
#include "settar.h"
#include "settar_ledger.h"
#include "zelvar/entry.h"

/* The object arrives in ECX on 32-bit Windows; x86-64 has one convention. */
#if defined(__i386__)
#  define SLOT_CALL __attribute__((thiscall))
#else
#  define SLOT_CALL
#endif

typedef void*(SLOT_CALL* DeletingDestructorSlot)(CParamExt*, unsigned int flags);
typedef int32_t(SLOT_CALL* NoArgumentSlot)(CParamExt*);
typedef int32_t(SLOT_CALL* OneArgumentSlot)(CParamExt*, intptr_t);
typedef int32_t(SLOT_CALL* TwoArgumentSlot)(CParamExt*, intptr_t, intptr_t);
typedef int32_t(SLOT_CALL* ThreeArgumentSlot)(CParamExt*, intptr_t, intptr_t, intptr_t);
typedef int32_t(SLOT_CALL* SetAttribSlot)(CParamExt*, const char*, const char*, intptr_t);
typedef const char*(SLOT_CALL* GetAttribSlot)(CParamExt*, const char*, int32_t*);
typedef int32_t(SLOT_CALL* ValueSlot)(CParamExt*, const char**, int32_t*);
typedef int32_t(SLOT_CALL* UpdateValueSlot)(CParamExt*, int32_t);

enum {
  kDestructor = 0,
  kGetParamId = 1,
  kReservedOp2 = 2,
  kSetAttrib = 3,
  kReservedOp4 = 4,
  kGetAttrib = 5,
  kGetValue = 6,
  kGetCurrentValue = 7,
  kReservedOp8 = 8,
  kReservedOp9 = 9,
  kReservedOp10 = 10,
  kReservedOp11 = 11,
  kUpdateValue = 12
};

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static int TextIs(const char* text, const char* expected) {
  if (text == NULL || expected == NULL) return text == expected;
  return strcmp(text, expected) == 0;
}

/* The table is an array of function pointers; a generic function pointer
 * type keeps the casts between function types. */
typedef void (*AnyEntry)(void);

static AnyEntry Entry(CParamExt* object, int slot) {
  AnyEntry* table = *(AnyEntry**)object;
  return table[slot];
}

static int32_t SetAttrib(CParamExt* object, const char* key, const char* value) {
  return ((SetAttribSlot)Entry(object, kSetAttrib))(object, key, value, 0);
}

static const char* GetAttrib(CParamExt* object, const char* key, int32_t* length) {
  return ((GetAttribSlot)Entry(object, kGetAttrib))(object, key, length);
}

static int32_t GetValue(CParamExt* object, const char** text, int32_t* length) {
  return ((ValueSlot)Entry(object, kGetValue))(object, text, length);
}

static int32_t GetCurrentValue(CParamExt* object, const char** text, int32_t* length) {
  return ((ValueSlot)Entry(object, kGetCurrentValue))(object, text, length);
}

static int32_t UpdateValue(CParamExt* object, int32_t flags) {
  return ((UpdateValueSlot)Entry(object, kUpdateValue))(object, flags);
}

/* ---- the plug-in, bound by name ---- */

static struct {
  UserDefinedFunctionPPInitFn init;
  UserDefinedFunctionPPTerminateFn terminate;
  NewUserDefinedFunctionFn create;
  DeleteUserDefinedFunctionFn destroy;
  GetUserDefinedFunctionAttribKeyListFn keys;
} plugin;

static int BindPlugin(HMODULE dll) {
  *(FARPROC*)&plugin.init = GetProcAddress(dll, ZELVAR_ENTRY_INIT);
  *(FARPROC*)&plugin.terminate = GetProcAddress(dll, ZELVAR_ENTRY_TERMINATE);
  *(FARPROC*)&plugin.create = GetProcAddress(dll, ZELVAR_ENTRY_NEW);
  *(FARPROC*)&plugin.destroy = GetProcAddress(dll, ZELVAR_ENTRY_DELETE);
  *(FARPROC*)&plugin.keys = GetProcAddress(dll, ZELVAR_ENTRY_KEY_LIST);
  return plugin.init != NULL && plugin.terminate != NULL && plugin.create != NULL && plugin.destroy != NULL &&
         plugin.keys != NULL;
}

/* ---- the host's side of a parameter ---- */

typedef struct Report {
  int32_t message_id;
  int32_t error_code;
  int32_t param_id;
  int function_given;
  int library_given;
  char function_name[64];
  char library_path[MAX_PATH];
} Report;

static int report_count;
static Report last_report;

static void CopyReported(const char* text, int* given, char* into, size_t size) {
  *given = text != NULL;
  into[0] = '\0';
  /* A text cut to fit would be compared as if whole. */
  if (text != NULL) CHECK(snprintf(into, size, "%s", text) < (int)size);
}

static int __cdecl OnReport(int32_t message_id, int32_t error_code, int32_t param_id, const char* function_name,
                            const char* library_path) {
  ++report_count;
  last_report.message_id = message_id;
  last_report.error_code = error_code;
  last_report.param_id = param_id;
  CopyReported(function_name, &last_report.function_given, last_report.function_name, sizeof last_report.function_name);
  CopyReported(library_path, &last_report.library_given, last_report.library_path, sizeof last_report.library_path);
  return 0;
}

/* One parameter as the host keeps it: a section, the record and the
 * context, which must outlive the object. */
typedef struct Parameter {
  void* section;
  ParamHostContext context;
  ParamHostRecord record;
} Parameter;

static void SetUp(Parameter* parameter, int32_t param_id, int32_t engine_mode, const char* library,
                  const char* function, const char* policy) {
  memset(parameter, 0, sizeof *parameter);
  parameter->section = configsection_create();
  if (library != NULL) configsection_set_attrib(parameter->section, "NTLibraryName", library);
  if (function != NULL) configsection_set_attrib(parameter->section, "FunctionName", function);
  if (policy != NULL) configsection_set_attrib(parameter->section, "GenerateNewVal", policy);
  parameter->context.engine_mode = engine_mode;
  parameter->context.report_error = OnReport;
  parameter->record.param_id = param_id;
  parameter->record.section = parameter->section;
  parameter->record.context = &parameter->context;
}

static void CheckLedgersAtZero(const char* after) {
  const size_t blocks = quenby_live_blocks();
  const size_t bytes = quenby_live_bytes();
  const size_t copies = halvern32_live_copies();
  const size_t paths = halvern32_live_paths();
  const size_t libraries = halvern32_live_libraries();
  const size_t sections = settar_live_sections();
  if (blocks == 0 && bytes == 0 && copies == 0 && paths == 0 && libraries == 0 && sections == 0) return;
  fprintf(stderr,
          "after %s: ledgers not at zero: %u blocks, %u bytes, %u copies, %u paths, %u libraries, "
          "%u sections\n",
          after, (unsigned)blocks, (unsigned)bytes, (unsigned)copies, (unsigned)paths, (unsigned)libraries,
          (unsigned)sections);
  ++failures;
}

/* ---- the operations, slot by slot ---- */

static void TestSlots(void) {
  Parameter parameter;
  SetUp(&parameter, 77, ZELVAR_ENGINE_MODE_LIVE, "udf_basic.dll", "Abc", "Once");
  CParamExt* object = plugin.create(&parameter.record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object == NULL) return;

  CHECK(((NoArgumentSlot)Entry(object, kGetParamId))(object) == 77);
  CHECK(((TwoArgumentSlot)Entry(object, kReservedOp2))(object, 1, 2) == UDF_ERR_UNSUPPORTED);
  CHECK(((OneArgumentSlot)Entry(object, kReservedOp4))(object, 1) == UDF_ERR_UNSUPPORTED);
  CHECK(((TwoArgumentSlot)Entry(object, kReservedOp8))(object, 1, 2) == UDF_ERR_UNSUPPORTED);
  CHECK(((ThreeArgumentSlot)Entry(object, kReservedOp9))(object, 1, 2, 3) == UDF_ERR_UNSUPPORTED);
  CHECK(((OneArgumentSlot)Entry(object, kReservedOp10))(object, 1) == UDF_ERR_UNSUPPORTED);
  CHECK(((NoArgumentSlot)Entry(object, kReservedOp11))(object) == UDF_ERR_UNSUPPORTED);

  /* Live mode under Once: creation already produced the value. */
  const char* text = NULL;
  int32_t length = -1;
  CHECK(GetCurrentValue(object, &text, &length) == 0);
  CHECK(TextIs(text, "abc") && length == 3);
  text = NULL;
  length = -1;
  CHECK(GetValue(object, &text, &length) == 0);
  CHECK(TextIs(text, "abc") && length == 3);

  CHECK(SetAttrib(object, "OriginalValue", "o") == 0);
  length = -1;
  CHECK(TextIs(GetAttrib(object, "originalvalue", &length), "o"));
  CHECK(length == -1);

  /* A failed generation reports all five arguments to the host. */
  CHECK(SetAttrib(object, "FunctionName", "Missing") == 0);
  report_count = 0;
  CHECK(UpdateValue(object, 1) == UDF_ERR_GENERATE_FAILED);
  CHECK(report_count == 1);
  CHECK(last_report.message_id == UDF_MSG_GENERATE_FAILED);
  CHECK(last_report.error_code == UDF_ERR_GENERATE_FAILED);
  CHECK(last_report.param_id == 77);
  CHECK(last_report.function_given && TextIs(last_report.function_name, "Missing"));
  CHECK(last_report.library_given && TextIs(last_report.library_path, "udf_basic.dll"));
  plugin.destroy(object);

  /* Slot 0 is the scalar deleting destructor: flag 1 gives the memory back
   * too, as DeleteUserDefinedFunction does. */
  object = plugin.create(&parameter.record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object != NULL) ((DeletingDestructorSlot)Entry(object, kDestructor))(object, 1);

  /* A table-like type gets its entry queue, and gives it back. */
  object = plugin.create(&parameter.record, "Table");
  CHECK(object != NULL);
  if (object != NULL) plugin.destroy(object);

  configsection_destroy(parameter.section);
  CheckLedgersAtZero("the slot tests");
}

/* ---- when values are generated ---- */

typedef void(__cdecl* FixtureResetFn)(void);

/* Each case runs: create; UpdateValue(0); GetValue; GetValue; UpdateValue(0);
 * GetValue; UpdateValue(1); GetValue. The counting value function makes
 * "1", "2", ...; `seen` lists the current value after creation and after
 * the first update, then what each GetValue handed out ("-" for none). */
static const struct {
  const char* policy; /* the section's GenerateNewVal, or none */
  int32_t engine_mode;
  const char* seen;
} kPolicies[] = {
    {NULL, 0, "-,-,1,1,1,2"},
    {"EachOccurrence", 0, "-,-,1,1,1,2"},
    {"EachOccurrence", ZELVAR_ENGINE_MODE_LIVE, "-,-,1,2,3,5"},
    {"Sometimes", ZELVAR_ENGINE_MODE_LIVE, "-,-,1,2,3,5"},
    {"EachIteration", 0, "-,1,1,1,2,3"},
    {"eachITERATION", ZELVAR_ENGINE_MODE_LIVE, "1,2,2,2,3,4"},
    {"once", 0, "-,1,1,1,1,2"},
    {"ONCE", ZELVAR_ENGINE_MODE_LIVE, "1,1,1,1,1,2"},
};

static void Seen(char* seen, size_t size, const char* text) {
  const size_t used = strlen(seen);
  CHECK(snprintf(seen + used, size - used, "%s%s", used == 0 ? "" : ",", text != NULL ? text : "-") <
        (int)(size - used));
}

static void TestPolicies(void) {
  HMODULE fixture = LoadLibraryA("udf_basic.dll");
  FixtureResetFn reset = NULL;
  if (fixture != NULL) *(FARPROC*)&reset = GetProcAddress(fixture, "FixtureReset");
  CHECK(reset != NULL);
  if (reset == NULL) return;
  for (size_t i = 0; i < sizeof kPolicies / sizeof kPolicies[0]; ++i) {
    Parameter parameter;
    SetUp(&parameter, 1, kPolicies[i].engine_mode, "udf_basic.dll", "Counter", kPolicies[i].policy);
    reset();
    CParamExt* object = plugin.create(&parameter.record, "UserDefinedFunction");
    CHECK(object != NULL);
    if (object == NULL) continue;
    char seen[64] = "";
    const char* text = NULL;
    GetCurrentValue(object, &text, NULL);
    Seen(seen, sizeof seen, text);
    UpdateValue(object, 0);
    GetCurrentValue(object, &text, NULL);
    Seen(seen, sizeof seen, text);
    GetValue(object, &text, NULL);
    Seen(seen, sizeof seen, text);
    GetValue(object, &text, NULL);
    Seen(seen, sizeof seen, text);
    UpdateValue(object, 0);
    GetValue(object, &text, NULL);
    Seen(seen, sizeof seen, text);
    UpdateValue(object, 1);
    GetValue(object, &text, NULL);
    Seen(seen, sizeof seen, text);
    if (strcmp(seen, kPolicies[i].seen) != 0) {
      fprintf(stderr, "policy %s, engine mode %d: saw %s, expected %s\n",
              kPolicies[i].policy != NULL ? kPolicies[i].policy : "(none)", (int)kPolicies[i].engine_mode, seen,
              kPolicies[i].seen);
      ++failures;
    }
    plugin.destroy(object);
    configsection_destroy(parameter.section);
  }
  FreeLibrary(fixture);
  CheckLedgersAtZero("the policy table");
}

/* ---- attributes ---- */

static void TestAttributes(void) {
  Parameter parameter;
  SetUp(&parameter, 5, 0, "udf_basic.dll", "Abc", "EachIteration");
  configsection_set_attrib(parameter.section, "ParamName", "Order");
  CParamExt* object = plugin.create(&parameter.record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object == NULL) return;

  CHECK(TextIs(plugin.keys(),
               "value,ParamName,Type,GenerateNewVal,OriginalValue,FunctionName,NTLibraryName,SOLibraryName,"
               "KTLibraryName,AXLibraryName"));

  /* Reading "value" generates one when there is none, and gives its length. */
  int32_t length = -1;
  CHECK(TextIs(GetAttrib(object, "VALUE", &length), "abc") && length == 3);
  CHECK(TextIs(GetAttrib(object, "Type", NULL), "UserDefinedFunction"));
  CHECK(TextIs(GetAttrib(object, "paramname", NULL), "Order"));
  CHECK(TextIs(GetAttrib(object, "FunctionName", NULL), "Abc"));
  CHECK(TextIs(GetAttrib(object, "NTLibraryName", NULL), "udf_basic.dll"));
  CHECK(TextIs(GetAttrib(object, "GenerateNewVal", NULL), "EachIteration"));
  CHECK(GetAttrib(object, "OriginalValue", NULL) == NULL);
  CHECK(GetAttrib(object, "Scope", NULL) == NULL);
  CHECK(GetAttrib(object, NULL, NULL) == NULL);

  /* "value" and its beginnings, in any letter case, set the value alone. */
  const char* text = NULL;
  CHECK(SetAttrib(object, "Val", "set by host") == 0);
  CHECK(GetCurrentValue(object, &text, &length) == 0 && TextIs(text, "set by host") && length == 11);
  CHECK(SetAttrib(object, "", "empty key") == 0);
  CHECK(GetCurrentValue(object, &text, NULL) == 0 && TextIs(text, "empty key"));
  CHECK(configsection_get_attrib_val(parameter.section, "Val") == NULL);
  /* A value handed out may come back as the new value. */
  CHECK(SetAttrib(object, "value", text) == 0);
  CHECK(GetCurrentValue(object, &text, NULL) == 0 && TextIs(text, "empty key"));

  /* Section-backed keys are written under the caller's own spelling. */
  CHECK(SetAttrib(object, "originalVALUE", "kept") == 0);
  CHECK(TextIs(configsection_get_attrib_val(parameter.section, "originalVALUE"), "kept"));
  CHECK(SetAttrib(object, "SOLibraryName", "libvalues.so") == 0);
  CHECK(TextIs(GetAttrib(object, "solibraryname", NULL), "libvalues.so"));
  CHECK(SetAttrib(object, "Unknown", "x") == 0);
  CHECK(configsection_get_attrib_val(parameter.section, "Unknown") == NULL);
  CHECK(SetAttrib(object, NULL, "x") == UDF_ERR_UNSUPPORTED);
  CHECK(SetAttrib(object, "OriginalValue", NULL) == UDF_ERR_UNSUPPORTED);

  plugin.destroy(object);
  configsection_destroy(parameter.section);
  CheckLedgersAtZero("the attribute tests");
}

/* ---- binding to another function or library ---- */

static void TestRebinding(void) {
  Parameter parameter;
  SetUp(&parameter, 9, 0, "udf_basic.dll", "Abc", NULL);
  CParamExt* object = plugin.create(&parameter.record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object == NULL) return;
  const char* text = NULL;
  CHECK(GetValue(object, &text, NULL) == 0 && TextIs(text, "abc"));

  CHECK(SetAttrib(object, "functionname", "Empty") == 0);
  CHECK(UpdateValue(object, 1) == 0);
  int32_t length = -1;
  CHECK(GetCurrentValue(object, &text, &length) == 0 && TextIs(text, "") && length == 0);

  /* Another library exporting the same name. */
  CHECK(SetAttrib(object, "FunctionName", "Abc") == 0);
  CHECK(SetAttrib(object, "NTLibraryName", "udf_other.dll") == 0);
  CHECK(UpdateValue(object, 1) == 0);
  CHECK(GetCurrentValue(object, &text, NULL) == 0 && TextIs(text, "xyz"));
  CHECK(halvern32_live_libraries() == 1);

  /* A name that is no file here is looked up in the section's net_dir. */
  configsection_set_attrib(parameter.section, "net_dir", "netlib");
  CHECK(SetAttrib(object, "NTLibraryName", "udf_netlib.dll") == 0);
  CHECK(UpdateValue(object, 1) == 0);
  CHECK(GetCurrentValue(object, &text, NULL) == 0 && TextIs(text, "xyz"));
  report_count = 0;
  CHECK(SetAttrib(object, "FunctionName", "Missing") == 0);
  CHECK(UpdateValue(object, 1) == UDF_ERR_GENERATE_FAILED);
  CHECK(report_count == 1 && TextIs(last_report.library_path, "netlib\\udf_netlib.dll"));

  /* A library that is nowhere keeps the earlier binding; a file that is no
   * library leaves nothing bound. */
  CHECK(SetAttrib(object, "FunctionName", "Abc") == 0);
  CHECK(SetAttrib(object, "NTLibraryName", "udf_nowhere.dll") == 0);
  CHECK(UpdateValue(object, 1) == 0);
  CHECK(GetCurrentValue(object, &text, NULL) == 0 && TextIs(text, "xyz"));
  CHECK(SetAttrib(object, "NTLibraryName", "not_a_library.dll") == 0);
  CHECK(UpdateValue(object, 1) == UDF_ERR_GENERATE_FAILED);
  CHECK(halvern32_live_libraries() == 0);

  plugin.destroy(object);
  configsection_destroy(parameter.section);
  CheckLedgersAtZero("the rebinding tests");
}

/* ---- failures the host hears of ---- */

static void TestFailures(void) {
  /* A value function that throws a C++ exception from its own DLL. */
  Parameter parameter;
  SetUp(&parameter, 31, 0, "udf_throw.dll", "Throw", NULL);
  CParamExt* object = plugin.create(&parameter.record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object != NULL) {
    const char* text = "stale";
    int32_t length = -1;
    report_count = 0;
    CHECK(GetValue(object, &text, &length) == UDF_ERR_GENERATE_FAILED);
    CHECK(text == NULL && length == 0);
    CHECK(report_count == 1);
    CHECK(last_report.message_id == UDF_MSG_GENERATE_FAILED && last_report.error_code == UDF_ERR_GENERATE_FAILED);
    CHECK(last_report.param_id == 31);
    CHECK(TextIs(last_report.function_name, "Throw") && TextIs(last_report.library_path, "udf_throw.dll"));
    /* The object stays usable after the exception. */
    CHECK(SetAttrib(object, "NTLibraryName", "udf_basic.dll") == 0);
    CHECK(SetAttrib(object, "FunctionName", "Abc") == 0);
    CHECK(GetValue(object, &text, &length) == 0 && TextIs(text, "abc"));
    plugin.destroy(object);
  }
  configsection_destroy(parameter.section);

  /* No library named: the report carries a null library path. */
  SetUp(&parameter, 32, 0, NULL, "Abc", NULL);
  object = plugin.create(&parameter.record, "UserDefinedFunction");
  CHECK(object != NULL);
  if (object != NULL) {
    report_count = 0;
    CHECK(GetValue(object, NULL, NULL) == UDF_ERR_GENERATE_FAILED);
    CHECK(report_count == 1 && last_report.param_id == 32);
    CHECK(last_report.function_given && TextIs(last_report.function_name, "Abc"));
    CHECK(!last_report.library_given);
    /* Without a report function the failure is only returned. */
    parameter.context.report_error = NULL;
    CHECK(UpdateValue(object, 1) == UDF_ERR_GENERATE_FAILED);
    CHECK(report_count == 1);
    plugin.destroy(object);
  }
  configsection_destroy(parameter.section);

  /* What the entry points refuse. */
  SetUp(&parameter, 33, 0, "udf_basic.dll", "Abc", NULL);
  CHECK(plugin.create(NULL, "UserDefinedFunction") == NULL);
  CHECK(plugin.create(&parameter.record, NULL) == NULL);
  parameter.record.context = NULL;
  CHECK(plugin.create(&parameter.record, "UserDefinedFunction") == NULL);
  plugin.destroy(NULL);
  configsection_destroy(parameter.section);
  CheckLedgersAtZero("the failure tests");
}

/* ---- the Windows edition of halvern32's file and path services ---- */

static const struct {
  const char* net_dir;
  const char* name;
  int status;
  const char* path; /* when built */
} kNetPaths[] = {
    {"netlib", "udf_netlib.dll", OS_QVNETPATH_OK, "netlib\\udf_netlib.dll"},
    {"netlib\\", "udf_netlib.dll", OS_QVNETPATH_OK, "netlib\\udf_netlib.dll"},
    {"netlib/", "udf_netlib.dll", OS_QVNETPATH_OK, "netlib/udf_netlib.dll"},
    {"netlib", "udf_basic.dll", HALVERN32_NETPATH_NOT_FOUND, NULL},
    {".", "netlib", HALVERN32_NETPATH_NOT_FOUND, NULL}, /* a folder is no file */
    {NULL, "udf_basic.dll", HALVERN32_NETPATH_NO_NET_DIR, NULL},
    {"", "udf_basic.dll", HALVERN32_NETPATH_NO_NET_DIR, NULL},
    {"netlib", NULL, HALVERN32_NETPATH_NO_NAME, NULL},
    {"netlib", "", HALVERN32_NETPATH_NO_NAME, NULL},
};

static void TestPlatformPaths(void) {
  CHECK(os_is_file_exist("zelvar.dll") == 1);
  CHECK(os_is_file_exist("netlib\\udf_netlib.dll") == 1);
  CHECK(os_is_file_exist("netlib") == 0);
  CHECK(os_is_file_exist("nowhere.dll") == 0);
  CHECK(os_is_file_exist("") == 0 && os_is_file_exist(NULL) == 0);
  CHECK(os_get_current_os_type() == HALVERN32_OS_WINDOWS);
  for (size_t i = 0; i < sizeof kNetPaths / sizeof kNetPaths[0]; ++i) {
    char* path = NULL;
    const int status = os_qvnetpath_create_net_path(kNetPaths[i].name, kNetPaths[i].net_dir, &path, 0);
    if (status != kNetPaths[i].status || !TextIs(path, kNetPaths[i].path)) {
      fprintf(stderr, "net path %u: status 0x%x, path %s\n", (unsigned)i, (unsigned)status,
              path != NULL ? path : "(none)");
      ++failures;
    }
    if (status == OS_QVNETPATH_OK) CHECK(os_qvnetpath_free_path(&path) == 1 && path == NULL);
  }
  CHECK(os_qvnetpath_create_net_path("udf_netlib.dll", "netlib", NULL, 0) == HALVERN32_NETPATH_BAD_ARGUMENT);
  CHECK(os_unload_library(NULL) == -1);
  CheckLedgersAtZero("the path tests");
}

/* ---- every allocation and fallible platform call failing in turn ---- */

/* One whole life of a table-like parameter: creation, a value, a rebinding
 * and destruction. Whatever fails on the way, nothing may be left over. */
static void Lifecycle(void) {
  Parameter parameter;
  SetUp(&parameter, 41, ZELVAR_ENGINE_MODE_LIVE, "udf_basic.dll", "Abc", NULL);
  CParamExt* object = plugin.create(&parameter.record, "Table");
  if (object != NULL) {
    GetValue(object, NULL, NULL);
    SetAttrib(object, "NTLibraryName", "udf_other.dll");
    GetValue(object, NULL, NULL);
    plugin.destroy(object);
  }
  configsection_destroy(parameter.section);
}

typedef size_t (*CallCounter)(void);
typedef void (*FaultArmer)(size_t);

static void FailEachCall(const char* library, CallCounter count, FaultArmer arm) {
  const size_t before = count();
  Lifecycle();
  const size_t calls = count() - before;
  CHECK(calls > 0);
  for (size_t n = 1; n <= calls; ++n) {
    arm(n);
    Lifecycle();
    arm(0);
    char after[64];
    snprintf(after, sizeof after, "%s call %u of %u failing", library, (unsigned)n, (unsigned)calls);
    CheckLedgersAtZero(after);
  }
}

static void TestFaults(void) {
  FailEachCall("quenby", quenby_malloc_calls, quenby_fail_call);
  FailEachCall("halvern32", halvern32_fallible_calls, halvern32_fail_call);
}

int main(void) {
  HMODULE dll = LoadLibraryA("zelvar.dll");
  if (dll == NULL) {
    fprintf(stderr, "LoadLibraryA(zelvar.dll) failed: error %lu\n", GetLastError());
    return 1;
  }
  if (!BindPlugin(dll)) {
    fprintf(stderr, "zelvar.dll lacks an entry point\n");
    return 1;
  }
  CHECK(plugin.init() == 0);
  TestPlatformPaths();
  TestSlots();
  TestPolicies();
  TestAttributes();
  TestRebinding();
  TestFailures();
  TestFaults();
  plugin.terminate();
  CHECK(FreeLibrary(dll));
  CheckLedgersAtZero("unloading the plug-in");
  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
