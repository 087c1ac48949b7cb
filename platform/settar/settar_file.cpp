// INI files into sections. inih does the parsing; the reader that feeds it
// lines sees each raw line first, which lets it count lines for error
// messages, drop leading blanks (inih would read an indented key as the
// continuation of the previous value), measure the line against the limit
// and spot section headers that never receive a key.
//
// Lines are read through a block of the file at a time, and a line is kept
// only as far as the limit: a file with no line end (/dev/zero, a large
// file named by mistake) costs no more memory than one line of the longest
// length, and its first NUL byte or the limit ends the reading there. Both
// buffers are taken before the first line, so that no read can fail for
// memory and pass for the end of the file.
//
// inih as Debian builds it keeps a 200-byte line on the stack, far too short
// for a path; its run-time options switch it to a heap buffer per parse.
// Debian's build sizes that buffer from ini_initial_alloc only when
// ini_allow_realloc is on (otherwise it stays 200 bytes), so the buffer
// starts at the largest size, ini_max_line, and never needs to grow: the
// reader hands inih each line whole.
#include "settar_file.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "settar.h"
#include "settar_ledger.h"
#include "shown_text.h"

struct configfile {
  struct Entry {
    std::string name;
    void* section;
  };
  std::vector<Entry> sections;

  configfile() = default;
  configfile(const configfile&) = delete;
  configfile& operator=(const configfile&) = delete;
  ~configfile() {
    for (const Entry& entry : sections) configsection_destroy(entry.section);
  }
};

namespace {

// A name from the file as an error message shows it (shown_text.h): the
// message has a fixed size and is printed on a terminal.
std::string Shown(std::string_view name) {
  char shown[platform::kShownNameSize];
  platform::ShowName(name.data(), name.size(), shown);
  return shown;
}

struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

// The buffer inih hands the reader: the longest line, its '\n' and a NUL.
constexpr int kLineBuffer = CONFIGFILE_LONGEST_LINE + 2;

// inih's options are process-wide variables; they are set once, to the same
// values every time, before the first parse.
void ConfigureInih() {
  static const bool configured = [] {
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_initial_alloc = kLineBuffer;
    ini_max_line = kLineBuffer;
    return true;
  }();
  (void)configured;
}

// What a line may hold besides CONFIGFILE_LONGEST_LINE bytes, as the reader
// keeps it: a byte-order mark (3 bytes, first line only) and the '\r' of a
// "\r\n" ending.
constexpr size_t kLineKept = CONFIGFILE_LONGEST_LINE + 4;
// The file is read this much at a time.
constexpr size_t kBlock = 65536;

class Loader {
 public:
  // Takes both buffers; std::bad_alloc when there is no memory for them.
  Loader(FILE* stream, configfile& file, const configfile_rules* rules)
      : stream_(stream), file_(file), rules_(rules), block_(new char[kBlock]) {
    line_.reserve(kLineKept);
  }

