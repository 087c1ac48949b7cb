// The value functions' libraries, as every host in this project treats
// them: loaded before the first object is created, a FunctionName that
// names data refused as bad input, and a failure told in the same words.
#ifndef ZELVAR_HOSTING_VALUE_LIBRARIES_H_
#define ZELVAR_HOSTING_VALUE_LIBRARIES_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

class LoadedLibrary;

// The file the plug-in will load for the parameter's function, when its
// NTLibraryName leads to one (from the working directory, else through
// net_dir); none otherwise. Thread-safe.
std::optional<std::string> LibraryFile(const Parameter& parameter);

// The parameters' libraries, loaded before any object is created, so that
// their load-time code runs while the host can still say so ("while
// loading", not "while generating"); the plug-in's own loads then find them
// loaded. A library that does not load is left to the plug-in, which
// reports it for its parameter at each generation.
class PreloadedLibraries {
 public:
  // Loads each parameter's library on the calling thread, watched there
  // (an exit() or a fault in its load-time code ends the process after one
  // line naming the library and its parameter). Several threads may
  // preload at once: each line names the library of the thread it came
  // from, and what a thread that is not loading does meanwhile is not
  // watched (a fault goes to the handler the process had, an exit() keeps
  // its status). The system's loader runs one library's load-time code at
  // a time, so a load may wait for another thread's. InputError
  // ("parameter P: "Greeting" names a data object in L, not a function")
  // when a FunctionName names data: the plug-in would call it, and the
  // process would die. `parameters` need only live through the call.
  explicit PreloadedLibraries(const std::vector<Parameter>& parameters);
  // Unloads them: every object of theirs must be gone by then.
  ~PreloadedLibraries();
  PreloadedLibraries(const PreloadedLibraries&) = delete;
  PreloadedLibraries& operator=(const PreloadedLibraries&) = delete;

 private:
  std::vector<std::unique_ptr<LoadedLibrary>> libraries_;
};

// Why the parameter's function gave no value, in words: why the plug-in
// could not bind it ("library "libnowhere.so" not found (...)"), else "the
// function threw". Retraces the binding, which loads and unloads the
// library: a host works it out once per parameter. Thread-safe; callable
// inside FailureSink::Failed.
std::string FailureCause(const Parameter& parameter);

// A failure in words, as zelvar-host prints it after saying whose it is:
//   no value from function "F" in "L": CAUSE (message 0x70030020, error -13650)
// with "(none set)" and "(no library resolved)" for a missing name or path.
// Callable inside FailureSink::Failed, whose `failure` it reads; may throw
// std::bad_alloc.
std::string FailureText(const ReportedFailure& failure, const std::string& cause);

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_VALUE_LIBRARIES_H_
