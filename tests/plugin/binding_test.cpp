// Resolving the library, binding the function, rebinding on new names, and
// the failure reports of generations without a function.
#include <pthread.h>

#include <string>

#include "support/plugin_host.h"
#include "zelvar/host.h"

namespace zelvar_test {
namespace {

// Every failed generation is checked against this pair. kFailed is also what UpdateValue and a
// failed Get return.
constexpr int32_t kMessage = UDF_MSG_GENERATE_FAILED;
constexpr int32_t kFailed = UDF_ERR_GENERATE_FAILED;

// Compares one captured report field by field. Function and library are optional because a report
// may carry no function name or no resolved path, e.g. when no library was configured.
void ExpectReport(const Report& report, int32_t param_id, std::optional<std::string> function,
                  std::optional<std::string> library) {
  EXPECT_EQ(report.message_id, kMessage);
  EXPECT_EQ(report.error_code, kFailed);
  EXPECT_EQ(report.param_id, param_id);
  EXPECT_EQ(report.function_name, function);
  EXPECT_EQ(report.library_path, library);
}

// A failed Get yields kFailed with no text and a length of 0.
void ExpectFailedValue(const HostParam& param) {
  auto value = param.Get();
  EXPECT_EQ(value.result, kFailed);
  EXPECT_EQ(value.text, std::nullopt);
  EXPECT_EQ(value.length, 0);
}

// A name that is an existing file is used as given, even when net_dir points elsewhere. Otherwise
// the name is joined to net_dir, with or without a trailing slash, giving the same path. A
// missing, empty or wrong net_dir, or a missing or empty name, leaves no path. An unexported
// function forces a failure whose report shows the resolved path.
TEST_F(LedgerTest, LibraryNameResolvesAsAFileOrThroughNetDir) {
  const std::string through_net_dir = std::string(ZELVAR_FIXTURE_DIR) + "/libudf_basic.so";
  const struct {
    const char* name;
    const char* net_dir;
    std::optional<std::string> path;  // what the failure report names
  } cases[] = {
      {ZELVAR_FIXTURE_BASIC, "/nowhere", ZELVAR_FIXTURE_BASIC},  // an existing file is used as it is
      {"libudf_basic.so", ZELVAR_FIXTURE_DIR, through_net_dir},
      {"libudf_basic.so", ZELVAR_FIXTURE_DIR "/", through_net_dir},
      {"libudf_basic.so", nullptr, std::nullopt},
      {"libudf_basic.so", "", std::nullopt},
      {"libudf_basic.so", "/nowhere", std::nullopt},
      {"", ZELVAR_FIXTURE_DIR, std::nullopt},
      {nullptr, ZELVAR_FIXTURE_DIR, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(no name)") + " in " + (c.net_dir ? c.net_dir : "(no net_dir)"));
    Reports().clear();
    // The second constructor argument, 11, comes back as the report's param_id.
    HostParam param(0, 11);
    param.Set("FunctionName", "NotExported");
    if (c.name != nullptr) param.Set("NTLibraryName", c.name);
    if (c.net_dir != nullptr) param.Set("net_dir", c.net_dir);
    // Create succeeds even when nothing resolves; the failure is only seen once a value is asked
    // for.
    ASSERT_NE(param.Create(), nullptr);
    ExpectFailedValue(param);
    ASSERT_EQ(Reports().size(), 1u);
    ExpectReport(Reports()[0], 11, "NotExported", c.path);
    // The configured name is what the host reads back, not the path.
    EXPECT_EQ(param->GetAttrib("NTLibraryName", nullptr)
                  ? std::optional<std::string>(param->GetAttrib("NTLibraryName", nullptr))
                  : std::nullopt,
              c.name ? std::optional<std::string>(c.name) : std::nullopt);
  }
}

TEST_F(LedgerTest, ResolvedThroughNetDirTheFunctionWorks) {
  HostParam param;
  // A bare library name joined to net_dir binds, and Abc yields "abc".
  param.Set("FunctionName", "Abc").Set("NTLibraryName", "libudf_basic.so").Set("net_dir", ZELVAR_FIXTURE_DIR);
  ASSERT_NE(param.Create(), nullptr);
  EXPECT_EQ(param.Get().text, "abc");
}

// Broken setups tried: no library, no, empty or unexported function, a file that is not a library,
// and the Throw and ThrowInt functions. Each reports nothing at creation. Each of the two Gets,
// the UpdateValue and the read of "value" reports once, making four reports with id 42. The
// configured function name is kept as given, an empty one included.
TEST_F(LedgerTest, EveryFailedGenerationIsReportedOnce) {
  const struct {
    const char* function;  // null: no "FunctionName"
    const char* library;   // null: no "NTLibraryName"
    std::optional<std::string> reported_path;
  } cases[] = {
      {"Abc", nullptr, std::nullopt},
      {nullptr, ZELVAR_FIXTURE_BASIC, ZELVAR_FIXTURE_BASIC},
      {"", ZELVAR_FIXTURE_BASIC, ZELVAR_FIXTURE_BASIC},
      {"Missing", ZELVAR_FIXTURE_BASIC, ZELVAR_FIXTURE_BASIC},
      {"Abc", ZELVAR_FIXTURE_NOT_A_LIBRARY, ZELVAR_FIXTURE_NOT_A_LIBRARY},
      {"Throw", ZELVAR_FIXTURE_THROW, ZELVAR_FIXTURE_THROW},
      {"ThrowInt", ZELVAR_FIXTURE_THROW, ZELVAR_FIXTURE_THROW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function ? c.function : "(none)") + " in " + (c.library ? c.library : "(none)"));
    Reports().clear();
    HostParam param(0, 42);
    if (c.function != nullptr) param.Set("FunctionName", c.function);
    if (c.library != nullptr) param.Set("NTLibraryName", c.library);
    ASSERT_NE(param.Create(), nullptr);
    EXPECT_TRUE(Reports().empty()) << "binding failures surface at generation, not before";
    ExpectFailedValue(param);
    ExpectFailedValue(param);
    EXPECT_EQ(param->UpdateValue(1), kFailed);
    // A null read of "value" counts as a failed generation and adds the fourth report.
    EXPECT_EQ(param->GetAttrib("value", nullptr), nullptr);
    ASSERT_EQ(Reports().size(), 4u);
    for (const Report& report : Reports()) {
      ExpectReport(report, 42, c.function ? std::optional<std::string>(c.function) : std::nullopt, c.reported_path);
    }
  }
}

TEST_F(LedgerTest, ThrowingFunctionLosesTheValueHeldBefore) {
  HostParam param;
  param.Set("FunctionName", "Throw").Set("NTLibraryName", ZELVAR_FIXTURE_THROW);
  ASSERT_NE(param.Create(), nullptr);
  // The host-set "before" text is dropped when the next update fails: no current text remains, and
  // exactly one report is made.
  param->SetAttrib("value", "before", 0);
  EXPECT_EQ(param->UpdateValue(1), kFailed);
  EXPECT_EQ(param.Current().text, std::nullopt);
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(LedgerTest, LiveCreationReportsAFailedFirstValueAndStillReturnsTheObject) {
  // Built with first argument 2, Create already generates a value. With "Missing" it reports once
  // under id 5, yet still returns a non-null object.
  HostParam param(2, 5);
  param.Set("FunctionName", "Missing").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC).Set("GenerateNewVal", "Once");
  ASSERT_NE(param.Create(), nullptr);
  ASSERT_EQ(Reports().size(), 1u);
  ExpectReport(Reports()[0], 5, "Missing", ZELVAR_FIXTURE_BASIC);
}

// A host without a report function, or one that has withdrawn its context
// since the object was made, hears nothing and the generation still fails.
TEST_F(LedgerTest, NoReportFunctionOrContextMeansNoReport) {
  // Two ways to silence reports: null the context stored in the object's record after creation, or
  // clear the host context's report_error. Either way, Get still fails in full.
  for (const bool withdraw_context : {false, true}) {
    SCOPED_TRACE(withdraw_context ? "context withdrawn" : "no report function");
    HostParam param;
    param.Set("FunctionName", "Missing").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
    ASSERT_NE(param.Create(), nullptr);
    if (withdraw_context) {
      param.record().context = nullptr;
    } else {
      param.context().report_error = nullptr;
    }
    ExpectFailedValue(param);
    EXPECT_TRUE(Reports().empty());
  }
}

// A value function that ends its thread: the unwinding reaches the thread's
// end instead of being taken for a failed generation, and the object is left
// without a value, ready for the next call.
TEST_F(LedgerTest, AValueFunctionThatEndsItsThreadEndsItAndReportsNothing) {
  HostParam param;
  param.Set("FunctionName", "ExitThread").Set("NTLibraryName", ZELVAR_FIXTURE_THROW);
  ASSERT_NE(param.Create(), nullptr);
  param->SetAttrib("value", "before", 0);
  // The flag is set only if UpdateValue returns normally on the new thread.
  struct Call {
    CParamExt* object;
    bool returned = false;
  } call{param.object()};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* argument) -> void* {
                  auto* c = static_cast<Call*>(argument);
                  c->object->UpdateValue(1);
                  c->returned = true;
                  return nullptr;
                },
                &call),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  // The flag stays false because the thread ended inside UpdateValue. No report was made, and the
  // earlier "before" value is gone.
  EXPECT_FALSE(call.returned);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(param.Current().text, std::nullopt);
}

