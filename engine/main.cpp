// zelvar-host: runs parameterised work through the zelvar plug-in.
// Exit status: 0 done, 1 the work failed (check: a parameter without a
// value, or with a finding under --stress), 2 bad input, 128 + the signal
// for a run or a check stopped by SIGINT, SIGTERM or SIGHUP, or a process
// that died of a signal (a fault in a value function, or in the plug-in's
// load-time code). Every error is one line on stderr.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_command.h"
#include "keys_command.h"
#include "run/run_command.h"
#include "base/duration.h"
#include "base/input_error.h"
#include "run/user_threads.h"

namespace {

constexpr int kFailed = 1;
constexpr int kBadInput = 2;
constexpr uint32_t kMaxIterations = 1000000000;

void AddPluginOption(CLI::App& command, std::optional<std::string>& plugin) {
  command.add_option("--plugin", plugin, "libzelvar.so to load (default: the one installed with zelvar-host)");
}

// Numbers on the command line are decimal: CLI11 alone would read "010" as
// octal and "0x10" as hexadecimal. Leading zeros are dropped, so "010" is
// ten.
CLI::Validator Decimal(uint64_t lowest, uint64_t highest) {
  const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        const size_t first = text.find_first_not_of('0');
        const std::string_view significant =
            first == std::string::npos ? std::string_view("0") : std::string_view(text).substr(first);
        if (!digits || significant.size() > 19 || std::stoull(std::string(significant)) < lowest ||
            std::stoull(std::string(significant)) > highest) {
          return "'" + text + "' is not a decimal number from " + range;
        }
        text = significant;
        return {};
      },
      "decimal " + range);
}

