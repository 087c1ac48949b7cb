// The one grammar of numbers the user writes: what each form reads, and
// what it refuses with which message. A form that refuses with no message
// of its own leaves the message to its caller: "refused" here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/duration.h"
#include "base/number.h"
#include "report/threshold.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {
namespace {

// Formats a read value so one string comparison covers it: an empty optional is "refused", and a
// value goes through %.17g as a double, enough digits to show it exactly, so 0.25 prints "0.25"
// and 2000000000 prints "2000000000" with no exponent.
template <typename Number>
std::string Text(const std::optional<Number>& number) {
  if (!number) return "refused";
  char text[48];
  std::snprintf(text, sizeof text, "%.17g", static_cast<double>(*number));
  return text;
}

// A percentage bound holds a double and prints with a trailing "%", so "2.5%" reads back as
// "2.5%"; a count holds a uint64_t and prints exactly, so "007" reads back as "7".
std::string ReadMaxFailures(const std::string& text) {
  const Threshold bound = MaxFailures::Parse(text).threshold;
  if (bound.scale == Scale::kPercent) return Text(std::optional<double>(std::get<double>(bound.bound))) + "%";
  return std::to_string(std::get<uint64_t>(bound.bound));
}

// What `form` reads from the text, or the message of its InputError.
const std::map<std::string, std::function<std::string(const std::string&)>> kForms = {
    {"decimal", [](const std::string& text) { return Text(ParseDecimal(text)); }},
    {"whole", [](const std::string& text) { return ParseWhole(text) ? std::to_string(*ParseWhole(text)) : "refused"; }},
    {"whole 1-9", [](const std::string& text) { return Text(ParseWholeIn(text, 1, 9)); }},
    {"percent", [](const std::string& text) { return Text(ParsePercent(text)); }},
    {"latency", [](const std::string& text) { return Text(ParseTime(text, kLatencyUnits)); }},
    {"seconds", [](const std::string& text) { return Text(ParseSeconds(text)); }},
    {"duration", [](const std::string& text) { return std::to_string(ParseDuration(text).count()); }},
    {"max-failures", ReadMaxFailures},
};

// One row of the table: the key of a form in kForms, the text given to it, and what it must read.
struct NumberCase {
  // Must be a key of kForms: at() throws std::out_of_range for any other key, and the test does
  // not catch that.
  const char* form;
  std::string text;
  std::string read;  // the value, "refused", or the error's message
};

// Names a failing row by its form and its quoted text, so leading or trailing spaces, as in ' 5',
// stay visible.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.form << " '" << c.text << "'"; }

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

// A value, "refused" and an InputError message all end up in one string, so one expectation checks
// every row.
TEST_P(NumberTest, ReadsOrRefuses) {
  const NumberCase& c = GetParam();
  std::string read;
  try {
    read = kForms.at(c.form)(c.text);
  } catch (const InputError& error) {
    read = error.what();
  }
  EXPECT_EQ(read, c.read);
}

// The full message a refused --duration gives. The rows reach it through a fraction ("1.5s"), a
// unit that is not listed ("1us") and a count too large to read.
std::string DurationError(const std::string& text) {
  return "--duration: '" + text +
         "' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
         "at most 30 days)";
}

// The full message a refused --max-failures gives. "1.5" is neither a whole count nor marked with
// %, "5.%" has a point with no digit after it, and "101%" is above 100.
std::string MaxFailuresError(const std::string& text) {
  return "--max-failures: '" + text +
         "' is neither a count (such as 5) nor a percentage from 0 to 100 (such as "
         "2.5%)";
}

// Leading zeros are read ("010" gives 10), even 22 of them before 18446744073709551615, while one
// more than that maximum is refused. Signs, exponents, hex, spaces and a trailing point are
// refused. Latency reads nanoseconds ("1.5us" gives 1500), seconds takes units ("0.5h" gives
// 1800), and duration counts milliseconds ("2m" gives 120000).
INSTANTIATE_TEST_SUITE_P(
    Forms, NumberTest,
    ::testing::Values(
        NumberCase{"decimal", "5", "5"}, NumberCase{"decimal", "0.25", "0.25"}, NumberCase{"decimal", ".5", "0.5"},
        NumberCase{"decimal", "010", "10"}, NumberCase{"decimal", "5.", "refused"},
        NumberCase{"decimal", ".", "refused"}, NumberCase{"decimal", "", "refused"},
        NumberCase{"decimal", "1.2.3", "refused"}, NumberCase{"decimal", "-1", "refused"},
        NumberCase{"decimal", "+1", "refused"}, NumberCase{"decimal", "1e3", "refused"},
        NumberCase{"decimal", "0x10", "refused"}, NumberCase{"decimal", " 5", "refused"},
        NumberCase{"whole", "18446744073709551615", "18446744073709551615"},
        NumberCase{"whole", "0000000000000000000000018446744073709551615", "18446744073709551615"},
        NumberCase{"whole", "18446744073709551616", "refused"}, NumberCase{"whole", "1.0", "refused"},
        NumberCase{"whole 1-9", "09", "9"}, NumberCase{"whole 1-9", "0", "refused"},
        NumberCase{"whole 1-9", "10", "refused"}, NumberCase{"percent", "100%", "100"},
        NumberCase{"percent", ".5%", "0.5"}, NumberCase{"percent", "100.5%", "refused"},
        NumberCase{"percent", "5", "refused"}, NumberCase{"percent", "5 %", "refused"},
        NumberCase{"percent", "%", "refused"}, NumberCase{"latency", "1.5us", "1500"},
        NumberCase{"latency", "2s", "2000000000"}, NumberCase{"latency", "7ns", "7"},
        NumberCase{"latency", "1m", "refused"}, NumberCase{"latency", "1S", "refused"},
        NumberCase{"latency", "us", "refused"}, NumberCase{"seconds", "2", "2"}, NumberCase{"seconds", "2.5", "2.5"},
        NumberCase{"seconds", "1500ms", "1.5"}, NumberCase{"seconds", "1m", "60"},
        NumberCase{"seconds", "0.5h", "1800"}, NumberCase{"seconds", "1ns", "refused"},
        NumberCase{"seconds", "2 s", "refused"}, NumberCase{"seconds", "1.s", "refused"},
        NumberCase{"duration", "2m", "120000"}, NumberCase{"duration", "1.5s", DurationError("1.5s")},
        NumberCase{"duration", "1us", DurationError("1us")},
        NumberCase{"duration", "99999999999999999999999s", DurationError("99999999999999999999999s")},
        NumberCase{"max-failures", "5", "5"}, NumberCase{"max-failures", "007", "7"},
        NumberCase{"max-failures", "2.5%", "2.5%"}, NumberCase{"max-failures", "1.5", MaxFailuresError("1.5")},
        NumberCase{"max-failures", "-1", MaxFailuresError("-1")},
        NumberCase{"max-failures", "5.%", MaxFailuresError("5.%")},
        NumberCase{"max-failures", "101%", MaxFailuresError("101%")},
        NumberCase{"max-failures", "", MaxFailuresError("")}));

}  // namespace
}  // namespace zelvar_host
