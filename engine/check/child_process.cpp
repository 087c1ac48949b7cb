#include "check/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/user_text.h"
#include "hosting/forked_copy.h"

namespace zelvar_host {

namespace {

// A line of the explanation is its label, a tab and its text; labels are
// words, so these two bytes cannot start one and the parent tells the
// child's marks from its lines.
constexpr char kStepMark = '\x01';
constexpr char kFinishMark = '\x02';
constexpr char kFindingMark = '\x03';
constexpr char kLabelEnd = '\t';

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// The signals that end check from outside. A handler of the parent's kills
// the living check child's group (0: none) before the signal ends the
// parent.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<pid_t> g_child_group{0};

// Installed with SA_RESETHAND and SA_NODEFER: the raise meets the default
// action at once. The child is reaped first, so that it is gone by the time
// check's end is seen.
void OnEndSignal(int signal) {
  const pid_t group = g_child_group.load();
  if (group > 0 && kill(-group, SIGKILL) == 0) {
    while (waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  raise(signal);
  _exit(128 + signal);  // a signal that could not kill: still its status
}

sigset_t EndSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kEndSignals) sigaddset(&signals, signal);
  return signals;
}

// For the life of one check child. A signal the user's shell set to be
// ignored (a background job's SIGINT, nohup's SIGHUP) stays ignored.
class EndSignalGuard {
 public:
  EndSignalGuard() {
    for (size_t index = 0; index < std::size(kEndSignals); ++index) {
      sigaction(kEndSignals[index], nullptr, &previous_[index]);
      if (previous_[index].sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = &OnEndSignal;
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      sigaction(kEndSignals[index], &action, nullptr);
    }
  }
  ~EndSignalGuard() { Restore(); }
  EndSignalGuard(const EndSignalGuard&) = delete;
  EndSignalGuard& operator=(const EndSignalGuard&) = delete;

  void Restore() const {
    for (size_t index = 0; index < std::size(kEndSignals); ++index) {
      sigaction(kEndSignals[index], &previous_[index], nullptr);
    }
  }

 private:
  struct sigaction previous_[std::size(kEndSignals)];
};

// What the child does from the fork on; never returns. It leads a process
// group of its own, so that its end can take every process the value
// function started with it; dies with the parent; and hands on to the value
// function's own children the signal handling the parent had before check.
[[noreturn]] void RunChild(const std::function<bool(ChildChannel&)>& check, int descriptor, pid_t parent,
                           const EndSignalGuard& guard, const sigset_t& mask) {
  setpgid(0, 0);
  guard.Restore();
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // Set before the check that the parent still lives, so that a parent that
  // died in between is seen.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  WatchForks();
  ChildChannel channel(descriptor);
  bool yields = false;
  try {
    yields = check(channel);
  } catch (const std::exception& error) {
    channel.Say("error", error.what());
  }
  channel.Finish(yields);
}

// The check child, known to the signal handler while it lives. Its group is
// killed and it is reaped on every way out.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t child) : child_(child) { g_child_group.store(child); }
  ~ChildGroup() { End(); }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Whether the child has ended. It stays a zombie until End: its pid, the
  // group's id, cannot be taken by another process meanwhile.
  bool Ended() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child_;
  }

  // Kills what is left of the group and reaps the child; its wait status.
  int End() {
    if (reaped_) return status_;
    kill(-child_, SIGKILL);
    while (waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
    }
    g_child_group.store(0);
    reaped_ = true;
    return status_;
  }

 private:
  pid_t child_;
  bool reaped_ = false;
  int status_ = 0;
};

// How listening to the child ended.
enum class Ending { kFinished, kEnded, kTimedOut };

// Reads what the child sends and hands its lines to `report`.
class Listener {
 public:
  explicit Listener(CheckReport& report) : report_(report) {}

  // Until the child finishes, ends or runs out of time. The pipe alone
  // cannot tell: a process the value function forked may hold it open long
  // after the child is gone.
  Ending Listen(int descriptor, const ChildGroup& child, Clock::time_point deadline) {
    bool open = true;
    for (;;) {
      if (finished_) return Ending::kFinished;
      if (child.Ended()) {
        while (open && Readable(descriptor, 0) && Clock::now() < deadline) open = Read(descriptor);
        if (!pending_.empty()) TakeLine(pending_);  // the child ended half-way through a line
        return finished_ ? Ending::kFinished : Ending::kEnded;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Ending::kTimedOut;
      // Once the pipe is closed, a short sleep until the child can be reaped.
      const int wait = static_cast<int>(std::min<int64_t>(left.count(), open ? 50 : 2));
      if (!open) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      } else if (Readable(descriptor, wait)) {
        open = Read(descriptor);
      }
    }
  }