// The function is rebound on FunctionName changes while halvern32_live_libraries stays at 1,
// showing each reload lets go of the previous handle.
TEST_F(LedgerTest, SettingFunctionNameRebinds) {
  HostParam param;
  param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(param.Create(), nullptr);

  // The empty name leaves the earlier binding in place.
  EXPECT_EQ(param->SetAttrib("functionname", "", 0), 0);
  EXPECT_STREQ(param.SectionValue("functionname"), "");
  EXPECT_EQ(param->UpdateValue(1), 0);
  EXPECT_EQ(param.Current().text, "abc");
  EXPECT_EQ(halvern32_live_libraries(), 1u);

  EXPECT_EQ(param->SetAttrib("FunctionName", "Empty", 0), 0);
  EXPECT_EQ(param->UpdateValue(1), 0);
  // An empty result is empty text, not a missing value.
  EXPECT_EQ(param.Current().text, "");
  EXPECT_EQ(halvern32_live_libraries(), 1u) << "the old handle is released on reload";

  // The unexported name fails, clears the current text, and reports once with the default id 7 and
  // the library path.
  EXPECT_EQ(param->SetAttrib("FunctionName", "Missing", 0), 0);
  EXPECT_EQ(param->UpdateValue(1), kFailed);
  EXPECT_EQ(param.Current().text, std::nullopt);
  ASSERT_EQ(Reports().size(), 1u);
  ExpectReport(Reports()[0], 7, "Missing", ZELVAR_FIXTURE_BASIC);
}

