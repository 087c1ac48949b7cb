// Where a run's rendered text goes, and the care taken with the user's
// files on the way:
// - standard output when no file is named, or "-";
// - a regular file, or a new path: written to a temporary file in the same
//   folder and renamed over the target only by Commit, so the target is
//   either untouched or whole; an existing file keeps its permission bits
//   (and, for root, its owner);
// - anything else (a device, a FIFO, a socket, a terminal) is written
//   straight through and never replaced, renamed over or removed;
// - a symbolic link is followed: the file it points to gets the output and
//   the link stays a link.
#ifndef ZELVAR_HOST_OUTPUT_H_
#define ZELVAR_HOST_OUTPUT_H_

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar_host {

// A file the run reads, named for the error that refuses to write over it.
struct RunInput {
  std::string role;  // "the parameter file", "the template", ...
  std::filesystem::path path;
};

class Output {
 public:
  // Checks the target and opens it, before any work. InputError when the
  // target is a folder, its folder is missing or not writable, it is the
  // same file as one of `inputs` (by device and inode, whatever path names
  // it), or it cannot be opened. `noun` and `option` name it in errors.
  Output(const std::optional<std::string>& path, const std::vector<RunInput>& inputs,
         const std::string& noun = "output", const std::string& option = "--output");
  // The same checks without opening anything, for a file written only
  // when the run ends.
  static void Check(const std::optional<std::string>& path, const std::vector<RunInput>& inputs,
                    const std::string& noun, const std::string& option);
  // Without a Commit the temporary file is removed and the target left as
  // it was.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Thread-safe; each text stays whole.
  void Write(std::string_view text);
  // Flushes and, for a regular file, syncs it and renames it into place;
  // std::runtime_error when any write failed (the target then stays as it
  // was).
  void Commit();

 private:
  void Fail();

  struct Target;
  static Target Resolve(const std::string& path, const std::vector<RunInput>& inputs, const std::string& noun,
                        const std::string& option);

  std::string noun_;                    // "output", "summary"
  std::string shown_;                   // the name as the user gave it
  std::filesystem::path target_;        // the regular file to replace, links resolved
  std::string temporary_;               // empty unless writing a regular file
  FILE* stream_ = nullptr;
  bool owns_stream_ = false;
  std::mutex mutex_;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace zelvar_host

#endif  // ZELVAR_HOST_OUTPUT_H_
