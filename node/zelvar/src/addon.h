// The addon's state for one Node environment (the main thread or a worker):
// the error classes that the JavaScript side hands over at load, so that
// native calls throw them directly.
#ifndef ZELVAR_NODE_ADDON_H_
#define ZELVAR_NODE_ADDON_H_

#include <napi.h>

#include <string>

namespace zelvar_node {

class Addon : public Napi::Addon<Addon> {
 public:
  Addon(Napi::Env env, Napi::Object exports);

  // The addon of the environment `env` (never null once loaded).
  static Addon& Of(Napi::Env env) { return *env.GetInstanceData<Addon>(); }

  // zelvar.InputError with zelvar_last_error()'s line.
  Napi::Error InputError(Napi::Env env) const;
  // zelvar.GenerateFailed for the calling thread's last failed generation of
  // `parameter` (its line, less "parameter P (id N): ", and its codes).
  Napi::Value GenerateFailed(Napi::Env env, const char* parameter) const;
  // The same for a failure that zelvar_user_failure told: `line` as it
  // gives it.
  Napi::Value GenerateFailed(Napi::Env env, const char* parameter, const char* line, int message_code,
                             int error_code) const;

 private:
  // setErrorClasses(InputError, GenerateFailed): called once by lib/index.js.
  Napi::Value SetErrorClasses(const Napi::CallbackInfo& info);
  // version(): zelvar_version().
  Napi::Value Version(const Napi::CallbackInfo& info);

  Napi::FunctionReference input_error_;
  Napi::FunctionReference generate_failed_;
};

// Throws TypeError `message` when `value` is not a string; otherwise its
// UTF-8 bytes.
std::string StringArgument(const Napi::Value& value, const char* message);

}  // namespace zelvar_node

#endif  // ZELVAR_NODE_ADDON_H_
