#include "check/first_value.h"

#include <chrono>

#include "check/child_process.h"
#include "hosting/forked_copy.h"

namespace zelvar_host {

namespace {

bool* g_reported = nullptr;

int ZELVAR_CDECL RecordFailure(int32_t, int32_t, int32_t, const char*, const char*) {
  *g_reported = true;
  return 0;
}

}  // namespace

ProbeResult ProbeFirstValue(const Plugin& plugin, const Parameter& parameter) {
  ProbeResult result;
  g_reported = &result.reported;
  ParamHostContext context{};
  context.report_error = &RecordFailure;
  ParamHostRecord record{};
  record.param_id = parameter.id;
  record.section = parameter.section;
  record.context = &context;
  const ObjectPtr object(plugin.Create(&record, parameter.type.c_str()), ObjectDeleter(&plugin));
  if (object == nullptr) return result;
  const char* text = nullptr;
  int32_t length = 0;
  const auto start = std::chrono::steady_clock::now();
  result.error_code = object->GetValue(&text, &length);
  LeaveIfForkedCopy();
  result.nanoseconds = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  if (result.error_code != UDF_OK) {
    result.outcome = ProbeResult::Outcome::kFailed;
  } else if (text == nullptr) {
    result.outcome = ProbeResult::Outcome::kNull;
  } else {
    result.outcome = ProbeResult::Outcome::kValue;
    result.value.assign(text, static_cast<size_t>(length));
  }
  return result;
}

}  // namespace zelvar_host
