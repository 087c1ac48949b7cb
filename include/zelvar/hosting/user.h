// One virtual user: a hosted object per parameter of a session's file (or
// per name given), each on its own copy of its section, and one context for
// them all. The recipe every host of this project follows to take values:
//
//   auto session = std::make_shared<const Session>("params.ini", plugin_path);
//   User user(session, ZELVAR_ENGINE_MODE_LIVE);
//   const size_t order_id = *user.Index("OrderId");
//   for (int iteration = 1; iteration <= 3; ++iteration) {
//     if (iteration > 1) user.NextIteration();
//     HostedObject::Value value = user.Get(order_id);
//     ... value.text, valid until the next call on that object ...
//   }
//   for (const User::Failure& failure : user.TakeFailures()) ...;
//   user.Close();  // or the destructor
//
// Lifetimes: a user holds its session (and so the file, the plug-in and
// the libraries) for as long as it lives. A text handed out is the
// object's, valid until the next call on that object or Close().
//
// Threads: a user takes one call at a time; which thread makes it does not
// matter (a host that moves a user between threads makes sure the calls do
// not overlap, with a lock of its own). Users share nothing but their
// session, so users on different threads generate side by side. The
// calling thread's Generation (zelvar/hosting/hosted_object.h) gets each
// call's parameter and sink, as HostedObject says; its user and iteration
// are the host's to write.
#ifndef ZELVAR_HOSTING_USER_H_
#define ZELVAR_HOSTING_USER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/input_error.h"
#include "zelvar/hosting/session.h"

namespace zelvar_host {

// A name given for a user that the file has no parameter of. what():
// "unknown parameter "Nope"; known: A, B".
class UnknownParameter : public InputError {
 public:
  UnknownParameter(std::string name, const std::string& message) : InputError(message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class User {
 public:
  // Called before each object is created, with its parameter: a host that
  // watches its set-up names the step there.
  using Creating = std::function<void(const Parameter&)>;

  // A failed generation as the user collected it.
  struct Failure {
    size_t index;          // the object's position in the user
    int32_t message_code;  // UDF_MSG_GENERATE_FAILED, or 0 when the report was lost
    int32_t error_code;    // UDF_ERR_GENERATE_FAILED
    // In zelvar-host's words, without the parameter: `no value from
    // function "F" in "L": CAUSE (message 0x70030020, error -13650)`.
    std::string text;
  };

  // One object per parameter of the file, in file order, created in
  // `engine_mode`: ZELVAR_ENGINE_MODE_LIVE (zelvar-host run's default) has
  // the plug-in make the EachIteration and Once values as the objects are
  // created, and an EachOccurrence one at every read; 0 makes a value only
  // when there is none. `sink`: where the failures go, called on the
  // failing call's thread inside that call, and outliving the user; null,
  // the user collects them itself, each with its cause in words
  // (TakeFailures). `creating` may be empty. `session` must not be null.
  // std::runtime_error ("the plug-in created no object for parameter P")
  // when the plug-in creates none; std::bad_alloc. In live mode the value
  // functions run now: their failures go where a read's go.
  User(std::shared_ptr<const Session> session, int32_t engine_mode, FailureSink* sink = nullptr,
       Creating creating = {});
  // One object per name in `names`, in that order. UnknownParameter for a
  // name the file lacks, InputError ("parameter P is named twice") for a
  // name given twice, before any object is created; then as above.
  User(std::shared_ptr<const Session> session, std::span<const std::string_view> names, int32_t engine_mode,
       FailureSink* sink = nullptr, Creating creating = {});
  ~User();
  // Objects keep the addresses of the context and the collector.
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  const Session& session() const { return *session_; }
  size_t size() const { return parameters_.size(); }
  // The parameter of the object at `index` (< size()).
  const Parameter& parameter(size_t index) const { return *parameters_[index]; }
  // The position of the object named `name`, found by its hash; none when
  // the user has no such object.
  std::optional<size_t> Index(std::string_view name) const;

  // The calls below take an index < size() and need !closed().
  // The value (GetValue), generated when the policy calls for it.
  HostedObject::Value Get(size_t index) {
    const size_t collected = collector_.pending.size();
    return Checked(index, collected, objects_[index]->GetValue());
  }
  // The same, the call timed on the steady clock.
  HostedObject::Value GetTimed(size_t index) {
    const size_t collected = collector_.pending.size();
    return Checked(index, collected, objects_[index]->GetTimedValue());
  }
  // The current value (GetCurrentValue), never generated.
  HostedObject::Value Current(size_t index) { return objects_[index]->GetCurrentValue(); }
  // The per-iteration update, UpdateValue(0), of every object, as
  // zelvar-host run makes it before each iteration but the first. One
  // failing update does not stop the others; returns how many failed.
  size_t NextIteration();

  // The failures collected since the last call, oldest first, and forgets
  // them; empty with a sink of the host's.
  std::vector<Failure> TakeFailures() { return std::exchange(collector_.pending, {}); }
  // The oldest of them without taking it; null when there is none.
  const Failure* FirstFailure() const { return collector_.pending.empty() ? nullptr : &collector_.pending.front(); }

  // Releases the objects (the session stays held until the user goes).
  // Closing again does nothing.
  void Close();
  bool closed() const { return closed_; }

 private:
  // The failures of the user's objects, with their causes, for a user
  // without a sink of the host's.
  struct Collector : FailureSink {
    void Failed(const Generation& who, const ReportedFailure& failure) override;
    const User* user = nullptr;
    std::vector<Failure> pending;
  };

  User(std::shared_ptr<const Session> session, std::vector<const Parameter*> parameters, bool named,
       int32_t engine_mode, FailureSink* sink, const Creating& creating);
  // A failed read whose report was lost (no memory to keep it) is still
  // collected, so that every failed read has its record: `collected` is
  // how many were pending before the call.
  HostedObject::Value Checked(size_t index, size_t collected, const HostedObject::Value& value) {
    if (value.kind == HostedObject::Value::Kind::kFailed && collecting_ && collector_.pending.size() == collected) {
      NoteLost(index, value.result);
    }
    return value;
  }
  void NoteLost(size_t index, int32_t result);

  std::shared_ptr<const Session> session_;
  std::vector<const Parameter*> parameters_;  // the session's, in the user's order
  // Names given: the user's index by file position (+1; 0 for a parameter
  // left out) and by name. Else both empty: the order is the file's.
  bool named_;
  std::vector<size_t> position_;
  std::unordered_map<std::string_view, size_t> by_name_;
  bool collecting_;
  bool closed_ = false;
  Collector collector_;
  HostContext context_;
  std::vector<std::unique_ptr<HostedObject>> objects_;  // declared last, so gone first
};

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_USER_H_
