/*
 * Builds one addon instance per Node environment. It puts setErrorClasses and version on the
 * exports along with the File and User classes. It keeps the two JavaScript error classes so that
 * native code can construct them directly. InputError wraps zelvar_last_error()'s line.
 * GenerateFailed either reads the calling thread's last failure codes or takes a line and codes it
 * is given, and in both cases builds a GenerateFailed object. Both builders need setErrorClasses
 * to have run first.
 */
#include "addon.h"

#include <zelvar/hosting.h>

#include <cstring>

#include "parameter_file.h"
#include "user.h"

namespace zelvar_node {

Addon::Addon(Napi::Env env, Napi::Object exports) {
  DefineAddon(exports, {
                           InstanceMethod("setErrorClasses", &Addon::SetErrorClasses),
                           InstanceMethod("version", &Addon::Version),
                       });
  exports.Set("File", File::Define(env));
  exports.Set("User", User::Define(env));
}

Napi::Value Addon::SetErrorClasses(const Napi::CallbackInfo& info) {
  // Persistent references keep both classes alive beyond this call; calling setErrorClasses again
  // replaces them.
  input_error_ = Napi::Persistent(info[0].As<Napi::Function>());
  generate_failed_ = Napi::Persistent(info[1].As<Napi::Function>());
  return info.Env().Undefined();
}

Napi::Value Addon::Version(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), zelvar_version()); }

Napi::Error Addon::InputError(Napi::Env env) const {
  return Napi::Error(env, input_error_.New({Napi::String::New(env, zelvar_last_error())}));
}

Napi::Value Addon::GenerateFailed(Napi::Env env, const char* parameter) const {
  int message_code = 0;
  int error_code = 0;
  zelvar_last_failure(&message_code, &error_code);
  return GenerateFailed(env, parameter, zelvar_last_error(), message_code, error_code);
}

Napi::Value Addon::GenerateFailed(Napi::Env env, const char* parameter, const char* line, int message_code,
                                  int error_code) const {
  // The line names the parameter and its id first; the error carries the
  // parameter apart and the plug-in's words alone.
  const char* text = std::strstr(line, "): ");
  text = text == nullptr ? line : text + 3;
  return generate_failed_.New({Napi::String::New(env, parameter), Napi::String::New(env, text),
                               Napi::Number::New(env, message_code), Napi::Number::New(env, error_code)});
}

std::string StringArgument(const Napi::Value& value, const char* message) {
  if (!value.IsString()) throw Napi::TypeError::New(value.Env(), message);
  return value.As<Napi::String>().Utf8Value();
}

}  // namespace zelvar_node

// The macro takes a plain name.
using zelvar_node::Addon;
NODE_API_ADDON(Addon)
