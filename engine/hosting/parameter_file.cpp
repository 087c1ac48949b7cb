/*
 * Loads a parameter file through settar with a rule table that vets section names and keys as the
 * file is read, then turns each section into a Parameter. Rules is the bridge: settar calls its
 * static callbacks with the Rules object as user data, and under PolicyCheck::kRecord it remembers
 * where an unknown GenerateNewVal appeared, so the constructor can later cite that line. The
 * constructor rewrites ParamName and net_dir in each section and numbers parameters from 1 in file
 * order.
 */
#include "zelvar/hosting/parameter_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <new>
#include <string_view>

#include "base/user_text.h"
#include "settar.h"
#include "settar_file.h"
#include "zelvar/attributes.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// The keys the plug-in reads from a section: the attribute keys it reports
// (less "value", which is the object's own and never read from a section),
// and net_dir and Scope, which it reads without reporting them.
constexpr std::string_view kAttributeKeys = ZELVAR_ATTRIB_KEY_LIST;
// One more key than commas: a list "a,b,value" holds 3.
constexpr size_t kAttributeKeyCount = std::count(kAttributeKeys.begin(), kAttributeKeys.end(), ',') + 1;
constexpr auto kKnownKeys = [] {
  // Sized for the listed keys less value, plus net_dir and Scope, which fits a list that names
  // value once.
  std::array<std::string_view, kAttributeKeyCount - 1 + 2> keys{};
  size_t known = 0;
  for (std::string_view rest = kAttributeKeys; !rest.empty();) {
    // find gives npos on the last key; min turns it into the remaining size, so substr takes the
    // rest and remove_prefix empties rest, ending the loop.
    const size_t comma = std::min(rest.find(','), rest.size());
    if (rest.substr(0, comma) != ZELVAR_KEY_VALUE) keys[known++] = rest.substr(0, comma);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  keys[known++] = ZELVAR_KEY_NET_DIR;
  keys[known++] = ZELVAR_KEY_SCOPE;
  return keys;
}();

constexpr char kPolicyKey[] = ZELVAR_KEY_GENERATE_NEW_VAL;
#define ZELVAR_POLICY_TEXT(enumerator, value, text) text,
constexpr const char* kPolicies[] = {ZELVAR_POLICIES(ZELVAR_POLICY_TEXT)};
#undef ZELVAR_POLICY_TEXT

// Why `key` is not a key the plug-in reads, with the key it most likely
// means; empty when it is one.
std::string KeyProblem(std::string_view key) {
  // An exact, case-sensitive match is accepted; a key that matches only when case is ignored is
  // told the right spelling, any other the nearest known name offered.
  if (std::find(kKnownKeys.begin(), kKnownKeys.end(), key) != kKnownKeys.end()) return {};
  const auto known = std::find_if(kKnownKeys.begin(), kKnownKeys.end(),
                                  [&](std::string_view known) { return SameIgnoringCase(key, known); });
  if (known != kKnownKeys.end()) return "key '" + Shown(key) + "' must be written '" + std::string(*known) + "'";
  std::string problem = "unknown key '" + Shown(key) + "'";
  const std::vector<std::string_view> nearest = NearestNames(key, kKnownKeys, 1);
  if (!nearest.empty()) problem += "; did you mean '" + std::string(nearest.front()) + "'?";
  return problem;
}

// Case is ignored, and the spelling listed in kPolicies is returned, whatever case the file used.
std::optional<std::string> PolicyNamed(const char* text) {
  for (const char* policy : kPolicies) {
    if (SameIgnoringCase(text, policy)) return policy;
  }
  return std::nullopt;
}

// "EachOccurrence, EachIteration or Once".
std::string PolicyChoices() {
  std::string choices;
  for (size_t index = 0; index < std::size(kPolicies); ++index) {
    // Before each entry after the first: ", " unless it is the last, then " or "; three policies
    // give "A, B or C".
    if (index > 0) choices += index + 1 < std::size(kPolicies) ? ", " : " or ";
    choices += kPolicies[index];
  }
  return choices;
}

std::string PolicyProblem(const char* text) {
  return std::string(kPolicyKey) + " '" + Shown(text) + "' is not " + PolicyChoices();
}

// The rules settar checks line by line. Policies are recorded, not refused,
// under PolicyCheck::kRecord: the line of each section's GenerateNewVal.
class Rules {
 public:
  explicit Rules(PolicyCheck policies) : policies_(policies) {}

  // settar gets the callbacks with this object as their user pointer, so the Rules must outlive
  // the load that uses the table.
  configfile_rules Table() { return {&Rules::CheckSection, &Rules::CheckKey, this}; }

  int PolicyLine(const std::string& section) const {
    const auto found = policy_lines_.find(section);
    return found != policy_lines_.end() ? found->second : 0;
  }

 private:
  // Writes the problem into settar's buffer, truncated to size by snprintf, and returns 0, which
  // refuses the line; the callbacks return 1 to accept.
  static int Refuse(const std::string& problem, char* message, size_t size) {
    std::snprintf(message, size, "%s", problem.c_str());
    return 0;
  }

  static int CheckSection(void*, int, const char* name, char* message, size_t size) {
    if (IsPlaceholderName(name)) return 1;
    return Refuse("section name '" + Shown(name) + "' cannot be used as a {placeholder}: use " + kPlaceholderCharacters,
                  message, size);
  }

  static int CheckKey(void* user, int line, const char* section, const char* key, const char* value, char* message,
                      size_t size) {
    const std::string problem = KeyProblem(key);
    if (!problem.empty()) return Refuse(problem, message, size);
    // Known keys other than GenerateNewVal, and GenerateNewVal with a known policy, are accepted
    // here.
    if (std::string_view(key) != kPolicyKey || PolicyNamed(value)) return 1;
    auto& rules = *static_cast<Rules*>(user);
    if (rules.policies_ == PolicyCheck::kRefuse) return Refuse(PolicyProblem(value), message, size);
    // Recorded by section name; a second unknown value in the same section replaces the first
    // line.
    rules.policy_lines_[section] = line;
    return 1;
  }

  PolicyCheck policies_;
  std::map<std::string, int> policy_lines_;
};

// settar's message is text already: it shows the names it quotes as
// ShowControls does.
configfile* Load(const std::filesystem::path& path, const std::string& shown_path, Rules& rules) {
  configfile_error error;
  const configfile_rules table = rules.Table();
  configfile* file = configfile_load_with_rules(path.c_str(), &table, &error);
  if (file != nullptr) return file;
  // A line of 0 means the failure is not tied to a line, such as a file that cannot be opened.
  if (error.line == 0) throw InputError("cannot read parameter file " + shown_path + ": " + error.message);
  const std::string column = error.column != 0 ? ":" + std::to_string(error.column) : "";
  // E.g. "p.cfg:12:5: unknown key ..."; the column is left out when settar gives 0.
  throw InputError(shown_path + ":" + std::to_string(error.line) + column + ": " + error.message);
}

// A relative "net_dir", or none, is taken from the parameter file's folder.
std::string NetDir(const std::filesystem::path& folder, const char* given) {
  // An absolute net_dir replaces the folder under operator/, so it stays as given; folder /data
  // with "../libs" becomes /libs.
  return (given != nullptr ? folder / given : folder).lexically_normal().string();
}

}  // namespace

