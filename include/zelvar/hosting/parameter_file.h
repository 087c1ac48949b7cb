// A parameter file: one INI section per parameter, loaded through settar,
// checked against the keys the plug-in reads, with the host's defaults
// filled in. A loaded file is only read afterwards: any number of threads
// may read it at once.
#ifndef ZELVAR_HOSTING_PARAMETER_FILE_H_
#define ZELVAR_HOSTING_PARAMETER_FILE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar_host {

// Whether `name` can be written as a {placeholder}: one or more ASCII letters,
// digits, '_', '-' or '.'. Parameter files refuse any other section name.
bool IsPlaceholderName(std::string_view name);

// The rule above in words, for error messages.
inline constexpr char kPlaceholderCharacters[] = "letters, digits, '_', '-' or '.'";

// The type text an object is created with when its section names none
// (ZELVAR_KEY_TYPE).
inline constexpr char kDefaultType[] = "UserDefinedFunction";

struct Parameter {
  std::string name;
  std::string type;
  int32_t id;     // position in the file, from 1: what report_error names
  void* section;  // owned by the file; each hosted object works on a copy
  // GenerateNewVal as the policy it names, written as ZELVAR_POLICIES
  // writes it (zelvar/attributes.h); none when the section has no
  // GenerateNewVal.
  std::optional<std::string> policy;
  // PolicyCheck::kRecord only: the error, with file and line, for a
  // GenerateNewVal that names no policy; empty otherwise.
  std::string policy_error;
};

// A section of one object's own: each object reads and writes its copy, so
// that no two users' objects share one.
struct SectionDeleter {
  void operator()(void* section) const;
};
using SectionCopy = std::unique_ptr<void, SectionDeleter>;

// Copies `parameter`'s section, owned by the caller; std::bad_alloc when
// settar has no memory. Thread-safe.
SectionCopy CopySection(const Parameter& parameter);

// What a GenerateNewVal that names no policy is. The plug-in takes it as
// EachOccurrence, which hides the mistake, so run refuses it; check shows
// it with the rest of the parameter.
enum class PolicyCheck { kRefuse, kRecord };

class ParameterFile {
 public:
  // Loads the file and fills in, per section: "ParamName" with the section
  // name, and "net_dir" with the file's own folder, so that a relative
  // library name resolves the same from any working directory; a relative
  // "net_dir" is taken from that folder too. InputError, naming the file
  // and the line where there is one, when the file is missing, malformed,
  // defines no parameter, has a key the plug-in does not read (or writes it
  // in another letter case), a section name that cannot be a template
  // {placeholder}, or (kRefuse) a GenerateNewVal that names no policy. Its
  // message, like policy_error, is one line of text: the path and the
  // file's names show each control byte and each byte that is not UTF-8 as
  // \xNN. The sections are the file's: they live as long as it does.
  explicit ParameterFile(const std::filesystem::path& path, PolicyCheck policies = PolicyCheck::kRefuse);

  const std::vector<Parameter>& parameters() const { return parameters_; }
  std::vector<std::string> Names() const;

 private:
  // The loaded file: settar's, whose header stays the library's own.
  struct FileDeleter {
    void operator()(void* file) const;
  };
  std::unique_ptr<void, FileDeleter> file_;
  std::vector<Parameter> parameters_;
};

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_PARAMETER_FILE_H_