  std::optional<bool> finished() const { return finished_; }
  CheckStep step() const { return step_; }
  int findings() const { return findings_; }

 private:
  static bool Readable(int descriptor, int milliseconds) {
    pollfd ready{descriptor, POLLIN, 0};
    const int count = poll(&ready, 1, milliseconds);
    if (count < 0 && errno != EINTR) Fail("poll");
    return count > 0;
  }

  // False once the pipe is closed.
  bool Read(int descriptor) {
    char buffer[4096];
    const ssize_t size = read(descriptor, buffer, sizeof buffer);
    if (size < 0) return errno == EINTR;
    if (size == 0) return false;
    pending_.append(buffer, static_cast<size_t>(size));
    TakeLines();
    return true;
  }

  void TakeLines() {
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      TakeLine(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }

  void TakeLine(std::string_view line) {
    if (line.size() == 2 && line[0] == kStepMark) {
      step_ = static_cast<CheckStep>(line[1] - '0');
    } else if (line.size() == 2 && line[0] == kFinishMark) {
      finished_ = line[1] == '1';
    } else if (line.size() == 1 && line[0] == kFindingMark) {
      ++findings_;
    } else {
      // A line cut short when the child died may lack its label.
      const size_t end = line.find(kLabelEnd);
      if (end == std::string_view::npos) return report_.Say("", line);
      report_.Say(line.substr(0, end), line.substr(end + 1));
    }
  }

  CheckReport& report_;
  std::string pending_;
  CheckStep step_ = CheckStep::kResolve;
  std::optional<bool> finished_;
  int findings_ = 0;
};

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { close(descriptor_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

void ChildChannel::Enter(CheckStep step) {
  const char mark[] = {kStepMark, static_cast<char>('0' + static_cast<int>(step)), '\n'};
  Send({mark, sizeof mark});
}

void ChildChannel::Say(std::string_view label, std::string_view text) {
  std::string line(label);
  line.append(1, kLabelEnd).append(ShowControls(text)) += '\n';
  Send(line);
}

void ChildChannel::Finding(std::string_view label, std::string_view text) {
  Send(std::string{kFindingMark, '\n'});
  Say(label, "finding: " + std::string(text));
}

void ChildChannel::Finish(bool yields) {
  const char mark[] = {kFinishMark, yields ? '1' : '0', '\n'};
  Send({mark, sizeof mark});
  _exit(0);
}

void ChildChannel::Send(std::string_view bytes) {
  LeaveIfForkedCopy();
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(1);  // the parent is gone: nobody to tell
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

ChildEnd RunCheckInChild(const std::function<bool(ChildChannel&)>& check, std::chrono::nanoseconds timeout,
                         CheckReport& report) {
  std::cout.flush();
  std::fflush(nullptr);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) Fail("pipe");
  const Descriptor reading(pipe_ends[0]);
  const auto deadline = Clock::now() + timeout;
  const EndSignalGuard guard;
  // The end signals wait until the parent knows the child's group, and the
  // child has put back the handling it inherits.
  const sigset_t end_signals = EndSignalSet();
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, &end_signals, &mask);
  const pid_t parent = getpid();
  const pid_t forked = fork();
  const int fork_error = errno;
  if (forked == 0) {
    close(pipe_ends[0]);
    RunChild(check, pipe_ends[1], parent, guard, mask);
  }
  close(pipe_ends[1]);
  if (forked < 0) {
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    errno = fork_error;
    Fail("fork");
  }
  setpgid(forked, forked);
  ChildGroup child(forked);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  Listener listener(report);
  const Ending ending = listener.Listen(reading.get(), child, deadline);
  const int status = child.End();
  ChildEnd end{ChildEnd::How::kExited, listener.step()};
  end.findings = listener.findings();
  if (ending == Ending::kFinished) {
    end.how = ChildEnd::How::kFinished;
    end.yields = *listener.finished();
  } else if (ending == Ending::kTimedOut) {
    end.how = ChildEnd::How::kTimedOut;
  } else if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::kSignal;
    end.signal = WTERMSIG(status);
  } else {
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return end;
}

}  // namespace zelvar_host
