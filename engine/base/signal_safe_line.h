// One line for stderr, made and written from a signal handler: no
// allocator, no stdio, no lock.
#ifndef ZELVAR_BASE_SIGNAL_SAFE_LINE_H_
#define ZELVAR_BASE_SIGNAL_SAFE_LINE_H_

#include <unistd.h>

#include <cstddef>

namespace zelvar_host {

// Collects up to 4095 bytes (the rest is cut) and writes them, with a
// newline, in one go: room for a library's path as long as the system
// takes one, with the words around it. Async-signal-safe; one object per
// thread, on a stack (the fault stack among them) with room for it.
class SignalSafeLine {
 public:
  SignalSafeLine& operator<<(const char* text) {
    while (*text != '\0' && length_ < sizeof text_ - 1) text_[length_++] = *text++;
    return *this;
  }

  SignalSafeLine& operator<<(unsigned long number) {
    char digits[24];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0 && length_ < sizeof text_ - 1) text_[length_++] = digits[--count];
    return *this;
  }

  // Writes the line to stderr; gives up quietly on a write that fails.
  void Write() {
    text_[length_++] = '\n';
    size_t done = 0;
    while (done < length_) {
      const ssize_t written = write(STDERR_FILENO, text_ + done, length_ - done);
      if (written <= 0) return;
      done += static_cast<size_t>(written);
    }
  }

 private:
  char text_[4096];
  size_t length_ = 0;
};

}  // namespace zelvar_host

#endif  // ZELVAR_BASE_SIGNAL_SAFE_LINE_H_
