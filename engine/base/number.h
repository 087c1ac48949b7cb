// Numbers as the user writes them, on the command line and in thresholds:
// one grammar for all. A number is decimal: digits, and at most one point
// with a digit after it ("5", "0.25", ".5"); no sign, exponent, hex or
// blank, so "010" is ten, never octal, and "1e3" is no number. Times take
// their unit from one table, and a percentage is such a number and "%".
#ifndef ZELVAR_BASE_NUMBER_H_
#define ZELVAR_BASE_NUMBER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zelvar_host {

// The length of the start of `text` that a number can be written with:
// digits and points. What follows is the number's unit, if any.
size_t NumberLength(std::string_view text);

// Whether `text` is a decimal number.
bool IsDecimal(std::string_view text);

// A decimal number's value; none when `text` is not one.
std::optional<double> ParseDecimal(std::string_view text);

// A whole decimal number (digits only, leading zeros and all), exactly;
// none when `text` is not one or is above UINT64_MAX.
std::optional<uint64_t> ParseWhole(std::string_view text);

// A whole decimal number from `lowest` to `highest`; none for anything
// else.
std::optional<uint64_t> ParseWholeIn(std::string_view text, uint64_t lowest, uint64_t highest);

// A percentage: a decimal number from 0 to 100 and "%" right after it
// ("2.5%"); none for anything else.
std::optional<double> ParsePercent(std::string_view text);

struct TimeUnit {
  std::string_view name;
  uint64_t nanoseconds;
};

// Every unit a time is written in, smallest first.
inline constexpr std::array<TimeUnit, 6> kTimeUnits = {
    {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}, {"m", 60000000000}, {"h", 3600000000000}}};

// The units a latency is bounded in (ns to s: a GetValue call is short) and
// the units a span of a run or a check is given in (ms to h).
inline constexpr std::span<const TimeUnit> kLatencyUnits(kTimeUnits.data(), 4);
inline constexpr std::span<const TimeUnit> kSpanUnits(kTimeUnits.data() + 2, 4);

// The unit among `units` named `name` (letter case as written); null when
// none is.
const TimeUnit* FindTimeUnit(std::string_view name, std::span<const TimeUnit> units);

// A decimal number and one of `units` right after it ("1.5ms"), in
// nanoseconds; none for anything else. Above 2^53 ns a nanosecond may be
// lost to rounding.
std::optional<double> ParseTime(std::string_view text, std::span<const TimeUnit> units);

}  // namespace zelvar_host

#endif  // ZELVAR_BASE_NUMBER_H_
