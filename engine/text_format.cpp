/*
 * Turns numbers and raw values into text for the console. Durations are scaled to ns, us, ms or s.
 * Bytes that would not print are shown as \xHH escapes. QuoteValue also escapes quotes and
 * backslashes, and marks a value cut at its limit with "...".
 */
#include "text_format.h"

#include <cstdio>

namespace zelvar_host {

// For example, 999 gives "999 ns", 1500 gives "1.5 us" and 2500000 gives "2.5 ms".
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

namespace {

void AppendShown(std::string& text, char c) {
  // Only bytes below 0x20 and DEL are escaped, so a tab becomes \x09. Bytes from 0x80 up pass
  // through unchanged.
  if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
    text += c;
    return;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  text += escaped;
}

}  // namespace

std::string ShowControls(std::string_view text) {
  std::string shown;
  for (const char c : text) AppendShown(shown, c);
  return shown;
}

std::string QuoteValue(std::string_view value, size_t limit) {
  std::string quoted = "\"";
  // The limit counts bytes of the value, not of the output, so escapes can make the quoted text
  // longer than the limit.
  for (const char c : value.substr(0, limit)) {
    if (c == '"' || c == '\\') quoted += '\\';
    AppendShown(quoted, c);
  }
  quoted += '"';
  if (value.size() > limit) quoted += "...";
  return quoted;
}

}  // namespace zelvar_host
