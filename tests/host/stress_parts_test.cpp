// The parts of check --stress that judge on their own: the duration's
// forms and the shape a value must keep.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "stress_options.h"
#include "value_shape.h"

namespace zelvar_host {
namespace {

using namespace std::chrono_literals;

TEST(StressDurationTest, TakesAWholeNumberWithItsUnitUpToADay) {
  EXPECT_EQ(ParseStressDuration("500ms"), std::chrono::nanoseconds(500ms));
  EXPECT_EQ(ParseStressDuration("30s"), std::chrono::nanoseconds(30s));
  EXPECT_EQ(ParseStressDuration("2m"), std::chrono::nanoseconds(2min));
  EXPECT_EQ(ParseStressDuration("24h"), std::chrono::nanoseconds(24h));
  for (const char* refused : {"", "5", "ms", "0s", "0ms", "1.5s", "-1s", "+1s", "1 s", "1S", "1d", "25h", "86401s",
                              "1000000000s", "2mm"}) {
    EXPECT_EQ(ParseStressDuration(refused), std::nullopt) << refused;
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

}  // namespace
}  // namespace zelvar_host
