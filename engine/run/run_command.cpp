// zelvar-host run: everything the user named is read and checked before the
// first object is created, so bad input ends the program before any output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/run_command.h"
#include "base/console.h"
#include "hosting/binding_diagnosis.h"
#include "base/duration.h"
#include "base/input_error.h"
#include "report/json_summary.h"
#include "run/output.h"
#include "run/progress.h"
#include "hosting/process_guard.h"
#include "run/start_barrier.h"
#include "report/text_summary.h"
#include "run/text_template.h"
#include "report/threshold.h"
#include "run/user_threads.h"
#include "report/verdict.h"
#include "run/virtual_user.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

namespace {

// The file the plug-in will load for the parameter's function, when the
// name leads to one.
std::optional<std::string> LibraryFile(const Parameter& parameter) {
  const LibraryLocation library = LocateLibrary(parameter.section);
  if (library.found == LibraryLocation::Found::kAsFile || library.found == LibraryLocation::Found::kThroughNetDir) {
    return library.path;
  }
  return std::nullopt;
}

// The files a run reads, which its output must never replace.
std::vector<RunInput> Inputs(const RunOptions& options, const ParameterFile& parameters,
                             const std::filesystem::path& plugin) {
  std::vector<RunInput> inputs = {{"the parameter file", options.parameters}, {"the plug-in", plugin}};
  if (options.template_path == "-") {
    inputs.push_back({"the template (standard input)", "/proc/self/fd/0"});
  } else {
    inputs.push_back({"the template", options.template_path});
  }
  for (const Parameter& parameter : parameters.parameters()) {
    const auto library = LibraryFile(parameter);
    if (library) inputs.push_back({"the library of parameter " + parameter.name, *library});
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

// The value functions' libraries, loaded by the engine before any user
// creates its objects, so that their load-time code runs while set-up can
// say so ("while loading", not "while generating"), and so that the files
// they bring in are known to the output's checks. The plug-in's own loads
// then find them loaded. One that does not load is left to the plug-in,
// which reports it for its parameter. A FunctionName that names a data
// object is bad input: the plug-in would call it, and the run would die.
class PreloadedLibraries {
 public:
  explicit PreloadedLibraries(const std::vector<Parameter>& parameters) {
    for (const Parameter& parameter : parameters) {
      const auto library = LibraryFile(parameter);
      if (!library) continue;
      const std::string step = "loading " + *library + " for parameter " + parameter.name;
      const LoadGuard guard(step.c_str());
      const LoadedLibrary& loaded = *libraries_.emplace_back(std::make_unique<LoadedLibrary>(*library));
      const std::optional<std::string> function = FunctionName(parameter.section);
      if (loaded.loaded() && function && loaded.Find(*function) == LoadedLibrary::Export::kData) {
        throw InputError("parameter " + parameter.name + ": " + ExplainBindingFailure(parameter.section).value_or(""));
      }
    }
  }

 private:
  std::vector<std::unique_ptr<LoadedLibrary>> libraries_;
};

// "zelvar-host: SIGINT: stopped writing output fifo".
std::string Stopped(const OutputInterrupted& stopped) {
  return std::string("zelvar-host: ") + StopSignalName(StopSignal()) + ": stopped " + stopped.what();
}

// A stop signal while the output was being opened: nothing was written.
int Abandoned(Console& console, const OutputInterrupted& stopped) {
  console.Line(Stopped(stopped));
  return 128 + StopSignal();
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
  Output::RefuseSameTarget(options.output, options.summary_json);
  const TextTemplate text = TextTemplate::Load(options.template_path, parameters.Names());
  const std::filesystem::path plugin_path = PluginPath(options.plugin);
  // Guarded from here: the plug-in's and the libraries' load-time code may
  // exit, fault or never return.
  const RunGuard guard;
  const Plugin plugin(plugin_path);
  const PreloadedLibraries libraries(parameters.parameters());
  const std::vector<RunInput> inputs = Inputs(options, parameters, plugin_path);
  // The summary is opened only when the run has ended, once the output is
  // settled: a run keeps one temporary file at a time.
  Output::Check(options.summary_json, AlsoWritten(inputs, "the --output file", options.output), "summary",
                "--summary-json");
  Console console;
  std::optional<Output> output;
  try {
    output.emplace(options.output, AlsoWritten(inputs, "the --summary-json file", options.summary_json));
  } catch (const OutputInterrupted& stopped) {
    return Abandoned(console, stopped);
  }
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
    std::optional<Progress> progress;
    UserThreads threads;
    auto user_thread = [&](size_t index) {
      const FaultStack fault_stack;
      if (!start_line.AwaitTurn(index)) return;
      std::exception_ptr failure;
      // Asked to stop during set-up, the users still to come create nothing.
      if (StopSignal() == 0) {
        try {
          users[index] = std::make_unique<VirtualUser>(plugin, parameters.parameters(), static_cast<int>(index + 1),
                                                       options.engine_mode, failure_log);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      if (!start_line.Created(index, failure) || users[index] == nullptr) return;
      users[index]->Run(text, iterations, time_limit, progress ? &*progress : nullptr, *output, counters[index]);
    };
    // On a failure the threads are joined as this unwinds, having been sent
    // home first.
    // Asked to stop meanwhile, no more users are started, and those waiting
    // for their turn are sent home.
    try {
      for (size_t index = 0; index < users.size(); ++index) {
        if (StopSignal() != 0) {
          start_line.Abandon(nullptr);
          break;
        }
        threads.Start([&user_thread, index] { user_thread(index); });
      }
    } catch (...) {
      start_line.Abandon(std::current_exception());
      throw;
    }
    // Everything that times the run is set going before the users are, so
    // that their start is the run's.
    start_line.AwaitCreated();
    SetSetUpStep(nullptr);
    start = Clock::now();
    time_limit.Start(start);
    std::optional<uint64_t> total_iterations;
    if (options.iterations || !duration) total_iterations = uint64_t{options.users} * iterations;
    progress.emplace(console, ProgressSource{counters, failure_log, time_limit, start, total_iterations},
                     progress_interval);
    start_line.Go();
    threads.JoinAll();
  }
  const double setup_seconds = std::chrono::duration<double>(start - setup_start).count();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // An interrupted run leaves the target as it was: the output is not
  // put in place, and its temporary file goes with it. A failed write (a
  // full disk, a device that refuses, a closed pipe) is told after the
  // summary, so that what the run did is not lost with its output.
  std::string output_failure;
  std::optional<OutputInterrupted> output_stopped;
  bool output_in_place = false;
  if (StopSignal() != 0) {
    output_stopped = output->Interrupted();
  } else {
    try {
      output->Commit(/*cancel_on_stop=*/true);
      output_in_place = true;
    } catch (const OutputInterrupted& stopped) {
      output_stopped = stopped;
    } catch (const std::runtime_error& error) {
      output_failure = error.what();
    }
  }
  output.reset();
  // A signal that comes once the output is in place is too late to keep
  // it out, but the user asked to stop: the status still says so.
  const int stop_signal = StopSignal();

  std::vector<ParameterStats> totals(parameters.parameters().size());
  for (const auto& user : users) {
    if (user == nullptr) continue;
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
  for (const std::string& line : ThresholdLines(outcomes, stop_signal == 0)) console.Line(line);
  if (output_stopped) console.Line(Stopped(*output_stopped));
  if (output_in_place && stop_signal != 0) {
    console.Line(std::string("zelvar-host: ") + StopSignalName(stop_signal) +
                 " came once the output was in place; it is kept");
  }
  // An interrupted run is judged by no bound: it did not do what was asked.
  std::vector<std::string> reasons;
  if (stop_signal == 0) reasons = Verdict(allowance, outcomes, parameters.parameters(), totals);
  if (!output_failure.empty()) reasons.push_back(output_failure);
  for (const std::string& reason : reasons) console.Line("zelvar-host: status 1: " + reason);
  int status = stop_signal != 0 ? 128 + stop_signal : reasons.empty() ? 0 : 1;
  if (options.summary_json) {
    try {
      Output summary(options.summary_json, AlsoWritten(inputs, "the --output file", options.output), "summary",
                     "--summary-json");
      summary.Write(SummaryJson({options.command_line, started, shape, parameters.parameters(), totals, allowance,
                                 outcomes, reasons, status}));
      summary.Commit();
    } catch (const OutputInterrupted& stopped) {
      console.Line(Stopped(stopped));
      status = 128 + StopSignal();
    } catch (const InputError& error) {
      // The target changed under the run: it is now one the run must not write.
      console.Line(std::string("zelvar-host: status 1: ") + error.what());
      status = std::max(status, 1);
    } catch (const std::runtime_error& error) {
      console.Line(std::string("zelvar-host: status 1: ") + error.what());
      status = std::max(status, 1);
    }
  }
  return status;
}

}  // namespace zelvar_host
