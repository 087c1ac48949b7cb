// The shape of the values one thread gets from a value function: which
// kinds of bytes they use, how long they are, and how their punctuation
// lies between runs of letters and digits. A value from another thread
// that does not fit it was most likely torn: copied while another call was
// rewriting the same buffer.
#ifndef ZELVAR_CHECK_STRESS_VALUE_SHAPE_H_
#define ZELVAR_CHECK_STRESS_VALUE_SHAPE_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zelvar_host {

class ValueShape {
 public:
  void Learn(std::string_view value);

  // Whether `value` fits, `calls` calls after the baseline began. Values
  // that always hold digits may grow by as many digits as `calls` has: a
  // counter grows in length with the calls made.
  bool Fits(std::string_view value, uint64_t calls) const;

  // "4 to 5 bytes: digits, upper-case letters, punctuation".
  std::string Describe() const;

 private:
  // More layouts than this and the values have none to speak of.
  static constexpr size_t kMaxLayouts = 16;

  uint32_t classes_ = 0;  // one bit per byte class seen
  size_t shortest_ = SIZE_MAX;
  size_t longest_ = 0;
  bool digits_always_ = true;
  bool layouts_kept_ = true;
  std::set<std::string> layouts_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_VALUE_SHAPE_H_
