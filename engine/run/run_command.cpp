// zelvar-host run: everything the user named is read and checked before the
// first object is created, so bad input ends the program before any output.
// A run is prepared (read and check what the user named, load the plug-in
// and the libraries, open the output), executed (the users' threads), and
// concluded (the summaries, the verdict, the exit status).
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
#include "base/duration.h"
#include "base/signal_name.h"
#include "hosting/process_guard.h"
#include "report/json_summary.h"
#include "report/run_result.h"
#include "report/text_summary.h"
#include "report/threshold.h"
#include "report/verdict.h"
#include "run/output.h"
#include "run/progress.h"
#include "run/run_counters.h"
#include "run/run_signals.h"
#include "run/start_barrier.h"
#include "run/temporary_output.h"
#include "run/text_template.h"
#include "run/time_limit.h"
#include "run/user_threads.h"
#include "run/virtual_user.h"
#include "zelvar/hosting/input_error.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"
#include "zelvar/hosting/session.h"
#include "zelvar/hosting/value_libraries.h"

namespace zelvar_host {

namespace {

// The files a run reads, which its output must never replace.
std::vector<RunInput> Inputs(const RunOptions& options, const std::vector<Parameter>& parameters,
                             const std::filesystem::path& plugin) {
  std::vector<RunInput> inputs = {{"the parameter file", options.parameters}, {"the plug-in", plugin}};
  if (options.template_path == "-") {
    inputs.push_back({"the template (standard input)", "/proc/self/fd/0"});
  } else {
    inputs.push_back({"the template", options.template_path});
  }
  for (const Parameter& parameter : parameters) {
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

// "zelvar-host: SIGINT: stopped writing output fifo".
std::string Stopped(const OutputInterrupted& stopped) {
  return std::string("zelvar-host: ") + SignalName(StopSignal()) + ": stopped " + stopped.what();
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
  const std::chrono::milliseconds interval = options.progress_interval
                                                 ? ParseDuration(*options.progress_interval, "--progress-interval")
                                                 : std::chrono::seconds(10);
  if (options.quiet) return std::nullopt;
  return interval;
}

std::optional<std::chrono::milliseconds> Duration(const RunOptions& options) {
  if (!options.duration) return std::nullopt;
  return ParseDuration(*options.duration);
}

// What the user asked for, read and checked, in the order the errors are
// told: nothing is loaded yet.
struct RunPlan {
  std::chrono::system_clock::time_point started;
  MaxFailures max_failures;
  std::optional<std::chrono::milliseconds> duration;
  std::optional<std::chrono::milliseconds> progress_interval;
  uint32_t iterations;       // per user
  ParameterFile parameters;  // taken over by the run's session, once read and checked
  std::vector<Threshold> thresholds;
  TextTemplate text;
  std::filesystem::path plugin_path;
};

RunPlan Plan(const RunOptions& options) {
  const auto started = std::chrono::system_clock::now();
  MaxFailures max_failures = MaxFailures::Parse(options.max_failures);
  const std::optional<std::chrono::milliseconds> duration = Duration(options);
  const std::optional<std::chrono::milliseconds> progress_interval = ProgressInterval(options);
  // One iteration unless the user asked for a time or a count; for a time
  // alone, as many as fit.
  const uint32_t iterations = options.iterations.value_or(duration ? UINT32_MAX : 1);
  ParameterFile parameters(options.parameters);
  std::vector<Threshold> thresholds = ParseThresholds(options.thresholds, parameters.Names());
  Output::RefuseSameTarget(options.output, options.summary_json);
  TextTemplate text = TextTemplate::Load(options.template_path, parameters.Names());
  return {started,
          std::move(max_failures),
          duration,
          progress_interval,
          iterations,
          std::move(parameters),
          std::move(thresholds),
          std::move(text),
          PluginPath(options.plugin)};
}

// What the users of a prepared run share.
struct RunContext {
  const RunOptions& options;
  const RunPlan& plan;
  const std::shared_ptr<const Session>& session;
  Console& console;
  FailureLog& failure_log;
};

using Clock = std::chrono::steady_clock;

// Starts a thread per user, each running `user_thread` with its index. On
// a failure the threads are joined as the caller unwinds, having been sent
// home first. Asked to stop meanwhile, no more users are started, and those
// waiting for their turn are sent home.
template <typename UserThread>
void StartUsers(UserThreads& threads, StartLine& start_line, size_t users, UserThread& user_thread) {
  try {
    for (size_t index = 0; index < users; ++index) {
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
}

struct Timing {
  double setup_seconds;
  double seconds;
};

// Creates the users, each on its thread and in turn, then lets them all run
// at once, and returns when every thread has ended.
Timing RunUsers(const RunContext& run, Output& output, std::vector<std::unique_ptr<VirtualUser>>& users,
                RunCounters& counters) {
  const RunOptions& options = run.options;
  const RunPlan& plan = run.plan;
  StartLine start_line(users.size());
  TimeLimit time_limit(plan.duration);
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
          users[index] = std::make_unique<VirtualUser>(run.session, static_cast<int>(index + 1), options.engine_mode,
                                                       run.failure_log);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      if (!start_line.Created(index, failure) || users[index] == nullptr) return;
      users[index]->Run(plan.text, plan.iterations, time_limit, progress ? &*progress : nullptr, output,
                        counters[index]);
    };
    StartUsers(threads, start_line, users.size(), user_thread);
    // Everything that times the run is set going before the users are, so
    // that their start is the run's.
    start_line.AwaitCreated();
    SetSetUpStep(nullptr);
    start = Clock::now();
    time_limit.Start(start);
    std::optional<uint64_t> total_iterations;
    if (options.iterations || !plan.duration) total_iterations = uint64_t{options.users} * plan.iterations;
    progress.emplace(run.console, ProgressSource{counters, run.failure_log, time_limit, start, total_iterations},
                     plan.progress_interval);
    start_line.Go();
    threads.JoinAll();
  }
  return {std::chrono::duration<double>(start - setup_start).count(),
          std::chrono::duration<double>(Clock::now() - start).count()};
}

// What became of the output.
struct OutputEnd {
  bool in_place = false;
  std::optional<OutputInterrupted> stopped;
  std::string failure;  // why it could not be written; empty when it was
};

// An interrupted run leaves the target as it was: the output is not put in
// place, and its temporary file goes with it. A failed write (a full disk,
// a device that refuses, a closed pipe) is told after the summary, so that
// what the run did is not lost with its output.
OutputEnd Settle(Output& output) {
  OutputEnd end;
  if (StopSignal() != 0) {
    end.stopped = output.Interrupted();
    return end;
  }
  try {
    output.Commit(/*cancel_on_stop=*/true);
    end.in_place = true;
  } catch (const OutputInterrupted& stopped) {
    end.stopped = stopped;
  } catch (const std::runtime_error& error) {
    end.failure = error.what();
  }
  return end;
}

// Runs the users, then settles the output and closes it.
RunResult Execute(const RunContext& run, std::optional<Output>& output, OutputEnd& output_end) {
  const RunOptions& options = run.options;
  std::vector<std::unique_ptr<VirtualUser>> users(options.users);
  RunCounters counters(users.size());
  const Timing timing = RunUsers(run, *output, users, counters);
  output_end = Settle(*output);
  output.reset();
  // A signal that comes once the output is in place is too late to keep
  // it out, but the user asked to stop: the status still says so.
  const int stop_signal = StopSignal();
  const std::vector<Parameter>& parameters = run.session->parameters();
  std::vector<ParameterStats> totals(parameters.size());
  for (const auto& user : users) {
    if (user == nullptr) continue;
    for (size_t index = 0; index < totals.size(); ++index) totals[index].Merge(user->stats()[index]);
  }
  const std::optional<std::chrono::milliseconds> duration = run.plan.duration;
  const RunShape shape{options.users,
                       duration ? options.iterations : std::optional<uint32_t>(run.plan.iterations),
                       duration,
                       counters.Iterations(),
                       timing.setup_seconds,
                       timing.seconds,
                       stop_signal};
  return {shape, parameters, std::move(totals)};
}

// Writes --summary-json; the exit status, worse when it cannot.
int WriteSummaryJson(const RunContext& run, const std::vector<RunInput>& files, const RunRecord& record) {
  const RunOptions& options = run.options;
  try {
    Output summary(options.summary_json, AlsoWritten(files, "the --output file", options.output), "summary",
                   "--summary-json");
    summary.Write(SummaryJson(record));
    summary.Commit();
    return record.exit_status;
  } catch (const OutputInterrupted& stopped) {
    run.console.Line(Stopped(stopped));
    return 128 + StopSignal();
  } catch (const std::runtime_error& error) {
    // An InputError too: the target changed under the run, and is now one
    // the run must not write.
    run.console.Line(std::string("zelvar-host: status 1: ") + error.what());
    return std::max(record.exit_status, 1);
  }
}

// Tells what the run did and whether it went well; the exit status.
int Conclude(const RunContext& run, const std::vector<RunInput>& files, const RunResult& result,
             const OutputEnd& output_end) {
  Console& console = run.console;
  const int stop_signal = result.shape.stop_signal;
  for (const std::string& line : Summary(result)) console.Line(line);
  const Judgement judgement = Judge(result, run.plan.max_failures, run.plan.thresholds);
  for (const std::string& line : ThresholdLines(judgement.thresholds, stop_signal == 0)) console.Line(line);
  if (output_end.stopped) console.Line(Stopped(*output_end.stopped));
  if (output_end.in_place && stop_signal != 0) {
    console.Line(std::string("zelvar-host: ") + SignalName(stop_signal) +
                 " came once the output was in place; it is kept");
  }
  // An interrupted run is judged by no bound: it did not do what was asked.
  std::vector<std::string> reasons;
  if (stop_signal == 0) reasons = Verdict(result, judgement);
  if (!output_end.failure.empty()) reasons.push_back(output_end.failure);
  for (const std::string& reason : reasons) console.Line("zelvar-host: status 1: " + reason);
  const int status = stop_signal != 0 ? 128 + stop_signal : reasons.empty() ? 0 : 1;
  if (!run.options.summary_json) return status;
  return WriteSummaryJson(run, files, {run.options.command_line, run.plan.started, result, judgement, reasons, status});
}

}  // namespace

int Run(const RunOptions& options) {
  RunPlan plan = Plan(options);
  // Guarded from here: the plug-in's and the libraries' load-time code may
  // exit, fault or never return.
  const RunGuard guard(&RemoveTemporaryOutput);
  const RunSignals signals;
  // The libraries are loaded before any user creates its objects (see
  // PreloadedLibraries), and so that the files they bring in are known to
  // the output's checks.
  const auto session = std::make_shared<const Session>(std::move(plan.parameters), plan.plugin_path);
  const std::vector<RunInput> files = Inputs(options, session->parameters(), plan.plugin_path);
  // The summary is opened only when the run has ended, once the output is
  // settled: a run keeps one temporary file at a time.
  Output::Check(options.summary_json, AlsoWritten(files, "the --output file", options.output), "summary",
                "--summary-json");
  Console console;
  std::optional<Output> output;
  try {
    output.emplace(options.output, AlsoWritten(files, "the --summary-json file", options.summary_json));
  } catch (const OutputInterrupted& stopped) {
    return Abandoned(console, stopped);
  }
  FailureLog failure_log(session->parameters(), console);
  const RunContext run{options, plan, session, console, failure_log};
  OutputEnd output_end;
  const RunResult result = Execute(run, output, output_end);
  return Conclude(run, files, result, output_end);
}

}  // namespace zelvar_host
