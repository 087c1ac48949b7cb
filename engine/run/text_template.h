// The text rendered once per iteration: literal text and {Name} placeholders,
// each naming a parameter. "{{" stands for a literal "{" and "}}" for a
// literal "}"; any other brace must belong to a placeholder.
#ifndef ZELVAR_RUN_TEXT_TEMPLATE_H_
#define ZELVAR_RUN_TEXT_TEMPLATE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar_host {

// The most a template may hold, in bytes: a request far larger than any
// real one, and a bound on what a file or a stream named by mistake
// (/dev/zero) can take before it is refused.
inline constexpr size_t kLargestTemplate = size_t{16} << 20;

class TextTemplate {
 public:
  // Literal text when `parameter` is negative, else the index of the named
  // parameter.
  struct Piece {
    std::string literal;
    int parameter;
  };

  // InputError, naming `origin` (as messages show it: user_text.h), the line
  // and the column (counted in characters of UTF-8 text), for an unclosed
  // '{', a '}' alone, a placeholder that is empty or holds other characters
  // than a name's, and a placeholder whose name is not one of `names`.
  TextTemplate(std::string_view text, const std::vector<std::string>& names, const std::string& origin);

  // Reads the file, or standard input when `path` is "-". InputError when it
  // cannot be read or holds more than kLargestTemplate bytes, which is found
  // having read no more than that; std::runtime_error when memory runs out
  // while it is read.
  static TextTemplate Load(const std::filesystem::path& path, const std::vector<std::string>& names);

  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_TEXT_TEMPLATE_H_
