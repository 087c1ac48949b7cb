/*
 * Exposes a zelvar_user to JavaScript. The constructor creates one over a File's handle, either
 * for all its parameters or for the names given. The read methods go through Read, which turns the
 * C call's result into a string, a Buffer, null or a thrown error. Failures turns the user's
 * collected failures into GenerateFailed objects after an iteration or at creation. Every method
 * but close first checks through Open that the user is still open, and close releases the handle
 * and clears it.
 */
#include "user.h"

#include <string>
#include <vector>

#include "addon.h"
#include "parameter_file.h"

namespace zelvar_node {

namespace {

// The value as a string, or an empty handle when V8 cannot make one: a
// value longer than the longest string (about 512 MiB), which Node-API
// reports only as "Unknown failure".
Napi::Value ValueString(Napi::Env env, const char* text, size_t length) {
  napi_value made = nullptr;
  // A non-ok status may leave a JavaScript exception pending; it is cleared so that the caller can
  // throw its own GenerateFailed instead.
  if (napi_create_string_utf8(env, text, length, &made) == napi_ok) return Napi::Value(env, made);
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value dropped = nullptr;
    napi_get_and_clear_last_exception(env, &dropped);
  }
  return Napi::Value();
}

// The failure of a value too long for a string, for `parameter`: no codes,
// since the plug-in reported none.
Napi::Value TooLong(Napi::Env env, const char* parameter, size_t length) {
  // A length of 600000000 gives "the value of 600000000 bytes is longer than a JavaScript string
  // can hold: getBuffer reads its bytes".
  const std::string line = "the value of " + std::to_string(length) +
                           " bytes is longer than a JavaScript string can hold: getBuffer reads its bytes";
  return Addon::Of(env).GenerateFailed(env, parameter, line.c_str(), 0, 0);
}

}  // namespace

Napi::Function User::Define(Napi::Env env) {
  return DefineClass(env, "User",
                     {
                         InstanceMethod("index", &User::Index),
                         InstanceMethod("get", &User::Get),
                         InstanceMethod("getBuffer", &User::GetBuffer),
                         InstanceMethod("current", &User::Current),
                         InstanceMethod("currentBuffer", &User::CurrentBuffer),
                         InstanceMethod("readAll", &User::ReadAll),
                         InstanceMethod("nextIteration", &User::NextIteration),
                         InstanceMethod("creationFailures", &User::CreationFailures),
                         InstanceMethod("names", &User::Names),
                         InstanceMethod("close", &User::Close),
                     });
}

User::User(const Napi::CallbackInfo& info) : Napi::ObjectWrap<User>(info) {
  Napi::Env env = info.Env();
  zelvar_file* file = File::Unwrap(info[0].As<Napi::Object>())->handle();
  // Any truthy third argument asks for live mode (1); anything else gives 0.
  int live = info[2].ToBoolean() ? 1 : 0;
  if (info[1].IsUndefined()) {
    user_ = zelvar_user_new(file, live);
  } else {
    Napi::Array given = info[1].As<Napi::Array>();
    // The strings are kept in this vector so that the c_str() pointers handed to
    // zelvar_user_new_names stay valid through the call.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < given.Length(); ++i)
      names.push_back(StringArgument(given.Get(i), "names must be strings"));
    std::vector<const char*> pointers;
    for (const std::string& name : names) pointers.push_back(name.c_str());
    user_ = zelvar_user_new_names(file, pointers.data(), pointers.size(), live);
    // When names are given, a null user becomes a RangeError with zelvar_last_error()'s line, so
    // the plain Error below is only reached from the all-parameters path.
    if (user_ == nullptr) throw Napi::RangeError::New(env, zelvar_last_error());
  }
  if (user_ == nullptr) throw Napi::Error::New(env, zelvar_last_error());
}

User::~User() { zelvar_user_close(user_); }

zelvar_user* User::Open(Napi::Env env) const {
  if (user_ == nullptr) throw Napi::Error::New(env, "User is closed");
  return user_;
}

Napi::Value User::Index(const Napi::CallbackInfo& info) {
  zelvar_user* user = Open(info.Env());
  std::string name = StringArgument(info[0], "a parameter's name must be a string");
  // A name holding NUL would match the section named by its first part.
  int index = name.find('\0') == std::string::npos ? zelvar_user_index(user, name.c_str()) : -1;
  return Napi::Number::New(info.Env(), index);
}

