/*
 * Writes to stderr go through one mutex, so lines from different threads never interleave. Line
 * first erases any status line that is shown, then writes its own line. Status rewrites that line
 * in place, and only when stderr is a terminal.
 */
#include "base/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/user_text.h"

namespace zelvar_host {

namespace {

// A carriage return and then an erase to the end of the line: the cursor goes back to column 0 and
// the old status text is wiped.
constexpr std::string_view kClearLine = "\r\033[K";

void Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Console::Console() : interactive_(isatty(STDERR_FILENO) == 1) {}

void Console::Line(std::string_view text) {
  std::string line = ShowControls(text);
  line += '\n';
  std::lock_guard lock(mutex_);
  ClearStatusLocked();
  Write(line);
}

void Console::Status(std::string_view text) {
  if (!interactive_) return;
  std::string line(kClearLine);
  line += ShowControls(text);
  std::lock_guard lock(mutex_);
  Write(line);
  status_shown_ = true;
}

void Console::ClearStatus() {
  std::lock_guard lock(mutex_);
  ClearStatusLocked();
}

// The caller must hold mutex_. The status_shown_ flag keeps a clear from being written when no
// status line is up.
void Console::ClearStatusLocked() {
  if (!status_shown_) return;
  Write(kClearLine);
  status_shown_ = false;
}

}  // namespace zelvar_host
