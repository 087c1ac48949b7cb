// zelvar-host run: everything the user named is read and checked before the
// first object is created, so bad input ends the program before any output.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "commands.h"
#include "console.h"
#include "diagnosis.h"
#include "duration.h"
#include "output.h"
#include "parameter_file.h"
#include "plugin.h"
#include "progress.h"
#include "run_guard.h"
#include "start_line.h"
#include "summary.h"
#include "text_template.h"
#include "user_threads.h"
#include "verdict.h"
#include "virtual_user.h"

namespace zelvar_host {

namespace {

// The files a run reads, which its output must never replace.
std::vector<RunInput> Inputs(const RunOptions& options, const ParameterFile& parameters,
                             const std::filesystem::path& plugin) {
  std::vector<RunInput> inputs = {{"the parameter file", options.parameters}, {"the plug-in", plugin}};
  if (options.template_path != "-") inputs.push_back({"the template", options.template_path});
  for (const Parameter& parameter : parameters.parameters()) {
    const LibraryLocation library = LocateLibrary(parameter.section);
    if (library.found == LibraryLocation::Found::kAsFile || library.found == LibraryLocation::Found::kThroughNetDir) {
      inputs.push_back({"the library of parameter " + parameter.name, library.path});
    }
  }
  return inputs;
}

}  // namespace

int Run(const RunOptions& options) {
  const FailureAllowance allowance = FailureAllowance::Parse(options.max_failures);
  std::optional<std::chrono::milliseconds> duration;
  if (options.duration) duration = ParseDuration(*options.duration);
  // One iteration unless the user asked for a time or a count; for a time
  // alone, as many as fit.
  const uint32_t iterations = options.iterations.value_or(duration ? UINT32_MAX : 1);
  const ParameterFile parameters(options.parameters);
  const TextTemplate text = TextTemplate::Load(options.template_path, parameters.Names());
  const std::filesystem::path plugin_path = PluginPath(options.plugin);
  const Plugin plugin(plugin_path);
  const RunGuard guard;
  Output output(options.output, Inputs(options, parameters, plugin_path));
  Console console;
  FailureLog failure_log(parameters.parameters(), console);

  const PluginSession session(plugin);
  std::vector<std::unique_ptr<VirtualUser>> users(options.users);
  RunCounters counters(users.size());
  StartLine start_line(users.size());
  TimeLimit time_limit(duration);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point setup_start = Clock::now();
  Clock::time_point start;
  {  // the users' threads end here, then the progress line
    UserThreads threads;
    auto user_thread = [&](size_t index) {
      const FaultStack fault_stack;
      if (!start_line.AwaitTurn(index)) return;
      std::exception_ptr failure;
      try {
        users[index] = std::make_unique<VirtualUser>(plugin, parameters.parameters(), static_cast<int>(index + 1),
                                                     options.engine_mode, failure_log);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!start_line.Created(index, failure)) return;
      users[index]->Run(text, iterations, time_limit, output, counters[index]);
    };
    // On a failure the threads are joined as this unwinds, having been sent
    // home first.
    try {
      for (size_t index = 0; index < users.size(); ++index) threads.Start([&user_thread, index] { user_thread(index); });
    } catch (...) {
      start_line.Abandon(std::current_exception());
      throw;
    }
    start_line.Start();
    time_limit.Start();
    start = Clock::now();
    Progress progress(console, counters, uint64_t{options.users} * iterations);
    threads.JoinAll();
  }
  const double setup_seconds = std::chrono::duration<double>(start - setup_start).count();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // An interrupted run leaves the target as it was: the output is not
  // committed, and its temporary file goes with it.
  const int stop_signal = StopSignal();
  if (stop_signal == 0) output.Commit();

  std::vector<ParameterStats> totals(parameters.parameters().size());
  for (const auto& user : users) {
    for (size_t index = 0; index < totals.size(); ++index) totals[index].Merge(user->stats()[index]);
  }
  const RunShape shape{options.users,
                       duration ? options.iterations : std::optional<uint32_t>(iterations),
                       duration,
                       counters.Iterations(),
                       setup_seconds,
                       seconds,
                       stop_signal};
  for (const std::string& line : Summary(shape, parameters.parameters(), totals)) console.Line(line);
  if (stop_signal != 0) return 128 + stop_signal;
  const std::vector<std::string> reasons = Verdict(allowance, parameters.parameters(), totals);
  for (const std::string& reason : reasons) console.Line(reason);
  return reasons.empty() ? 0 : 1;
}

}  // namespace zelvar_host
