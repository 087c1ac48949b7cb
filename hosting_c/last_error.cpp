/*
 * Keeps each thread's last error in a thread-local record, which the setters fill and the two C
 * functions read, so an error set on one thread is never seen on another. The setters never throw:
 * when copying a message runs out of memory, they switch to a fixed text. zelvar_last_error
 * returns that text in place of the message until a later set succeeds.
 */
#include "last_error.h"

#include "zelvar/hosting.h"

namespace zelvar_hosting_c {

namespace {

struct LastError {
  std::string message;
  const char* fixed = nullptr;  // shown instead of message: no memory was left to keep that
  bool failure = false;         // a failed generation, with the codes below
  int32_t message_code = 0;
  int32_t error_code = 0;
};

// zelvar_last_error hands out a pointer into this record, so the text stays readable only until
// this thread sets its next error.
thread_local LastError t_last;

void SetCodes(int32_t message_code, int32_t error_code) noexcept {
  t_last.failure = message_code != 0 || error_code != 0;
  t_last.message_code = message_code;
  t_last.error_code = error_code;
}

void SetOutOfMemory() noexcept {
  t_last.fixed = "out of memory while keeping an error's message";
  // Clearing the codes keeps the fixed text from being taken for a failed generation.
  SetCodes(0, 0);
}

}  // namespace

void SetFailure(const std::string& message, int32_t message_code, int32_t error_code) noexcept {
  try {
    t_last.message = message;
  } catch (const std::bad_alloc&) {
    SetOutOfMemory();
    return;
  }
  t_last.fixed = nullptr;
  SetCodes(message_code, error_code);
}

void SetError(const std::string& message) noexcept { SetFailure(message, 0, 0); }

void SetNullError(const char* function, const char* what) noexcept {
  try {
    SetError(std::string(function) + ": " + what + " is NULL");
  } catch (const std::bad_alloc&) {
    SetOutOfMemory();
  }
}

}  // namespace zelvar_hosting_c

extern "C" {

const char* zelvar_last_error(void) {
  const auto& last = zelvar_hosting_c::t_last;
  return last.fixed != nullptr ? last.fixed : last.message.c_str();
}

int zelvar_last_failure(int* message_code, int* error_code) {
  const auto& last = zelvar_hosting_c::t_last;
  if (message_code != nullptr) *message_code = last.message_code;
  if (error_code != nullptr) *error_code = last.error_code;
  return last.failure ? 1 : 0;
}

}  // extern "C"
