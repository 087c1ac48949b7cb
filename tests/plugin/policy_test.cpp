// When a parameter calls its value function: the update policies, live mode,
// and what each call hands out.
#include <string>

#include "support/plugin_host.h"

namespace zelvar_test {
namespace {

// Each value in calls is the fixture library's running call count, which FixtureCalls resets when
// it is constructed.
struct PolicyCase {
  const char* policy;  // the section's "GenerateNewVal", null for none
  int32_t engine_mode;
  // Calls of the value function after creation, then after each step of
  // GetValue, GetValue, UpdateValue(0), GetValue, UpdateValue(2),
  // UpdateValue(1), GetValue.
  int calls[8];
};

// Lets gtest name each instance by its policy and engine mode instead of dumping raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) {
  *os << (c.policy ? c.policy : "(none)") << " engine_mode " << c.engine_mode;
}

class PolicyTest : public LedgerTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTest, CallsTheFunctionWhenThePolicySays) {
  const PolicyCase& c = GetParam();
  FixtureCalls calls;
  // The engine mode goes into the context before Create, because the object reads it only at
  // creation.
  HostParam param(c.engine_mode);
  param.Set("FunctionName", "Counter").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  if (c.policy != nullptr) param.Set("GenerateNewVal", c.policy);
  ASSERT_NE(param.Create(), nullptr);

  // Each value is the number of the call that produced it, so the text
  // handed out must be the newest generation's.
  auto expect_value = [&](int step, int32_t result) {
    // The call count is compared first, so a mismatch in the text below can be told apart from a
    // missing or extra call.
    EXPECT_EQ(calls(), c.calls[step]) << "step " << step;
    EXPECT_EQ(result, 0) << "step " << step;
    auto current = param.Current();
    // No call yet means nothing has been produced, so the current value must still be null.
    if (c.calls[step] == 0) {
      EXPECT_EQ(current.text, std::nullopt) << "step " << step;
    } else {
      EXPECT_EQ(current.text, std::to_string(calls())) << "step " << step;
    }
  };
  // Creation returns no result code, so step 0 passes 0 to satisfy the result check.
  expect_value(0, 0);
  expect_value(1, param.Get().result);
  expect_value(2, param.Get().result);
  expect_value(3, param->UpdateValue(0));
  expect_value(4, param.Get().result);
  expect_value(5, param->UpdateValue(2));
  expect_value(6, param->UpdateValue(1));
  expect_value(7, param.Get().result);
  EXPECT_TRUE(Reports().empty());
}

// The engine mode the cases below treat as live mode.
constexpr int32_t kLive = 2;

// Reading a row: with no policy and mode 0, the first GetValue makes call 1, and nothing calls
// again until UpdateValue(1) makes call 2. Under live mode with no policy, "Each",
// "EachOccurrence" or "", each GetValue calls, while UpdateValue(0) and UpdateValue(2) do not.
// Under EachIteration any UpdateValue calls. Once calls only on UpdateValue(1). Policy names match
// regardless of case. Live mode with EachIteration or Once already calls at creation. Engine mode
// 1 acts like 0.
INSTANTIATE_TEST_SUITE_P(Policies, PolicyTest,
                         ::testing::Values(
                             //                                    create G  G  U0 G  U2 U1 G
                             PolicyCase{nullptr, 0, /*       */ {0, 1, 1, 1, 1, 1, 2, 2}},
                             PolicyCase{nullptr, kLive, /*   */ {0, 1, 2, 2, 3, 3, 4, 5}},
                             PolicyCase{"EachOccurrence", kLive, {0, 1, 2, 2, 3, 3, 4, 5}},
                             PolicyCase{"Each", kLive, /*    */ {0, 1, 2, 2, 3, 3, 4, 5}},
                             PolicyCase{"", kLive, /*        */ {0, 1, 2, 2, 3, 3, 4, 5}},
                             PolicyCase{"EachIteration", 0, /**/ {0, 1, 1, 2, 2, 3, 4, 4}},
                             PolicyCase{"eachITERATION", kLive, {1, 1, 1, 2, 2, 3, 4, 4}},
                             PolicyCase{"Once", 0, /*        */ {0, 1, 1, 1, 1, 1, 2, 2}},
                             PolicyCase{"ONCE", kLive, /*    */ {1, 1, 1, 1, 1, 1, 2, 2}},
                             PolicyCase{"Once", 1, /*        */ {0, 1, 1, 1, 1, 1, 2, 2}}));

