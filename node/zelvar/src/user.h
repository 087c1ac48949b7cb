// One virtual user, for JavaScript: lib/index.js's User holds one. Every
// method but close() throws Error "User is closed" once it is closed.
#ifndef ZELVAR_NODE_USER_H_
#define ZELVAR_NODE_USER_H_

#include <napi.h>
#include <zelvar/hosting.h>

namespace zelvar_node {

class User : public Napi::ObjectWrap<User> {
 public:
  static Napi::Function Define(Napi::Env env);

  // new User(file, names, live): `file` a File, `names` an array of strings
  // or undefined for every section, `live` a boolean. An unknown or
  // repeated name throws RangeError with the library's line.
  explicit User(const Napi::CallbackInfo& info);
  // Collected or its environment gone (a worker that ends): released.
  ~User() override;

 private:
  // index(name): the object's index, -1 when the user has none so named.
  Napi::Value Index(const Napi::CallbackInfo& info);
  // get(i) / getBuffer(i) / current(i) / currentBuffer(i): a string (UTF-8
  // decoded) or Buffer, null for no value; a failed generation throws
  // zelvar.GenerateFailed.
  Napi::Value Get(const Napi::CallbackInfo& info);
  Napi::Value GetBuffer(const Napi::CallbackInfo& info);
  Napi::Value Current(const Napi::CallbackInfo& info);
  Napi::Value CurrentBuffer(const Napi::CallbackInfo& info);
  // readAll(): each object's value in order, a string, null, or the
  // zelvar.GenerateFailed of its failed generation; never throws one.
  Napi::Value ReadAll(const Napi::CallbackInfo& info);
  // nextIteration(): the failed updates as zelvar.GenerateFailed objects.
  Napi::Value NextIteration(const Napi::CallbackInfo& info);
  // creationFailures(): those of the creation (live mode), likewise.
  Napi::Value CreationFailures(const Napi::CallbackInfo& info);
  // names(): the objects' names in index order.
  Napi::Value Names(const Napi::CallbackInfo& info);
  // close(): releases the objects; again does nothing.
  Napi::Value Close(const Napi::CallbackInfo& info);

  enum class As { kString, kBuffer };
  using Call = int (*)(zelvar_user*, int, const char**, size_t*);
  // One value through `call` (zelvar_user_get or _current).
  Napi::Value Read(const Napi::CallbackInfo& info, Call call, As as);
  // The failures that zelvar_user_failure holds now.
  Napi::Value Failures(Napi::Env env);
  // The open user, or throws Error "User is closed".
  zelvar_user* Open(Napi::Env env) const;

  zelvar_user* user_ = nullptr;
};

}  // namespace zelvar_node

#endif  // ZELVAR_NODE_USER_H_