bool IsPlaceholderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

ParameterFile::ParameterFile(const std::filesystem::path& path, PolicyCheck policies) {
  // Said as such, where reading it would name no file.
  if (path.empty()) throw InputError("the parameter file's path is empty");
  Rules rules(policies);
  const std::string shown_path = ShowControls(path.string());
  configfile* file = Load(path, shown_path, rules);
  // Owned by file_ at once, so the throws below still destroy the loaded file.
  file_.reset(file);
  const std::filesystem::path folder = std::filesystem::absolute(path).parent_path().lexically_normal();
  const size_t count = configfile_section_count(file);
  if (count == 0) throw InputError(shown_path + " defines no parameters");
  for (size_t index = 0; index < count; ++index) {
    void* section = configfile_section(file, index);
    const std::string name = configfile_section_name(file, index);
    if (configsection_get_attrib_val(section, ZELVAR_KEY_PARAM_NAME) == nullptr) {
      configsection_set_attrib(section, ZELVAR_KEY_PARAM_NAME, name.c_str());
    }
    const std::string net_dir = NetDir(folder, configsection_get_attrib_val(section, ZELVAR_KEY_NET_DIR));
    // Rewritten in every section as an absolute, normalized path, since folder is absolute.
    configsection_set_attrib(section, ZELVAR_KEY_NET_DIR, net_dir.c_str());
    const char* type = configsection_get_attrib_val(section, ZELVAR_KEY_TYPE);
    Parameter& parameter = parameters_.emplace_back(
        Parameter{name, type != nullptr ? type : kDefaultType, static_cast<int32_t>(index + 1), section, {}, {}});
    if (const char* policy = configsection_get_attrib_val(section, kPolicyKey)) {
      parameter.policy = PolicyNamed(policy);
      // Reached with an unknown policy that Rules let through under kRecord; the message cites the
      // line Rules recorded for this section.
      if (!parameter.policy) {
        parameter.policy_error =
            shown_path + ":" + std::to_string(rules.PolicyLine(name)) + ": " + PolicyProblem(policy);
      }
    }
  }
}

void SectionDeleter::operator()(void* section) const { configsection_destroy(section); }

void ParameterFile::FileDeleter::operator()(void* file) const { configfile_destroy(static_cast<configfile*>(file)); }

SectionCopy CopySection(const Parameter& parameter) {
  SectionCopy copy(configsection_clone(parameter.section));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

std::vector<std::string> ParameterFile::Names() const {
  std::vector<std::string> names;
  for (const Parameter& parameter : parameters_) names.push_back(parameter.name);
  return names;
}

}  // namespace zelvar_host
