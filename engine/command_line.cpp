/*
 * Declares the run, check and keys subcommands with CLI11 and binds their options to the given
 * option structs. Whole numbers go through the Decimal validator. Each --stress option is refused
 * unless --stress is given too. RepeatedOption reports a single-value option given more than once
 * on the subcommands that were given.
 */
#include "command_line.h"

#include <cstdint>
#include <limits>

#include "base/number.h"
#include "check/stress/stress_options.h"
#include "run/user_threads.h"

namespace zelvar_host {

namespace {

// The top of the --iterations range.
constexpr uint32_t kMaxIterations = 1000000000;

void AddPluginOption(CLI::App& command, std::optional<std::string>& plugin) {
  command.add_option("--plugin", plugin, "libzelvar.so to load (default: the one installed with zelvar-host)");
}

// Numbers on the command line are decimal: CLI11 alone would read "010" as
// octal and "0x10" as hexadecimal. The text is handed on as the number's
// plain digits.
CLI::Validator Decimal(uint64_t lowest, uint64_t highest) {
  // The lambda captures the bounds and the range text by value, because the validator outlives
  // this call.
  const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::optional<uint64_t> value = ParseWholeIn(text, lowest, highest);
        // A non-empty return is CLI11's error message, and an empty return accepts the text. For
        // example, "abc" for --threads gives "'abc' is not a decimal number from 2 to …".
        if (!value) return "'" + text + "' is not a decimal number from " + range;
        text = std::to_string(*value);
        return {};
      },
      "decimal " + range);
}

void AddStressOptions(CLI::App& check, CheckOptions& options) {
  // Kept so that each stress option can name it in needs(), which makes CLI11 reject that option
  // without --stress.
  CLI::Option* stress_flag =
      check.add_flag("--stress", options.stress,
                     "also call each function on many threads at once and look for faults of concurrency, scaling "
                     "and memory");
  check.add_option("--threads", options.threads, "threads for --stress, each with its own object")
      ->transform(Decimal(2, kMaxStressThreads))
      ->needs(stress_flag);
  // No Decimal transform here: the value is a time text such as 500ms.
  check
      .add_option("--duration", options.duration,
                  "time the threads run for each parameter under --stress, such as 500ms, 30s, 2m or 1h (default 5s)")
      ->needs(stress_flag);
  check
      .add_option(
          "--min-calls", options.min_calls,
          "under --stress, each phase goes on past its time until it has made this many calls (default: time alone)")
      ->transform(Decimal(1, kMaxStressMinCalls))
      ->needs(stress_flag);
  // Takes one value per --unique, so that a later PARAMS is not taken as a second one. --pattern
  // does the same and collects each NAME=REGEX it is given.
  check.add_option("--unique", options.unique, "under --stress, this parameter's values must never repeat")
      ->allow_extra_args(false)
      ->needs(stress_flag);
  check
      .add_option("--pattern", options.patterns,
                  "under --stress, NAME=REGEX: every value of NAME must match REGEX whole (RE2 syntax, byte by byte)")
      ->allow_extra_args(false)
      ->needs(stress_flag);
}

}  // namespace

CLI::App* AddRunCommand(CLI::App& app, RunOptions& run) {
  CLI::App* command = app.add_subcommand("run", "render a template per virtual user and iteration");
  command->add_option("PARAMS", run.parameters, "parameter file (INI, one section per parameter)")->required();
  command->add_option("--template", run.template_path, "text with a {Name} place per parameter; - for stdin")
      ->required();
  command
      ->add_option("--iterations", run.iterations,
                   "iterations per virtual user (default: 1, or as many as "
                   "--duration allows)")
      ->transform(Decimal(1, kMaxIterations));
  command->add_option("--duration", run.duration,
                      "run iterations until this time is up, such as 500ms, 30s, 2m "
                      "or 1h; with --iterations, whichever ends first");
  // The help text shows the pointer width in bits, such as 64 in a 64-bit build, beside kMaxUsers.
  command
      ->add_option("--users", run.users,
                   "virtual users, each on a thread of its own (at most " + std::to_string(kMaxUsers) + " in this " +
                       std::to_string(sizeof(void*) * 8) + "-bit build)")
      ->transform(Decimal(1, kMaxUsers));
  // Any mode from 0 up to the int32_t maximum is accepted.
  command->add_option("--engine-mode", run.engine_mode, "engine mode given to the objects (2: live)")
      ->transform(Decimal(0, std::numeric_limits<int32_t>::max()));
  command->add_option("--output", run.output, "write the rendered text here instead of stdout (- for stdout)");
  command->add_option("--max-failures", run.max_failures,
                      "failed generations accepted per parameter: a count, or a percentage such as 5% "
                      "(default: 0, for each parameter that no --threshold on failures names)");
  command
      ->add_option("--threshold", run.thresholds,
                   "a bound the run must keep to exit 0, such as *.p99<=50us, Coupon.failures<=1% or "
                   "OrderId.values>=1000; repeatable")
      ->allow_extra_args(false);  // one bound per --threshold, so that PARAMS after it is not taken for one
  command->add_option("--summary-json", run.summary_json, "write the summary as JSON here too (- for stdout)");
  command->add_option("--progress-interval", run.progress_interval,
                      "how often to write a progress line when stderr is no terminal, such as 30s (default: 10s)");
  command->add_flag("--quiet", run.quiet, "no progress line");
  AddPluginOption(*command, run.plugin);
  return command;
}

CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options) {
  CLI::App* command = app.add_subcommand("check", "explain how each parameter gets its value");
  command->add_option("PARAMS", options.parameters, "parameter file")->required();
  AddPluginOption(*command, options.plugin);
  command->add_option("--timeout", options.timeout,
                      "time each parameter's check may take before it is stopped: seconds such as 2.5, or a time such "
                      "as 1500ms, 2s or 1m (default 10s; with --stress, 10s more than four times the duration and 2s)");
  command->add_flag("--json", options.json, "print the same steps as one JSON document");
  AddStressOptions(*command, options);
  return command;
}

CLI::App* AddKeysCommand(CLI::App& app, std::optional<std::string>& plugin) {
  CLI::App* command = app.add_subcommand("keys", "print the attribute keys the plug-in reports");
  AddPluginOption(*command, plugin);
  return command;
}

// Checks only the subcommands given, and returns the first option with at most one item that was
// given two or more times. Given three times, it reads "--threads given 3 times; give it once". An
// empty string means none was found.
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

}  // namespace zelvar_host
