// One parameter object of the plug-in's, hosted the one way every host in
// this project hosts it: created from a section of its own, called on one
// thread at a time, its failures routed to the host.
//
// The plug-in's report_error carries no user data: it says which parameter
// failed, not whose object nor in which iteration. So every thread keeps
// one record of who is generating on it (Generation): the host writes the
// user and iteration, each object writes its parameter and sink for the
// length of its call into the plug-in and then puts back what it found,
// and the one report_error of this API reads the record of the thread it
// is called on and hands the failure to that sink. Calls nest: a value
// function that reads another user's value on the same thread finds its
// own parameter and sink in the record again when that read returns, so
// that its own failure reaches its own user. zelvar-host's fault and
// exit() reports read the same record.
#ifndef ZELVAR_HOSTING_HOSTED_OBJECT_H_
#define ZELVAR_HOSTING_HOSTED_OBJECT_H_

#include <chrono>
#include <cstdint>
#include <string_view>

#include "zelvar/host.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

class FailureSink;

// Who is generating on a thread. Plain data, since signal handlers read it.
struct Generation {
  int user = 0;                     // from 1, set by the host; 0 on a thread that is no user
  uint32_t iteration = 0;           // set by the host; 0 while the user's objects are created
  const char* parameter = nullptr;  // during a call: the name of the parameter called; null outside calls
  FailureSink* sink = nullptr;      // during a call: where that object's failures go; null outside calls
};

namespace hosting_internal {
// Reached through CurrentGeneration(); declared here so that the calls on
// the run's hot path, inline below, write it directly.
extern thread_local constinit Generation t_generation;
}  // namespace hosting_internal

// The calling thread's record, which lives as long as the thread. Only
// that thread may write it. Async-signal-safe in a host linked at start-up
// (a library loaded later gets its per-thread data on first use).
inline Generation& CurrentGeneration() { return hosting_internal::t_generation; }

// A failure as the plug-in reported it.
struct ReportedFailure {
  int32_t message_id;         // UDF_MSG_GENERATE_FAILED
  int32_t error_code;         // UDF_ERR_GENERATE_FAILED
  int32_t param_id;           // the failing object's Parameter::id
  const char* function_name;  // may be null; valid during the report only
  const char* library_path;   // may be null; valid during the report only
};

// Where a context's failures go.
class FailureSink {
 public:
  virtual ~FailureSink() = default;

  // Called on the thread of the failing call, inside it, with that thread's
  // record. Called by the plug-in through C: it must not throw.
  virtual void Failed(const Generation& who, const ReportedFailure& failure) = 0;
};

// What the plug-in reads of its host: the engine mode objects are created
// in and where their failures go. Shared by any number of objects (one
// user's); the plug-in only reads it, from any thread.
class HostContext {
 public:
  // ZELVAR_ENGINE_MODE_LIVE as `engine_mode` has the plug-in produce each
  // object's first value while creating it. `sink` may be null: failures
  // are then ignored; otherwise it must outlive the objects.
  HostContext(int32_t engine_mode, FailureSink* sink);
  // Objects keep its address.
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

 private:
  friend class HostedObject;

  ParamHostContext plugin_{};
  FailureSink* sink_;
};

class HostedObject {
 public:
  enum class Policy {
    kAsWritten,      // the GenerateNewVal the file gives
    kEachOccurrence  // a value made by every GetValue, whatever the file says
  };

  // What a GetValue handed out.
  struct Value {
    enum class Kind {
      kText,   // a text, maybe empty
      kNull,   // the function returned null
      kFailed  // no value: the failure went to the sink
    };
    Kind kind;
    std::string_view text;  // kText only: the object's, valid until its next call
    int32_t result;         // the plug-in's: UDF_OK, or UDF_ERR_GENERATE_FAILED
    uint64_t nanoseconds;   // the call's, for a timed call; 0 otherwise
  };

  // Creates the object through `plugin`, in `context`'s engine mode, from
  // a copy of `parameter`'s section (with `policy` written into the copy):
  // the file's section is never written, and objects on different threads
  // share nothing. A failure while creating goes to the context's sink.
  // The plug-in, the parameter and the context must outlive the object.
  // std::bad_alloc when the section cannot be copied; created() is false
  // when the plug-in creates no object.
  HostedObject(const Plugin& plugin, const Parameter& parameter, HostContext& context,
               Policy policy = Policy::kAsWritten);
  // Objects keep the address of their record.
  HostedObject(const HostedObject&) = delete;
  HostedObject& operator=(const HostedObject&) = delete;

  bool created() const { return object_ != nullptr; }

  // The calls below need created(). None may overlap on one object. Each
  // that may call the value function (all but GetCurrentValue) records its
  // parameter and sink in the calling thread's Generation for the length of
  // the call, putting back what was there when it returns, and, when
  // it returns in a copy of the process that the function forked, ends the
  // copy quietly before it can go on with the host's work (in a host that
  // watches for forks, as zelvar-host does).

  // The value, generated when the policy calls for it. Untimed and inline:
  // the cheapest call, for a host that times only some.
  Value GetValue() { return Get<false>(); }
  // The same, with the call timed on the steady clock.
  Value GetTimedValue() { return Get<true>(); }
  // The current value, never generated: kNull when there is none.
  Value GetCurrentValue();
  // The per-iteration update (bit 0 of `flags`: refresh whatever the
  // policy); UDF_OK or UDF_ERR_GENERATE_FAILED, the failure gone to the sink.
  int32_t UpdateValue(int32_t flags);

 private:
  template <bool kTimed>
  Value Get();
  static Value Classified(int32_t result, const char* text, int32_t length, uint64_t nanoseconds);
  // Marks the calling thread as generating this object's value while it
  // lives, then puts back the parameter and sink it found: a call made
  // inside a value function, to another object, leaves the record as the
  // outer call had it.
  class Entered {
   public:
    explicit Entered(const HostedObject& object)
        : who_(CurrentGeneration()), parameter_(who_.parameter), sink_(who_.sink) {
      who_.parameter = object.name_;
      who_.sink = object.sink_;
    }
    ~Entered() {
      who_.parameter = parameter_;
      who_.sink = sink_;
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    Generation& who_;
    const char* parameter_;
    FailureSink* sink_;
  };
  // Ends the process quietly when it is a copy that a value function forked.
  static void LeaveIfForked();

  const char* name_;
  FailureSink* sink_;
  // Declared so that the object goes before the record and section it reads.
  SectionCopy section_;
  ParamHostRecord record_{};
  ObjectPtr object_;
};

template <bool kTimed>
HostedObject::Value HostedObject::Get() {
  using Clock = std::chrono::steady_clock;
  const Entered entered(*this);
  const char* text = nullptr;
  int32_t length = 0;
  int32_t result;
  uint64_t nanoseconds = 0;
  if constexpr (kTimed) {
    const Clock::time_point start = Clock::now();
    result = object_->GetValue(&text, &length);
    nanoseconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  } else {
    result = object_->GetValue(&text, &length);
  }
  LeaveIfForked();
  return Classified(result, text, length, nanoseconds);
}

inline HostedObject::Value HostedObject::Classified(int32_t result, const char* text, int32_t length,
                                                    uint64_t nanoseconds) {
  if (result != UDF_OK) return {Value::Kind::kFailed, {}, result, nanoseconds};
  if (text == nullptr) return {Value::Kind::kNull, {}, result, nanoseconds};
  return {Value::Kind::kText, {text, static_cast<size_t>(length)}, result, nanoseconds};
}

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_HOSTED_OBJECT_H_
