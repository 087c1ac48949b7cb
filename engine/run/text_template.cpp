/*
 * Splits template text into literal pieces and parameter pieces, and loads that text from a file
 * or standard input under a size cap. Reader tracks line and column so each InputError points at
 * the faulty spot. PlaceholderAt checks one brace group without moving the reader, and the
 * constructor then advances past it.
 */
#include "run/text_template.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/user_text.h"
#include "zelvar/hosting/input_error.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

namespace {

// Lets unique_ptr close the file on every throw path; standard input is never wrapped, so it is
// not closed.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// "{A}", "{A} or {B}", "{A}, {B} or {C}".
std::string Alternatives(const std::vector<std::string_view>& names) {
  std::string text;
  for (size_t index = 0; index < names.size(); ++index) {
    if (index != 0) text += index + 1 == names.size() ? " or " : ", ";
    text += "{" + std::string(names[index]) + "}";
  }
  return text;
}

// Why {name} names no parameter: every name while they are few, else the
// few it most likely is a slip for; never a line as long as the file.
std::string UnknownParameter(std::string_view name, const std::vector<std::string>& names) {
  constexpr size_t kFew = 3;
  const std::string problem = "unknown parameter {" + std::string(name) + "}";
  // Up to kFew names are listed in full; beyond that, only up to kFew nearest ones are offered.
  if (names.size() <= kFew) return problem + "; known: " + Joined(names);
  const std::vector<std::string_view> candidates(names.begin(), names.end());
  const std::vector<std::string_view> nearest = NearestNames(name, candidates, kFew);
  // NearestNames found nothing close, so only the count is given and the message stays short.
  if (nearest.empty()) {
    return problem + "; none of the " + std::to_string(names.size()) + " parameters has a name like it";
  }
  return problem + "; did you mean " + Alternatives(nearest) + "?";
}

// Walks the text keeping the line and column of where it is, for errors.
class Reader {
 public:
  Reader(std::string_view text, const std::string& origin) : text_(text), origin_(origin) {}

  bool AtEnd() const { return at_ == text_.size(); }
  bool StartsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }
  char Peek() const { return text_[at_]; }
  size_t position() const { return at_; }
  std::string_view Rest() const { return text_.substr(at_); }

  // A column is counted per UTF-8 lead byte: continuation bytes (10xxxxxx) are skipped, so a
  // multibyte character moves one column. A newline starts the next line at column 1.
  void Advance(size_t count) {
    for (; count > 0; --count, ++at_) {
      if (text_[at_] == '\n') {
        ++line_;
        column_ = 1;
      } else if ((static_cast<unsigned char>(text_[at_]) & 0xC0) != 0x80) {
        ++column_;
      }
    }
  }

  // Reports the current position, so callers raise it before advancing past the faulty text.
  InputError Error(const std::string& message) const {
    return InputError(origin_ + ":" + std::to_string(line_) + ":" + std::to_string(column_) + ": " + message);
  }

 private:
  std::string_view text_;
  const std::string& origin_;
  size_t at_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// The name in the placeholder that starts at the reader's '{', which stays
// there.
std::string_view PlaceholderAt(const Reader& reader) {
  const std::string_view rest = reader.Rest();
  // The search starts after the '{'; a newline or another '{' before any '}' counts as unclosed,
  // so a placeholder never spans lines.
  const size_t end = rest.find_first_of("{}\n", 1);
  if (end == std::string_view::npos || rest[end] != '}') {
    throw reader.Error("unclosed '{' (write '{{' for a literal '{')");
  }
  // For "{Name}", end is 5 and the name is the four bytes from index 1.
  const std::string_view name = rest.substr(1, end - 1);
  if (name.empty()) throw reader.Error("empty placeholder '{}' (write '{{}}' for literal braces)");
  if (!IsPlaceholderName(name)) {
    throw reader.Error("'{" + Shown(name) + "}' is not a placeholder: a name holds only " + kPlaceholderCharacters +
                       " (write '{{' for a literal '{')");
  }
  return name;
}

}  // namespace

TextTemplate::TextTemplate(std::string_view text, const std::vector<std::string>& names, const std::string& origin) {
  std::string literal;
  auto flush = [&] {
    // Empty runs are dropped, so adjacent placeholders get no empty piece between them; clearing
    // resets the moved-from string.
    if (!literal.empty()) pieces_.push_back({std::move(literal), -1});
    literal.clear();
  };
  Reader reader(text, origin);
  while (!reader.AtEnd()) {
    // Doubled braces are checked first, so "{{" is a literal '{' rather than a placeholder start;
    // Peek gives the brace and both bytes are skipped.
    if (reader.StartsWith("{{") || reader.StartsWith("}}")) {
      literal += reader.Peek();
      reader.Advance(2);
    } else if (reader.Peek() == '}') {
      throw reader.Error("'}' alone (write '}}' for a literal '}')");
    } else if (reader.Peek() == '{') {
      const std::string_view name = PlaceholderAt(reader);
      const auto found = std::find(names.begin(), names.end(), name);
      if (found == names.end()) {
        throw reader.Error(UnknownParameter(name, names));
      }
      flush();
      // Stores the index in `names`; with repeated names the first match wins.
      pieces_.push_back({{}, static_cast<int>(found - names.begin())});
      reader.Advance(name.size() + 2);
    } else {
      literal += reader.Peek();
      reader.Advance(1);
    }
  }
  flush();
}

TextTemplate TextTemplate::Load(const std::filesystem::path& path, const std::vector<std::string>& names) {
  // An empty variable passed on: said as such, where reading it would name
  // no file.
  if (path.empty()) throw InputError("the template's path is empty: name a file, or - for standard input");
  const bool standard_input = path == "-";
  const std::string origin = standard_input ? "standard input" : ShowControls(path.string());
  auto fail = [&] { return InputError("cannot read template " + origin + ": " + std::strerror(errno)); };
  // Standard input is borrowed, not opened, so the closer holds null and stdin stays open.
  std::unique_ptr<FILE, FileCloser> opened(standard_input ? nullptr : std::fopen(path.c_str(), "rb"));
  FILE* file = standard_input ? stdin : opened.get();
  if (file == nullptr) throw fail();
  std::string text;
  try {
    char buffer[65536];
    // The loop ends when fread returns 0, at end of file or on error; ferror below tells them
    // apart.
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, file)) {
      // Checked before appending, so the text never exceeds the cap and the subtraction cannot
      // wrap; the cap is 16 << 20, so >> 20 shows 16.
      if (count > kLargestTemplate - text.size()) {
        throw InputError("template " + origin + " is larger than " + std::to_string(kLargestTemplate >> 20) +
                         " MiB, the most a template may hold");
      }
      text.append(buffer, count);
    }
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("cannot read template " + origin + ": no memory left");
  }
  // A read error fails the whole load even if some text arrived; a partial template is never
  // parsed.
  if (std::ferror(file)) throw fail();
  return TextTemplate(text, names, origin);
}

}  // namespace zelvar_host
