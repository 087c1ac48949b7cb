/*
 * Parses user-written numbers by one grammar: IsDecimal decides what is a number, and
 * ParseDecimal, ParsePercent and ParseTime build on it, while ParseWhole reads digits exactly as
 * an integer for ParseWholeIn to bound. ParseTime splits its text with NumberLength into a number
 * and a unit name that FindTimeUnit looks up in the given span. Every parser answers none instead
 * of failing loudly.
 */
#include "base/number.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zelvar_host {

namespace {

constexpr std::string_view kDigits = "0123456789";

bool AllDigits(std::string_view text) { return text.find_first_not_of(kDigits) == std::string_view::npos; }

}  // namespace

// Points are counted in, so "1.5ms" gives 3 and "5.ms" gives 2, leaving IsDecimal to refuse "5.";
// text with no unit gives its whole size.
size_t NumberLength(std::string_view text) { return std::min(text.find_first_not_of("0123456789."), text.size()); }

bool IsDecimal(std::string_view text) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos) return !text.empty() && AllDigits(text);
  const std::string_view fraction = text.substr(point + 1);
  // The whole part may be empty (".5") but the fraction may not ("5."); a second point lands in
  // the fraction and fails AllDigits, as in "1.2.3".
  return !fraction.empty() && AllDigits(text.substr(0, point)) && AllDigits(fraction);
}

std::optional<double> ParseDecimal(std::string_view text) {
  if (!IsDecimal(text)) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

std::optional<uint64_t> ParseWhole(std::string_view text) {
  if (text.empty() || !AllDigits(text)) return std::nullopt;
  // Leading zeros count for nothing, however many there are.
  const std::string_view significant = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
  uint64_t value = 0;
  if (std::from_chars(significant.data(), significant.data() + significant.size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> ParseWholeIn(std::string_view text, uint64_t lowest, uint64_t highest) {
  const std::optional<uint64_t> value = ParseWhole(text);
  if (!value || *value < lowest || *value > highest) return std::nullopt;
  return value;
}

std::optional<double> ParsePercent(std::string_view text) {
  if (!text.ends_with('%')) return std::nullopt;
  const std::optional<double> percent = ParseDecimal(text.substr(0, text.size() - 1));
  if (!percent || *percent > 100) return std::nullopt;
  return percent;
}

const TimeUnit* FindTimeUnit(std::string_view name, std::span<const TimeUnit> units) {
  const auto unit = std::find_if(units.begin(), units.end(), [&](const TimeUnit& known) { return known.name == name; });
  return unit == units.end() ? nullptr : &*unit;
}

std::optional<double> ParseTime(std::string_view text, std::span<const TimeUnit> units) {
  const size_t length = NumberLength(text);
  const std::optional<double> number = ParseDecimal(text.substr(0, length));
  const TimeUnit* unit = FindTimeUnit(text.substr(length), units);
  if (!number || unit == nullptr) return std::nullopt;
  // "1.5ms" gives 1.5 × 1000000 = 1500000 ns; a unit outside `units`, such as "h" with
  // kLatencyUnits, gives none.
  return *number * static_cast<double>(unit->nanoseconds);
}

}  // namespace zelvar_host
