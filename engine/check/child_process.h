// One parameter's check in a child process of its own: whatever the value
// function's library does while it loads, and whatever the function does
// when called (crash, exit, never return, fork), ends only the child. The
// child sends its lines over a pipe and marks each step it enters, so that
// the parent prints the lines as they come and can say at which step the
// child died or ran out of time.
//
// The child leads a process group of its own, which the parent ends as a
// whole on every way out: when the check is done, when its time is up, when
// the parent fails, and when SIGINT, SIGTERM or SIGHUP ends the parent. So
// no process the value function started outlives the check, and a check
// child dies with its parent.
#ifndef ZELVAR_CHECK_CHILD_PROCESS_H_
#define ZELVAR_CHECK_CHILD_PROCESS_H_

#include <chrono>
#include <functional>
#include <string_view>

namespace zelvar_host {

// The steps of a check in the order the child takes them.
enum class CheckStep { kResolve, kLoad, kLookup, kValue, kStress };

// Where the lines of a check go as they arrive: in words to a terminal or
// collected for JSON. Each is a label ("library", "value") and its text;
// the child and the parent say them alike.
class CheckReport {
 public:
  virtual ~CheckReport() = default;
  virtual void Say(std::string_view label, std::string_view text) = 0;
};

// The child's end of the pipe. Only the check child speaks on it: a copy
// that a value function forked leaves on its first word.
class ChildChannel {
 public:
  explicit ChildChannel(int descriptor) : descriptor_(descriptor) {}

  void Enter(CheckStep step);
  // One line of the explanation, its label in a column of its own. The text
  // is shown as ShowControls shows it (user_text.h), so that whatever a
  // message took from outside, it stays one line, here and in the answer.
  void Say(std::string_view label, std::string_view text);
  // A line that reports a fault found in the user's code, its text led by
  // "finding: " so that it stands out among the figures; the parent counts
  // them.
  void Finding(std::string_view label, std::string_view text);
  // Tells the parent the check is complete and leaves the child with _exit,
  // so that nothing inherited from the parent (exit handlers, stdio
  // buffers) runs twice.
  [[noreturn]] void Finish(bool yields);

 private:
  void Send(std::string_view bytes);
  int descriptor_;
};

struct ChildEnd {
  enum class How { kFinished, kSignal, kExited, kTimedOut };
  How how;
  CheckStep step;       // the step the child was in when it ended
  bool yields = false;  // kFinished: the parameter yields a value
  int signal = 0;       // kSignal
  int status = 0;       // kExited: the status of an exit the child did not mean
  int findings = 0;     // lines the child sent as findings
};

// Runs `check` in a child (it returns whether the parameter yields a value)
// and hands the child's lines to `report` as they arrive. Returns within
// `timeout`, give or take the reaping: a child still running then is killed
// with its whole group (SIGKILL), whatever its own children hold open.
// Flushes standard output before the fork, so the child inherits no pending
// output. While the child lives, SIGINT, SIGTERM and SIGHUP (unless
// ignored) kill its group and then end this process by the same signal.
ChildEnd RunCheckInChild(const std::function<bool(ChildChannel&)>& check, std::chrono::nanoseconds timeout,
                         CheckReport& report);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_CHILD_PROCESS_H_
