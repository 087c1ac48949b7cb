// zelvar-host run: everything the user named is read and checked before the
// first object is created, so bad input ends the program before any output.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "diagnosis.h"
#include "duration.h"
#include "input_error.h"
#include "json_summary.h"
#include "output.h"
#include "parameter_file.h"
#include "plugin.h"
#include "progress.h"
#include "run_guard.h"
#include "start_line.h"
#include "summary.h"
#include "text_template.h"
#include "threshold.h"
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

// `inputs` and a file the run writes besides, which the other must not
// replace either.
std::vector<RunInput> AlsoWritten(std::vector<RunInput> inputs, const std::string& role,
                                  const std::optional<std::string>& path) {
  if (path && *path != "-" && !path->empty()) inputs.push_back({role, *path});
  return inputs;
}

// The rendered text and the JSON summary each need a place of their own:
// two files named differently may still be one, and standard output cannot
// carry both.
void RefuseSharedTarget(const RunOptions& options) {
  if (!options.summary_json) return;
  const std::string& summary = *options.summary_json;
  const bool output_to_stdout = !options.output || *options.output == "-";
  if (summary == "-" && output_to_stdout) {
    throw InputError("--summary-json -: the rendered text goes to standard output; give --output a file, or "
                     "--summary-json a file");
  }
  if (summary == "-" || summary.empty() || output_to_stdout || options.output->empty()) return;
  // Made absolute first: a relative path of which no part exists would
  // stay as written.
  std::error_code error;
  const auto output_path = std::filesystem::weakly_canonical(std::filesystem::absolute(*options.output), error);
  const auto summary_path = std::filesystem::weakly_canonical(std::filesystem::absolute(summary), error);
  if (!error && output_path == summary_path) {
    throw InputError("--summary-json " + summary + " is the --output file; name another file");
  }
}

std::vector<Threshold> ParseThresholds(const std::vector<std::string>& texts, const std::vector<std::string>& names) {
  std::vector<Threshold> thresholds;
  for (const std::string& text : texts) thresholds.push_back(Threshold::Parse(text, names));
  return thresholds;
}

// Progress lines come every 10 seconds unless asked otherwise; none with
// --quiet.
std::optional<std::chrono::milliseconds> ProgressInterval(const RunOptions& options) {
  const std::chrono::milliseconds interval =
      options.progress_interval ? ParseDuration(*options.progress_interval, "--progress-interval")
                                : std::chrono::seconds(10);
  if (options.quiet) return std::nullopt;
  return interval;
}

}  // namespace

int Run(const RunOptions& options) {
  const auto started = std::chrono::system_clock::now();
  const FailureAllowance allowance = FailureAllowance::Parse(options.max_failures);
  std::optional<std::chrono::milliseconds> duration;
  if (options.duration) duration = ParseDuration(*options.duration);
  const std::optional<std::chrono::milliseconds> progress_interval = ProgressInterval(options);
  // One iteration unless the user asked for a time or a count; for a time
  // alone, as many as fit.
  const uint32_t iterations = options.iterations.value_or(duration ? UINT32_MAX : 1);
  const ParameterFile parameters(options.parameters);
  const std::vector<Threshold> thresholds = ParseThresholds(options.thresholds, parameters.Names());
  RefuseSharedTarget(options);
  const TextTemplate text = TextTemplate::Load(options.template_path, parameters.Names());
  const std::filesystem::path plugin_path = PluginPath(options.plugin);
  const Plugin plugin(plugin_path);
  const RunGuard guard;
  const std::vector<RunInput> inputs = Inputs(options, parameters, plugin_path);
  // The summary is opened only when the run has ended, once the output's
  // temporary file is settled: a run keeps one temporary file at a time.
  Output::Check(options.summary_json, AlsoWritten(inputs, "the --output file", options.output), "summary",
                "--summary-json");
  std::optional<Output> output(std::in_place, options.output,
                               AlsoWritten(inputs, "the --summary-json file", options.summary_json));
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
      users[index]->Run(text, iterations, time_limit, *output, counters[index]);
    };
    // On a failure the threads are joined as this unwinds, having been sent
    // home first.
    try {
      for (size_t index = 0; index < users.size(); ++index) {
        threads.Start([&user_thread, index] { user_thread(index); });
      }
    } catch (...) {
      start_line.Abandon(std::current_exception());
      throw;
    }
    start_line.Start();
    time_limit.Start();
    start = Clock::now();
    std::optional<uint64_t> total_iterations;
    if (options.iterations || !duration) total_iterations = uint64_t{options.users} * iterations;
    Progress progress(console, {counters, failure_log, time_limit, total_iterations}, progress_interval);
    threads.JoinAll();
  }
  const double setup_seconds = std::chrono::duration<double>(start - setup_start).count();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // An interrupted run leaves the target as it was: the output is not
  // committed, and its temporary file goes with it.
  const int stop_signal = StopSignal();
  // A failed write (a full disk, a device that refuses) is told after the
  // summary, so that what the run did is not lost with its output.
  std::string output_failure;
  if (stop_signal == 0) {
    try {
      output->Commit();
    } catch (const std::runtime_error& error) {
      output_failure = error.what();
    }
  }
  output.reset();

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
  const std::vector<ThresholdOutcome> outcomes = Evaluate(thresholds, parameters.parameters(), totals);
  for (const std::string& line : ThresholdLines(outcomes)) console.Line(line);
  // An interrupted run is judged by no bound: it did not do what was asked.
  std::vector<std::string> reasons;
  if (stop_signal == 0) reasons = Verdict(allowance, outcomes, parameters.parameters(), totals);
  if (!output_failure.empty()) reasons.push_back(output_failure);
  for (const std::string& reason : reasons) console.Line("zelvar-host: status 1: " + reason);
  const int status = stop_signal != 0 ? 128 + stop_signal : reasons.empty() ? 0 : 1;
  if (options.summary_json) {
    Output summary(options.summary_json, AlsoWritten(inputs, "the --output file", options.output), "summary",
                   "--summary-json");
    summary.Write(SummaryJson({options.command_line, started, shape, parameters.parameters(), totals, allowance,
                               outcomes, reasons, status}));
    summary.Commit();
  }
  return status;
}

}  // namespace zelvar_host
