// zelvar_file: a session of the hosting library, shared with its users.
#include <filesystem>
#include <memory>
#include <utility>

#include "file.h"
#include "last_error.h"
#include "zelvar/hosting.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace {

namespace fs = std::filesystem;
using zelvar_hosting_c::Guarded;

// The plug-in installed with this library (the private library folder
// below its own), else the build tree's. Never one in the working folder.
fs::path InstalledPlugin() {
  const fs::path folder = zelvar_host::ModuleFolder(reinterpret_cast<const void*>(&InstalledPlugin));
  const fs::path candidates[] = {
      (folder / ZELVAR_PLUGIN_FROM_LIBRARY).lexically_normal(),
      (folder / ZELVAR_PLUGIN_FROM_BUILD_LIBRARY).lexically_normal(),
  };
  return zelvar_host::FirstPlugin(candidates, "the plugin argument of zelvar_file_open");
}

}  // namespace

extern "C" {

const char* zelvar_version(void) { return ZELVAR_VERSION; }

zelvar_file* zelvar_file_open(const char* path, const char* plugin) {
  if (path == nullptr) {
    zelvar_hosting_c::SetNullError("zelvar_file_open", "path");
    return nullptr;
  }
  return Guarded("zelvar_file_open", static_cast<zelvar_file*>(nullptr), [&] {
    // zelvar-host run's order: the file, then the plug-in, then the libraries.
    zelvar_host::ParameterFile file(path);
    const fs::path plugin_path = plugin != nullptr ? fs::path(plugin) : InstalledPlugin();
    return new zelvar_file{std::make_shared<const zelvar_host::Session>(std::move(file), plugin_path)};
  });
}

void zelvar_file_close(zelvar_file* file) { delete file; }

size_t zelvar_file_count(const zelvar_file* file) { return file != nullptr ? file->session->parameters().size() : 0; }

const char* zelvar_file_name(const zelvar_file* file, size_t index) {
  if (file == nullptr || index >= file->session->parameters().size()) return nullptr;
  return file->session->parameters()[index].name.c_str();
}

const char* zelvar_file_plugin(const zelvar_file* file) {
  return file != nullptr ? file->session->plugin_path().c_str() : nullptr;
}

}  // extern "C"
