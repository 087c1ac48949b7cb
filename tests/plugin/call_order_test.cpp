// The orders in which the plug-in calls its platform: resolving a library
// path, binding the function, destroying an object. A recording stand-in of
// the platform (support/recorded_platform.cpp) writes down each call the
// plug-in makes while a case acts; counts and ledgers would not see a swap.
#include <functional>
#include <string>
#include <vector>

#include "support/plugin_host.h"
#include "support/recorded_platform.h"

namespace zelvar_test {
namespace {

// These fixture paths come from macros defined outside this file; the expected call texts embed
// them verbatim.
const std::string kBasic = ZELVAR_FIXTURE_BASIC;
const std::string kNotALibrary = ZELVAR_FIXTURE_NOT_A_LIBRARY;
const std::string kDir = ZELVAR_FIXTURE_DIR;
// The path expected back from the net-path builder: the directory joined to the bare library name
// with a slash.
const std::string kThroughNetDir = kDir + "/libudf_basic.so";
const std::string kOsType = std::to_string(HALVERN32_OS_POSIX);
// Recorded text of the net-path call: library name, directory, then the OS type as a decimal
// string.
const std::string kNetPathCall = "os_qvnetpath_create_net_path(libudf_basic.so, " + kDir + ", " + kOsType + ")";

// Recorded text of one attribute read from the section.
std::string Get(const std::string& key) { return "configsection_get_attrib_val(" + key + ")"; }

struct CallOrderCase {
  const char* name;
  // Key and value pairs set on the host before anything else runs.
  std::vector<std::pair<const char*, std::string>> section;
  bool create_first;                    // the object exists before the case acts
  std::optional<int> net_path_status;   // the builder's forced answer, if any
  std::function<void(HostParam&)> act;  // what is recorded
  // Exact call texts in order; an extra, missing or swapped call fails the comparison.
  std::vector<std::string> expected;
};

// gtest names a failing case by this.
void PrintTo(const CallOrderCase& c, std::ostream* out) { *out << c.name; }

// gtest's ASSERT macros need a void function, hence this wrapper around Create.
void Create(HostParam& param) { ASSERT_NE(param.Create(), nullptr); }

// In the first case the net-path result is copied and released before the other library names are
// read, and the load uses that copy; the null-section case reads each name but, finding no values,
// makes no copy, resolution or load.
const CallOrderCase kCases[] = {
    {"creation: Scope, the names, resolution through net_dir, the binding, the policy",
     {{"FunctionName", "Abc"}, {"NTLibraryName", "libudf_basic.so"}, {"net_dir", kDir}},
     false,
     std::nullopt,
     Create,
     {"maw_malloc", "maw_malloc", Get("Scope"), Get("FunctionName"), "os_strdup(Abc)", Get("NTLibraryName"),
      "os_strdup(libudf_basic.so)", "os_is_file_exist(libudf_basic.so)", "os_get_current_os_type()", Get("net_dir"),
      kNetPathCall, "os_strdup(" + kThroughNetDir + ")", "os_qvnetpath_free_path(" + kThroughNetDir + ")",
      Get("SOLibraryName"), Get("KTLibraryName"), Get("AXLibraryName"), "os_load_library(" + kThroughNetDir + ")",
      "os_get_proc_address(" + kThroughNetDir + ", Abc)", Get("GenerateNewVal")}},
    {"creation with a null section: no Scope read",
     {},
     false,
     std::nullopt,
     [](HostParam& param) {
       // No attributes were set and the section is dropped, so creation runs against a null
       // section.
       param.record().section = nullptr;
       Create(param);
     },
     {"maw_malloc", "maw_malloc", "configsection_get_attrib_val(null section, FunctionName)",
      "configsection_get_attrib_val(null section, NTLibraryName)",
      "configsection_get_attrib_val(null section, SOLibraryName)",
      "configsection_get_attrib_val(null section, KTLibraryName)",
      "configsection_get_attrib_val(null section, AXLibraryName)",
      "configsection_get_attrib_val(null section, GenerateNewVal)"}},
    {"resolution of a name that is a file: used as it is, no net_dir",
     {{"FunctionName", "Abc"}, {"net_dir", kDir}},
     true,
     std::nullopt,
     [](HostParam& param) { param->SetAttrib("NTLibraryName", kBasic.c_str(), 0); },
     {"os_strdup(" + kBasic + ")", "configsection_set_attrib(NTLibraryName, " + kBasic + ")",
      "os_is_file_exist(" + kBasic + ")", "os_strdup(" + kBasic + ")", "os_load_library(" + kBasic + ")",
      "os_get_proc_address(" + kBasic + ", Abc)"}},
    {"a net-path status other than success, the pointer filled: no copy, no release, no load",
     {{"FunctionName", "Abc"}, {"net_dir", kDir}},
     true,
     HALVERN32_NETPATH_NOT_FOUND,
     [](HostParam& param) { param->SetAttrib("NTLibraryName", "libudf_basic.so", 0); },
     {"os_strdup(libudf_basic.so)", "configsection_set_attrib(NTLibraryName, libudf_basic.so)",
      "os_is_file_exist(libudf_basic.so)", "os_get_current_os_type()", Get("net_dir"), kNetPathCall}},
    {"a net-path status of 0, the pointer filled: no copy, no release, no load",
     {{"FunctionName", "Abc"}, {"net_dir", kDir}},
     true,
     0,
     [](HostParam& param) { param->SetAttrib("NTLibraryName", "libudf_basic.so", 0); },
     {"os_strdup(libudf_basic.so)", "configsection_set_attrib(NTLibraryName, libudf_basic.so)",
      "os_is_file_exist(libudf_basic.so)", "os_get_current_os_type()", Get("net_dir"), kNetPathCall}},
    {"binding: the held library is unloaded before the load",
     {{"FunctionName", "Abc"}, {"NTLibraryName", kBasic}},
     true,
     std::nullopt,
     [](HostParam& param) { param->SetAttrib("FunctionName", "Empty", 0); },
     {"os_strdup(Empty)", "configsection_set_attrib(FunctionName, Empty)", "os_strdup_free(Abc)",
      "os_unload_library(" + kBasic + ")", "os_load_library(" + kBasic + ")",
      "os_get_proc_address(" + kBasic + ", Empty)"}},
    {"binding: a library that did not load is neither searched nor unloaded",
     {{"FunctionName", "Abc"}, {"NTLibraryName", kNotALibrary}},
     true,
     std::nullopt,
     [](HostParam& param) { param->SetAttrib("FunctionName", "Xyz", 0); },
     {"os_strdup(Xyz)", "configsection_set_attrib(FunctionName, Xyz)", "os_strdup_free(Abc)",
      "os_load_library(" + kNotALibrary + ") -> null"}},
    {"destruction: the texts, then the unload, then the memory",
     {{"FunctionName", "Abc"},
      {"NTLibraryName", kBasic},
      {"SOLibraryName", "so"},
      {"KTLibraryName", "kt"},
      {"AXLibraryName", "ax"}},
     true,
     std::nullopt,
     [](HostParam& param) {
       // Get runs first so the object holds the text "abc" that deletion frees; recording starts
       // again after it, and the expected list holds none of Get's own calls.
       ASSERT_EQ(param.Get().text, "abc");
       StartRecording();
       param.Delete();
     },
     {"os_strdup_free(Abc)", "os_strdup_free(" + kBasic + ")", "os_strdup_free(" + kBasic + ")", "os_strdup_free(so)",
      "os_strdup_free(kt)", "os_strdup_free(ax)", "os_strdup_free(abc)", "os_unload_library(" + kBasic + ")",
      "maw_free", "maw_free"}},
    {"destruction of an object whose library did not load unloads nothing",
     {{"FunctionName", "Abc"}, {"NTLibraryName", kNotALibrary}},
     true,
     std::nullopt,
     [](HostParam& param) { param.Delete(); },
     {"os_strdup_free(Abc)", "os_strdup_free(" + kNotALibrary + ")", "os_strdup_free(" + kNotALibrary + ")", "maw_free",
      "maw_free"}},
};

class CallOrderTest : public LedgerTest, public ::testing::WithParamInterface<CallOrderCase> {
 protected:
  // Stops recording and drops any forced status so neither carries into the next case, then runs
  // the base teardown.
  void TearDown() override {
    StopRecording();
    ForceNetPathStatus(std::nullopt);
    LedgerTest::TearDown();
  }
};

TEST_P(CallOrderTest, PlatformCallsComeInTheFixedOrder) {
  const CallOrderCase& c = GetParam();
  SCOPED_TRACE(c.name);
  HostParam param;
  // Attributes go in before creation, which reads them.
  for (const auto& [key, value] : c.section) param.Set(key, value.c_str());
  // Creating beforehand keeps creation's own calls out of the record for cases that act on an
  // existing object.
  if (c.create_first) {
    ASSERT_NE(param.Create(), nullptr);
  }
  // The forced status is in place before recording starts, so it governs the builder call made
  // during the act.
  ForceNetPathStatus(c.net_path_status);
  StartRecording();
  c.act(param);
  EXPECT_EQ(StopRecording(), c.expected);
}

// Parameters are named by index because gtest test names allow only letters, digits and
// underscores, which the descriptions break; PrintTo still shows the description when a case
// fails.
INSTANTIATE_TEST_SUITE_P(Orders, CallOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CallOrderCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace zelvar_test
