// A parameter file made ready to host: read and checked, the plug-in its
// objects come from loaded, and its value functions' libraries loaded
// ahead, in the one order every host of this project follows (zelvar-host
// run's): the file, then the plug-in, then the libraries, so that a file
// refused costs no load, and a host tells each refusal in the same words.
//
// Order of calls:
//   1. Session(...) (or ParameterFile, checks of the host's own against
//      it, then Session(std::move(file), plugin));
//   2. any number of User objects over it (zelvar/hosting/user.h), on any
//      threads, each holding a std::shared_ptr to the session;
//   3. the session goes with its last holder, after its last user.
//
// Threads: a session is only read once made; every member below may be
// called from any number of threads at once.
#ifndef ZELVAR_HOSTING_SESSION_H_
#define ZELVAR_HOSTING_SESSION_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"
#include "zelvar/hosting/value_libraries.h"

namespace zelvar_host {

// The plug-in at `path`, loaded (by `path` as given) and initialised at its
// first use in the process, and handed out again afterwards for any path
// that names the same file once made absolute and normal.
// Never unloaded or terminated: a thread may still be inside one of its
// objects as the process ends, and must not find its code gone. A plug-in
// that fails to load (InputError, as Plugin says) is tried again at the
// next use. Thread-safe; the load is watched on the calling thread only
// (see Plugin).
const Plugin& SharedPlugin(const std::filesystem::path& path);

class Session {
 public:
  // Reads and checks the file (ParameterFile, refusing a GenerateNewVal
  // that names no policy), then takes the plug-in at `plugin`
  // (SharedPlugin), then preloads the libraries (PreloadedLibraries).
  // InputError, in zelvar-host run's words, at the first step that refuses;
  // nothing later is loaded then. Load-time code that exits or faults ends
  // the process as Plugin and PreloadedLibraries say.
  Session(const std::filesystem::path& file, const std::filesystem::path& plugin);
  // The same from a file the host has read already, for a host that checks
  // more against the file before it loads anything (zelvar-host run checks
  // its template and thresholds). The session takes the file over.
  Session(ParameterFile file, const std::filesystem::path& plugin);
  // Users keep its address.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Plugin& plugin() const { return plugin_; }
  // The plug-in's path as the session was given it, made absolute and
  // normal (plugin().path() is as its first loader gave it).
  const std::filesystem::path& plugin_path() const { return plugin_path_; }
  // The file's parameters, in file order; they live as long as the session.
  const std::vector<Parameter>& parameters() const { return file_.parameters(); }
  std::vector<std::string> Names() const { return file_.Names(); }

  // The position in parameters() of the parameter named `name` (exactly),
  // found by its hash; none when the file has no such parameter.
  std::optional<size_t> Find(std::string_view name) const;

  // FailureCause of parameters()[index], worked out at its first call for
  // that parameter and kept for the session's life: it retraces the
  // binding, which costs a library load. Callable inside
  // FailureSink::Failed; may throw std::bad_alloc.
  std::string Cause(size_t index) const;

 private:
  ParameterFile file_;
  const Plugin& plugin_;
  std::filesystem::path plugin_path_;
  PreloadedLibraries libraries_;
  std::unordered_map<std::string_view, size_t> by_name_;  // views of the parameters' names
  mutable std::mutex causes_mutex_;
  mutable std::vector<std::optional<std::string>> causes_;  // by parameter, under causes_mutex_
};

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_SESSION_H_
