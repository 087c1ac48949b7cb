/*
 * Splits one fuzz input into a parameter file and a request template, reads both the way the host
 * does, and reports a problem when that reading misbehaves. SplitInput cuts the bytes;
 * ReadHostInput writes the parameter text to params.ini, reads it with ParameterFile and checks
 * the parameters' names, ids and defaults, then parses the template against the parameter names.
 * An InputError from either step must be one short line that names a line (and for templates a
 * column) inside the input and says something known. A template that parses must rebuild into text
 * that reads back as the same pieces.
 */
#include "host_input.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "base/user_text.h"
#include "run/text_template.h"
#include "settar.h"
#include "zelvar/hosting/input_error.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host_fuzz {
namespace {

// Longest error message CheckOneLine accepts; a longer one is reported as a problem.
constexpr size_t kLongestMessage = 400;

// Characters a name reported as "unknown parameter" may hold.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Newlines plus one, so "" counts as 1 line and "a\nb\n" as 3.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

// "PREFIX<line>: " with 1 <= line <= lines; the rest of the message after it.
std::optional<std::string> AfterLine(const std::string& message, const std::string& prefix, size_t lines) {
  if (message.rfind(prefix, 0) != 0) return std::nullopt;
  size_t at = prefix.size();
  size_t line = 0;
  while (at < message.size() && message[at] >= '0' && message[at] <= '9' && line <= lines) {
    line = line * 10 + static_cast<size_t>(message[at++] - '0');
  }
  if (line < 1 || line > lines || message.compare(at, 2, ": ") != 0) return std::nullopt;
  return message.substr(at + 2);
}

// "PREFIX<line>:<column>: " with the line in `text` and the column from 1
// to one past the text's end; the rest of the message after it.
std::optional<std::string> AfterLineAndColumn(const std::string& message, const std::string& prefix,
                                              const std::string& text) {
  const size_t colon = message.find(':', prefix.size());
  // The line part is checked by AfterLine, with ": " put back after it.
  if (colon == std::string::npos || !AfterLine(message.substr(0, colon) + ": ", prefix, Lines(text))) {
    return std::nullopt;
  }
  // The column is checked like a line against text.size() + 1. For text "ab", "request.txt:1:3: x"
  // passes with rest "x", and column 4 fails.
  return AfterLine(message.substr(colon + 1), "", text.size() + 1);
}

// One line of text: whatever the input held is shown as user_text.h shows
// text from outside.
std::optional<std::string> CheckOneLine(const std::string& message) {
  if (message.empty()) return "an empty error message";
  if (message.find('\n') != std::string::npos) return "an error message over several lines: " + message;
  // A message that ShowControls would change still holds raw control or non-UTF-8 bytes.
  if (zelvar_host::ShowControls(message) != message) {
    return "an error message with control bytes or bytes that are not UTF-8: " + zelvar_host::ShowControls(message);
  }
  if (message.size() > kLongestMessage) return "an error message of " + std::to_string(message.size()) + " bytes";
  return std::nullopt;
}

std::optional<std::string> CheckParameterError(const std::string& message, const std::string& path,
                                               const std::string& params) {
  if (auto problem = CheckOneLine(message)) return problem;
  // The only accepted message that names no line.
  if (message == path + " defines no parameters") return std::nullopt;
  auto rest = AfterLine(message, path + ":", Lines(params));
  if (!rest) rest = AfterLineAndColumn(message, path + ":", params);
  if (!rest) return "an error that names no line of the file: " + message;
  // The rest passes if it contains any one of these phrases.
  static const char* const kKnown[] = {"expected [section], key = value, or a ; comment",
                                       "is outside any [section]",
                                       "key without a name",
                                       "is set twice in [",
                                       "appears a second time",
                                       "section has no keys",
                                       "line is longer than",
                                       "a NUL byte",
                                       "unknown key '",
                                       "' must be written '",
                                       "cannot be used as a {placeholder}",
                                       "is not EachOccurrence, EachIteration or Once"};
  for (const char* known : kKnown) {
    if (rest->find(known) != std::string::npos) return std::nullopt;
  }
  return "an error that says nothing known: " + message;
}

// Renders the pieces back into a template: literal braces doubled, each
// place as {name}. Reading that again must give the same pieces.
std::string Rebuild(const zelvar_host::TextTemplate& parsed, const std::vector<std::string>& names) {
  std::string text;
  for (const auto& piece : parsed.pieces()) {
    if (piece.parameter >= 0) {
      text += "{" + names[static_cast<size_t>(piece.parameter)] + "}";
      continue;
    }
    // A literal "a{b" becomes "a{{b", so the brace is not read as a placeholder.
    for (char c : piece.literal) text += c == '{' || c == '}' ? std::string(2, c) : std::string(1, c);
  }
  return text;
}

bool SamePieces(const zelvar_host::TextTemplate& a, const zelvar_host::TextTemplate& b) {
  if (a.pieces().size() != b.pieces().size()) return false;
  for (size_t i = 0; i < a.pieces().size(); ++i) {
    if (a.pieces()[i].literal != b.pieces()[i].literal || a.pieces()[i].parameter != b.pieces()[i].parameter) {
      return false;
    }
  }
  return true;
}

// `error` is set only when the template is refused; nullopt means no problem, whether or not it
// was refused.
std::optional<std::string> CheckTemplate(const std::string& text, const std::vector<std::string>& names,
                                         std::optional<std::string>* error) {
  try {
    const zelvar_host::TextTemplate parsed(text, names, "request.txt");
    for (const auto& piece : parsed.pieces()) {
      // -1 marks a literal piece; 0 up to names.size() - 1 indexes a parameter name.
      if (piece.parameter < -1 || piece.parameter >= static_cast<int>(names.size())) return "a piece out of range";
      if (piece.parameter < 0 && piece.literal.empty()) return "an empty literal piece";
    }
    try {
      // Round trip: text rebuilt from the pieces must give the same pieces again.
      const zelvar_host::TextTemplate again(Rebuild(parsed, names), names, "request.txt");
      if (!SamePieces(parsed, again)) return "the template does not read back as itself";
    } catch (const zelvar_host::InputError& e) {
      return std::string("the rebuilt template is refused: ") + e.what();
    }
    return std::nullopt;
  } catch (const zelvar_host::InputError& e) {
    *error = e.what();
    if (auto problem = CheckOneLine(**error)) return problem;
    const auto rest = AfterLineAndColumn(**error, "request.txt:", text);
    if (!rest) return "a template error that names no line and column: " + **error;
    static const char* const kKnown[] = {"unclosed '{'", "'}' alone",
                                         "' is not a placeholder: ", "empty placeholder '{}'"};
    for (const char* known : kKnown) {
      if (rest->find(known) != std::string::npos) return std::nullopt;
    }
    if (rest->rfind("unknown parameter {", 0) != 0) return "an unclear template error: " + **error;
    // 19 is the length of "unknown parameter {".
    const std::string name = rest->substr(19, rest->find('}') - 19);
    // The name blamed must be well formed and absent from the file's names, or the error points at
    // the wrong name.
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameCharacter) ||
        std::find(names.begin(), names.end(), name) != names.end()) {
      return "a template error about a name that is not at fault: " + **error;
    }
    return std::nullopt;
  }
}

}  // namespace

