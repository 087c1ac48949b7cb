// The entry points as a host calls them.
#include <cstring>

#include "support/plugin_host.h"
#include "zelvar/host.h"

namespace zelvar_test {
namespace {

// The object exists before init runs; init answering 0 twice and terminate then running must leave
// it still able to produce "abc", so neither entry point touches what a live object depends on.
TEST_F(LedgerTest, InitAndTerminateKeepNoState) {
  const Plugin& plugin = Plugin::Get();
  HostParam param;
  param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(param.Create(), nullptr);
  EXPECT_EQ(plugin.init(), 0);
  EXPECT_EQ(plugin.init(), 0);
  plugin.terminate();
  EXPECT_EQ(param.Get().text, "abc");
}

// The list names the keys the plug-in reads from a parameter's section, among them the three
// library-name keys.
TEST_F(LedgerTest, KeyListIsOneConstantText) {
  const char* keys = Plugin::Get().keys();
  EXPECT_STREQ(keys,
               "value,ParamName,Type,GenerateNewVal,OriginalValue,FunctionName,NTLibraryName,SOLibraryName,"
               "KTLibraryName,AXLibraryName");
  // A second call must return the very same pointer, so the host gets one constant text and has
  // nothing to release.
  EXPECT_EQ(Plugin::Get().keys(), keys);
}

// Each refusal (no record, no type text, a record whose context is null) must come before any
// maw_malloc call or library load, and destroy must accept null.
TEST_F(LedgerTest, CreationWithoutRecordContextOrTypeCreatesNothing) {
  HostParam param;
  param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  const size_t malloc_calls = quenby_malloc_calls();
  EXPECT_EQ(Plugin::Get().create(nullptr, "UserDefinedFunction"), nullptr);
  EXPECT_EQ(Plugin::Get().create(&param.record(), nullptr), nullptr);
  param.record().context = nullptr;
  EXPECT_EQ(param.Create(), nullptr);
  EXPECT_EQ(quenby_malloc_calls(), malloc_calls);
  EXPECT_EQ(halvern32_live_libraries(), 0u);
  Plugin::Get().destroy(nullptr);
}

// Nothing is configured in the section, so every creation here succeeds but GetValue reports
// UDF_ERR_GENERATE_FAILED; even the empty type text "" is accepted.
TEST_F(LedgerTest, ObjectKeepsItsTypeTextAndScope) {
  HostParam param(0, 31);
  param.Set("Scope", "Global");
  const char* type_names[] = {"UserDefinedFunction", "", "table", "Table ", "Tables", "Table", "Spreadsheet"};
  for (const char* type_name : type_names) {
    std::string copy = type_name;
    ASSERT_NE(param.Create(copy.c_str()), nullptr) << type_name;
    // Overwriting the caller's buffer after creation shows the object keeps its own copy of the
    // type text.
    copy.assign("overwritten");
    EXPECT_STREQ(param->GetAttrib("type", nullptr), type_name);
    EXPECT_EQ(param->GetParamId(), 31);
    EXPECT_EQ(param.Get().result, UDF_ERR_GENERATE_FAILED) << "nothing configured, nothing bound";
  }
}

TEST_F(LedgerTest, ObjectMemoryComesFromTheHostAllocator) {
  HostParam param;
  param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(param.Create("UserDefinedFunction"), nullptr);
  // The object itself and the copy of its type text.
  EXPECT_EQ(quenby_live_blocks(), 2u);
  // For "UserDefinedFunction" the copy needs 19 characters plus the terminator, so at least 20
  // bytes beyond the object.
  EXPECT_GE(quenby_live_bytes(), sizeof(CParamExt) + std::strlen("UserDefinedFunction") + 1);
  param.Delete();
  EXPECT_EQ(quenby_live_blocks(), 0u);
}

}  // namespace
}  // namespace zelvar_test