// The length is the text's length without the terminator: "abc" gives 3.
TEST_F(LedgerTest, ValueIsHandedOutWithItsLength) {
  HostParam param;
  param.Set("FunctionName", "Abc").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(param.Create(), nullptr);
  auto value = param.Get();
  EXPECT_EQ(value.result, 0);
  EXPECT_EQ(value.text, "abc");  // the fixture answers otherwise for non-zero arguments
  EXPECT_EQ(value.length, 3);

  // Both destinations may be null.
  EXPECT_EQ(param->GetValue(nullptr, nullptr), 0);
  // The current-value slot also accepts two null destinations.
  EXPECT_EQ(param->GetCurrentValue(nullptr, nullptr), 0);
}

// Before any call the current value is null; after the function returns "" it is an empty text.
// The length is 0 in both cases.
TEST_F(LedgerTest, EmptyValueDiffersFromNoValueOnlyInThePointer) {
  HostParam param;
  param.Set("FunctionName", "Empty").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(param.Create(), nullptr);
  EXPECT_EQ(param.Current().text, std::nullopt);
  EXPECT_EQ(param.Current().length, 0);
  auto value = param.Get();
  EXPECT_EQ(value.text, "");
  EXPECT_EQ(value.length, 0);
}

// Even under Once, a null result is not kept as a value, so each GetValue calls the function
// again. A null result is not a failure, so nothing is reported.
TEST_F(LedgerTest, NullFromTheFunctionIsNoValueAndIsAskedForAgain) {
  FixtureCalls calls;
  HostParam param;
  param.Set("FunctionName", "Null").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC).Set("GenerateNewVal", "Once");
  ASSERT_NE(param.Create(), nullptr);
  for (int call = 1; call <= 2; ++call) {
    auto value = param.Get();
    EXPECT_EQ(value.result, 0);
    EXPECT_EQ(value.text, std::nullopt);
    EXPECT_EQ(value.length, 0);
    EXPECT_EQ(calls(), call);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(LedgerTest, EngineModeIsReadOnlyAtCreation) {
  FixtureCalls calls;
  HostParam param(0);
  param.Set("FunctionName", "Counter").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(param.Create(), nullptr);
  // Switching to live mode after creation must not make each GetValue call; the second GetValue
  // calls nothing.
  param.context().engine_mode = 2;
  param.Get();
  param.Get();
  EXPECT_EQ(calls(), 1);
}

TEST_F(LedgerTest, SetValueLastsUntilThePolicyReplacesIt) {
  FixtureCalls calls;
  HostParam once;
  once.Set("FunctionName", "Counter").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC).Set("GenerateNewVal", "Once");
  ASSERT_NE(once.Create(), nullptr);
  // A set value stands in for a generated one: under Once it survives UpdateValue(0) without a
  // call, and only UpdateValue(1) replaces it.
  EXPECT_EQ(once->SetAttrib("value", "set", 0), 0);
  EXPECT_EQ(once.Get().text, "set");
  EXPECT_EQ(once->UpdateValue(0), 0);
  EXPECT_EQ(once.Get().text, "set");
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(once->UpdateValue(1), 0);
  EXPECT_EQ(once.Get().text, "1");

  HostParam live(2);
  live.Set("FunctionName", "Counter").Set("NTLibraryName", ZELVAR_FIXTURE_BASIC);
  ASSERT_NE(live.Create(), nullptr);
  // The key "VALUE" is matched regardless of case.
  live->SetAttrib("VALUE", "set", 0);
  EXPECT_EQ(live.Current().text, "set");
  // Both objects call the same loaded fixture, so the counter is shared: once made call 1, and
  // live's GetValue makes call 2 and hands out "2" over the set value.
  EXPECT_EQ(live.Get().text, "2");
}

}  // namespace
}  // namespace zelvar_test
