// zelvar-host check: walks each parameter through the steps the plug-in
// takes (resolve the library, load it, bind the function, read the policy,
// generate a value) and says in plain words how far it gets and why not.
// Each parameter is checked in a child process of its own, bounded in time,
// so that a library or function that crashes, exits or hangs is reported
// for its parameter and the next parameter is still checked. With --stress
// the same process then drives the function hard (stress_run.h).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/duration.h"
#include "base/signal_name.h"
#include "base/user_text.h"
#include "check/check_command.h"
#include "check/check_timeout.h"
#include "check/check_writers.h"
#include "check/child_process.h"
#include "check/first_value.h"
#include "check/stress/stress_run.h"
#include "hosting/binding_diagnosis.h"
#include "zelvar/attributes.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

namespace {

// The reason a step failed, kept to explain a missing value.
using Obstacle = std::optional<std::string>;

void LoadLibrary(ChildChannel& channel, Obstacle& obstacle, void* section, std::optional<LoadedLibrary>& library) {
  channel.Enter(CheckStep::kResolve);
  const LibraryLocation location = LocateLibrary(section);
  if (location.found == LibraryLocation::Found::kNotNamed) {
    channel.Say("library", "none: the section has no NTLibraryName");
    obstacle = "no library is named";
  } else {
    channel.Say("library", Quoted(*location.name));
    channel.Say("resolved", DescribeResolution(location));
    if (location.found == LibraryLocation::Found::kNowhere) obstacle = "the library was not found";
  }
  channel.Enter(CheckStep::kLoad);
  if (obstacle) return channel.Say("loads", "not tried");
  library.emplace(location.path);
  if (library->loaded()) {
    channel.Say("loads", "yes");
  } else {
    channel.Say("loads", "no: " + library->error());
    obstacle = "the library does not load";
  }
}

// False when the name leads to data, which the plug-in would call.
bool FindFunction(ChildChannel& channel, Obstacle& obstacle, void* section,
                  const std::optional<LoadedLibrary>& library) {
  channel.Enter(CheckStep::kLookup);
  const std::optional<std::string> name = FunctionName(section);
  if (!name) {
    channel.Say("function", "none: the section has no FunctionName");
    if (!obstacle) obstacle = "no function is named";
    return true;
  }
  if (!library || !library->loaded()) {
    channel.Say("function", Quoted(*name) + ", not looked up");
    return true;
  }
  switch (library->Find(*name)) {
    case LoadedLibrary::Export::kFunction:
      channel.Say("function", Quoted(*name) + " is exported");
      break;
    case LoadedLibrary::Export::kNone:
      channel.Say("function", Quoted(*name) + " is not exported by the library");
      obstacle = "the function is not exported";
      break;
    case LoadedLibrary::Export::kData:
      channel.Say("function", Quoted(*name) + " names a data object, not a function");
      return false;
  }
  return true;
}

void DescribePolicy(ChildChannel& channel, const Parameter& parameter) {
  if (!parameter.policy_error.empty()) {
    return channel.Say("policy", "unknown (run refuses it): " + parameter.policy_error);
  }
  if (!parameter.policy) {
    return channel.Say("policy", ZELVAR_POLICY_EACH_OCCURRENCE " (the default: no " ZELVAR_KEY_GENERATE_NEW_VAL ")");
  }
  channel.Say("policy", *parameter.policy);
}

bool DescribeValue(ChildChannel& channel, const ProbeResult& probe, const Obstacle& obstacle) {
  using Outcome = ProbeResult::Outcome;
  const std::string took = " in " + FormatNanoseconds(probe.nanoseconds);
  switch (probe.outcome) {
    case Outcome::kValue:
      channel.Say("value", QuoteValue(probe.value) + " (" + std::to_string(probe.value.size()) + " bytes)" + took);
      return true;
    case Outcome::kNull:
      channel.Say("value", "none: the function returned null" + took);
      break;
    case Outcome::kFailed:
      channel.Say("value", "none: " + obstacle.value_or("the function threw") + "; GetValue gave " +
                               std::to_string(probe.error_code) +
                               (probe.reported ? ", reported as a failed generation" : ""));
      break;
    case Outcome::kNoObject:
      channel.Say("value", "none: the plug-in created no object");
      break;
  }
  return false;
}

// What the child does. The library stays loaded while the plug-in binds
// the function, so that its load-time code runs once. A parameter that
// yields no value has nothing to stress.
bool CheckInChild(ChildChannel& channel, const Plugin& plugin, const Parameter& parameter,
                  const std::optional<StressPlan>& stress) {
  Obstacle obstacle;
  std::optional<LoadedLibrary> library;
  LoadLibrary(channel, obstacle, parameter.section, library);
  const bool callable = FindFunction(channel, obstacle, parameter.section, library);
  DescribePolicy(channel, parameter);
  channel.Enter(CheckStep::kValue);
  if (!callable) channel.Say("value", "not tried: the name is a data object's");
  const bool yields = callable && DescribeValue(channel, ProbeFirstValue(plugin, parameter), obstacle);
  if (!stress) return yields;
  if (!yields) {
    channel.Say("stress", "not run: the parameter yields no value");
    return yields;
  }
  const int findings = StressParameter(channel, plugin, parameter, *stress);
  const std::string count = std::to_string(findings) + (findings == 1 ? " finding" : " findings");
  channel.Say("stress", findings == 0 ? "no finding" : count);
  return yields;
}

// The line for the step at which the child ended without finishing. A
// step that runs the user's code blames it; the others say what the check
// was doing.
void DescribeEnd(const ChildEnd& end, double timeout_seconds, CheckReport& report) {
  struct Wording {
    const char* label;
    const char* prefix;   // how the label's answer begins when the step fails
    const char* culprit;  // the user's code the step runs, or null
    const char* doing;
  };
  static constexpr Wording kWordings[] = {
      {"resolved", "", nullptr, "while resolving the library name"},
      {"loads", "no: ", "the library's load-time code", "while loading the library"},
      {"function", "", nullptr, "while looking up the function"},
      {"value", "none: ", "the value function", "while generating the value"},
      {"stress", "", "the value function", "while under stress"},
  };
  const Wording& wording = kWordings[static_cast<int>(end.step)];
  const std::string doing = std::string(" ") + wording.doing;
  std::string text = wording.prefix;
  switch (end.how) {
    case ChildEnd::How::kSignal:
      text += std::string(wording.culprit ? wording.culprit : "the process") + " crashed with signal " +
              std::to_string(end.signal) + " (" + SignalMeaning(end.signal) + ")" + (wording.culprit ? "" : doing);
      break;
    case ChildEnd::How::kExited:
      text += "the process exited with status " + std::to_string(end.status) + doing;
      break;
    case ChildEnd::How::kTimedOut:
      text += (wording.culprit ? std::string(wording.culprit) + " did not return within " + Seconds(timeout_seconds)
                               : "the check did not finish within " + Seconds(timeout_seconds) + doing) +
              "; its process was killed";
      break;
    case ChildEnd::How::kFinished:
      return;
  }
  report.Say(wording.label, text);
}

struct ParameterVerdict {
  bool yields;
  bool findings;  // under stress, including a crash, an exit or a hang there
};

ParameterVerdict CheckParameter(const Plugin& plugin, const Parameter& parameter, double timeout_seconds,
                                const std::optional<StressPlan>& stress, CheckWriter& writer) {
  writer.Begin(parameter);
  const auto timeout =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout_seconds));
  const ChildEnd end = RunCheckInChild(
      [&](ChildChannel& channel) { return CheckInChild(channel, plugin, parameter, stress); }, timeout, writer);
  DescribeEnd(end, timeout_seconds, writer);
  const bool ended_in_stress = end.how != ChildEnd::How::kFinished && end.step == CheckStep::kStress;
  const ParameterVerdict verdict{end.yields || ended_in_stress, end.findings != 0 || ended_in_stress};
  writer.End(verdict.yields, end.findings + (ended_in_stress ? 1 : 0));
  return verdict;
}

