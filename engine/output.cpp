/*
 * Sends a run's text to standard output, to a special file written in place, or to a temporary
 * file beside a regular or new target that Commit renames over it. The constructor and Check both
 * go through Resolve, which follows links, refuses a folder or a file that is one of the run's
 * inputs, and checks the target's folder. Write and Commit share the stream under one mutex. Fail
 * keeps the errno of the first failing step so that Commit can report it after cleanup.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "input_error.h"
#include "run_guard.h"

namespace zelvar_host {

namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::strerror(error); }

// Where a chain of symbolic links ends, followed even when the last one
// points to a file that does not exist yet, which the run then creates.
fs::path FollowLinks(fs::path path, const std::string& shown) {
  // Past 40 hops the chain is taken as a loop and reported with the ELOOP message.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link_status;
    // A path that lstat cannot find ends the walk as it stands, so a link to a file not yet made
    // yields that file's path.
    if (lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
    std::error_code error;
    const fs::path next = fs::read_symlink(path, error);
    if (error) throw InputError("cannot follow " + shown + ": " + error.message());
    // A relative link target is read from the link's own folder: out/r.txt pointing to
    // ../data/r.txt gives out/../data/r.txt.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  throw InputError("cannot follow " + shown + ": " + Reason(ELOOP));
}

void RefuseInputs(const struct stat& target, const std::string& shown, const std::vector<RunInput>& inputs) {
  for (const RunInput& input : inputs) {
    struct stat status;
    // An input that cannot be stat'd cannot be the target and is skipped.
    if (stat(input.path.c_str(), &status) != 0) continue;
    // The same device and inode is the same file, whatever path or hard link names it.
    if (status.st_dev == target.st_dev && status.st_ino == target.st_ino) {
      throw InputError(shown + " is " + input.role + " (" + input.path.string() +
                       "); name another file");
    }
  }
}

// The folder a new file goes to must exist and take new files.
void CheckFolder(const fs::path& file, const std::string& shown) {
  // A bare file name has no parent path, so its folder is the current one.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    throw InputError("cannot write " + shown + ": folder " + folder.string() + ": " + Reason(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    throw InputError("cannot write " + shown + ": " + folder.string() + " is not a folder");
  }
  // Adding an entry needs write permission on the folder and search permission to reach it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    throw InputError("cannot write " + shown + ": folder " + folder.string() + ": " + Reason(errno));
  }
}

// mkstemp makes the file readable by its owner alone: the temporary file
// gets the mode (and for root the owner) of the file it replaces, or the
// mode a plain new file would have.
FILE* CreateTemporary(const fs::path& target, const struct stat* existing, std::string& name) {
  // The temporary file sits beside the target so that Commit's rename stays in the same folder;
  // mkstemp replaces the six X's.
  std::string pattern = target.string() + ".XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) return nullptr;
  name = pattern;
  // Registered as soon as the file exists; RemoveTemporaryOutput below and in the destructor, or
  // SetTemporaryOutput(nullptr) in Commit, undo it.
  SetTemporaryOutput(name.c_str());
  mode_t mode;
  if (existing != nullptr) {
    // Keeps the setuid, setgid and sticky bits as well as the permission bits.
    mode = existing->st_mode & 07777;
    // When root cannot give the file the old owner, those three special bits are dropped so the
    // file does not carry them under another owner.
    if (geteuid() == 0 && fchown(descriptor, existing->st_uid, existing->st_gid) != 0) mode &= 0777;
  } else {
    // umask can only be read by setting it, so it is set and restored at once; with a mask of 022
    // the mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  FILE* stream = fchmod(descriptor, mode) == 0 ? fdopen(descriptor, "wb") : nullptr;
  if (stream == nullptr) {
    // close and RemoveTemporaryOutput may change errno, and the caller reports errno, so it is
    // saved and put back.
    const int error = errno;
    close(descriptor);
    RemoveTemporaryOutput();
    errno = error;
  }
  return stream;
}

}  // namespace

struct Output::Target {
  fs::path path;  // links resolved
  bool exists;
  struct stat status;
};

Output::Target Output::Resolve(const std::string& path, const std::vector<RunInput>& inputs,
                               const std::string& noun, const std::string& option) {
  if (path.empty()) throw InputError(option + ": give a file name, or - for standard output");
  const std::string shown = noun + " " + path;
  Target target{FollowLinks(path, shown), false, {}};
  target.exists = stat(target.path.c_str(), &target.status) == 0;
  // stat follows links; after a failure, only ENOENT (a file not yet made) is allowed through.
  if (!target.exists && errno != ENOENT) throw InputError("cannot write " + shown + ": " + Reason(errno));
  if (target.exists) {
    if (S_ISDIR(target.status.st_mode)) throw InputError(shown + " is a folder; name a file");
    RefuseInputs(target.status, shown, inputs);
  }
  // A device or FIFO is written in place, so only a new or regular file, which gets a temporary
  // file, needs its folder checked.
  if (!target.exists || S_ISREG(target.status.st_mode)) CheckFolder(target.path, shown);
  return target;
}

void Output::Check(const std::optional<std::string>& path, const std::vector<RunInput>& inputs,
                   const std::string& noun, const std::string& option) {
  // Standard output needs no checks; Resolve runs only for its exceptions and its result is
  // dropped.
  if (path && *path != "-") Resolve(*path, inputs, noun, option);
}

Output::Output(const std::optional<std::string>& path, const std::vector<RunInput>& inputs, const std::string& noun,
               const std::string& option)
    : noun_(noun), shown_(path.value_or("-")) {
  if (!path || *path == "-") {
    stream_ = stdout;
    return;
  }
  const Target target = Resolve(*path, inputs, noun, option);
  const std::string shown = noun + " " + shown_;
  target_ = target.path;
  // An existing non-regular file is opened in place and never replaced.
  if (target.exists && !S_ISREG(target.status.st_mode)) {
    // O_NONBLOCK is not used: a FIFO waits for its reader, as the user asked.
    const int descriptor = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    stream_ = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (stream_ == nullptr) throw InputError("cannot write " + shown + ": " + Reason(errno));
    owns_stream_ = true;
    return;
  }
  // Passing the existing status makes the temporary file take that file's mode, and its owner when
  // running as root.
  stream_ = CreateTemporary(target_, target.exists ? &target.status : nullptr, temporary_);
  if (stream_ == nullptr) throw InputError("cannot write " + shown + ": " + Reason(errno));
  owns_stream_ = true;
}

Output::~Output() {
  if (owns_stream_ && stream_ != nullptr) std::fclose(stream_);
  // Left non-empty only when Commit did not rename, so the temporary file is removed and the
  // target stays as it was.
  if (!temporary_.empty()) RemoveTemporaryOutput();
}

void Output::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  // The lock keeps each text whole against other threads' writes. A short write is recorded, but
  // later writes still go on.
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) Fail();
}

void Output::Commit() {
  std::lock_guard lock(mutex_);
  if (std::fflush(stream_) != 0) Fail();
  // Only a temporary file is synced, and only while no step has failed, so its data is on disk
  // before the rename.
  if (!temporary_.empty() && error_ == 0 && fsync(fileno(stream_)) != 0) Fail();
  // std::exchange leaves stream_ null so the destructor does not close it again; standard output
  // is not owned and stays open.
  if (owns_stream_ && std::fclose(std::exchange(stream_, nullptr)) != 0) Fail();
  if (!temporary_.empty()) {
    // The rename runs only when every earlier step succeeded; otherwise temporary_ keeps its name
    // and the destructor removes the file.
    if (error_ == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail();
    if (error_ == 0) {
      SetTemporaryOutput(nullptr);
      temporary_.clear();
    }
  }
  if (error_ != 0) {
    const std::string target = shown_ == "-" ? std::string("to stdout") : shown_;
    throw std::runtime_error("cannot write " + noun_ + " " + target + ": " + Reason(error_));
  }
}

void Output::Fail() {
  // Only the first errno is kept; later failures do not overwrite it.
  if (error_ == 0) error_ = errno;
}

}  // namespace zelvar_host
