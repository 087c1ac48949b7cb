// Texts shown to the user: durations, values and names, on a terminal or in
// JSON. Text from outside (values from user code, names and paths from a
// parameter file, the loader's messages) may hold any bytes; every message
// of every host shows it by one rule: a control byte (below 0x20, and 0x7F)
// and a byte that is not part of a UTF-8 character as the four characters
// \xNN (hex, upper case), so that what is written is one line of text that
// sends nothing to a terminal, and the byte can still be read off it. Valid
// UTF-8 is kept as it is. The platform shows the names in settar's messages
// by the same rule with code of its own (platform/common/shown_text.h),
// since it may not include the engine's; one table of cases tests both.
#ifndef ZELVAR_BASE_USER_TEXT_H_
#define ZELVAR_BASE_USER_TEXT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelvar_host {

// A name or a piece of template as an error message shows it: on one line,
// bytes shown as ShowControls does, and cut where what is shown would pass
// 40 bytes (never inside a character or an escape) with "..." appended.
std::string Shown(std::string_view text);

// The text in double quotes, bytes shown as ShowControls does: "lib.so".
std::string Quoted(std::string_view text);

// "850 ns", "12.3 us", "4.0 ms", "2.5 s".
std::string FormatNanoseconds(uint64_t nanoseconds);

// Seconds in the fewest digits that hold them, up to six: "10 s", "0.25 s".
std::string Seconds(double seconds);

// A percentage to three significant digits: "50%", "28.6%", "0.5%".
std::string Percent(double percent);

// Calls per second: "850.0 calls/s", "12.3 k calls/s", "1.25 M calls/s".
std::string Rate(double per_second);

// How many times one figure is another: "3.75×".
std::string Times(double ratio);

// The text with each control byte, and each byte that is not UTF-8, as
// \xNN, so that it stays on one line of text.
std::string ShowControls(std::string_view text);

// The value in double quotes, with quotes and backslashes escaped and bytes
// shown as ShowControls does, and cut after at most `limit` bytes (never
// inside a character) with "..." appended.
std::string QuoteValue(std::string_view value, size_t limit = 80);

// The document as indented JSON text (dump(2)), each byte of its strings
// and keys that is not UTF-8 written as the text \xNN; nlohmann's own dump
// throws on such a byte, and would lose the whole document to it.
std::string JsonText(const nlohmann::ordered_json& document);

// Whether the texts are the same, ASCII letter case aside.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The names among `candidates` that `name` most likely is a slip for: each
// within an edit or two of it (letter case aside; more for a longer name),
// at most `most`, nearest first and in their order in `candidates` when as
// near. Empty when none is that close.
std::vector<std::string_view> NearestNames(std::string_view name, std::span<const std::string_view> candidates,
                                           size_t most);

}  // namespace zelvar_host

#endif  // ZELVAR_BASE_USER_TEXT_H_