std::optional<StressPlan> PlanFor(const StressOptions& options, const Parameter& parameter) {
  if (!options.enabled) return std::nullopt;
  const auto pattern = options.patterns.find(parameter.name);
  return StressPlan{options.threads, options.duration, options.min_calls, options.unique.count(parameter.name) != 0,
                    pattern == options.patterns.end() ? std::nullopt : std::optional<std::string>(pattern->second)};
}

// The options read and checked, all before the first parameter is: the
// file's names are needed for --unique and --pattern.
StressOptions StressFrom(const CheckOptions& options) {
  StressOptions stress;
  stress.enabled = options.stress;
  stress.threads = options.threads;
  if (options.duration) stress.duration = ParseDuration(*options.duration, "--duration");
  stress.min_calls = options.min_calls;
  stress.unique = options.unique;
  AddStressPatterns(stress, options.patterns);
  return stress;
}

}  // namespace

int Check(const CheckOptions& options) {
  const std::optional<double> chosen_timeout =
      options.timeout ? std::optional<double>(ParseTimeout(*options.timeout)) : std::nullopt;
  const StressOptions stress = StressFrom(options);
  const bool json = options.json;
  const ParameterFile parameters(options.parameters, PolicyCheck::kRecord);
  CheckStressNames(stress, parameters.Names());
  const double timeout_seconds = CheckTimeoutSeconds(chosen_timeout, stress);
  const Plugin plugin(PluginPath(options.plugin));
  const PluginSession session(plugin);
  const std::unique_ptr<CheckWriter> writer = MakeCheckWriter(json);
  size_t yielding = 0;
  size_t refused_policies = 0;
  size_t with_findings = 0;
  for (const Parameter& parameter : parameters.parameters()) {
    const ParameterVerdict verdict =
        CheckParameter(plugin, parameter, timeout_seconds, PlanFor(stress, parameter), *writer);
    if (verdict.yields) ++yielding;
    if (verdict.findings) ++with_findings;
    if (!parameter.policy_error.empty()) ++refused_policies;
  }
  const size_t count = parameters.parameters().size();
  const std::optional<size_t> findings = stress.enabled ? std::optional<size_t>(with_findings) : std::nullopt;
  writer->Finish(yielding, count, refused_policies, findings);
  return yielding == count && refused_policies == 0 && with_findings == 0 ? 0 : 1;
}

}  // namespace zelvar_host
