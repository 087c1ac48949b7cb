// --threshold on counts: compared as integers, exactly, up to UINT64_MAX,
// where a double would round anything past 2^53; and --max-failures, the
// threshold on failures that bounds the parameters no other one does.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/threshold.h"
#include "report/verdict.h"

namespace zelvar_host {
namespace {

// One row for a count threshold: the count that parameter A's totals hold, the threshold text,
// parsed against the single name "A", and whether it must hold.
struct CountCase {
  uint64_t values;
  std::string threshold;
  bool holds;
};

// Names the row by threshold and count, so gtest's output shows which row failed.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.threshold << " for " << c.values; }

class CountThresholdTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountThresholdTest, ComparesExactly) {
  const CountCase& c = GetParam();
  const std::vector<Parameter> parameters = {{"A", kDefaultType, 1, nullptr, {}, {}}};
  std::vector<ParameterStats> totals(1);
  // Only the count is set; the other statistics stay as ParameterStats builds them.
  totals[0].values = c.values;
  const std::vector<Threshold> thresholds = {Threshold::Parse(c.threshold, {"A"})};
  const std::vector<ThresholdOutcome> outcomes = Evaluate(thresholds, parameters, totals);
  EXPECT_EQ(outcomes[0].holds, c.holds);
  // The measured value, formatted as a count, must print exactly: 9007199254740993 is 2^53+1,
  // which a double would round to 9007199254740992.
  EXPECT_EQ(FormatMeasured(Scale::kCount, outcomes[0].checks[0].measured), std::to_string(c.values));
}

// The first row holds only if 2^53+1 is kept apart from 2^53, and the fourth does the same for
// UINT64_MAX-1 against UINT64_MAX. Leading zeros do not change the number: 64 zeros and then 3
// still equal 3, and "0000" is 0.
INSTANTIATE_TEST_SUITE_P(Counts, CountThresholdTest,
                         ::testing::Values(CountCase{9007199254740993u, "A.values==9007199254740992", false},
                                           CountCase{9007199254740993u, "A.values>9007199254740992", true},
                                           CountCase{9007199254740992u, "A.values<9007199254740993", true},
                                           CountCase{UINT64_MAX - 1, "A.values==18446744073709551615", false},
                                           CountCase{UINT64_MAX, "A.values>=18446744073709551615", true},
                                           CountCase{3, "A.values==" + std::string(64, '0') + "3", true},
                                           CountCase{0, "A.values<=0000", true}));

// bounded lists the parameter of each check in judgement.failures in order, and reasons is exactly
// what Verdict returns.
struct MaxFailuresCase {
  const char* name;
  std::optional<std::string> max_failures;
  std::vector<std::string> thresholds;
  std::vector<std::string> bounded;  // the parameters --max-failures bounds
  std::vector<std::string> reasons;
};

void PrintTo(const MaxFailuresCase& c, std::ostream* os) { *os << c.name; }

class MaxFailuresTest : public ::testing::TestWithParam<MaxFailuresCase> {};

// A failed 2 of its 4 attempts, B none of 4.
TEST_P(MaxFailuresTest, BoundsWhatNoThresholdOnFailuresDoes) {
  const MaxFailuresCase& c = GetParam();
  const std::vector<Parameter> parameters = {{"A", kDefaultType, 1, nullptr, {}, {}},
                                             {"B", kDefaultType, 2, nullptr, {}, {}}};
  std::vector<ParameterStats> totals(2);
  totals[0].values = 2;
  totals[0].failures = 2;
  totals[1].values = 4;
  // A's 2 failures out of 4 requests make the 50% that kTooMany states.
  for (ParameterStats& stats : totals) stats.requests = 4;
  const RunResult run{{1, 4, std::nullopt, 4, 0, 1, 0}, parameters, totals};
  std::vector<Threshold> thresholds;
  for (const std::string& text : c.thresholds) thresholds.push_back(Threshold::Parse(text, {"A", "B"}));
  const MaxFailures max_failures = MaxFailures::Parse(c.max_failures);
  const Judgement judgement = Judge(run, max_failures, thresholds);
  std::vector<std::string> bounded;
  for (const ThresholdCheck& check : judgement.failures.checks) bounded.push_back(check.parameter);
  EXPECT_EQ(bounded, c.bounded);
  EXPECT_EQ(Verdict(run, judgement), c.reasons);
}

// Each reason is this prefix followed by the limit that applied and "accepts".
const std::string kTooMany = "parameter A failed 2 times (50% of its attempts), more than --max-failures ";

// Without --max-failures the limit is 0, so A's 2 failures break it. A count of 2 admits them,
// while 49.5% lies below A's 50%. A failures threshold covering every parameter takes both away
// from the default, a named one takes only that parameter, and a given --max-failures still bounds
// every parameter. A threshold on values leaves the default alone.
INSTANTIATE_TEST_SUITE_P(
    Bounds, MaxFailuresTest,
    ::testing::Values(
        MaxFailuresCase{"DefaultAlone", std::nullopt, {}, {"A", "B"}, {kTooMany + "0 accepts"}},
        MaxFailuresCase{"CountAlone", "2", {}, {"A", "B"}, {}},
        MaxFailuresCase{"ShareAlone", "49.5%", {}, {"A", "B"}, {kTooMany + "49.5% accepts"}},
        MaxFailuresCase{"DefaultLeavesAllToAThresholdOnEach", std::nullopt, {"*.failures<=2"}, {}, {}},
        MaxFailuresCase{"DefaultLeavesANamedOne", std::nullopt, {"A.failures<=50%"}, {"B"}, {}},
        MaxFailuresCase{
            "DefaultStillBoundsTheOthers", std::nullopt, {"B.failures==0"}, {"A"}, {kTooMany + "0 accepts"}},
        MaxFailuresCase{"GivenHoldsBeside", "1", {"*.failures<=2"}, {"A", "B"}, {kTooMany + "1 accepts"}},
        MaxFailuresCase{"ThresholdOnAnotherMetricLeavesTheDefault",
                        std::nullopt,
                        {"A.values>=2"},
                        {"A", "B"},
                        {kTooMany + "0 accepts"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelvar_host
