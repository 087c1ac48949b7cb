/*
 * Retraces, one platform call per step, how the plug-in binds a section's function, so that a
 * failed binding can be put into words. LocateLibrary resolves the library name.
 * ExplainBindingFailure loads what it found through LoadedLibrary, then asks Find whether
 * FunctionName is exported and whether it names code or data, returning at the first step that
 * fails.
 */
#include "hosting/binding_diagnosis.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

#include "base/user_text.h"
#include "halvern32.h"
#include "settar.h"
#include "zelvar/attributes.h"

namespace zelvar_host {

namespace {

// Whether the symbol found at `address` is data. Its type in the library's
// symbol table says so wherever the linker put it: read-only data may share
// the executable segment with the code. An address in no loaded object is
// a thread's copy of a thread-local variable. A symbol of no stated type
// (one written in assembly) is taken for a function.
bool IsData(void* address) {
  Dl_info info{};
  void* entry = nullptr;
  // With RTLD_DL_SYMENT the call also stores the matching symbol-table entry in entry; a zero
  // result means no loaded object holds the address.
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0) return true;
  // An object but no symbol entry leaves no type to read, so the address counts as a function.
  if (entry == nullptr) return false;
  const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);  // the same for 32-bit symbols
  // STT_FUNC, STT_GNU_IFUNC and STT_NOTYPE all fall to false, that is, to a function.
  return type == STT_OBJECT || type == STT_COMMON || type == STT_TLS;
}

std::string WorkingDirectory() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  // The folder name comes from outside, so control bytes are escaped; a failure yields the error's
  // text rather than an exception.
  return error ? std::string("(unknown: ") + error.message() + ")" : ShowControls(folder.string());
}

}  // namespace

LibraryLocation LocateLibrary(void* section) {
  LibraryLocation location;
  const char* name = configsection_get_attrib_val(section, ZELVAR_KEY_NT_LIBRARY_NAME);
  if (name == nullptr) return location;
  location.name = name;
  const char* net_dir = configsection_get_attrib_val(section, ZELVAR_KEY_NET_DIR);
  location.net_dir = net_dir != nullptr ? net_dir : "";
  // Tried before net_dir, so a file reachable from the working directory wins even when net_dir
  // also holds one.
  if (os_is_file_exist(name) != 0) {
    location.found = LibraryLocation::Found::kAsFile;
    location.path = name;
    return location;
  }
  char* built = nullptr;
  if (os_qvnetpath_create_net_path(name, net_dir, &built, os_get_current_os_type()) == OS_QVNETPATH_OK) {
    location.found = LibraryLocation::Found::kThroughNetDir;
    location.path = built;
    os_qvnetpath_free_path(&built);
    return location;
  }
  location.found = LibraryLocation::Found::kNowhere;
  return location;
}

std::string DescribeResolution(const LibraryLocation& location) {
  using Found = LibraryLocation::Found;
  switch (location.found) {
    case Found::kAsFile:
      return "as a file: " + ShowControls(std::filesystem::absolute(location.path).lexically_normal().string());
    case Found::kThroughNetDir:
      return "through net_dir " + Quoted(location.net_dir) + ": " + ShowControls(location.path);
    case Found::kNowhere:
    case Found::kNotNamed:
      break;
  }
  return "not at all: no file " + Quoted(location.name.value_or("")) + " in the working directory " +
         WorkingDirectory() + ", nor in net_dir " + Quoted(location.net_dir);
}

LoadedLibrary::LoadedLibrary(const std::string& path) {
  // Clears a stale loader error, so the dlerror() read after a failed load belongs to this load.
  dlerror();
  handle_ = os_load_library(path.c_str());
  if (handle_ != nullptr) return;
  const char* why = dlerror();
  error_ = why != nullptr ? ShowControls(why) : "the loader gave no reason";
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) os_unload_library(handle_);
}

LoadedLibrary::Export LoadedLibrary::Find(const std::string& name) const {
  // A library that did not load gives kNone, like a missing name; ExplainBindingFailure checks
  // loaded() before calling this.
  void* address = handle_ != nullptr ? os_get_proc_address(handle_, name.c_str()) : nullptr;
  if (address == nullptr) return Export::kNone;
  return IsData(address) ? Export::kData : Export::kFunction;
}

std::optional<std::string> FunctionName(void* section) {
  const char* name = configsection_get_attrib_val(section, ZELVAR_KEY_FUNCTION_NAME);
  if (name == nullptr || *name == '\0') return std::nullopt;
  return name;
}

std::optional<std::string> ExplainBindingFailure(void* section) {
  const LibraryLocation location = LocateLibrary(section);
  // Checked in binding order (name, location, load, function name, export), so the first failing
  // step is the one reported.
  if (location.found == LibraryLocation::Found::kNotNamed) return "no library is named (no NTLibraryName)";
  if (location.found == LibraryLocation::Found::kNowhere) {
    const std::string where = "looked in the working directory " + WorkingDirectory();
    return "library " + Quoted(*location.name) + " not found (" + where +
           (location.net_dir.empty() ? ", and no net_dir is set)"
                                     : " and in net_dir " + ShowControls(location.net_dir) + ")");
  }
  const LoadedLibrary library(location.path);
  if (!library.loaded()) return "library " + Quoted(location.path) + " does not load: " + library.error();
  const std::string path = ShowControls(location.path);
  const std::optional<std::string> function = FunctionName(section);
  if (!function) return "no function is named (no FunctionName)";
  // A name that resolves to a variable would pass a plain lookup; the symbol type Find reads gives
  // it a message of its own.
  switch (library.Find(*function)) {
    case LoadedLibrary::Export::kNone:
      return "function " + Quoted(*function) + " is not exported by " + path;
    case LoadedLibrary::Export::kData:
      return Quoted(*function) + " names a data object in " + path + ", not a function";
    case LoadedLibrary::Export::kFunction:
      break;
  }
  return std::nullopt;
}

}  // namespace zelvar_host
