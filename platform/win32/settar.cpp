// Windows edition of the host platform's configuration library: sections
// held in memory, keyed by exact text. Parameter files are not read here:
// the INI reader that the POSIX edition uses is not available for this
// build, and no Windows host of this project loads files through settar.
#include "settar.h"
#include "ledger_counters.h"
#include "settar_ledger.h"
#include "windows_api.h"

namespace {

// Attributes in the order first set; a section holds a handful, so a list
// searched from the front is all it needs.
struct Attribute {
  char* key;
  char* value;
  Attribute* next;
};

struct Section {
  Attribute* first;
};

platform::LedgerCounter g_live_sections;

Attribute* Find(const Section* section, const char* key) {
  for (Attribute* attribute = section->first; attribute != nullptr; attribute = attribute->next) {
    if (strcmp(attribute->key, key) == 0) return attribute;
  }
  return nullptr;
}

void DestroyAttributes(Attribute* attribute) {
  while (attribute != nullptr) {
    Attribute* next = attribute->next;
    free(attribute->key);
    free(attribute->value);
    free(attribute);
    attribute = next;
  }
}

// Appends a new attribute at `tail`, or returns false with nothing added.
bool Append(Attribute** tail, const char* key, const char* value) {
  auto* attribute = static_cast<Attribute*>(malloc(sizeof(Attribute)));
  char* key_copy = _strdup(key);
  char* value_copy = _strdup(value);
  if (attribute == nullptr || key_copy == nullptr || value_copy == nullptr) {
    free(attribute);
    free(key_copy);
    free(value_copy);
    return false;
  }
  *attribute = Attribute{key_copy, value_copy, nullptr};
  *tail = attribute;
  return true;
}

}  // namespace

extern "C" void* configsection_create(void) {
  auto* section = static_cast<Section*>(malloc(sizeof(Section)));
  if (section == nullptr) return nullptr;
  section->first = nullptr;
  g_live_sections.Add(1);
  return section;
}

extern "C" void* configsection_clone(const void* section) {
  if (section == nullptr) return nullptr;
  auto* copy = static_cast<Section*>(configsection_create());
  if (copy == nullptr) return nullptr;
  Attribute** tail = &copy->first;
  for (const Attribute* attribute = static_cast<const Section*>(section)->first; attribute != nullptr;
       attribute = attribute->next) {
    if (!Append(tail, attribute->key, attribute->value)) {
      configsection_destroy(copy);
      return nullptr;
    }
    tail = &(*tail)->next;
  }
  return copy;
}

extern "C" void configsection_destroy(void* section) {
  if (section == nullptr) return;
  g_live_sections.Add(-1);
  DestroyAttributes(static_cast<Section*>(section)->first);
  free(section);
}

extern "C" const char* configsection_get_attrib_val(void* section, const char* key) {
  if (section == nullptr || key == nullptr) return nullptr;
  const Attribute* attribute = Find(static_cast<Section*>(section), key);
  return attribute != nullptr ? attribute->value : nullptr;
}

// The new value is copied before the old one goes: the caller may pass the
// very text that this attribute handed out.
extern "C" int configsection_set_attrib(void* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) return SETTAR_BAD_ARGUMENT;
  auto* own = static_cast<Section*>(section);
  Attribute* attribute = Find(own, key);
  if (attribute == nullptr) {
    Attribute** tail = &own->first;
    while (*tail != nullptr) tail = &(*tail)->next;
    return Append(tail, key, value) ? SETTAR_OK : SETTAR_NO_MEMORY;
  }
  char* copy = _strdup(value);
  if (copy == nullptr) return SETTAR_NO_MEMORY;
  free(attribute->value);
  attribute->value = copy;
  return SETTAR_OK;
}

extern "C" size_t settar_live_sections(void) { return static_cast<size_t>(g_live_sections.Get()); }