  // fgets-style: hands inih one whole line, or null at the end, at the
  // first line refused, and when memory ran out.
  char* ReadLine(char* buffer, int size) {
    try {
      return NextLine(buffer, static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return nullptr;
    }
  }

  // inih's handler: one key of one section. Zero marks this line as an error.
  int AddKey(const char* section, const char* name, const char* value) {
    try {
      return CheckAndAddKey(section, name, value);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return 0;
    }
  }

  // Combines inih's result with the errors found here into the first error.
  bool Finish(int parsed, configfile_error* error) const {
    if (read_errno_ != 0) return Report(error, 0, std::strerror(read_errno_));
    if (out_of_memory_ || parsed == -2) return Report(error, 0, "no memory left");  // -2: inih's line buffer
    if (parsed > 0 && (error_line_ == 0 || parsed < error_line_)) {
      return Report(error, parsed, "expected [section], key = value, or a ; comment");
    }
    if (error_line_ != 0) return Report(error, error_line_, error_message_, error_column_);
    return true;
  }

 private:
  char* NextLine(char* buffer, size_t size) {
    if (out_of_memory_) return nullptr;
    if (!ReadRawLine()) {
      if (read_errno_ == 0 && open_header_ != 0) Fail(open_header_, "section has no keys");
      return nullptr;
    }
    ++line_number_;
    std::string_view whole = line_;
    if (line_number_ == 1 && whole.starts_with("\xEF\xBB\xBF")) whole.remove_prefix(3);
    std::string_view text = whole;
    if (!line_cut_ && text.ends_with('\r')) text.remove_suffix(1);
    const size_t longest = std::min<size_t>(CONFIGFILE_LONGEST_LINE, size - 2);
    const size_t nul = whole.find('\0');
    if (nul < longest) return Refuse("a NUL byte (a parameter file is text)", Column(whole.substr(0, nul)));
    if (line_cut_ || text.size() > longest) {
      return Refuse("line is longer than " + std::to_string(longest) + " bytes", Column(whole.substr(0, longest)));
    }
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    if (text.starts_with('[')) {
      if (open_header_ != 0) Fail(open_header_, "section has no keys");
      open_header_ = line_number_;
    }
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\n';
    buffer[text.size() + 1] = '\0';
    return buffer;
  }

  // Reads the next line, less its '\n', into line_: the whole line, or
  // (line_cut_) its first kLineKept bytes when it goes on past them, the
  // rest left unread. False at the end of the file, and on a read error
  // (read_errno_).
  bool ReadRawLine() {
    line_.clear();
    line_cut_ = false;
    bool started = false;
    for (;;) {
      if (block_at_ == block_end_) {
        block_at_ = 0;
        block_end_ = std::fread(block_.get(), 1, kBlock, stream_);
        if (block_end_ == 0) {
          if (std::ferror(stream_)) read_errno_ = errno != 0 ? errno : EIO;
          return started && read_errno_ == 0;
        }
      }
      started = true;
      const char* from = block_.get() + block_at_;
      const size_t available = block_end_ - block_at_;
      const auto* newline = static_cast<const char*>(std::memchr(from, '\n', available));
      const size_t length = newline != nullptr ? static_cast<size_t>(newline - from) : available;
      if (line_.size() + length > kLineKept) {
        line_.append(from, kLineKept - line_.size());
        line_cut_ = true;
        return true;
      }
      line_.append(from, length);
      block_at_ += length + (newline != nullptr ? 1 : 0);
      if (newline != nullptr) return true;
    }
  }

  // Ends the reading at this line, with `message` its error: nothing after
  // it can be read as its author meant. Being most likely a key, the line
  // leaves no header without keys.
  char* Refuse(std::string message, int column) {
    Fail(line_number_, std::move(message), column);
    open_header_ = 0;
    return nullptr;
  }

  int CheckAndAddKey(const char* section, const char* name, const char* value) {
    const int header = open_header_;
    open_header_ = 0;
    if (*section == '\0') return Fail(line_number_, "key \"" + Shown(name) + "\" is outside any [section]");
    if (*name == '\0') return Fail(line_number_, "key without a name");
    if (file_.sections.empty() || file_.sections.back().name != section) {
      if (!OpenSection(section, header != 0 ? header : line_number_)) return 0;
    }
    void* target = file_.sections.back().section;
    if (configsection_get_attrib_val(target, name) != nullptr) {
      return Fail(line_number_, "key \"" + Shown(name) + "\" is set twice in [" + Shown(section) + "]");
    }
    char message[sizeof configfile_error::message] = "";
    if (rules_ != nullptr && rules_->key != nullptr &&
        rules_->key(rules_->user, line_number_, section, name, value, message, sizeof message) == 0) {
      return Fail(line_number_, message);
    }
    if (configsection_set_attrib(target, name, value) != SETTAR_OK) return Fail(line_number_, "no memory left");
    return 1;
  }

  bool OpenSection(const char* name, int header) {
    if (opened_.contains(name)) {
      Fail(line_number_, "section [" + Shown(name) + "] appears a second time");
      return false;
    }
    char message[sizeof configfile_error::message] = "";
    if (rules_ != nullptr && rules_->section != nullptr &&
        rules_->section(rules_->user, header, name, message, sizeof message) == 0) {
      Fail(header, message);
      return false;
    }
    void* section = configsection_create();
    if (section == nullptr) {
      Fail(line_number_, "no memory left");
      return false;
    }
    file_.sections.push_back({name, section});
    opened_.insert(name);
    return true;
  }

  // The column just after `before`, the start of a line, in characters.
  static int Column(std::string_view before) {
    return 1 + static_cast<int>(std::count_if(before.begin(), before.end(),
                                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }

  // Keeps the earliest error: a keyless section is found only at the next
  // header, after later lines may have failed.
  int Fail(int line, std::string message, int column = 0) {
    if (error_line_ == 0 || line < error_line_) {
      error_line_ = line;
      error_column_ = column;
      error_message_ = std::move(message);
    }
    return 0;
  }

  static bool Report(configfile_error* error, int line, const std::string& message, int column = 0) {
    if (error != nullptr) {
      error->line = line;
      error->column = column;
      std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
    }
    return false;
  }

  FILE* stream_;
  configfile& file_;
  const configfile_rules* rules_;
  std::unique_ptr<char[]> block_;  // the file's bytes from block_at_ to block_end_ are not read yet
  size_t block_at_ = 0;
  size_t block_end_ = 0;
  std::string line_;  // the line being read, at most kLineKept bytes
  bool line_cut_ = false;
  int line_number_ = 0;
  int open_header_ = 0;  // line of the last header that has no key yet
  // The names in file_.sections, so that a reopened section is found
  // without reading them all at each new one.
  std::unordered_set<std::string> opened_;
  int read_errno_ = 0;
  bool out_of_memory_ = false;
  int error_line_ = 0;
  int error_column_ = 0;
  std::string error_message_;
};

char* ReadLine(char* buffer, int size, void* loader) { return static_cast<Loader*>(loader)->ReadLine(buffer, size); }

int AddKey(void* loader, const char* section, const char* name, const char* value) {
  return static_cast<Loader*>(loader)->AddKey(section, name, value);
}

}  // namespace

extern "C" configfile* configfile_load(const char* path, configfile_error* error) {
  return configfile_load_with_rules(path, nullptr, error);
}

extern "C" configfile* configfile_load_with_rules(const char* path, const configfile_rules* rules,
                                                  configfile_error* error) {
  if (error != nullptr) *error = configfile_error{};
  std::unique_ptr<FILE, FileCloser> stream(std::fopen(path, "rb"));
  if (stream == nullptr) {
    if (error != nullptr) std::snprintf(error->message, sizeof error->message, "%s", std::strerror(errno));
    return nullptr;
  }
  try {
    auto file = std::make_unique<configfile>();
    ConfigureInih();
    Loader loader(stream.get(), *file, rules);
    const int parsed = ini_parse_stream(&ReadLine, &loader, &AddKey, &loader);
    return loader.Finish(parsed, error) ? file.release() : nullptr;
  } catch (const std::bad_alloc&) {
    if (error != nullptr) std::snprintf(error->message, sizeof error->message, "no memory left");
    return nullptr;
  }
}

extern "C" void configfile_destroy(configfile* file) { delete file; }

extern "C" size_t configfile_section_count(const configfile* file) { return file->sections.size(); }

extern "C" const char* configfile_section_name(const configfile* file, size_t index) {
  return file->sections[index].name.c_str();
}

extern "C" void* configfile_section(const configfile* file, size_t index) { return file->sections[index].section; }
