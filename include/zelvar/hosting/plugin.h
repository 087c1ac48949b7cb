// libzelvar.so, loaded with dlopen and its entry points bound by name.
#ifndef ZELVAR_HOSTING_PLUGIN_H_
#define ZELVAR_HOSTING_PLUGIN_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelvar/entry.h"
#include "zelvar/paramext.h"

namespace zelvar_host {

class Plugin {
 public:
  // Loads the plug-in at `path` and binds its five entry points; InputError
  // with the loader's own text when it does not load or lacks one of them.
  // A path without a folder is taken from the working directory, never
  // from the system's library folders. Load-time code of the plug-in's that
  // calls exit() on the loading thread ends the process with status 1, and
  // one that faults there by the same signal, each after a line on stderr
  // that names the plug-in. Callable on any thread, other threads loading
  // at once too; what the others do meanwhile is none of this load's (a
  // fault there goes to the handler the process had, an exit() keeps its
  // status). Unloads the plug-in when destroyed: every object it created
  // must be gone by then.
  explicit Plugin(const std::filesystem::path& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The entry points, as entry.h describes them. Thread-safe.
  int32_t Init() const { return init_(); }
  void Terminate() const { terminate_(); }
  CParamExt* Create(ParamHostRecord* record, const char* type_name) const { return create_(record, type_name); }
  void Destroy(CParamExt* object) const { destroy_(object); }
  std::string_view AttributeKeys() const { return keys_(); }

 private:
  std::filesystem::path path_;
  void* handle_;
  UserDefinedFunctionPPInitFn init_;
  UserDefinedFunctionPPTerminateFn terminate_;
  NewUserDefinedFunctionFn create_;
  DeleteUserDefinedFunctionFn destroy_;
  GetUserDefinedFunctionAttribKeyListFn keys_;
};

// The plug-in's use from Init to Terminate, which runs on every way out.
// `plugin` must outlive it.
class PluginSession {
 public:
  explicit PluginSession(const Plugin& plugin) : plugin_(plugin) { plugin_.Init(); }
  ~PluginSession() { plugin_.Terminate(); }
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

 private:
  const Plugin& plugin_;
};

// Deletes an object through the plug-in that created it, which must
// outlive the object.
class ObjectDeleter {
 public:
  explicit ObjectDeleter(const Plugin* plugin = nullptr) : plugin_(plugin) {}
  void operator()(CParamExt* object) const { plugin_->Destroy(object); }

 private:
  const Plugin* plugin_;
};

using ObjectPtr = std::unique_ptr<CParamExt, ObjectDeleter>;

// zelvar-host's search, relative to the running executable: the plug-in
// the user chose, else libzelvar.so next to the executable, else in the
// library folder of the installed layout (from its bin folder), else in
// the build tree's plugin folder. InputError, asking for --plugin PATH,
// when there is no choice and none exists. A host that is not installed
// in the package's bin folder (a language binding, say) passes the
// plug-in's path to Plugin itself: the package names it as zelvar_PLUGIN.
std::filesystem::path PluginPath(const std::optional<std::string>& chosen);

// The first of `candidates` that is a file. InputError otherwise, naming
// their folders and how to choose one: "no libzelvar.so in A, B or C; name
// one with HOW". The one search of every host's default plug-in.
std::filesystem::path FirstPlugin(std::span<const std::filesystem::path> candidates, std::string_view how);

// The folder, absolute, of the loaded file (the executable or a shared
// library) whose code holds `address`: where a library that finds its
// plug-in beside itself looks. Empty when the loader cannot tell.
std::filesystem::path ModuleFolder(const void* address);

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_PLUGIN_H_
