// How the platform's messages show a text taken from a file: the rule every
// zelvar host shows text from outside by. A control byte (below 0x20, and
// 0x7F) and a byte that is not part of a UTF-8 character are written as the
// four characters \xNN (upper-case hex), so that a message stays one line
// of text, and sends nothing to a terminal, whatever the file held; valid
// UTF-8 is kept as it is. The engine shows text by the same rule with code
// of its own (engine/base/user_text), which the platform may not include;
// one table of cases holds both to it (tests/engine/text_format_test.cpp).
#ifndef ZELVAR_PLATFORM_COMMON_SHOWN_TEXT_H_
#define ZELVAR_PLATFORM_COMMON_SHOWN_TEXT_H_

#include <stddef.h>

namespace platform {

// The bytes of the UTF-8 character that `text` (`size` bytes, at least one)
// starts with, 1 to 4; 0 when its first byte starts none: a stray
// continuation byte, an overlong or cut-short form, a surrogate or a code
// point above U+10FFFF.
inline size_t Utf8CharacterLength(const char* text, size_t size) {
  const auto byte = [&](size_t index) -> unsigned {
    return index < size ? static_cast<unsigned char>(text[index]) : 0;
  };
  const auto in = [](unsigned value, unsigned lowest, unsigned highest) { return value >= lowest && value <= highest; };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  bool second_fits = false;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    second_fits = in(byte(1), 0x80, 0xBF);
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    second_fits = in(byte(1), lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF);
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    second_fits = in(byte(1), lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF);
  }
  if (!second_fits) return 0;
  for (size_t index = 2; index < length; ++index) {
    if (!in(byte(index), 0x80, 0xBF)) return 0;
  }
  return length;
}

// The most bytes a shown name takes, "..." aside.
inline constexpr size_t kShownNameLongest = 40;
// Room for a shown name: its bytes, "..." and the terminator.
inline constexpr size_t kShownNameSize = kShownNameLongest + 4;

// Writes `name` (`size` bytes, any bytes) into `shown`, terminated, as a
// message shows it: bytes escaped as above, and cut where what is shown
// would pass kShownNameLongest bytes (never inside a character or an
// escape, an escape counting as the four bytes it takes) with "..."
// appended, so that a name of control bytes cannot make a message four
// times longer.
inline void ShowName(const char* name, size_t size, char (&shown)[kShownNameSize]) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t at = 0;
  size_t written = 0;
  while (at < size) {
    const size_t length = Utf8CharacterLength(name + at, size - at);
    const auto lead = static_cast<unsigned char>(name[at]);
    const bool escaped = length == 0 || lead < 0x20 || lead == 0x7F;
    if (written + (escaped ? 4 : length) > kShownNameLongest) break;
    if (escaped) {
      const char escape[4] = {'\\', 'x', kHex[lead >> 4], kHex[lead & 0xF]};
      for (char c : escape) shown[written++] = c;
      ++at;
    } else {
      for (size_t index = 0; index < length; ++index) shown[written++] = name[at++];
    }
  }
  if (at < size) {
    for (int dot = 0; dot < 3; ++dot) shown[written++] = '.';
  }
  shown[written] = '\0';
}

}  // namespace platform

#endif  // ZELVAR_PLATFORM_COMMON_SHOWN_TEXT_H_
