// Reading and writing a parameter's attributes by key.
#include <cstring>
#include <string>

#include "support/plugin_host.h"

namespace zelvar_test {
namespace {

// Before each test this fixture builds a HostParam with a full set of section keys and creates it
// as "UserDefinedFunction". Calls through param()-> reach the created object, while calls on
// param() itself, such as SectionValue and Current, use the HostParam's own accessors.
class AttribTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    HostParam& host = param_holder_.emplace();
    host.Set("FunctionName", "Abc")
        .Set("NTLibraryName", ZELVAR_FIXTURE_BASIC)
        .Set("SOLibraryName", "so.so")
        .Set("KTLibraryName", "kt.so")
        .Set("AXLibraryName", "ax.so")
        .Set("GenerateNewVal", "Once")
        .Set("OriginalValue", "original")
        .Set("ParamName", "order")
        .Set("net_dir", "/nowhere");
    // ASSERT stops the test at once if creation yields null, since every test below dereferences
    // the object.
    ASSERT_NE(host.Create("UserDefinedFunction"), nullptr);
  }
  void TearDown() override {
    // The param is reset before LedgerTest::TearDown, so it is destroyed before the base fixture's
    // teardown runs; the reverse order would leave it alive during that teardown.
    param_holder_.reset();
    LedgerTest::TearDown();
  }

  // Turns GetAttrib's null into nullopt and copies non-null text into a std::string at once, so
  // results compare directly against the expected optionals.
  std::optional<std::string> Attrib(const char* key, int32_t* length = nullptr) {
    const char* text = param()->GetAttrib(key, length);
    return text ? std::optional<std::string>(text) : std::nullopt;
  }

  // Built in SetUp, so that the ledgers are checked around it.
  HostParam& param() { return *param_holder_; }
  std::optional<HostParam> param_holder_;
};

// Key lookup ignores letter case ("PARAMNAME", "ktlibraryname") but needs the whole key, so
// "ParamNameX" finds nothing. "net_dir" is in the section yet reads as null here, and "Type" reads
// back the type passed to Create.
TEST_F(AttribTest, ReadsEachKeyInAnyLetterCase) {
  const struct {
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"ParamName", "order"},          {"PARAMNAME", "order"},        {"Type", "UserDefinedFunction"},
      {"type", "UserDefinedFunction"}, {"FunctionName", "Abc"},       {"NTLibraryName", ZELVAR_FIXTURE_BASIC},
      {"SOLibraryName", "so.so"},      {"ktlibraryname", "kt.so"},    {"AXLibraryName", "ax.so"},
      {"GenerateNewVal", "Once"},      {"OriginalValue", "original"}, {"net_dir", std::nullopt},
      {"Scope", std::nullopt},         {"val", std::nullopt},         {"", std::nullopt},
      {"ParamNameX", std::nullopt},
  };
  for (const auto& c : cases) {
    // 99 is a sentinel: it must survive every key in the table, because none of them is "value".
    int32_t length = 99;
    EXPECT_EQ(Attrib(c.key, &length), c.expected) << c.key;
    EXPECT_EQ(length, 99) << c.key << ": only \"value\" writes the length";
  }
  // A null key with a null length pointer returns null rather than failing.
  EXPECT_EQ(param()->GetAttrib(nullptr, nullptr), nullptr);
}

// With function "Abc" bound from the basic fixture, reading "VALUE" returns "abc" and writes its 3
// characters into length.
TEST_F(AttribTest, ValueKeyGeneratesWhenNeededAndFillsTheLength) {
  int32_t length = -1;
  EXPECT_EQ(Attrib("VALUE", &length), "abc");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Attrib("value"), "abc");  // null length destination
}

