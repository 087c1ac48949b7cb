#include "zelvar/hosting/plugin.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "base/user_text.h"
#include "hosting/process_guard.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

void* Open(const std::filesystem::path& path) {
  // An empty variable passed on as the path: said as such, where the file
  // system would only say it cannot make the path absolute.
  if (path.empty()) throw InputError("the plug-in's path is empty: name libzelvar.so's file");
  // A name without a folder would send dlopen through the system's library
  // folders; the user named a file.
  const std::string file = path.has_parent_path() ? path.string() : "./" + path.string();
  void* handle = nullptr;
  {
    // Its load-time code may exit or fault: told in one line.
    const std::string step = "loading the plug-in " + ShowControls(path.string());
    const LoadGuard guard(step.c_str());
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // The loader's message holds the path as given: shown as every outside text is.
  if (handle == nullptr) throw InputError("cannot load the plug-in: " + ShowControls(dlerror()));
  return handle;
}

template <typename Fn>
Fn Bind(void* handle, const std::filesystem::path& path, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    dlclose(handle);
    throw InputError("the plug-in " + path.string() + " does not export " + name);
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

Plugin::Plugin(const std::filesystem::path& path)
    : path_(path),
      handle_(Open(path)),
      init_(Bind<UserDefinedFunctionPPInitFn>(handle_, path, ZELVAR_ENTRY_INIT)),
      terminate_(Bind<UserDefinedFunctionPPTerminateFn>(handle_, path, ZELVAR_ENTRY_TERMINATE)),
      create_(Bind<NewUserDefinedFunctionFn>(handle_, path, ZELVAR_ENTRY_NEW)),
      destroy_(Bind<DeleteUserDefinedFunctionFn>(handle_, path, ZELVAR_ENTRY_DELETE)),
      keys_(Bind<GetUserDefinedFunctionAttribKeyListFn>(handle_, path, ZELVAR_ENTRY_KEY_LIST)) {}

Plugin::~Plugin() { dlclose(handle_); }

std::filesystem::path PluginPath(const std::optional<std::string>& chosen) {
  if (chosen) return *chosen;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  const std::filesystem::path candidates[] = {
      folder / "libzelvar.so",
      (folder / ZELVAR_LIBDIR_FROM_BINDIR / "libzelvar.so").lexically_normal(),
      (folder / ".." / "plugin" / "libzelvar.so").lexically_normal(),
  };
  return FirstPlugin(candidates, "--plugin PATH");
}

std::filesystem::path FirstPlugin(std::span<const std::filesystem::path> candidates, std::string_view how) {
  std::error_code error;
  std::string folders;
  for (size_t index = 0; index < candidates.size(); ++index) {
    if (std::filesystem::is_regular_file(candidates[index], error)) return candidates[index];
    if (index != 0) folders += index + 1 == candidates.size() ? " or " : ", ";
    folders += candidates[index].parent_path().string();
  }
  throw InputError("no libzelvar.so in " + folders + "; name one with " + std::string(how));
}

std::filesystem::path ModuleFolder(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace zelvar_host
