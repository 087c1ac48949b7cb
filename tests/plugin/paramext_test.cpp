// The parameter base on its own, as a derived type builds it: what it reads
// from the host's record and section, and the type text it copies. The
// plug-in's one derived type always has a record and a type text, so these
// cases are reached only here. The base's sources are compiled in, and the
// platform calls they make are recorded (support/recorded_platform.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quenby_ledger.h"
#include "settar.h"
#include "settar_ledger.h"
#include "support/recorded_platform.h"
#include "zelvar/paramext.h"

namespace zelvar_test {
namespace {

// The base with every pure slot answering "not supported".
class BareParam : public CParamExt {
 public:
  BareParam(ParamHostRecord* record, const char* type_name) : CParamExt(record, type_name) {}
  int32_t ReservedOp2(intptr_t, intptr_t) override { return -1; }
  int32_t SetAttrib(const char*, const char*, intptr_t) override { return -1; }
  int32_t ReservedOp4(intptr_t) override { return -1; }
  const char* GetAttrib(const char*, int32_t*) override { return nullptr; }
  int32_t GetValue(const char**, int32_t*) override { return -1; }
  int32_t UpdateValue(int32_t) override { return -1; }

  const char* type_name() const { return m_typeName; }
  const char* scope() const { return m_scope; }
  const ParamHostRecord* record() const { return m_paramRecord; }
  bool has_queue() const { return m_entryQueue != nullptr; }
};

TEST(ParamExtTest, TakesWhatTheRecordAndSectionHoldAndCopiesTheTypeText) {
  enum Record { kNoRecord, kNoSection, kSection };
  const struct {
    const char* name;
    Record record;
    const char* scope;  // the section's "Scope", null: none
    const char* type_name;
    std::vector<std::string> calls;
    int32_t param_id;
    bool queue;
  } cases[] = {
      {"no record", kNoRecord, nullptr, "Table", {"maw_malloc"}, 0, true},
      {"a record without a section", kNoSection, nullptr, "UserDefinedFunction", {"maw_malloc"}, 9, false},
      {"a section with Scope",
       kSection,
       "global",
       "Spreadsheet",
       {"maw_malloc", "configsection_get_attrib_val(Scope)"},
       9,
       true},
      {"a section without Scope",
       kSection,
       nullptr,
       "x",
       {"maw_malloc", "configsection_get_attrib_val(Scope)"},
       9,
       false},
      {"no type text", kSection, "global", nullptr, {"configsection_get_attrib_val(Scope)"}, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* section = configsection_create();
    if (c.scope != nullptr) configsection_set_attrib(section, "Scope", c.scope);
    ParamHostRecord record{};
    record.param_id = 9;
    record.section = c.record == kSection ? section : nullptr;
    {
      StartRecording();
      BareParam param(c.record == kNoRecord ? nullptr : &record, c.type_name);
      EXPECT_EQ(StopRecording(), c.calls);
      EXPECT_EQ(param.GetParamId(), c.param_id);
      EXPECT_EQ(param.record(), c.record == kNoRecord ? nullptr : &record);
      // The section's own text, not a copy.
      EXPECT_EQ(param.scope(),
                c.scope != nullptr && c.record == kSection ? configsection_get_attrib_val(section, "Scope") : nullptr);
      if (c.type_name == nullptr) {
        EXPECT_EQ(param.type_name(), nullptr);
      } else {
        ASSERT_NE(param.type_name(), nullptr);
        EXPECT_NE(param.type_name(), c.type_name);
        EXPECT_STREQ(param.type_name(), c.type_name);
      }
      EXPECT_EQ(param.has_queue(), c.queue);
    }
    EXPECT_EQ(quenby_live_blocks(), 0u);
    configsection_destroy(section);
  }
}

}  // namespace
}  // namespace zelvar_test
