// zelvar._zelvar: the plug-in hosted for Python, on the hosting library's
// session and user that zelvar-host is built on, so that a file is read and
// checked, and an object created and called, the one way the project does
// it. What is here is Python's: the GIL, a lock per user, exceptions, str.
//
// Every call into the plug-in is made without the GIL, so that threads
// with users of their own generate side by side, and under the user's own
// lock, since a hosted object takes one call at a time. The lock is only
// ever taken without the GIL, so the two cannot wait on each other. In a
// process with one Python thread, neither is needed: the GIL is kept.
#include <cxxabi.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelvar/host.h"
#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/input_error.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"
#include "zelvar/hosting/session.h"
#include "zelvar/hosting/user.h"

namespace zelvar_python {

namespace py = pybind11;
namespace fs = std::filesystem;
using zelvar_host::HostedObject;
using zelvar_host::InputError;
using zelvar_host::Parameter;
using zelvar_host::ParameterFile;
using zelvar_host::Session;
using zelvar_host::UnknownParameter;

constexpr char kClosed[] = "User is closed";

// Whether this is the only thread that could want the GIL: the only thread
// state of the only interpreter. Then nobody can run while a call goes on
// without the GIL, and keeping it spares two hand-overs, a third of a
// cheap read's cost. A thread that starts meanwhile waits for the call as
// for any C code that keeps the GIL; a thread that is started from Python
// has its state before it can want the GIL, so it finds it released. Reads
// the lists without their lock: a state being added is seen at the next call.
bool AloneInPython(PyThreadState* self) {
  PyInterpreterState* interpreter = PyThreadState_GetInterpreter(self);
  return PyInterpreterState_Head() == interpreter && PyInterpreterState_Next(interpreter) == nullptr &&
         PyInterpreterState_ThreadHead(interpreter) == self && PyThreadState_Next(self) == nullptr;
}

// Runs `call` without the GIL, having taken `lock` when there is one, and
// rethrows what `call` threw once the GIL is back; returns with `lock`
// held. When no other thread could want the GIL, runs `call` at once, with
// the GIL kept and `lock` untaken: nobody else can come in before it
// returns. Not py::gil_scoped_release: at interpreter exit, taking the GIL
// back ends a thread other than the main one by unwinding it
// (pthread_exit), which would meet that guard's destructor, a noexcept
// function, and end the whole process.
template <typename Call>
auto WithoutGil(Call&& call, std::unique_lock<std::mutex>* lock = nullptr) {
  using Result = decltype(call());
  PyThreadState* self = PyThreadState_Get();
  if (AloneInPython(self)) return call();
  std::exception_ptr failure;
  PyEval_SaveThread();
  if constexpr (std::is_void_v<Result>) {
    try {
      if (lock != nullptr) lock->lock();
      call();
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is ending: nothing may stop it
    } catch (...) {
      failure = std::current_exception();
    }
    PyEval_RestoreThread(self);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    try {
      if (lock != nullptr) lock->lock();
      result.emplace(call());
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    PyEval_RestoreThread(self);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// A text the engine made, for Python: UTF-8, any byte that is not kept as a
// surrogate escape, as the os module does with file names.
py::str Text(std::string_view text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// One of the package's own classes (its exceptions are written in Python).
py::object PackageClass(const char* name) { return py::module_::import("zelvar").attr(name); }

// The folder this extension was loaded from, made absolute at import, since
// Python may have found it through a relative path.
fs::path& ExtensionFolder() {
  static fs::path folder;
  return folder;
}

void FindExtensionFolder() {
  ExtensionFolder() = zelvar_host::ModuleFolder(reinterpret_cast<void*>(&FindExtensionFolder));
}

// The plug-in a file's objects come from when none is named: the installed
// one, in the library folder of the prefix the package is installed under,
// else the build tree's. Never one from the working directory.
fs::path DefaultPlugin() {
  const fs::path& folder = ExtensionFolder();
  const fs::path candidates[] = {
      (folder / ZELVAR_LIBDIR_FROM_PACKAGE / "libzelvar.so").lexically_normal(),
      (folder / ZELVAR_PLUGIN_FROM_BUILD_PACKAGE).lexically_normal(),
  };
  return zelvar_host::FirstPlugin(candidates, "plugin=PATH");
}

// A parameter file read and checked as zelvar-host run reads it, in the
// same order (the file, then the plug-in, loaded once per process and never
// unloaded, then the functions' libraries). Shared by the users made from
// it, which keep it alive.
struct CheckedFile {
  CheckedFile(const fs::path& path, const std::optional<fs::path>& plugin_path)
      : path(path), session(OpenSession(path, plugin_path)) {}

  static std::shared_ptr<const Session> OpenSession(const fs::path& path, const std::optional<fs::path>& plugin) {
    ParameterFile file(path);
    return std::make_shared<const Session>(std::move(file), plugin ? *plugin : DefaultPlugin());
  }

  fs::path path;  // as given
  std::shared_ptr<const Session> session;
};

// zelvar.ParameterFile.
struct FileHandle {
  std::shared_ptr<const CheckedFile> checked;
};

// The checked file of a zelvar.ParameterFile; TypeError for anything else
// (a path, most likely).
std::shared_ptr<const CheckedFile> Checked(const py::object& file) {
  if (!py::isinstance<FileHandle>(file)) {
    throw py::type_error("User takes a zelvar.ParameterFile, not " + py::repr(file).cast<std::string>());
  }
  return file.cast<const FileHandle&>().checked;
}

using Failure = zelvar_host::User::Failure;

// KeyError for `shown` (a name as Python writes it), naming those known.
py::key_error UnknownKey(const std::string& shown, const std::vector<std::string>& known) {
  std::string list;
  for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
  return py::key_error("unknown parameter " + shown + "; known: " + list);
}

// zelvar.User: one virtual user's objects, one per parameter.
class User {
 public:
  // `on_failure`: None, or a callable given each failed generation
  // (GenerateFailed) and the seconds its call took; reads then give None
  // for a failure rather than raising.
  User(py::object file, const std::optional<std::vector<std::string>>& names, bool live, py::object on_failure);
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // What each kind of read hands back.
  enum class Read { kText, kBytes, kCurrent };
  py::object Value(py::handle name, Read read);
  py::tuple NextIteration();
  void Close();

  const py::list& names() const { return names_; }
  bool live() const { return live_; }
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  const py::object& file() const { return file_object_; }
  const py::tuple& creation_failures() const { return creation_failures_; }
  bool Has(py::handle name) const;
  std::string Repr() const;

 private:
  size_t Index(py::handle name) const;
  // zelvar.GenerateFailed for each of `failures`.
  py::tuple Exceptions(const std::vector<Failure>& failures) const;
  // Gives each of `exceptions` to the on_failure callable, with the seconds
  // since `start`.
  void Tell(const py::tuple& exceptions, std::chrono::steady_clock::time_point start) const;

  py::object file_object_;  // the zelvar.ParameterFile
  std::shared_ptr<const CheckedFile> checked_;
  bool live_;
  py::list names_;
  py::dict index_;         // name -> the hosting user's index
  py::object on_failure_;  // None, or the callable failures go to
  py::tuple creation_failures_;
  std::mutex calls_;                       // one call at a time; taken without the GIL only (see WithoutGil)
  std::atomic<bool> closed_ = false;       // written under the lock; read outside it too
  std::optional<zelvar_host::User> user_;  // declared last, so gone first
};

User::User(py::object file, const std::optional<std::vector<std::string>>& names, bool live, py::object on_failure)
    : file_object_(std::move(file)), checked_(Checked(file_object_)), live_(live), on_failure_(std::move(on_failure)) {
  if (!on_failure_.is_none() && !PyCallable_Check(on_failure_.ptr())) {
    throw py::type_error("on_failure takes a callable or None, not " + py::repr(on_failure_).cast<std::string>());
  }
  const int32_t engine_mode = live ? ZELVAR_ENGINE_MODE_LIVE : 0;
  // In live mode the plug-in calls the functions now.
  const auto start = std::chrono::steady_clock::now();
  try {
    WithoutGil([&] {
      if (names) {
        const std::vector<std::string_view> views(names->begin(), names->end());
        user_.emplace(checked_->session, views, engine_mode);
      } else {
        user_.emplace(checked_->session, engine_mode);
      }
    });
  } catch (const UnknownParameter& unknown) {
    throw UnknownKey(py::repr(py::str(unknown.name())).cast<std::string>(), checked_->session->Names());
  }
  for (size_t index = 0; index < user_->size(); ++index) {
    const auto name = py::reinterpret_steal<py::str>(PyUnicode_InternFromString(user_->parameter(index).name.c_str()));
    if (!name) throw py::error_already_set();
    index_[name] = index;
    names_.append(name);
  }
  creation_failures_ = Exceptions(user_->TakeFailures());
  Tell(creation_failures_, start);
}

bool User::Has(py::handle name) const {
  // As a dict answers: an unhashable name is a TypeError.
  const int found = PyDict_Contains(index_.ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

size_t User::Index(py::handle name) const {
  // A str keeps its hash, so a name read again costs no hashing.
  PyObject* index = PyDict_GetItemWithError(index_.ptr(), name.ptr());
  if (index != nullptr) return PyLong_AsSize_t(index);
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  throw UnknownKey(py::repr(name), names_.cast<std::vector<std::string>>());
}

py::object User::Value(py::handle name, Read read) {
  const size_t index = Index(name);
  // The clock is read only for a callable to be told the call's time.
  const auto start = on_failure_.is_none() ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
  std::unique_lock lock(calls_, std::defer_lock);
  const std::optional<HostedObject::Value> value = WithoutGil(
      [&]() -> std::optional<HostedObject::Value> {
        if (closed()) return std::nullopt;
        return read == Read::kCurrent ? user_->Current(index) : user_->Get(index);
      },
      &lock);
  // Still under the lock: the text is the object's until its next call.
  if (!value) throw py::value_error(kClosed);
  switch (value->kind) {
    case HostedObject::Value::Kind::kText:
      if (read == Read::kBytes) return py::bytes(value->text.data(), value->text.size());
      return Text(value->text);
    case HostedObject::Value::Kind::kNull:
      return py::none();
    case HostedObject::Value::Kind::kFailed:
      break;
  }
  // The user keeps a record of every failed read, unless it had no memory.
  const std::vector<Failure> failures = user_->TakeFailures();
  if (failures.empty()) throw std::bad_alloc();
  if (!on_failure_.is_none()) {
    // The callable may read this user again: the lock goes first.
    if (lock.owns_lock()) lock.unlock();
    Tell(Exceptions(failures), start);
    return py::none();
  }
  const py::object exception = Exceptions(failures)[0];
  PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
  throw py::error_already_set();
}

py::tuple User::NextIteration() {
  const auto start = on_failure_.is_none() ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
  std::unique_lock lock(calls_, std::defer_lock);
  const bool open = WithoutGil(
      [&] {
        if (closed()) return false;
        user_->NextIteration();
        return true;
      },
      &lock);
  if (!open) throw py::value_error(kClosed);
  py::tuple exceptions = Exceptions(user_->TakeFailures());
  if (lock.owns_lock()) lock.unlock();  // the callable may call this user again
  Tell(exceptions, start);
  return exceptions;
}

// Waits for a call that another thread is inside.
void User::Close() {
  std::unique_lock lock(calls_, std::defer_lock);
  WithoutGil(
      [&] {
        user_->Close();
        closed_.store(true, std::memory_order_relaxed);
      },
      &lock);
}

py::tuple User::Exceptions(const std::vector<Failure>& failures) const {
  const py::object generate_failed = PackageClass("GenerateFailed");
  py::tuple exceptions(failures.size());
  for (size_t index = 0; index < failures.size(); ++index) {
    const Failure& failure = failures[index];
    exceptions[index] = generate_failed(user_->parameter(failure.index).name, failure.message_code, failure.error_code,
                                        Text(failure.text));
  }
  return exceptions;
}

void User::Tell(const py::tuple& exceptions, std::chrono::steady_clock::time_point start) const {
  if (on_failure_.is_none() || exceptions.empty()) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const py::handle exception : exceptions) on_failure_(exception, seconds);
}

std::string User::Repr() const {
  std::string repr = "<zelvar.User of " + py::repr(file_object_.attr("path")).cast<std::string>() + ": ";
  repr += py::str(", ").attr("join")(names_).cast<std::string>();
  if (live_) repr += ", live";
  if (closed()) repr += ", closed";
  return repr + ">";
}

py::list Names(const Session& session) {
  py::list names;
  for (const Parameter& parameter : session.parameters()) names.append(parameter.name);
  return names;
}

void BindParameterFile(py::module_& module) {
  py::class_<FileHandle>(module, "ParameterFile")
      .def(py::init([](const fs::path& path, const std::optional<fs::path>& plugin) {
             return FileHandle{WithoutGil([&] { return std::make_shared<const CheckedFile>(path, plugin); })};
           }),
           py::arg("path"), py::arg("plugin") = py::none())
      .def_property_readonly("names", [](const FileHandle& handle) { return Names(*handle.checked->session); })
      .def_property_readonly("path", [](const FileHandle& handle) { return Text(handle.checked->path.string()); })
      .def_property_readonly(
          "plugin", [](const FileHandle& handle) { return Text(handle.checked->session->plugin_path().string()); })
      .def("__repr__", [](const FileHandle& handle) {
        return "zelvar.ParameterFile(" + py::repr(Text(handle.checked->path.string())).cast<std::string>() + ")";
      });
}

void BindUser(py::module_& module) {
  py::class_<User>(module, "User")
      .def(py::init<py::object, const std::optional<std::vector<std::string>>&, bool, py::object>(),
           py::arg("parameter_file"), py::arg("names") = py::none(), py::arg("live") = false,
           py::arg("on_failure") = py::none())
      .def("__getitem__", [](User& user, py::handle name) { return user.Value(name, User::Read::kText); })
      .def("value_bytes", [](User& user, py::handle name) { return user.Value(name, User::Read::kBytes); })
      .def("current", [](User& user, py::handle name) { return user.Value(name, User::Read::kCurrent); })
      .def("next_iteration", &User::NextIteration)
      .def("close", &User::Close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](User& user, py::args) { user.Close(); })
      .def("__contains__", &User::Has)
      .def("__repr__", &User::Repr)
      .def_property_readonly("names", [](const User& user) { return py::list(user.names()); })
      .def_property_readonly("live", &User::live)
      .def_property_readonly("closed", &User::closed)
      .def_property_readonly("parameter_file", &User::file)
      .def_property_readonly("creation_failures", &User::creation_failures);
}

}  // namespace zelvar_python

PYBIND11_MODULE(_zelvar, module) {
  using namespace zelvar_python;
  FindExtensionFolder();
  module.attr("__version__") = ZELVAR_VERSION;
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const InputError& error) {
      const py::object exception = PackageClass("InputError")(Text(error.what()));
      PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
    }
  });
  BindParameterFile(module);
  BindUser(module);
}
