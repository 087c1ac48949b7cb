// How the plug-in binds a parameter's function, retraced step by step
// through the same platform calls it makes: the library name resolved (a
// file from the working directory, else through net_dir), the library
// loaded, the function looked up. check prints every step; a run needs only
// the words for the step that failed.
#ifndef ZELVAR_HOSTING_BINDING_DIAGNOSIS_H_
#define ZELVAR_HOSTING_BINDING_DIAGNOSIS_H_

#include <optional>
#include <string>

namespace zelvar_host {

// Where the section's NTLibraryName leads: a file from the working
// directory, else a file in net_dir.
struct LibraryLocation {
  enum class Found { kNotNamed, kAsFile, kThroughNetDir, kNowhere };
  Found found = Found::kNotNamed;
  std::optional<std::string> name;  // NTLibraryName as written
  std::string net_dir;              // "" when the section has none
  std::string path;                 // what is loaded: the name itself, or the path built in net_dir
};

LibraryLocation LocateLibrary(void* section);

// How the name resolved, in words, for a name the section gives. Here and
// below, names and paths in words are shown as user_text.h shows text from
// outside: a control byte or a byte that is not UTF-8 as \xNN.
std::string DescribeResolution(const LibraryLocation& location);

// A library loaded as the plug-in loads it, unloaded with this object.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // What a name the library exports stands for. The plug-in calls whatever
  // the name leads to, and calling data crashes.
  enum class Export { kNone, kFunction, kData };

  bool loaded() const { return handle_ != nullptr; }
  // The loader's message when the library did not load, shown as text from
  // outside is (it holds the path).
  const std::string& error() const { return error_; }
  // Found as the plug-in finds it; data when the symbol's type is data (a
  // variable, thread-local ones too), whatever segment holds it.
  Export Find(const std::string& name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The section's FunctionName; none when it is missing or empty, as the
// plug-in has no function to look up then.
std::optional<std::string> FunctionName(void* section);

// Why the plug-in could not bind the section's function, in words, e.g.
//   library "libnowhere.so" not found (looked in the working directory /x and in net_dir /y)
//   library "/p/libx.so" does not load: <loader message>
//   function "Nope" is not exported by /p/libx.so
//   "Greeting" names a data object in /p/libx.so, not a function
//   no library is named (no NTLibraryName)   /   no function is named (no FunctionName)
// or nullopt when the library loads and exports the function (then the
// function itself failed). Thread-safe (the section is only read; the
// caller must not change it meanwhile), prints nothing. It loads and
// unloads the library, so a library whose load-time code misbehaves
// misbehaves here too.
std::optional<std::string> ExplainBindingFailure(void* section);

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_BINDING_DIAGNOSIS_H_
