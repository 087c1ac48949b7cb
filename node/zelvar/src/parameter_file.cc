/*
 * Wraps a zelvar_file handle for JavaScript. The constructor opens and checks the file with
 * zelvar_file_open, names() and plugin() read from that handle, and the destructor closes it.
 */
#include "parameter_file.h"

#include <string>

#include "addon.h"

namespace zelvar_node {

Napi::Function File::Define(Napi::Env env) {
  return DefineClass(env, "File",
                     {
                         InstanceMethod("names", &File::Names),
                         InstanceMethod("plugin", &File::Plugin),
                     });
}

File::File(const Napi::CallbackInfo& info) : Napi::ObjectWrap<File>(info) {
  Napi::Env env = info.Env();
  std::string path = StringArgument(info[0], "the parameter file's path must be a string");
  std::string plugin;
  // A null or undefined second argument passes a null plug-in path to zelvar_file_open; anything
  // else must be a string.
  bool named = !info[1].IsUndefined() && !info[1].IsNull();
  if (named) plugin = StringArgument(info[1], "options.plugin must be a string (a path to libzelvar.so)");
  file_ = zelvar_file_open(path.c_str(), named ? plugin.c_str() : nullptr);
  // A null handle means the file was refused, so the object is never left without a handle; the
  // InputError carries zelvar_last_error()'s line.
  if (file_ == nullptr) throw Addon::Of(env).InputError(env);
}

File::~File() { zelvar_file_close(file_); }

Napi::Value File::Names(const Napi::CallbackInfo& info) {
  size_t count = zelvar_file_count(file_);
  Napi::Array names = Napi::Array::New(info.Env(), count);
  for (size_t i = 0; i < count; ++i) names.Set(static_cast<uint32_t>(i), zelvar_file_name(file_, i));
  return names;
}

Napi::Value File::Plugin(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), zelvar_file_plugin(file_));
}

}  // namespace zelvar_node
