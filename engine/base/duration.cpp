/*
 * Turns user-given spans into milliseconds and back, as a whole number followed by a unit from
 * kSpanUnits, from 1 up to 30 days. ParseSeconds also accepts a plain decimal, read as seconds.
 */
#include "base/duration.h"

#include <cstdint>

#include "base/number.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 30);

std::chrono::nanoseconds Size(const TimeUnit& unit) {
  return std::chrono::nanoseconds(static_cast<int64_t>(unit.nanoseconds));
}

}  // namespace

std::chrono::milliseconds ParseDuration(const std::string& text, const std::string& option) {
  // NumberLength splits the digits from the unit suffix: for "30s" the length is 2, the amount is
  // 30 and the unit text is "s".
  const size_t length = NumberLength(text);
  const std::optional<uint64_t> amount = ParseWhole(std::string_view(text).substr(0, length));
  const TimeUnit* unit = FindTimeUnit(std::string_view(text).substr(length), kSpanUnits);
  // Bounded before it is multiplied, so that no amount overflows.
  if (amount && unit != nullptr && *amount > 0 && *amount <= static_cast<uint64_t>(kLongest / Size(*unit))) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Size(*unit) * static_cast<int64_t>(*amount));
  }
  throw InputError(option + ": '" + text +
                   "' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 "
                   "and a unit, at most 30 days)");
}

std::string FormatDuration(std::chrono::milliseconds duration) {
  // Walks the units from last to first and takes the first that divides the duration evenly. For
  // 90000 ms, a minute leaves 30000 ms over, but a second divides it, giving "90s".
  for (auto unit = kSpanUnits.rbegin(); unit != kSpanUnits.rend(); ++unit) {
    if (duration % Size(*unit) == std::chrono::nanoseconds::zero()) {
      return std::to_string(duration / Size(*unit)) + std::string(unit->name);
    }
  }
  // Reached only when no unit divides the duration evenly.
  return std::to_string(duration.count()) + "ms";
}

std::optional<double> ParseSeconds(std::string_view text) {
  if (const std::optional<double> seconds = ParseDecimal(text)) return seconds;
  // For "1500ms", ParseTime gives 1.5e9 nanoseconds, which is 1.5 seconds.
  const std::optional<double> nanoseconds = ParseTime(text, kSpanUnits);
  if (!nanoseconds) return std::nullopt;
  return *nanoseconds / 1e9;
}

}  // namespace zelvar_host
