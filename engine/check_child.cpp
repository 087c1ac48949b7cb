/*
 * Runs one check in a forked child and carries its output back over a pipe as newline-ended lines.
 * A line is either a label, a tab and text, or a short mark for the step, a finding or the finish.
 * ChildChannel writes on the child's side. On the parent's side, Listener reads until the finish
 * mark arrives, the pipe closes or the deadline passes. Reap then collects the child, killing it
 * when it is late, and RunCheckInChild sorts the result into a ChildEnd. The child leaves through
 * _exit in Finish, so it never returns into the caller's code.
 */
#include "check_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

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

// Reads errno at the moment it is called, so it must directly follow the call that failed.
[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// Reads what the child sends until it finishes, closes the pipe (it ended,
// or closed it) or the deadline passes; hands its lines to `report`.
class Listener {
 public:
  explicit Listener(CheckReport& report) : report_(report) {}

  void Listen(int descriptor, Clock::time_point deadline) {
    for (;;) {
      // Rounds up so that a deadline less than a millisecond away still gets one last poll rather
      // than ending early. Each poll waits at most a minute before the deadline is checked again.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd ready{descriptor, POLLIN, 0};
      const int count = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
      if (count < 0 && errno != EINTR) Fail("poll");
      // A timeout or EINTR from poll loops back so that the deadline is checked again.
      if (count <= 0) continue;
      char buffer[4096];
      const ssize_t size = read(descriptor, buffer, sizeof buffer);
      if (size < 0 && errno == EINTR) continue;
      // End of file or a read error stops listening, and any partial line is then kept.
      if (size <= 0) break;
      pending_.append(buffer, static_cast<size_t>(size));
      TakeLines();
      // The finish mark ends listening even if more bytes follow it.
      if (finished_) return;
    }
    // Only reached when the pipe closes. A return on the deadline leaves a partial line unsaid.
    if (!pending_.empty()) TakeLine(pending_);  // the child ended half-way through a line
  }

  std::optional<bool> finished() const { return finished_; }
  CheckStep step() const { return step_; }
  int findings() const { return findings_; }

 private:
  void TakeLines() {
    size_t start = 0;
    // One read may carry several lines or part of one. The complete lines are taken here and the
    // rest stays in pending_ for the next read.
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      TakeLine(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }

  void TakeLine(std::string_view line) {
    if (line.size() == 2 && line[0] == kStepMark) {
      // Decodes the single digit that Enter writes.
      step_ = static_cast<CheckStep>(line[1] - '0');
    } else if (line.size() == 2 && line[0] == kFinishMark) {
      // The optional tells "finished with false" apart from "never finished".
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
  // The step reported if the child dies before sending any step mark.
  CheckStep step_ = CheckStep::kResolve;
  std::optional<bool> finished_;
  int findings_ = 0;
};

// Waits for the child, killing it when it outlives the deadline; true when
// it had to be killed.
bool Reap(pid_t child, Clock::time_point deadline, int& status) {
  bool killed = false;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return killed;
    if (ended < 0 && errno != EINTR) Fail("waitpid");
    // Kills only once, then keeps waiting so that the exit status is still collected. It checks
    // every 2 ms.
    if (!killed && Clock::now() >= deadline) {
      kill(child, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void ChildChannel::Enter(CheckStep step) {
  const char mark[] = {kStepMark, static_cast<char>('0' + static_cast<int>(step)), '\n'};
  Send({mark, sizeof mark});
}

void ChildChannel::Say(std::string_view label, std::string_view text) {
  std::string line(label);
  line.append(1, kLabelEnd).append(text) += '\n';
  Send(line);
}

void ChildChannel::Finding(std::string_view label, std::string_view text) {
  // Sends the mark on its own line before the said line; the parent counts findings by the mark,
  // not by the "finding: " prefix.
  Send(std::string{kFindingMark, '\n'});
  Say(label, "finding: " + std::string(text));
}

void ChildChannel::Finish(bool yields) {
  const char mark[] = {kFinishMark, yields ? '1' : '0', '\n'};
  Send({mark, sizeof mark});
  // The child ends here, so no code after the check runs in it.
  _exit(0);
}

void ChildChannel::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes is taken the same way as an error.
    if (written <= 0) _exit(1);  // the parent is gone: nobody to tell
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

ChildEnd RunCheckInChild(const std::function<bool(ChildChannel&)>& check, std::chrono::nanoseconds timeout,
                         CheckReport& report) {
  // Flushes before forking so that buffered output is not copied into the child and written twice.
  std::cout.flush();
  std::fflush(nullptr);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) Fail("pipe");
  const auto deadline = Clock::now() + timeout;
  const pid_t child = fork();
  if (child < 0) {
    // Keeps fork's errno across the close calls so that Fail reports it.
    const int error = errno;
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    errno = error;
    Fail("fork");
  }
  if (child == 0) {
    close(pipe_ends[0]);
    ChildChannel channel(pipe_ends[1]);
    bool yields = false;
    try {
      // An exception becomes an "error" line and the result stays false; Finish is reached either
      // way.
      yields = check(channel);
    } catch (const std::exception& error) {
      channel.Say("error", error.what());
    }
    channel.Finish(yields);
  }
  // The parent must close its write end, or read would never see end of file after the child ends.
  close(pipe_ends[1]);
  Listener listener(report);
  try {
    listener.Listen(pipe_ends[0], deadline);
  } catch (...) {
    close(pipe_ends[0]);
    kill(child, SIGKILL);
    int status;
    Reap(child, deadline, status);
    throw;
  }
  close(pipe_ends[0]);
  int status = 0;
  // A child that sent its finish mark is already in _exit, so it is waited for with no deadline.
  const bool killed = Reap(child, listener.finished() ? Clock::time_point::max() : deadline, status);
  ChildEnd end{ChildEnd::How::kExited, listener.step()};
  end.findings = listener.findings();
  // The order sets precedence: finished, then killed on time, then a signal, then the exit status,
  // or -1 when none exists.
  if (listener.finished()) {
    end.how = ChildEnd::How::kFinished;
    end.yields = *listener.finished();
  } else if (killed) {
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
