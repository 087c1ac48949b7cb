#include "run/output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "run/run_signals.h"
#include "run/temporary_output.h"
#include "zelvar/hosting/input_error.h"

namespace zelvar_host {

namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::strerror(error); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where a chain of symbolic links ends, followed even when the last one
// points to a file that does not exist yet, which the run then creates.
fs::path FollowLinks(fs::path path, const std::string& shown) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link_status;
    if (lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
    std::error_code error;
    const fs::path next = fs::read_symlink(path, error);
    if (error) throw InputError("cannot follow " + shown + ": " + error.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  throw InputError("cannot follow " + shown + ": " + Reason(ELOOP));
}

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The files this process has mapped: its executable, the plug-in, the
// platform libraries and every library they or the value functions' own
// libraries brought in.
std::vector<std::string> MappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path != std::string::npos) files.insert(line.substr(path));
  }
  return {files.begin(), files.end()};
}

void RefuseInputs(const struct stat& target, const std::string& shown, const std::vector<RunInput>& inputs) {
  for (const RunInput& input : inputs) {
    struct stat status;
    if (stat(input.path.c_str(), &status) != 0 || !SameFile(status, target)) continue;
    const bool named = input.path.string().rfind("/proc/self/fd/", 0) != 0;
    throw InputError(shown + " is " + input.role + (named ? " (" + input.path.string() + ")" : std::string()) +
                     "; name another file");
  }
  for (const std::string& file : MappedFiles()) {
    struct stat status;
    if (stat(file.c_str(), &status) != 0 || !SameFile(status, target)) continue;
    throw InputError(shown + " is " + file + ", a file zelvar-host has loaded; name another file");
  }
}

