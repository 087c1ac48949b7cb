#include "base/user_text.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include <nlohmann/json.hpp>

namespace zelvar_host {

std::string FormatNanoseconds(uint64_t nanoseconds) {
  char text[32];
  const auto value = static_cast<double>(nanoseconds);
  if (nanoseconds < 1000) {
    std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(nanoseconds));
  } else if (nanoseconds < 1000000) {
    std::snprintf(text, sizeof text, "%.1f us", value / 1e3);
  } else if (nanoseconds < 1000000000) {
    std::snprintf(text, sizeof text, "%.1f ms", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", value / 1e9);
  }
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

std::string Percent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g%%", percent);
  return text;
}

std::string Rate(double per_second) {
  char text[32];
  if (per_second >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f M ", per_second / 1e6);
  } else if (per_second >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f k ", per_second / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ", per_second);
  }
  return std::string(text) + "calls/s";
}

std::string Times(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f×", ratio);
  return text;
}

namespace {

bool InRange(unsigned char byte, unsigned char lowest, unsigned char highest) {
  return byte >= lowest && byte <= highest;
}

// The bytes of the UTF-8 character that `text` starts with, 1 to 4; 0 when
// its first byte starts none: a stray continuation byte, an overlong or
// cut-short form, a surrogate or a code point above U+10FFFF.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t index) { return index < text.size() ? static_cast<unsigned char>(text[index]) : 0; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  bool second_fits = false;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
    second_fits = InRange(byte(1), 0x80, 0xBF);
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    second_fits = InRange(byte(1), lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF);
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    second_fits = InRange(byte(1), lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF);
  }
  if (!second_fits) return 0;
  for (size_t index = 2; index < length; ++index) {
    if (!InRange(byte(index), 0x80, 0xBF)) return 0;
  }
  return length;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

struct Escapes {
  bool controls;  // control bytes too, not only bytes outside UTF-8
  bool quotes;    // a backslash before each '"' and '\'
};

// Appends the text, each byte outside UTF-8 (and with `controls` each
// control byte) as \xNN.
void Append(std::string& shown, std::string_view text, Escapes escapes) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text.substr(at));
    if (length == 0 || (escapes.controls && IsControl(text[at]))) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
      shown += escaped;
      ++at;
      continue;
    }
    if (escapes.quotes && (text[at] == '"' || text[at] == '\\')) shown += '\\';
    shown.append(text.substr(at, length));
    at += length;
  }
}

// The longest start of `text` of at most `limit` bytes that ends between
// characters (a byte outside UTF-8 counts as one).
size_t CutAt(std::string_view text, size_t limit) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = std::max<size_t>(Utf8Length(text.substr(at)), 1);
    if (at + length > limit) break;
    at += length;
  }
  return at;
}

std::string Escaped(std::string_view text, Escapes escapes) {
  std::string shown;
  Append(shown, text, escapes);
  return shown;
}

nlohmann::ordered_json WithUtf8Text(const nlohmann::ordered_json& value) {
  constexpr Escapes kOutsideUtf8 = {false, false};
  if (value.is_string()) return Escaped(value.get_ref<const std::string&>(), kOutsideUtf8);
  if (value.is_array()) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& element : value) array.push_back(WithUtf8Text(element));
    return array;
  }
  if (value.is_object()) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, element] : value.items()) object[Escaped(key, kOutsideUtf8)] = WithUtf8Text(element);
    return object;
  }
  return value;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (insert, delete, replace a character, letter case aside) that turn
// one text into the other.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

namespace {

// Where to cut `text` so that, as ShowControls shows it, it takes at most
// `limit` bytes: an escaped byte counts as the four it is shown as, so that
// a name of control bytes cannot make an error line four times longer (the
// parameter file's reader keeps a line of 160 bytes).
size_t CutShownAt(std::string_view text, size_t limit) {
  size_t at = 0;
  size_t shown = 0;
  while (at < text.size()) {
    const size_t length = Utf8Length(text.substr(at));
    const bool escaped = length == 0 || IsControl(text[at]);
    const size_t width = escaped ? 4 : length;
    if (shown + width > limit) break;
    at += escaped ? 1 : length;
    shown += width;
  }
  return at;
}

}  // namespace

std::string Shown(std::string_view text) {
  constexpr size_t kLongest = 40;
  const size_t cut = CutShownAt(text, kLongest);
  const std::string shown = ShowControls(text.substr(0, cut));
  return cut < text.size() ? shown + "..." : shown;
}

// Built by appending: GCC 12 at -O3 takes "\"" + std::string(...) for an
// overlapping copy (-Wrestrict), a false alarm that would fail a -Werror
// Release build.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  Append(quoted, text, {true, false});
  quoted += '"';
  return quoted;
}

std::string ShowControls(std::string_view text) { return Escaped(text, {true, false}); }

std::string QuoteValue(std::string_view value, size_t limit) {
  const size_t cut = CutAt(value, limit);
  std::string quoted = "\"";
  Append(quoted, value.substr(0, cut), {true, true});
  quoted += '"';
  if (cut < value.size()) quoted += "...";
  return quoted;
}

std::string JsonText(const nlohmann::ordered_json& document) { return WithUtf8Text(document).dump(2); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::vector<std::string_view> NearestNames(std::string_view name, std::span<const std::string_view> candidates,
                                           size_t most) {
  struct Near {
    size_t distance;
    size_t order;
  };
  std::vector<Near> near;
  for (size_t order = 0; order < candidates.size(); ++order) {
    const size_t distance = EditDistance(name, candidates[order]);
    // Close means a slip of a letter or two, not another word.
    const size_t close = std::clamp<size_t>(candidates[order].size() / 4, 1, 3);
    if (distance <= close) near.push_back({distance, order});
  }
  const size_t kept = std::min(most, near.size());
  std::partial_sort(
      near.begin(), near.begin() + static_cast<std::ptrdiff_t>(kept), near.end(),
      [](const Near& a, const Near& b) { return std::tie(a.distance, a.order) < std::tie(b.distance, b.order); });
  std::vector<std::string_view> names;
  for (size_t index = 0; index < kept; ++index) names.push_back(candidates[near[index].order]);
  return names;
}

}  // namespace zelvar_host