Napi::Value User::Read(const Napi::CallbackInfo& info, Call call, As as) {
  Napi::Env env = info.Env();
  zelvar_user* user = Open(env);
  int index = info[0].As<Napi::Number>().Int32Value();
  const char* text = nullptr;
  size_t length = 0;
  int got = call(user, index, &text, &length);
  // A result of 1 is a value and 0 means there is none, returned as null; any other result falls
  // through to the failure handling.
  if (got == 1) {
    if (as == As::kBuffer) return Napi::Buffer<char>::Copy(env, text, length);
    Napi::Value value = ValueString(env, text, length);
    // A value too long for a string throws a GenerateFailed that names the parameter and carries
    // codes 0 and 0; getBuffer copies the same bytes without this limit.
    if (value.IsEmpty()) throw Napi::Error(env, TooLong(env, zelvar_user_name(user, index), length));
    return value;
  }
  if (got == 0) return env.Null();
  // When zelvar_last_failure returns 0, the failure is not reported as a generation failure; a
  // plain Error carries zelvar_last_error()'s line.
  if (zelvar_last_failure(nullptr, nullptr) == 0) throw Napi::Error::New(env, zelvar_last_error());
  throw Napi::Error(env, Addon::Of(env).GenerateFailed(env, zelvar_user_name(user, index)));
}

Napi::Value User::Get(const Napi::CallbackInfo& info) { return Read(info, zelvar_user_get, As::kString); }

Napi::Value User::GetBuffer(const Napi::CallbackInfo& info) { return Read(info, zelvar_user_get, As::kBuffer); }

Napi::Value User::Current(const Napi::CallbackInfo& info) { return Read(info, zelvar_user_current, As::kString); }

Napi::Value User::CurrentBuffer(const Napi::CallbackInfo& info) { return Read(info, zelvar_user_current, As::kBuffer); }

Napi::Value User::ReadAll(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  zelvar_user* user = Open(env);
  // One read at a time rather than zelvar_user_get_many: each failure then
  // keeps its own text, where get_many keeps only the first.
  size_t count = zelvar_user_count(user);
  Napi::Array values = Napi::Array::New(env, count);
  for (size_t i = 0; i < count; ++i) {
    int index = static_cast<int>(i);
    const char* text = nullptr;
    size_t length = 0;
    int got = zelvar_user_get(user, index, &text, &length);
    // Nothing throws here. A failed or too-long read puts its GenerateFailed object in that slot,
    // and a result of 0 leaves null, so one bad parameter does not cost the others their values.
    Napi::Value value = env.Null();
    if (got == 1) value = ValueString(env, text, length);
    if (got == 1 && value.IsEmpty()) value = TooLong(env, zelvar_user_name(user, index), length);
    if (got < 0) value = Addon::Of(env).GenerateFailed(env, zelvar_user_name(user, index));
    values.Set(static_cast<uint32_t>(i), value);
  }
  return values;
}

Napi::Value User::Failures(Napi::Env env) {
  // Reads user_ directly without Open, so every caller checks that the user is open first.
  size_t count = zelvar_user_failure_count(user_);
  Napi::Array failures = Napi::Array::New(env, count);
  for (size_t i = 0; i < count; ++i) {
    int index = 0;
    int message_code = 0;
    int error_code = 0;
    const char* line = zelvar_user_failure(user_, i, &index, &message_code, &error_code);
    failures.Set(static_cast<uint32_t>(i),
                 Addon::Of(env).GenerateFailed(env, zelvar_user_name(user_, index), line, message_code, error_code));
  }
  return failures;
}

Napi::Value User::NextIteration(const Napi::CallbackInfo& info) {
  // The count returned by the iteration call is not used; the failures are read back from the user
  // as GenerateFailed objects.
  zelvar_user_next_iteration(Open(info.Env()));
  return Failures(info.Env());
}

Napi::Value User::CreationFailures(const Napi::CallbackInfo& info) {
  // Open is called here only for its closed check.
  Open(info.Env());
  return Failures(info.Env());
}

Napi::Value User::Names(const Napi::CallbackInfo& info) {
  zelvar_user* user = Open(info.Env());
  size_t count = zelvar_user_count(user);
  Napi::Array names = Napi::Array::New(info.Env(), count);
  for (size_t i = 0; i < count; ++i) names.Set(static_cast<uint32_t>(i), zelvar_user_name(user, static_cast<int>(i)));
  return names;
}

Napi::Value User::Close(const Napi::CallbackInfo& info) {
  // Clearing user_ makes later calls throw "User is closed" through Open, and the destructor then
  // passes null to zelvar_user_close.
  zelvar_user_close(user_);
  user_ = nullptr;
  return info.Env().Undefined();
}

}  // namespace zelvar_node
