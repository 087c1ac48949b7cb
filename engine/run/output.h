// Where a run's rendered text goes, and the care taken with the user's
// files on the way:
// - standard output when no file is named, or "-";
// - a regular file, or a new path: written to a temporary file that has no
//   name (so that no end of the process, SIGKILL included, can leave it
//   behind; a named one in the same folder where the file system cannot
//   make such files) and put in place only by Commit, so the target is
//   either untouched or whole:
//   - a new file, or one of the user's own with no other link, is
//     replaced: renamed over, keeping its permission bits (and, for root,
//     its owner);
//   - a file with other hard links, or one that belongs to another user
//     but that the user may write, is rewritten in place at the end, so
//     that its links and its owner stay; a failed rewrite can leave it
//     partly written, as `sort -o` would;
// - anything else (a device, a FIFO, a terminal, a pipe named by
//   /proc/self/fd/N) is written straight through and never replaced,
//   renamed over or removed; a Unix stream socket is connected to and
//   written through;
// - a symbolic link is followed: the file it points to gets the output and
//   the link stays a link.
// Refused before any work (InputError): a folder; a missing or unwritable
// folder for a new file; a file the user could not write; a regular file
// that the run reads (an input) or that the process has loaded (its own
// executable, the plug-in, every shared library mapped); the other output
// of the run by any path (the same character device, a null device, may
// take both).
#ifndef ZELVAR_RUN_OUTPUT_H_
#define ZELVAR_RUN_OUTPUT_H_

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar_host {

// A file the run reads, named for the error that refuses to write over it.
struct RunInput {
  std::string role;            // "the parameter file", "the template", ...
  std::filesystem::path path;  // or /proc/self/fd/N for an open stream
};

// A write or an open that a stop signal abandoned.
class OutputInterrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Output {
 public:
  // Checks the target and opens it, before any work. InputError as above;
  // `noun` and `option` name it in errors. Waiting for the reader of a
  // FIFO says so on standard error; OutputInterrupted when a stop signal
  // ends the wait.
  Output(const std::optional<std::string>& path, const std::vector<RunInput>& inputs,
         const std::string& noun = "output", const std::string& option = "--output");
  // The same checks without opening anything, for a file written only
  // when the run ends.
  static void Check(const std::optional<std::string>& path, const std::vector<RunInput>& inputs,
                    const std::string& noun, const std::string& option);
  // InputError when the two targets are one file by any path; standard
  // output for both is refused too, a character device for both is not.
  static void RefuseSameTarget(const std::optional<std::string>& output, const std::optional<std::string>& summary);
  // Without a Commit the temporary file goes and the target stays as it was.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Thread-safe; each text stays whole. False once any write has failed or
  // was abandoned: nothing more will reach the target.
  bool Write(std::string_view text);
  // What was stopped when a stop signal abandoned a blocked write.
  std::optional<OutputInterrupted> Interrupted();
  // Syncs a file and puts it in place; std::runtime_error when any write
  // failed (the target then stays as it was), OutputInterrupted when a
  // stop signal abandoned a write or, with `cancel_on_stop`, came before
  // the file was put in place (then nothing is).
  void Commit(bool cancel_on_stop = false);

 private:
  enum class Kind { kStandardOutput, kThrough, kReplace, kInPlace };
  struct Target;
  static Target Resolve(const std::string& path, const std::vector<RunInput>& inputs, const std::string& noun,
                        const std::string& option);

  void ConnectSocket(const std::string& shown);
  void OpenByName(const std::string& shown);
  void OpenTemporary(const Target& target, const std::string& shown);
  void WriteAll(std::string_view text);
  void PutInPlace();
  void CopyInto(int target);
  void Fail(int error);

  std::string noun_;   // "output", "summary"
  std::string shown_;  // the name as the user gave it
  Kind kind_ = Kind::kStandardOutput;
  std::filesystem::path target_;  // the regular file to replace or rewrite, links resolved
  struct stat target_status_ {};
  int descriptor_ = -1;
  std::string named_temporary_;  // a temporary file that has a name, if the file system needed one
  std::mutex mutex_;
  int error_ = 0;  // errno of the first failed write
  bool interrupted_ = false;
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_OUTPUT_H_
