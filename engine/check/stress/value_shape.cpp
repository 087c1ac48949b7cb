/*
 * Learns from one thread's values which byte classes they use, their shortest and longest length,
 * whether every value holds a digit, and up to kMaxLayouts layouts. Fits then tests a later value
 * against all of these. Describe turns the same state into text, and gives "no values" before any
 * Learn call.
 */
#include "check/stress/value_shape.h"

#include <algorithm>

namespace zelvar_host {

namespace {

// The enum order matters. Each value is a bit position in the class masks, kClassNames must follow
// the same order, and IsAlphanumeric relies on digits and letters being the first three values.
enum ByteClass : uint32_t { kDigit, kLower, kUpper, kPunctuation, kSpace, kControl, kHigh, kClassCount };

constexpr const char* kClassNames[kClassCount] = {"digits", "lower-case letters", "upper-case letters", "punctuation",
                                                  "spaces", "control bytes",      "bytes above 127"};

ByteClass ClassOf(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return kDigit;
  if (byte >= 'a' && byte <= 'z') return kLower;
  if (byte >= 'A' && byte <= 'Z') return kUpper;
  if (byte == ' ') return kSpace;
  // Space is tested before the control range, and 0x7F counts as control, not as high.
  if (byte < 0x20 || byte == 0x7F) return kControl;
  if (byte > 0x7F) return kHigh;
  return kPunctuation;
}

uint32_t ClassesOf(std::string_view value) {
  uint32_t classes = 0;
  for (const char byte : value) classes |= 1u << ClassOf(static_cast<unsigned char>(byte));
  return classes;
}

bool IsAlphanumeric(unsigned char byte) { return ClassOf(byte) <= kUpper; }

// The value with each run of letters and digits cut to one 'w': "ab-12-x"
// is "w-w-w". Two values glued or cut short by a race rarely keep it.
std::string LayoutOf(std::string_view value) {
  std::string layout;
  for (const char byte : value) {
    if (!IsAlphanumeric(static_cast<unsigned char>(byte))) {
      layout += byte;
    } else if (layout.empty() || layout.back() != 'w') {
      layout += 'w';
    }
  }
  return layout;
}

// Counts decimal digits: 0 and 9 give 1, 999 gives 3, and 1000 gives 4.
size_t DigitsOf(uint64_t number) {
  size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

}  // namespace

void ValueShape::Learn(std::string_view value) {
  const uint32_t classes = ClassesOf(value);
  classes_ |= classes;
  shortest_ = std::min(shortest_, value.size());
  longest_ = std::max(longest_, value.size());
  if ((classes & (1u << kDigit)) == 0) digits_always_ = false;
  // Once more than kMaxLayouts layouts have been seen, the set is dropped and stays dropped, so
  // Fits then skips the layout test.
  if (!layouts_kept_) return;
  layouts_.insert(LayoutOf(value));
  if (layouts_.size() > kMaxLayouts) {
    layouts_kept_ = false;
    layouts_.clear();
  }
}

bool ValueShape::Fits(std::string_view value, uint64_t calls) const {
  // With longest 8, digits in every value, and calls 12345, the allowance is 5, so values up to 13
  // bytes fit.
  const size_t longest = longest_ + (digits_always_ ? DigitsOf(calls) : 0);
  if (value.size() < shortest_ || value.size() > longest) return false;
  // Any byte class the baseline never used makes the value a misfit.
  if ((ClassesOf(value) & ~classes_) != 0) return false;
  return !layouts_kept_ || layouts_.count(LayoutOf(value)) != 0;
}

std::string ValueShape::Describe() const {
  // Only true before the first Learn, because shortest_ starts at SIZE_MAX.
  if (longest_ < shortest_) return "no values";
  std::string text = std::to_string(shortest_);
  if (longest_ != shortest_) text += " to " + std::to_string(longest_);
  text += " bytes";
  const char* separator = ": ";
  for (uint32_t byte_class = 0; byte_class < kClassCount; ++byte_class) {
    if ((classes_ & (1u << byte_class)) == 0) continue;
    text += separator;
    text += kClassNames[byte_class];
    separator = ", ";
  }
  return text;
}

}  // namespace zelvar_host
