/*
 * The reference model that the harness runs beside the plug-in. For each slot it keeps the host's
 * section, context and record, plus an optional object holding copied names, a resolved library
 * path, a bound fixture function, a value and a policy. Every modelled platform call is counted,
 * and a countdown set by ArmMalloc or ArmFallible makes exactly the nth one fail, recording its
 * site. Create copies settings from the section, resolves the NT library path and binds the
 * function; the value calls then regenerate through GenerateValue according to the policy. The
 * ledger methods total blocks, copies and loaded libraries over all slots.
 */
#include "model.h"
#include "zelvar/attributes.h"
#include "zelvar/host.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <utility>

namespace zelvar_model {
namespace {

// SetAttrib answers this when its key or value is absent.
constexpr int32_t kUnsupported = -1;
constexpr int32_t kGenerateFailed = UDF_ERR_GENERATE_FAILED;
constexpr int32_t kGenerateFailedMessage = UDF_MSG_GENERATE_FAILED;
// An engine_mode equal to this marks the object live at creation and makes Create generate at
// once.
constexpr int32_t kLiveEngineMode = 2;
// What settar answers for a write without a section.
constexpr int32_t kSettarBadArgument = -1;

// The cast to unsigned char keeps tolower defined for bytes above 127.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Lengths must match, so "Value" equals "value" but "values" does not.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// "value", "VALUE", "va", "" ...: the key, compared over its own length.
bool BeginsValue(const std::string& key) {
  static const std::string kValue = "value";
  // "VaL" is compared with "val" and matches; any key longer than five characters never matches.
  return key.size() <= kValue.size() && EqualIgnoringCase(key, kValue.substr(0, key.size()));
}

// Absent and empty texts both count as unset.
bool IsSet(const Text& text) { return text.has_value() && !text->empty(); }

// The platform's net path: the directory without its trailing slashes, one
// slash, the name.
std::string JoinNetPath(const std::string& net_dir, const std::string& name) {
  // Trailing slashes are stripped but one character is kept: "/lib//" becomes "/lib/name", while
  // "///" leaves the root "/" and gives "/name".
  size_t length = net_dir.size();
  while (length > 1 && net_dir[length - 1] == '/') --length;
  const bool root = length == 1 && net_dir[0] == '/';
  return net_dir.substr(0, length) + (root ? "" : "/") + name;
}

}  // namespace

// Tag "a" on call 3 gives "a3".
std::string FixtureCountText(const std::string& tag, int call) { return tag + std::to_string(call); }

std::string FixtureLongText(const std::string& tag, int call) {
  // 5000 copies of the tag's first character ('-' for an empty tag), then the call number: tag
  // "b", call 2 gives 5000 'b' followed by "2".
  return std::string(5000, tag.empty() ? '-' : tag[0]) + std::to_string(call);
}

std::string FixtureConstText(const std::string& tag) { return "const-" + tag; }

// Each fixture starts with zero calls, in kCount mode.
Model::Model(std::vector<FixtureLibrary> fixtures, std::vector<std::string> other_files)
    : fixtures_(std::move(fixtures)),
      other_files_(std::move(other_files)),
      fixture_calls_(fixtures_.size(), 0),
      fixture_modes_(fixtures_.size(), FixtureMode::kCount) {}

// ---- host side

void Model::ResetSection(int slot) {
  // The object goes first, so no later lookup sees the cleared section through it.
  Delete(slot);
  hosts_[slot].section.clear();
}

void Model::SectionSet(int slot, const std::string& key, const std::string& value) {
  hosts_[slot].section[key] = value;
}

void Model::SetContext(int slot, int32_t engine_mode, bool report) {
  hosts_[slot].engine_mode = engine_mode;
  hosts_[slot].report = report;
}

void Model::SetParamId(int slot, int32_t param_id) { hosts_[slot].param_id = param_id; }

void Model::SetFixtureMode(int fixture, FixtureMode mode) { fixture_modes_[fixture] = mode; }

// ---- platform calls

bool Model::MallocFails(const char* site) {
  // Calls are counted even when unarmed. A countdown of 0 means unarmed; arming with 3 fails the
  // third call only, after which the countdown stays at 0.
  ++malloc_calls_;
  if (malloc_countdown_ == 0) return false;
  if (--malloc_countdown_ != 0) return false;
  fired_site_ = std::string("maw_malloc ") + site;
  return true;
}

bool Model::FallibleFails(const char* site) {
  ++fallible_calls_;
  if (fallible_countdown_ == 0) return false;
  if (--fallible_countdown_ != 0) return false;
  fired_site_ = site;
  return true;
}

void Model::ArmMalloc(size_t n) {
  malloc_countdown_ = n;
  // Re-arming forgets where an earlier fault fired.
  fired_site_.clear();
}

void Model::ArmFallible(size_t n) {
  fallible_countdown_ = n;
  fired_site_.clear();
}

// A failed copy yields absent text, which callers store as if the setting were missing.
Text Model::Strdup(const std::string& text, const char* site) {
  if (FallibleFails(site)) return std::nullopt;
  return text;
}

Text Model::SectionGet(const Object& object, int slot, const std::string& key) const {
  // An object created without a section sees no settings at all.
  if (!object.has_section) return std::nullopt;
  const auto& section = hosts_[slot].section;
  auto found = section.find(key);
  if (found == section.end()) return std::nullopt;
  return found->second;
}

int32_t Model::SectionWrite(int slot, const std::string& key, const std::string& value) {
  // Requires an object in the slot.
  if (!objects_[slot]->has_section) return kSettarBadArgument;
  hosts_[slot].section[key] = value;
  return 0;
}

// Only fixture paths are loadable; other_files are files but load nothing.
std::optional<int> Model::LoadableFixture(const std::string& path) const {
  for (size_t i = 0; i < fixtures_.size(); ++i) {
    if (path == fixtures_[i].path) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool Model::IsFile(const std::string& path) const {
  return LoadableFixture(path).has_value() ||
         std::find(other_files_.begin(), other_files_.end(), path) != other_files_.end();
}

// ---- the parameter object

bool Model::Create(int slot, CreateVariant variant, const Text& type_name) {
  // The old object is always discarded first, so a failed create leaves the slot empty.
  Delete(slot);
  // These variants, or an absent type text, fail before any allocation is counted.
  if (variant == CreateVariant::kNullRecord || variant == CreateVariant::kNullContext ||
      variant == CreateVariant::kNullType || !type_name.has_value()) {
    return false;
  }
  if (MallocFails("for the object")) return false;
  const HostSlot& host = hosts_[slot];
  Object& object = objects_[slot].emplace();
  object.blocks = 1;
  // A failed type-text allocation does not fail the create: the type stays absent and the object
  // counts one block.
  if (!MallocFails("for the type text")) {
    object.type_name = type_name;
    ++object.blocks;
  }
  // The identifier, section presence and liveness are fixed here; later SetContext or SetParamId
  // calls do not change this object.
  object.param_id = host.param_id;
  object.has_section = variant != CreateVariant::kNullSection;
  object.live = host.engine_mode == kLiveEngineMode;

  // An absent setting costs no strdup call; a present one costs one, which may fail.
  auto copy_setting = [&](const char* key, const char* site) -> Text {
    Text text = SectionGet(object, slot, key);
    return text.has_value() ? Strdup(*text, site) : std::nullopt;
  };
  object.function_name = copy_setting("FunctionName", "os_strdup of FunctionName at creation");
  object.nt_library_name = copy_setting("NTLibraryName", "os_strdup of NTLibraryName at creation");
  // The order of these steps decides which call an armed countdown hits.
  ResolveLibraryPath(slot, object.nt_library_name);
  object.so_library_name = copy_setting("SOLibraryName", "os_strdup of SOLibraryName at creation");
  object.kt_library_name = copy_setting("KTLibraryName", "os_strdup of KTLibraryName at creation");
  object.ax_library_name = copy_setting("AXLibraryName", "os_strdup of AXLibraryName at creation");
  LoadFunction(object);

  // Matching is case-insensitive; an unknown policy text keeps kEachOccurrence.
  object.policy = Policy::kEachOccurrence;
  if (Text policy = SectionGet(object, slot, "GenerateNewVal")) {
    if (EqualIgnoringCase(*policy, ZELVAR_POLICY_EACH_OCCURRENCE)) object.policy = Policy::kEachOccurrence;
    if (EqualIgnoringCase(*policy, ZELVAR_POLICY_EACH_ITERATION)) object.policy = Policy::kEachIteration;
    if (EqualIgnoringCase(*policy, ZELVAR_POLICY_ONCE)) object.policy = Policy::kOnce;
  }
  // The result is dropped, and Create succeeds even when generation failed. With kEachOccurrence
  // and no value, UpdateValue(0) generates nothing.
  if (host.engine_mode == kLiveEngineMode) UpdateValue(slot, 0);
  return true;
}

void Model::Delete(int slot) { objects_[slot].reset(); }

// A missing name resolves to no path without asking the platform.
void Model::ResolveLibraryPath(int slot, const Text& name) {
  Object& object = *objects_[slot];
  // Any previous path is dropped before resolving.
  object.library_path.reset();
  if (!name.has_value()) return;
  // A name that is itself a file is copied directly, with no net-path call counted.
  if (IsFile(*name)) {
    object.library_path = Strdup(*name, "os_strdup of a library path that names a file");
    return;
  }
  const Text net_dir = SectionGet(object, slot, "net_dir");
  // This call is counted even when the name is empty or net_dir is unset. Example: net_dir "/fx/"
  // and name "a.so" give "/fx/a.so", which must then be a file.
  if (FallibleFails("os_qvnetpath_create_net_path")) return;
  if (name->empty() || !IsSet(net_dir)) return;
  const std::string joined = JoinNetPath(*net_dir, *name);
  if (!IsFile(joined)) return;
  object.library_path = Strdup(joined, "os_strdup of a net path");
}

void Model::LoadFunction(Object& object) {
  // An unset path or name leaves the previous binding and library untouched.
  if (!IsSet(object.library_path) || !IsSet(object.function_name)) return;
  object.function.reset();
  object.library.reset();
  // A failure here or at the proc-address step leaves no library or no function bound.
  if (FallibleFails("os_load_library")) return;
  // A file that is not a fixture loads nothing.
  object.library = LoadableFixture(*object.library_path);
  if (!object.library.has_value()) return;
  if (FallibleFails("os_get_proc_address")) return;
  // Only these exact names bind. Any other name leaves the library loaded with no function, and
  // LiveLibraries still counts it.
  if (*object.function_name == "FuzzValue") object.function = ModelBound{*object.library, true};
  if (*object.function_name == "FuzzConst") object.function = ModelBound{*object.library, false};
}

int32_t Model::GenerateValue(int slot) {
  Object& object = *objects_[slot];
  // The old value is dropped first, so every failure leaves the object with no value.
  object.value.reset();
  if (object.function.has_value()) {
    const int fixture = object.function->fixture;
    const std::string& tag = fixtures_[fixture].tag;
    // The call counter advances on every call, including constant and throwing ones.
    const int call = ++fixture_calls_[fixture];
    Text returned;
    bool threw = false;
    // The constant function ignores the fixture mode.
    if (!object.function->counting) {
      returned = FixtureConstText(tag);
    } else {
      switch (fixture_modes_[fixture]) {
        case FixtureMode::kCount:
          returned = FixtureCountText(tag, call);
          break;
        // A null return still succeeds, with result 0 and no value.
        case FixtureMode::kNull:
          break;
        case FixtureMode::kThrow:
        case FixtureMode::kThrowInt:
          threw = true;
          break;
        case FixtureMode::kEmpty:
          returned = std::string();
          break;
        case FixtureMode::kLong:
          returned = FixtureLongText(tag, call);
          break;
      }
    }
    // Success whenever nothing threw, even if the returned text was null or its copy failed.
    if (!threw) {
      if (returned.has_value()) object.value = Strdup(*returned, "os_strdup of a generated value");
      return 0;
    }
  }
  // Reached when no function is bound or it threw; a report is filed only when the host context
  // has report set.
  if (hosts_[slot].report) {
    reports_.push_back(
        {kGenerateFailedMessage, kGenerateFailed, object.param_id, object.function_name, object.library_path});
  }
  return kGenerateFailed;
}

int32_t Model::GetParamId(int slot) const { return objects_[slot]->param_id; }

Handed Model::GetValue(int slot) {
  Object& object = *objects_[slot];
  Handed handed;
  // Generates when no value exists, or on every call for a live kEachOccurrence object; otherwise
  // the result stays 0.
  if (!object.value.has_value() || (object.live && object.policy == Policy::kEachOccurrence)) {
    handed.result = GenerateValue(slot);
  }
  handed.text = object.value;
  // An absent value gives length 0, the same as an empty one.
  handed.length = object.value.has_value() ? static_cast<int32_t>(object.value->size()) : 0;
  return handed;
}

Handed Model::GetCurrentValue(int slot) const {
  const Object& object = *objects_[slot];
  Handed handed;
  handed.text = object.value;
  handed.length = object.value.has_value() ? static_cast<int32_t>(object.value->size()) : 0;
  return handed;
}

int32_t Model::UpdateValue(int slot, int32_t flags) {
  const Object& object = *objects_[slot];
  const bool forced = (flags & 1) != 0;
  // Bit 1 forces generation, kEachIteration always generates, and any other policy except
  // kEachOccurrence generates once when no value exists. Example: kOnce with a value and flags 0
  // returns 0; flags 1 regenerates.
  const bool first_once = !object.value.has_value() && object.policy != Policy::kEachOccurrence;
  if (forced || object.policy == Policy::kEachIteration || first_once) return GenerateValue(slot);
  return 0;
}

int32_t Model::SetAttrib(int slot, const Text& key, const Text& value) {
  // Returns before touching the object.
  if (!key.has_value() || !value.has_value()) return kUnsupported;
  Object& object = *objects_[slot];
  // Any prefix of "value", including the empty key, sets the value. A failed copy leaves it absent
  // but still returns 0.
  if (BeginsValue(*key)) {
    object.value = Strdup(*value, "os_strdup of a value set by the host");
    return 0;
  }
  struct Row {
    const char* key;
    Text Object::*field;
  };
  // Rows with a null field only write the section.
  static const Row kRows[] = {
      {"OriginalValue", nullptr},
      {"FunctionName", &Object::function_name},
      {"NTLibraryName", &Object::nt_library_name},
      {"SOLibraryName", &Object::so_library_name},
      {"KTLibraryName", &Object::kt_library_name},
      {"AXLibraryName", &Object::ax_library_name},
      {"GenerateNewVal", nullptr},
  };
  for (const Row& row : kRows) {
    if (!EqualIgnoringCase(*key, row.key)) continue;
    // The object field changes before the section write. Without a section the name still changes,
    // yet the result is settar's -1.
    if (row.field != nullptr) object.*row.field = Strdup(*value, "os_strdup of a name set by the host");
    const int32_t result = SectionWrite(slot, *key, *value);
    // Dispatch uses the row's spelling, not the host's.
    const std::string canonical = row.key;
    if (canonical == "NTLibraryName") ResolveLibraryPath(slot, object.nt_library_name);
    if (canonical == "NTLibraryName" || canonical == "FunctionName") LoadFunction(object);
    return result;
  }
  // Unknown keys are accepted with 0 and change nothing.
  return 0;
}

Text Model::GetAttrib(int slot, const Text& key, int32_t* length) {
  if (!key.has_value()) return std::nullopt;
  // Unlike SetAttrib, only the whole word matches, so "va" reads nothing here. The read may
  // generate a value.
  if (EqualIgnoringCase(*key, "value")) {
    Handed handed = GetValue(slot);
    if (length != nullptr) *length = handed.length;
    return handed.text;
  }
  static const char* const kKeys[] = {"ParamName",     "Type",           "FunctionName",
                                      "NTLibraryName", "SOLibraryName",  "KTLibraryName",
                                      "AXLibraryName", "GenerateNewVal", "OriginalValue"};
  for (const char* canonical : kKeys) {
    // For these keys the length is never written.
    if (EqualIgnoringCase(*key, canonical)) return Field(slot, canonical);
  }
  return std::nullopt;
}

Text Model::Field(int slot, const std::string& key) const {
  const Object& object = *objects_[slot];
  // These three are read live from the section, so later SectionSet calls show through; the others
  // come from the object's copies.
  if (key == "ParamName" || key == "GenerateNewVal" || key == "OriginalValue") return SectionGet(object, slot, key);
  if (const Text* field = ObjectField(object, key)) return *field;
  return std::nullopt;
}

bool Model::FieldIs(int slot, const std::string& key, const char* text) const {
  const Object& object = *objects_[slot];
  if (key == "ParamName" || key == "GenerateNewVal" || key == "OriginalValue") {
    // A null text expects the field to be absent.
    if (!object.has_section) return text == nullptr;
    const auto& section = hosts_[slot].section;
    const auto found = section.find(key);
    return found == section.end() ? text == nullptr : text != nullptr && found->second == text;
  }
  const Text* field = ObjectField(object, key);
  if (field == nullptr || !field->has_value()) return text == nullptr;
  return text != nullptr && **field == text;
}

// Returns a pointer into the object, or nullptr for keys the object does not store.
const Text* Model::ObjectField(const Object& object, const std::string& key) {
  if (key == "Type") return &object.type_name;
  if (key == "FunctionName") return &object.function_name;
  if (key == "NTLibraryName") return &object.nt_library_name;
  if (key == "SOLibraryName") return &object.so_library_name;
  if (key == "KTLibraryName") return &object.kt_library_name;
  if (key == "AXLibraryName") return &object.ax_library_name;
  return nullptr;
}

// ---- ledgers

size_t Model::LiveBlocks() const {
  size_t blocks = 0;
  for (const auto& object : objects_) {
    // Each object holds one block, plus one more when its type text was allocated.
    if (object.has_value()) blocks += object->blocks;
  }
  return blocks;
}

size_t Model::LiveCopies() const {
  size_t copies = 0;
  for (const auto& object : objects_) {
    if (!object.has_value()) continue;
    // The type text counts as a block, not as a copy.
    for (const Text* text : {&object->value, &object->function_name, &object->nt_library_name, &object->so_library_name,
                             &object->kt_library_name, &object->ax_library_name, &object->library_path}) {
      if (text->has_value()) ++copies;
    }
  }
  return copies;
}

size_t Model::LiveLibraries() const {
  size_t libraries = 0;
  for (const auto& object : objects_) {
    // Counts one library per object that holds one, whether or not a function is bound.
    if (object.has_value() && object->library.has_value()) ++libraries;
  }
  return libraries;
}

}  // namespace zelvar_model