// CLI11 says "At Most 1 required but received 2" of an option given more
// than once; this names it. Empty when no option was given more often than
// it takes.
std::string RepeatedOption(const CLI::App& app) {
  for (const CLI::App* command : app.get_subcommands()) {
    for (const CLI::Option* option : command->get_options()) {
      const std::size_t given = option->count();
      if (given < 2 || option->get_items_expected_max() != 1) continue;
      return option->get_name() + " given " + (given == 2 ? "twice" : std::to_string(given) + " times") +
             "; give it once";
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Runs parameterised work through the zelvar plug-in.", "zelvar-host");
  app.require_subcommand(1);
  app.set_version_flag("--version", "zelvar-host " ZELVAR_VERSION);
  app.option_defaults()->always_capture_default();

  zelvar_host::RunOptions run;
  CLI::App* run_command = app.add_subcommand("run", "render a template per virtual user and iteration");
  run_command->add_option("PARAMS", run.parameters, "parameter file (INI, one section per parameter)")->required();
  run_command->add_option("--template", run.template_path, "text with a {Name} place per parameter; - for stdin")
      ->required();
  run_command->add_option("--iterations", run.iterations, "iterations per virtual user (default: 1, or as many as "
                          "--duration allows)")
      ->transform(Decimal(1, kMaxIterations));
  run_command->add_option("--duration", run.duration, "run iterations until this time is up, such as 500ms, 30s, 2m "
                          "or 1h; with --iterations, whichever ends first");
  run_command
      ->add_option("--users", run.users, "virtual users, each on a thread of its own (at most " +
                                             std::to_string(zelvar_host::kMaxUsers) + " in this " +
                                             std::to_string(sizeof(void*) * 8) + "-bit build)")
      ->transform(Decimal(1, zelvar_host::kMaxUsers));
  run_command->add_option("--engine-mode", run.engine_mode, "engine mode given to the objects (2: live)")
      ->transform(Decimal(0, std::numeric_limits<int32_t>::max()));
  run_command->add_option("--output", run.output, "write the rendered text here instead of stdout (- for stdout)");
  run_command->add_option("--max-failures", run.max_failures,
                          "failed generations accepted per parameter: a count, or a percentage such as 5% "
                          "(default: 0, for each parameter that no --threshold on failures names)");
  run_command->add_option("--threshold", run.thresholds,
                          "a bound the run must keep to exit 0, such as *.p99<=50us, Coupon.failures<=1% or "
                          "OrderId.values>=1000; repeatable")
      ->allow_extra_args(false);  // one bound per --threshold, so that PARAMS after it is not taken for one
  run_command->add_option("--summary-json", run.summary_json, "write the summary as JSON here too (- for stdout)");
  run_command->add_option("--progress-interval", run.progress_interval,
                          "how often to write a progress line when stderr is no terminal, such as 30s (default: 10s)");
  run_command->add_flag("--quiet", run.quiet, "no progress line");
  AddPluginOption(*run_command, run.plugin);

  std::string check_parameters;
  std::optional<std::string> check_plugin;
  CLI::App* check_command = app.add_subcommand("check", "explain how each parameter gets its value");
  check_command->add_option("PARAMS", check_parameters, "parameter file")->required();
  AddPluginOption(*check_command, check_plugin);
  std::optional<double> check_timeout;
  check_command
      ->add_option("--timeout", check_timeout,
                   "seconds each parameter's check may take before it is stopped (default 10; with --stress, 10 "
                   "more than four times the duration and 2)")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            const size_t point = text.find('.');
            const std::string whole = text.substr(0, point);
            const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
            const bool decimal = text.size() <= 20 && !(whole.empty() && fraction.empty()) &&
                                 (whole + fraction).find_first_not_of("0123456789") == std::string::npos &&
                                 (point == std::string::npos || !fraction.empty());
            if (!decimal || std::stod(text) <= 0 || std::stod(text) > 86400) {
              return "'" + text + "' is not a decimal number of seconds above 0 and up to 86400";
            }
            return {};
          },
          "decimal seconds, above 0"));

  bool check_json = false;
  check_command->add_flag("--json", check_json, "print the same steps as one JSON document");
  zelvar_host::StressOptions stress;
  stress.threads = zelvar_host::DefaultStressThreads();
  std::vector<std::string> stress_patterns;
  CLI::Option* stress_flag =
      check_command->add_flag("--stress", stress.enabled,
                              "also call each function on many threads at once and look for faults of concurrency, "
                              "scaling and memory");
  check_command->add_option("--threads", stress.threads, "threads for --stress, each with its own object")
      ->transform(Decimal(2, zelvar_host::kMaxStressThreads))
      ->needs(stress_flag);
  std::optional<std::string> stress_duration;
  check_command
      ->add_option("--duration", stress_duration,
                   "time the threads run for each parameter under --stress, such as 500ms, 30s, 2m or 1h "
                   "(default 5s)")
      ->needs(stress_flag);
  check_command->add_option("--unique", stress.unique, "under --stress, this parameter's values must never repeat")
      ->allow_extra_args(false)
      ->needs(stress_flag);
  check_command
      ->add_option("--pattern", stress_patterns,
                   "under --stress, NAME=REGEX: every value of NAME must match REGEX whole (RE2 syntax, byte by byte)")
      ->allow_extra_args(false)
      ->needs(stress_flag);

  std::optional<std::string> keys_plugin;
  CLI::App* keys_command = app.add_subcommand("keys", "print the attribute keys the plug-in reports");
  AddPluginOption(*keys_command, keys_plugin);

  // CLI11 would say only that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands([&](CLI::App* command) {
                                          return command->get_name() == argv[1];
                                        }).empty()) {
    if (std::string_view(argv[1]) == "help") {
      std::cout << app.help();
      return 0;
    }
    std::cerr << "zelvar-host: unknown command '" << argv[1] << "' (known: run, check, keys; see zelvar-host --help)\n";
    return kBadInput;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    const std::string repeated =
        dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ? RepeatedOption(app) : std::string();
    if (!repeated.empty()) {
      std::cerr << "zelvar-host: " << repeated << '\n';
    } else {
      std::cerr << "zelvar-host: " << error.what() << " (see zelvar-host --help)\n";
    }
    return kBadInput;
  }

  try {
    run.command_line.assign(argv, argv + argc);
    if (*run_command) return zelvar_host::Run(run);
    int status = 0;
    if (*check_command) {
      if (stress_duration) stress.duration = zelvar_host::ParseDuration(*stress_duration, "--duration");
      zelvar_host::AddStressPatterns(stress, stress_patterns);
      status = zelvar_host::Check(check_parameters, check_plugin, check_timeout, stress, check_json);
    } else {
      status = zelvar_host::Keys(keys_plugin);
    }
    // What check and keys print is their answer: lost to a closed or full
    // standard output, it must not pass for one.
    if (!(std::cout << std::flush)) throw std::runtime_error("cannot write to standard output");
    return status;
  } catch (const zelvar_host::InputError& error) {
    std::cerr << "zelvar-host: " << error.what() << '\n';
    return kBadInput;
  } catch (const std::exception& error) {
    std::cerr << "zelvar-host: " << error.what() << '\n';
    return kFailed;
  }
}
