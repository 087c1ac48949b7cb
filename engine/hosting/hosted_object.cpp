#include "zelvar/hosting/hosted_object.h"

#include <new>

#include "hosting/forked_copy.h"
#include "settar.h"
#include "zelvar/attributes.h"

namespace zelvar_host {

namespace hosting_internal {
thread_local constinit Generation t_generation;
}  // namespace hosting_internal

namespace {

// The one report_error: the failure goes to the sink of the object that
// the calling thread is inside.
int ZELVAR_CDECL RouteFailure(int32_t message_id, int32_t error_code, int32_t param_id, const char* function_name,
                              const char* library_path) {
  const Generation& who = CurrentGeneration();
  if (who.sink != nullptr) who.sink->Failed(who, {message_id, error_code, param_id, function_name, library_path});
  return 0;
}

SectionCopy SectionFor(const Parameter& parameter, HostedObject::Policy policy) {
  SectionCopy section = CopySection(parameter);
  if (policy == HostedObject::Policy::kEachOccurrence &&
      configsection_set_attrib(section.get(), ZELVAR_KEY_GENERATE_NEW_VAL, ZELVAR_POLICY_EACH_OCCURRENCE) ==
          SETTAR_NO_MEMORY) {
    throw std::bad_alloc();
  }
  return section;
}

}  // namespace

HostContext::HostContext(int32_t engine_mode, FailureSink* sink) : sink_(sink) {
  plugin_.engine_mode = engine_mode;
  plugin_.report_error = &RouteFailure;
}

HostedObject::HostedObject(const Plugin& plugin, const Parameter& parameter, HostContext& context, Policy policy)
    : name_(parameter.name.c_str()), sink_(context.sink_), section_(SectionFor(parameter, policy)) {
  record_.param_id = parameter.id;
  record_.section = section_.get();
  record_.context = &context.plugin_;
  // In live mode the plug-in calls the function now.
  const Entered entered(*this);
  object_ = ObjectPtr(plugin.Create(&record_, parameter.type.c_str()), ObjectDeleter(&plugin));
  LeaveIfForked();
}

// A value function that forked and returned in the copy too: the copy
// leaves at once, before it can go on with the host's work.
void HostedObject::LeaveIfForked() { LeaveIfForkedCopy(); }

HostedObject::Value HostedObject::GetCurrentValue() {
  const char* text = nullptr;
  int32_t length = 0;
  const int32_t result = object_->GetCurrentValue(&text, &length);
  return Classified(result, text, length, 0);
}

int32_t HostedObject::UpdateValue(int32_t flags) {
  const Entered entered(*this);
  const int32_t result = object_->UpdateValue(flags);
  LeaveIfForked();
  return result;
}

}  // namespace zelvar_host
