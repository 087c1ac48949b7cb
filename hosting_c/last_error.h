// The calling thread's last error, as the C interface hands it out, and the
// one way its functions turn a C++ failure into it: nothing thrown ever
// leaves a C function.
#ifndef ZELVAR_HOSTING_C_LAST_ERROR_H_
#define ZELVAR_HOSTING_C_LAST_ERROR_H_

#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace zelvar_hosting_c {

// Sets the calling thread's last error to `message`, with no failure codes.
// Never throws: out of memory, the message is a fixed one.
void SetError(const std::string& message) noexcept;
// Sets it to a failed generation: `message` and its codes.
void SetFailure(const std::string& message, int32_t message_code, int32_t error_code) noexcept;
// "FUNCTION: WHAT is NULL".
void SetNullError(const char* function, const char* what) noexcept;

// Runs `call` and returns what it returns; when it throws, sets the last
// error to what it threw and returns `failed`. A failure that says nothing
// of the input (no memory) is prefixed with `function`.
template <typename Result, typename Call>
Result Guarded(const char* function, Result failed, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    SetError(std::string(function) + ": out of memory");
  } catch (const std::exception& error) {
    SetError(error.what());
  } catch (...) {
    SetError(std::string(function) + ": an unknown exception");
  }
  return failed;
}

}  // namespace zelvar_hosting_c

#endif  // ZELVAR_HOSTING_C_LAST_ERROR_H_