// The folder a new file goes to must exist and take new files.
void CheckFolder(const fs::path& file, const std::string& shown) {
  const fs::path folder = FolderOf(file);
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    throw InputError("cannot write " + shown + ": folder " + folder.string() + ": " + Reason(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    throw InputError("cannot write " + shown + ": " + folder.string() + " is not a folder");
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    throw InputError("cannot write " + shown + ": folder " + folder.string() + ": " + Reason(errno));
  }
}

// A file of the user's own with no other link is replaced whole; any other
// file the user may write is rewritten in place, so that its links and
// owner stay. Renaming over a file of another user would make it the
// user's, and a sticky folder would refuse it only at the end.
bool Replaceable(const fs::path& file, const struct stat& status) {
  const bool own = geteuid() == 0 || status.st_uid == geteuid();
  return own && status.st_nlink == 1 && access(FolderOf(file).c_str(), W_OK | X_OK) == 0;
}

// A file with no name in `folder`, or -1.
int UnnamedFile(const fs::path& folder) { return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

// A name beside `target` that nothing has, for a temporary file.
std::string TemporaryName(const fs::path& target) {
  static std::mt19937_64 random(std::random_device{}());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = target.string() + ".";
  for (int index = 0; index < 6; ++index) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// "to stdout" for standard output, else the name as given.
std::string ShownTarget(const std::string& path) { return path == "-" ? std::string("to stdout") : path; }

}  // namespace

struct Output::Target {
  Kind kind;
  fs::path path;  // links resolved, for a file to replace or rewrite
  bool exists;
  struct stat status;
};

Output::Target Output::Resolve(const std::string& path, const std::vector<RunInput>& inputs, const std::string& noun,
                               const std::string& option) {
  if (path.empty()) throw InputError(option + ": give a file name, or - for standard output");
  const std::string shown = noun + " " + path;
  Target target{Kind::kReplace, path, false, {}};
  target.exists = stat(path.c_str(), &target.status) == 0;
  if (!target.exists && errno != ENOENT) throw InputError("cannot write " + shown + ": " + Reason(errno));
  if (target.exists && S_ISDIR(target.status.st_mode)) throw InputError(shown + " is a folder; name a file");
  // A device, a FIFO, a socket or a pipe is opened by the name given:
  // /proc/self/fd/N leads to its pipe only through the kernel's own link.
  if (target.exists && !S_ISREG(target.status.st_mode)) {
    target.kind = Kind::kThrough;
    return target;
  }
  target.path = FollowLinks(path, shown);
  if (!target.exists) {
    CheckFolder(target.path, shown);
    return target;
  }
  RefuseInputs(target.status, shown, inputs);
  if (access(target.path.c_str(), W_OK) != 0) {
    throw InputError("cannot write " + shown + ": " + Reason(errno) +
                     "; zelvar-host writes only over files you could write yourself");
  }
  if (!Replaceable(target.path, target.status)) target.kind = Kind::kInPlace;
  return target;
}

void Output::Check(const std::optional<std::string>& path, const std::vector<RunInput>& inputs, const std::string& noun,
                   const std::string& option) {
  if (path && *path != "-") Resolve(*path, inputs, noun, option);
}

void Output::RefuseSameTarget(const std::optional<std::string>& output, const std::optional<std::string>& summary) {
  if (!summary) return;
  const bool output_to_stdout = !output || *output == "-";
  if (*summary == "-" && output_to_stdout) {
    throw InputError(
        "--summary-json -: the rendered text goes to standard output; give --output a file, or "
        "--summary-json a file");
  }
  if (*summary == "-" || summary->empty() || output_to_stdout || output->empty()) return;
  const std::string refusal = "--summary-json " + *summary + " is the --output file; name another file";
  struct stat output_status;
  struct stat summary_status;
  const bool output_exists = stat(output->c_str(), &output_status) == 0;
  const bool summary_exists = stat(summary->c_str(), &summary_status) == 0;
  if (output_exists && summary_exists) {
    if (SameFile(output_status, summary_status) && !S_ISCHR(output_status.st_mode)) throw InputError(refusal);
    return;
  }
  if (output_exists || summary_exists) return;
  // Two new files: the same when their links lead to one name in one folder.
  std::error_code error;
  const fs::path output_file = FollowLinks(*output, "output " + *output);
  const fs::path summary_file = FollowLinks(*summary, "summary " + *summary);
  const fs::path output_folder = fs::canonical(fs::absolute(FolderOf(output_file)), error);
  const fs::path summary_folder = fs::canonical(fs::absolute(FolderOf(summary_file)), error);
  if (!error && output_folder == summary_folder && output_file.filename() == summary_file.filename()) {
    throw InputError(refusal);
  }
}

Output::Output(const std::optional<std::string>& path, const std::vector<RunInput>& inputs, const std::string& noun,
               const std::string& option)
    : noun_(noun), shown_(path.value_or("-")) {
  if (!path || *path == "-") {
    descriptor_ = STDOUT_FILENO;
    return;
  }
  const Target target = Resolve(*path, inputs, noun, option);
  const std::string shown = noun + " " + shown_;
  kind_ = target.kind;
  target_ = target.path;
  target_status_ = target.status;
  if (kind_ != Kind::kThrough) {
    OpenTemporary(target, shown);
  } else if (S_ISSOCK(target_status_.st_mode)) {
    ConnectSocket(shown);
  } else {
    OpenByName(shown);
  }
}

void Output::ConnectSocket(const std::string& shown) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (shown_.size() >= sizeof address.sun_path) {
    throw InputError("cannot write " + shown + ": a socket's name may have at most " +
                     std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::memcpy(address.sun_path, shown_.c_str(), shown_.size() + 1);
  descriptor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const BlockingCall blocking;
  if (descriptor_ < 0 || connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (error == EINTR && blocking.Stopped()) throw OutputInterrupted("connecting to " + shown);
    throw InputError("cannot write " + shown + ": " + Reason(error) +
                     (error == EPROTOTYPE ? " (zelvar-host writes to stream sockets only)" : ""));
  }
}

// A FIFO is opened without waiting, again and again until a reader comes,
// so that the wait can say so and a stop signal can end it.
void Output::OpenByName(const std::string& shown) {
  bool said = false;
  // Only a stop that comes while it waits ends the wait: the summary of an
  // interrupted run may still wait for its reader.
  const bool stopped_before = StopSignal() != 0;
  for (;;) {
    descriptor_ = open(shown_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor_ >= 0 || errno != ENXIO || !S_ISFIFO(target_status_.st_mode)) break;
    if (!stopped_before && StopSignal() != 0) throw OutputInterrupted("waiting for a reader of " + shown);
    if (!std::exchange(said, true)) {
      const std::string line = "zelvar-host: waiting for a reader of " + shown + " (a FIFO)\n";
      if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // nothing to be done: the wait goes on all the same
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (descriptor_ < 0) throw InputError("cannot write " + shown + ": " + Reason(errno));
  // Writes wait for the reader, as the user asked; a stop signal interrupts
  // them.
  fcntl(descriptor_, F_SETFL, fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
}

// The temporary file gets the mode (and for root the owner) of the file it
// replaces, or the mode a plain new file would have. One rewritten in place
// needs no folder of its own: the system's temporary folder serves.
void Output::OpenTemporary(const Target& target, const std::string& shown) {
  const fs::path folder = kind_ == Kind::kReplace ? FolderOf(target_) : fs::temp_directory_path();
  descriptor_ = UnnamedFile(folder);
  if (descriptor_ < 0) {
    std::string pattern = (kind_ == Kind::kReplace ? target_.string() : (folder / "zelvar-host").string()) + ".XXXXXX";
    descriptor_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ < 0) throw InputError("cannot write " + shown + ": " + Reason(errno));
    named_temporary_ = pattern;
    SetTemporaryOutput(named_temporary_.c_str());
    // Rewritten in place, the copy needs no name at all.
    if (kind_ == Kind::kInPlace) {
      RemoveTemporaryOutput();
      named_temporary_.clear();
    }
  }
  if (kind_ == Kind::kInPlace) return;
  mode_t mode;
  if (target.exists) {
    mode = target.status.st_mode & 07777;
    if (geteuid() == 0 && fchown(descriptor_, target.status.st_uid, target.status.st_gid) != 0) mode &= 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(descriptor_, mode) != 0) throw InputError("cannot write " + shown + ": " + Reason(errno));
}

Output::~Output() {
  if (descriptor_ >= 0 && descriptor_ != STDOUT_FILENO) close(descriptor_);
  if (!named_temporary_.empty()) RemoveTemporaryOutput();
}

bool Output::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (error_ == 0) WriteAll(text);
  return error_ == 0;
}

// A write that blocks (a reader that stopped reading) is given up when a
// stop signal interrupts it.
void Output::WriteAll(std::string_view text) {
  const BlockingCall blocking;
  while (!text.empty()) {
    const ssize_t written = write(descriptor_, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      if (!blocking.Stopped()) continue;
      interrupted_ = true;
      return Fail(EINTR);
    }
    if (written < 0) return Fail(errno);
    text.remove_prefix(static_cast<size_t>(written));
  }
}

std::optional<OutputInterrupted> Output::Interrupted() {
  std::lock_guard lock(mutex_);
  if (!interrupted_) return std::nullopt;
  return OutputInterrupted("writing " + noun_ + " " + ShownTarget(shown_));
}

void Output::Commit(bool cancel_on_stop) {
  if (auto interrupted = Interrupted()) throw *interrupted;
  std::lock_guard lock(mutex_);
  if (kind_ != Kind::kStandardOutput && kind_ != Kind::kThrough && error_ == 0) {
    if (fsync(descriptor_) != 0) Fail(errno);
    // The last moment a stop signal can keep the target as it was.
    if (cancel_on_stop && StopSignal() != 0) throw OutputInterrupted("putting " + noun_ + " " + shown_ + " in place");
    if (error_ == 0) PutInPlace();
  }
  if (error_ != 0) {
    throw std::runtime_error("cannot write " + noun_ + " " + ShownTarget(shown_) + ": " + Reason(error_));
  }
}

void Output::PutInPlace() {
  if (kind_ == Kind::kInPlace) {
    const int target = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    if (target < 0) return Fail(errno);
    if (fstat(target, &status) != 0 || !SameFile(status, target_status_)) {
      close(target);
      return Fail(fstat(target, &status) != 0 ? errno : ESTALE);
    }
    CopyInto(target);
    if (close(target) != 0) Fail(errno);
    return;
  }
  if (named_temporary_.empty()) {
    // Given a name beside the target for the moment of the rename. Linking
    // by descriptor needs a privilege; /proc's link to it does not.
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(descriptor_);
    for (int attempt = 0; attempt < 100 && named_temporary_.empty(); ++attempt) {
      std::string name = TemporaryName(target_);
      if (linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_temporary_ = std::move(name);
      } else if (errno != EEXIST) {
        return Fail(errno);
      }
    }
    if (named_temporary_.empty()) return Fail(EEXIST);
    SetTemporaryOutput(named_temporary_.c_str());
  }
  if (std::rename(named_temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
  SetTemporaryOutput(nullptr);
  named_temporary_.clear();
}

// Truncated only once the whole text is ready, and written from the start.
void Output::CopyInto(int target) {
  if (ftruncate(target, 0) != 0) return Fail(errno);
  off_t offset = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t size = pread(descriptor_, buffer, sizeof buffer, offset);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) return Fail(errno);
    if (size == 0) break;
    for (ssize_t done = 0; done < size;) {
      const ssize_t written = write(target, buffer + done, static_cast<size_t>(size - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return Fail(errno);
      done += written;
    }
    offset += size;
  }
  if (fsync(target) != 0) Fail(errno);
}

void Output::Fail(int error) {
  if (error_ == 0) error_ = error;
}

}  // namespace zelvar_host
