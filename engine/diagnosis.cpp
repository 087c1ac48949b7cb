/*
 * Retraces how a section's function gets bound and puts each step into words. LocateLibrary
 * resolves NTLibraryName, first as a file relative to the working directory and then through
 * net_dir. ExplainBindingFailure takes that result, loads the library through LoadedLibrary and
 * looks up FunctionName, stopping at the first step that fails. DescribeResolution turns a
 * LibraryLocation into a line of text, and LoadedLibrary owns its handle until it is destroyed.
 */
#include "diagnosis.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "halvern32.h"
#include "settar.h"
#include "zelvar/attributes.h"

namespace zelvar_host {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Uses the non-throwing overload, so a working directory that cannot be read still gives a message
// instead of an exception.
std::string WorkingDirectory() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string("(unknown: ") + error.message() + ")" : folder.string();
}

}  // namespace

LibraryLocation LocateLibrary(void* section) {
  LibraryLocation location;
  const char* name = configsection_get_attrib_val(section, ZELVAR_KEY_NT_LIBRARY_NAME);
  if (name == nullptr) return location;
  location.name = name;
  const char* net_dir = configsection_get_attrib_val(section, ZELVAR_KEY_NET_DIR);
  location.net_dir = net_dir != nullptr ? net_dir : "";
  // The plain file is tried first, so a name that exists relative to the working directory is
  // chosen over one in net_dir.
  if (os_is_file_exist(name) != 0) {
    location.found = LibraryLocation::Found::kAsFile;
    location.path = name;
    return location;
  }
  char* built = nullptr;
  // The built path is copied into location.path before the platform's buffer is freed.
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
      return "as a file: " + std::filesystem::absolute(location.path).lexically_normal().string();
    case Found::kThroughNetDir:
      return "through net_dir " + Quoted(location.net_dir) + ": " + location.path;
    case Found::kNowhere:
    case Found::kNotNamed:
      break;
  }
  return "not at all: no file " + Quoted(location.name.value_or("")) + " in the working directory " +
         WorkingDirectory() + ", nor in net_dir " + Quoted(location.net_dir);
}

LoadedLibrary::LoadedLibrary(const std::string& path) {
  // Clears any earlier loader error, so the dlerror() read below belongs to this load.
  dlerror();
  handle_ = os_load_library(path.c_str());
  if (handle_ != nullptr) return;
  const char* why = dlerror();
  error_ = why != nullptr ? why : "the loader gave no reason";
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) os_unload_library(handle_);
}

// False both when nothing loaded and when the symbol is missing; ExplainBindingFailure checks
// loaded() first to tell the two apart.
bool LoadedLibrary::Exports(const std::string& function) const {
  return handle_ != nullptr && os_get_proc_address(handle_, function.c_str()) != nullptr;
}

std::optional<std::string> FunctionName(void* section) {
  const char* name = configsection_get_attrib_val(section, ZELVAR_KEY_FUNCTION_NAME);
  if (name == nullptr || *name == '\0') return std::nullopt;
  return name;
}

std::optional<std::string> ExplainBindingFailure(void* section) {
  const LibraryLocation location = LocateLibrary(section);
  // Checked in the order the binding happens, so the first failing step is the one reported; an
  // unloadable library is named before a missing FunctionName.
  if (location.found == LibraryLocation::Found::kNotNamed) return "no library is named (no NTLibraryName)";
  if (location.found == LibraryLocation::Found::kNowhere) {
    const std::string where = "looked in the working directory " + WorkingDirectory();
    return "library " + Quoted(*location.name) + " not found (" + where +
           (location.net_dir.empty() ? ", and no net_dir is set)" : " and in net_dir " + location.net_dir + ")");
  }
  const LoadedLibrary library(location.path);
  if (!library.loaded()) return "library " + Quoted(location.path) + " does not load: " + library.error();
  const std::optional<std::string> function = FunctionName(section);
  if (!function) return "no function is named (no FunctionName)";
  if (!library.Exports(*function)) return "function " + Quoted(*function) + " is not exported by " + location.path;
  return std::nullopt;
}

}  // namespace zelvar_host
