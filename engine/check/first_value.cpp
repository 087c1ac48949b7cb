/*
 * Creates one hosted object for a parameter, times its first GetValue and maps the value's kind
 * onto ProbeResult's outcome. A sink handed to the host context records whether any failure was
 * reported.
 */
#include "check/first_value.h"

#include "zelvar/hosting/hosted_object.h"

namespace zelvar_host {

namespace {

// The probe's sink: notes that a report came.
class ReportNoted : public FailureSink {
 public:
  explicit ReportNoted(bool& reported) : reported_(reported) {}
  // Only the fact of a report is kept; its details are dropped.
  void Failed(const Generation&, const ReportedFailure&) override { reported_ = true; }

 private:
  bool& reported_;
};

}  // namespace

ProbeResult ProbeFirstValue(const Plugin& plugin, const Parameter& parameter) {
  ProbeResult result;
  ReportNoted noted(result.reported);
  HostContext context(/*engine_mode=*/0, &noted);
  HostedObject object(plugin, parameter, context);
  // With no object, the outcome stays kNoObject with zero time and code, though `reported` may
  // already be set.
  if (!object.created()) return result;
  const HostedObject::Value value = object.GetTimedValue();
  // Code and time are kept for every kind of value, not only for failures.
  result.error_code = value.result;
  result.nanoseconds = value.nanoseconds;
  switch (value.kind) {
    case HostedObject::Value::Kind::kFailed:
      result.outcome = ProbeResult::Outcome::kFailed;
      break;
    case HostedObject::Value::Kind::kNull:
      result.outcome = ProbeResult::Outcome::kNull;
      break;
    case HostedObject::Value::Kind::kText:
      result.outcome = ProbeResult::Outcome::kValue;
      result.value = value.text;
      break;
  }
  return result;
}

}  // namespace zelvar_host
