// The floor of a read through the zelvar package: a Node-API method of a
// wrapped object, called with a name as user.get is, that returns a new
// string of the same length as the benchmark's value and does nothing
// else. What zelvar adds shows as the difference.
#include <napi.h>

namespace {

constexpr char kValue[] = "ORD-000000000042-abcdef";

class Floor : public Napi::ObjectWrap<Floor> {
 public:
  static Napi::Function Define(Napi::Env env) {
    return DefineClass(env, "Floor", {InstanceMethod("get", &Floor::Get)});
  }

  explicit Floor(const Napi::CallbackInfo& info) : Napi::ObjectWrap<Floor>(info) {}

 private:
  Napi::Value Get(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), kValue, sizeof kValue - 1); }
};

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("Floor", Floor::Define(env));
  return exports;
}

}  // namespace

NODE_API_MODULE(zelvar_bench_floor, Init)
