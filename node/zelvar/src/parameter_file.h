// A parameter file read and checked, for JavaScript: lib/index.js's
// ParameterFile holds one.
#ifndef ZELVAR_NODE_PARAMETER_FILE_H_
#define ZELVAR_NODE_PARAMETER_FILE_H_

#include <napi.h>
#include <zelvar/hosting.h>

namespace zelvar_node {

class File : public Napi::ObjectWrap<File> {
 public:
  static Napi::Function Define(Napi::Env env);

  // new File(path, plugin): plugin a string, or null/undefined for the
  // installed one. Throws zelvar.InputError as zelvar-host run refuses the
  // file, TypeError for arguments of the wrong type.
  explicit File(const Napi::CallbackInfo& info);
  // Collected or its environment gone: the file's hold is released (its
  // users go on).
  ~File() override;

  // The file's handle, valid as long as this object (never null).
  zelvar_file* handle() const { return file_; }

 private:
  // names(): the sections in file order.
  Napi::Value Names(const Napi::CallbackInfo& info);
  // plugin(): the plug-in's absolute path.
  Napi::Value Plugin(const Napi::CallbackInfo& info);

  zelvar_file* file_ = nullptr;
};

}  // namespace zelvar_node

#endif  // ZELVAR_NODE_PARAMETER_FILE_H_
