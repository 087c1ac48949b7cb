// The parts that judge on their own: the form of a time, the stress run's
// budget, and the shape and the pattern a value must keep under check
// --stress.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/duration.h"
#include "check/stress/stress_options.h"
#include "check/stress/value_shape.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {
namespace {

using namespace std::chrono_literals;

// The one form of a time that --duration takes, for run and check alike.
TEST(DurationTest, TakesAWholeNumberWithItsUnitUpToThirtyDays) {
  EXPECT_EQ(ParseDuration("500ms"), 500ms);
  EXPECT_EQ(ParseDuration("30s"), 30s);
  EXPECT_EQ(ParseDuration("2m"), 2min);
  EXPECT_EQ(ParseDuration("720h"), 720h);
  for (const char* refused : {"", "5", "ms", "0s", "0ms", "1.5s", "-1s", "+1s", "1 s", "1S", "1d", "721h", "2592001s",
                              "99999999999ms", "2mm"}) {
    EXPECT_THROW(ParseDuration(refused), InputError) << refused;
  }
}

// The child's timeout is the budget: a budget short of what the phases may
// take would have a slow but correct function killed half-way and blamed.
TEST(StressBudgetTest, CoversEveryPhaseAtItsLongest) {
  const std::vector<std::chrono::nanoseconds> durations = {1ms, 200ms, 1s, 2s, 5s, 10min, 720h};
  for (const std::chrono::nanoseconds duration : durations) {
    const StressPhases phases(duration);
    EXPECT_GE(StressBudget(duration),
              phases.baseline + phases.grace + phases.race + phases.grace + phases.warm_up + phases.memory)
        << duration.count();
  }
}

ValueShape Learnt(std::initializer_list<const char*> values) {
  ValueShape shape;
  for (const char* value : values) shape.Learn(value);
  return shape;
}

// What a race on a shared buffer makes of a value: glued to another, cut
// short, with a zero or a stray byte in it.
TEST(ValueShapeTest, TellsTornValuesFromTheirKind) {
  const ValueShape uuids = Learnt({"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7"});
  EXPECT_TRUE(uuids.Fits("16fd2706-8baf-433b-82eb-8c7f6a1c1a9d", 10));
  EXPECT_FALSE(uuids.Fits("16fd2706-8baf-433b-82eb-8c7f6a1c1a9d16fd2706-8baf", 10));
  EXPECT_FALSE(uuids.Fits("16fd2706-8baf-433b", 10));
  EXPECT_FALSE(uuids.Fits(std::string("16fd2706-8baf-433b-82eb-8c7f6a1c1a9\0", 36), 10));
  EXPECT_FALSE(uuids.Fits("16fd2706-8baf-433b-82eb_8c7f6a1c1a9d", 10)) << "a layout one thread never gave";
  EXPECT_FALSE(uuids.Fits("16FD2706-8BAF-433B-82EB-8C7F6A1C1A9D", 10)) << "a kind of byte one thread never gave";
  const ValueShape names = Learnt({"item-a", "item-b"});
  EXPECT_FALSE(names.Fits("item-ab", 1000000)) << "no digits, so no growth";
  EXPECT_EQ(names.Describe(), "6 bytes: lower-case letters, punctuation");
}

// A counter grows in length with the calls made: as many digits more as
// the calls have, no more.
TEST(ValueShapeTest, LetsACounterGrowWithTheCalls) {
  const ValueShape orders = Learnt({"SAVE-1001", "SAVE-9999"});
  EXPECT_TRUE(orders.Fits("SAVE-10000", 10));
  EXPECT_TRUE(orders.Fits("SAVE-10000000", 1000));
  EXPECT_FALSE(orders.Fits("SAVE-100000000", 1000));
  EXPECT_EQ(orders.Describe(), "9 bytes: digits, upper-case letters, punctuation");
}

bool Matches(const std::string& expression, const std::string& value) {
  const std::unique_ptr<re2::RE2> pattern = CompileValuePattern(expression);
  EXPECT_TRUE(pattern->ok()) << expression << ": " << pattern->error();
  return re2::RE2::FullMatch(value, *pattern);
}

// A value is bytes, not always text: each byte is one character, whatever
// it is, and the pattern holds the whole value, not a part of it.
TEST(ValuePatternTest, MatchesWholeValuesByteByByte) {
  EXPECT_TRUE(Matches("a.c", "a\nc"));
  EXPECT_TRUE(Matches("a.c",
                      "a\xff"
                      "c"))
      << "not UTF-8";
  EXPECT_FALSE(Matches("a.c",
                       "a\xc3\xa9"
                       "c"))
      << "two bytes, one UTF-8 character";
  EXPECT_TRUE(Matches("caf\xc3\xa9", "caf\xc3\xa9")) << "a UTF-8 literal matches its bytes";
  EXPECT_TRUE(Matches("[\\x00-\\xff]{3}", std::string("a\0\x80", 3)));
  EXPECT_FALSE(Matches("ab", "abc"));
  EXPECT_FALSE(Matches("bc", "abc"));
  EXPECT_TRUE(Matches("good-[1-9][0-9]*", "good-120"));
  EXPECT_TRUE(Matches("x*", std::string(size_t{1} << 20, 'x')));
  EXPECT_FALSE(Matches("(x+)+y", std::string(size_t{1} << 20, 'x'))) << "no backtracking";
}

}  // namespace
}  // namespace zelvar_host