void SplitInput(const uint8_t* data, size_t size, std::string* params, std::string* text) {
  // The first two bytes give the length of the parameter text, low byte first, clamped to what
  // follows. With bytes 5, 0 and 8 more, params gets 5 bytes and text 3; under 2 bytes, params is
  // empty and text is the whole input.
  const size_t length = size < 2 ? 0 : std::min<size_t>(size - 2, data[0] | (static_cast<size_t>(data[1]) << 8));
  const char* bytes = reinterpret_cast<const char*>(data);
  params->assign(size < 2 ? bytes : bytes + 2, length);
  text->assign(size < 2 ? bytes : bytes + 2 + length, size < 2 ? size : size - 2 - length);
}

Outcome ReadHostInput(const std::filesystem::path& folder, const std::string& params, const std::string& text) {
  Outcome outcome;
  const std::filesystem::path path = folder / "params.ini";
  // trunc replaces what an earlier input left in the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << params;
  std::vector<std::string> names;
  try {
    const zelvar_host::ParameterFile file(path);
    std::set<std::string> seen;
    for (const auto& parameter : file.parameters()) {
      // An empty or repeated name ends the check at once.
      if (parameter.name.empty() || !seen.insert(parameter.name).second) {
        outcome.problem = "a parameter named \"" + parameter.name + "\" twice or not at all";
        return outcome;
      }
      // Ids must run 1, 2, 3 in file order, matching the count of names seen so far.
      if (parameter.id != static_cast<int32_t>(seen.size())) outcome.problem = "parameter ids out of order";
      if (configsection_get_attrib_val(parameter.section, "ParamName") == nullptr ||
          configsection_get_attrib_val(parameter.section, "net_dir") == nullptr) {
        outcome.problem = "parameter " + parameter.name + " lacks the host's defaults";
      }
      // Both checks above run before the parameter's outcome is returned.
      if (outcome.problem) return outcome;
    }
    names = file.Names();
  } catch (const zelvar_host::InputError& e) {
    outcome.error = e.what();
    // A refused parameter file ends the input here; the template is not read without names.
    outcome.problem = CheckParameterError(*outcome.error, path.string(), params);
    return outcome;
  }
  // The template may name only parameters the file defined.
  outcome.problem = CheckTemplate(text, names, &outcome.error);
  return outcome;
}

}  // namespace zelvar_host_fuzz
