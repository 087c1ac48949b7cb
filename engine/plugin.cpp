#include "plugin.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "input_error.h"

namespace zelvar_host {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kFaultNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};

// The lines that say the plug-in's load-time code ended the process, made
// before the dlopen: the handlers that write them may not build text.
struct LoadLines {
  std::string exit;
  std::string faults[std::size(kFaultSignals)];
};

// Set while the plug-in loads.
std::atomic<const LoadLines*> g_loading{nullptr};

void WriteLine(const std::string& line) {
  for (size_t done = 0; done < line.size();) {
    const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// exit() runs this before the engine's own exit handlers, which were
// registered earlier.
void OnExitWhileLoading() {
  const LoadLines* lines = g_loading.load();
  if (lines == nullptr) return;
  WriteLine(lines->exit);
  _exit(1);
}

// Installed with SA_RESETHAND and SA_NODEFER: the raise meets the default
// action at once, also for a fault the code raised itself and would return
// from.
void OnFaultWhileLoading(int signal) {
  const LoadLines* lines = g_loading.load();
  for (size_t index = 0; lines != nullptr && index < std::size(kFaultSignals); ++index) {
    if (kFaultSignals[index] == signal) WriteLine(lines->faults[index]);
  }
  raise(signal);
  _exit(128 + signal);  // a signal that could not kill: still its status
}

// The plug-in's load-time code runs inside dlopen, in this process: an
// exit() or a fault there would end the engine without a word. For the time
// of the dlopen, either is told in one line; an exit ends the process with
// status 1 (even an exit(0)), a fault by the same signal.
class LoadGuard {
 public:
  explicit LoadGuard(const std::string& file) {
    lines_.exit = "zelvar-host: exit() was called while loading the plug-in " + file + "\n";
    for (size_t index = 0; index < std::size(kFaultSignals); ++index) {
      lines_.faults[index] = "zelvar-host: fatal signal " + std::string(kFaultNames[index]) + " (" +
                             std::to_string(kFaultSignals[index]) + ") while loading the plug-in " + file + "\n";
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&OnExitWhileLoading); });
    struct sigaction action {};
    action.sa_handler = &OnFaultWhileLoading;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t index = 0; index < std::size(kFaultSignals); ++index) {
      sigaction(kFaultSignals[index], &action, &previous_[index]);
    }
    g_loading.store(&lines_);
  }

  ~LoadGuard() {
    g_loading.store(nullptr);
    for (size_t index = 0; index < std::size(kFaultSignals); ++index) {
      sigaction(kFaultSignals[index], &previous_[index], nullptr);
    }
  }

  LoadGuard(const LoadGuard&) = delete;
  LoadGuard& operator=(const LoadGuard&) = delete;

 private:
  LoadLines lines_;
  struct sigaction previous_[std::size(kFaultSignals)];
};

void* Open(const std::filesystem::path& path) {
  // A name without a folder would send dlopen through the system's library
  // folders; the user named a file.
  const std::string file = path.has_parent_path() ? path.string() : "./" + path.string();
  void* handle = nullptr;
  {
    const LoadGuard guard(path.string());
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) throw InputError("cannot load the plug-in: " + std::string(dlerror()));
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
  for (const auto& candidate : candidates) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  throw InputError("no libzelvar.so in " + candidates[0].parent_path().string() + ", " +
                   candidates[1].parent_path().string() + " or " + candidates[2].parent_path().string() +
                   "; name one with --plugin PATH");
}

}  // namespace zelvar_host
