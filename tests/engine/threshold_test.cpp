// --threshold on counts: compared as integers, exactly, up to UINT64_MAX,
// where a double would round anything past 2^53.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report/threshold.h"

namespace zelvar_host {
namespace {

struct CountCase {
  uint64_t values;
  std::string threshold;
  bool holds;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.threshold << " for " << c.values; }

class CountThresholdTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountThresholdTest, ComparesExactly) {
  const CountCase& c = GetParam();
  const std::vector<Parameter> parameters = {{"A", kDefaultType, 1, nullptr, {}, {}}};
  std::vector<ParameterStats> totals(1);
  totals[0].values = c.values;
  const std::vector<Threshold> thresholds = {Threshold::Parse(c.threshold, {"A"})};
  const std::vector<ThresholdOutcome> outcomes = Evaluate(thresholds, parameters, totals);
  EXPECT_EQ(outcomes[0].holds, c.holds);
  EXPECT_EQ(FormatMeasured(Scale::kCount, outcomes[0].checks[0].measured), std::to_string(c.values));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CountThresholdTest,
    ::testing::Values(CountCase{9007199254740993u, "A.values==9007199254740992", false},
                      CountCase{9007199254740993u, "A.values>9007199254740992", true},
                      CountCase{9007199254740992u, "A.values<9007199254740993", true},
                      CountCase{UINT64_MAX - 1, "A.values==18446744073709551615", false},
                      CountCase{UINT64_MAX, "A.values>=18446744073709551615", true},
                      CountCase{3, "A.values==" + std::string(64, '0') + "3", true},
                      CountCase{0, "A.values<=0000", true}));

}  // namespace
}  // namespace zelvar_host
