/*
 * Finds the library file a parameter's section points to and loads each one under a LoadGuard, so
 * a fault or exit() in load-time code is reported with the parameter's name. A function that
 * resolves to data rather than code makes the file bad input. It also builds the line for a
 * function that gave no value, with a cause taken from the binding diagnosis, or "the function
 * threw" when there is none.
 */
#include "zelvar/hosting/value_libraries.h"

#include <cstdio>

#include "base/user_text.h"
#include "hosting/binding_diagnosis.h"
#include "hosting/process_guard.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

// A text of the plug-in's, which it may leave unset.
std::string QuotedOr(const char* text, const char* missing) { return text == nullptr ? missing : Quoted(text); }

}  // namespace

// Only kAsFile and kThroughNetDir give a path; any other outcome gives nullopt.
std::optional<std::string> LibraryFile(const Parameter& parameter) {
  const LibraryLocation library = LocateLibrary(parameter.section);
  if (library.found == LibraryLocation::Found::kAsFile || library.found == LibraryLocation::Found::kThroughNetDir) {
    return library.path;
  }
  return std::nullopt;
}

PreloadedLibraries::PreloadedLibraries(const std::vector<Parameter>& parameters) {
  for (const Parameter& parameter : parameters) {
    const auto library = LibraryFile(parameter);
    if (!library) continue;
    const std::string step = "loading " + ShowControls(*library) + " for parameter " + parameter.name;
    // The local string outlives the guard, as LoadGuard requires of its step.
    const LoadGuard guard(step.c_str());
    const LoadedLibrary& loaded = *libraries_.emplace_back(std::make_unique<LoadedLibrary>(*library));
    const std::optional<std::string> function = FunctionName(parameter.section);
    // A failed load stays in libraries_ without throwing here; the data check needs a loaded
    // library and a named function.
    if (loaded.loaded() && function && loaded.Find(*function) == LoadedLibrary::Export::kData) {
      throw InputError("parameter " + parameter.name + ": " + ExplainBindingFailure(parameter.section).value_or(""));
    }
  }
}

PreloadedLibraries::~PreloadedLibraries() = default;

std::string FailureCause(const Parameter& parameter) {
  return ExplainBindingFailure(parameter.section).value_or("the function threw");
}

std::string FailureText(const ReportedFailure& failure, const std::string& cause) {
  // %08X pads the message id to eight hex digits: 42 shows as 0x0000002A.
  char codes[64];
  std::snprintf(codes, sizeof codes, "(message 0x%08X, error %d)", static_cast<unsigned>(failure.message_id),
                static_cast<int>(failure.error_code));
  return "no value from function " + QuotedOr(failure.function_name, "(none set)") + " in " +
         QuotedOr(failure.library_path, "(no library resolved)") + ": " + cause + " " + codes;
}

}  // namespace zelvar_host