// For each key, the row says whether SetAttrib writes the section under the key exactly as
// spelled, and which key, if any, then reads the new text back, e.g. "ktLIBRARYname" is stored
// under that spelling but read back through "KTLibraryName".
TEST_F(AttribTest, SetsEachKeyAsItsRowSays) {
  const struct {
    const char* key;
    const char* section_key;  // where the section is written, null if not
    const char* read_back;    // the key whose attribute shows the new text
  } cases[] = {
      {"OriginalValue", "OriginalValue", "OriginalValue"},
      {"originalVALUE", "originalVALUE", nullptr},
      {"SOLibraryName", "SOLibraryName", "SOLibraryName"},
      {"ktLIBRARYname", "ktLIBRARYname", "KTLibraryName"},
      {"AXLibraryName", "AXLibraryName", "AXLibraryName"},
      {"GenerateNewVal", "GenerateNewVal", "GenerateNewVal"},
      {"ParamName", nullptr, nullptr},
      {"Type", nullptr, nullptr},
      {"net_dir", nullptr, nullptr},
      {"values", nullptr, nullptr},
      {"Unknown", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("new-") + c.key;
    // SetAttrib returns 0 for every row, including "values" and "Unknown", which change nothing
    // visible.
    EXPECT_EQ(param()->SetAttrib(c.key, text.c_str(), 12345), 0) << c.key;
    if (c.section_key != nullptr) {
      EXPECT_STREQ(param().SectionValue(c.section_key), text.c_str()) << c.key;
    } else if (std::strcmp(c.key, "ParamName") != 0 && std::strcmp(c.key, "net_dir") != 0) {
      EXPECT_EQ(param().SectionValue(c.key), nullptr) << c.key;
    }
    if (c.read_back != nullptr) {
      EXPECT_EQ(Attrib(c.read_back), text) << c.key;
    }
  }
  // After the loop, the keys that were not written keep their old values. "Type" still reads as
  // created, and "value" still gives "abc", so "values" did not set the value.
  EXPECT_STREQ(param().SectionValue("ParamName"), "order");
  EXPECT_STREQ(param().SectionValue("net_dir"), "/nowhere");
  EXPECT_EQ(Attrib("Type"), "UserDefinedFunction");
  EXPECT_EQ(Attrib("value"), "abc");
}

// Any beginning of "value" in any case, down to "v" and the empty key, sets the current value text
// and writes no section entry; "values" in the test above is longer and does not.
TEST_F(AttribTest, ValueKeyIsAnyBeginningOfValue) {
  for (const char* key : {"value", "VALUE", "Va", "v", ""}) {
    const std::string text = std::string("set by '") + key + "'";
    EXPECT_EQ(param()->SetAttrib(key, text.c_str(), 0), 0) << key;
    EXPECT_EQ(param().Current().text, text) << key;
    EXPECT_EQ(param().SectionValue(key), nullptr) << key;
  }
}

// A null key, or null text for a section key or for "value", returns -1. OriginalValue keeps its
// text and no current value appears.
TEST_F(AttribTest, NullKeyOrValueChangesNothing) {
  EXPECT_EQ(param()->SetAttrib(nullptr, "x", 0), -1);
  EXPECT_EQ(param()->SetAttrib("OriginalValue", nullptr, 0), -1);
  EXPECT_EQ(param()->SetAttrib("value", nullptr, 0), -1);
  EXPECT_EQ(Attrib("OriginalValue"), "original");
  EXPECT_EQ(param().Current().text, std::nullopt);
}

// FixtureCalls counts calls into the fixture function. GenerateNewVal reads back as
// "EachIteration", yet one Get and two UpdateValue calls make only one call, as "Once" set at
// creation requires.
TEST_F(AttribTest, PolicyStaysAsBuiltWhenTheSectionChanges) {
  FixtureCalls calls;
  EXPECT_EQ(param()->SetAttrib("GenerateNewVal", "EachIteration", 0), 0);
  EXPECT_EQ(Attrib("GenerateNewVal"), "EachIteration");
  param().Get();
  param()->UpdateValue(0);
  param()->UpdateValue(0);
  EXPECT_EQ(calls(), 1);
}

// A host may hand back a text the object handed out; the object must copy
// it before it lets go of the old one.
TEST_F(AttribTest, AcceptsItsOwnTextsBack) {
  const char* value = param()->GetAttrib("value", nullptr);
  EXPECT_EQ(param()->SetAttrib("value", value, 0), 0);
  EXPECT_EQ(param().Current().text, "abc");
  // The same round trip for two section keys; each must read back the text it had.
  EXPECT_EQ(param()->SetAttrib("SOLibraryName", param()->GetAttrib("SOLibraryName", nullptr), 0), 0);
  EXPECT_EQ(Attrib("SOLibraryName"), "so.so");
  EXPECT_EQ(param()->SetAttrib("OriginalValue", param()->GetAttrib("OriginalValue", nullptr), 0), 0);
  EXPECT_EQ(Attrib("OriginalValue"), "original");
}

// The reserved operations return -1, and GetParamId gives 7, the id of a HostParam built without
// arguments. None of these calls produces a value.
TEST_F(AttribTest, ReservedSlotsAreUnsupported) {
  EXPECT_EQ(param()->ReservedOp2(1, 2), -1);
  EXPECT_EQ(param()->ReservedOp4(1), -1);
  EXPECT_EQ(param()->ReservedOp8(1, 2), -1);
  EXPECT_EQ(param()->ReservedOp9(1, 2, 3), -1);
  EXPECT_EQ(param()->ReservedOp10(1), -1);
  EXPECT_EQ(param()->ReservedOp11(), -1);
  EXPECT_EQ(param()->GetParamId(), 7);
  EXPECT_EQ(param().Current().text, std::nullopt);
}

}  // namespace
}  // namespace zelvar_test