// Setting NTLibraryName to another bare name resolves it through net_dir and binds that library's
// function, which yields "xyz".
TEST_F(LedgerTest, SettingLibraryNameRebinds) {
  HostParam param;
  param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC).Set("net_dir", ZELVAR_FIXTURE_DIR);
  ASSERT_NE(param.Create(), nullptr);
  EXPECT_EQ(param.Get().text, "abc");

  EXPECT_EQ(param->SetAttrib("NTLIBRARYNAME", "libudf_other.so", 0), 0);
  EXPECT_STREQ(param.SectionValue("NTLIBRARYNAME"), "libudf_other.so");
  EXPECT_EQ(param->UpdateValue(1), 0);
  EXPECT_EQ(param.Current().text, "xyz");

  // A name that does not resolve leaves no path but keeps the library bound.
  EXPECT_EQ(param->SetAttrib("NTLibraryName", "libnothing.so", 0), 0);
  // The update still yields "xyz" from the earlier binding, while GetAttrib returns the configured
  // name, not the bound one. One library stays loaded.
  EXPECT_EQ(param->UpdateValue(1), 0);
  EXPECT_EQ(param.Current().text, "xyz");
  EXPECT_STREQ(param->GetAttrib("NTLibraryName", nullptr), "libnothing.so");
  EXPECT_EQ(halvern32_live_libraries(), 1u);
}

// Two objects naming the same file each load it: the count is 2, then 1 after the first is
// deleted. The second still yields "abc", so deleting one object does not unload the other's
// library.
TEST_F(LedgerTest, ObjectsNamingOneLibraryLoadItEach) {
  HostParam first;
  HostParam second;
  for (HostParam* param : {&first, &second}) {
    param->Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
    ASSERT_NE(param->Create(), nullptr);
  }
  EXPECT_EQ(halvern32_live_libraries(), 2u);
  first.Delete();
  EXPECT_EQ(halvern32_live_libraries(), 1u);
  EXPECT_EQ(second.Get().text, "abc");
}

}  // namespace
}  // namespace zelvar_test
