// zelvar-host: runs parameterised work through the zelvar plug-in.
// Exit status: 0 done, 1 the work failed (check: a parameter without a
// value, or with a finding under --stress), 2 bad input, 128 + the signal
// for a run or a check stopped by SIGINT, SIGTERM or SIGHUP, or a process
// that died of a signal (a fault in a value function, or in the plug-in's
// load-time code). Every error is one line on stderr, shown as text from
// outside is (user_text.h): what the user typed, a path in a library's
// message, can hold any bytes.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/user_text.h"
#include "check/check_command.h"
#include "command_line.h"
#include "keys_command.h"
#include "run/run_command.h"
#include "zelvar/hosting/input_error.h"

namespace {

constexpr int kFailed = 1;
constexpr int kBadInput = 2;

// Writes "zelvar-host: " and `text`, shown as ShowControls shows it, as
// one line on stderr.
void ErrorLine(std::string_view text) { std::cerr << "zelvar-host: " << zelvar_host::ShowControls(text) << '\n'; }

// CLI11 would say only that a subcommand is required. The exit status when
// the first argument is no command, such as "help"; none when it is one.
std::optional<int> NoCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  const auto named = [&](const CLI::App* command) { return command->get_name() == argv[1]; };
  if (!app.get_subcommands(named).empty()) return std::nullopt;
  if (std::string_view(argv[1]) == "help") {
    std::cout << app.help();
    return 0;
  }
  ErrorLine("unknown command '" + std::string(argv[1]) + "' (known: run, check, keys; see zelvar-host --help)");
  return kBadInput;
}

// The exit status for a command line CLI11 refuses, or for --help.
int ParseFailure(const CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
  const std::string repeated =
      dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ? zelvar_host::RepeatedOption(app) : "";
  ErrorLine(!repeated.empty() ? repeated : error.what() + std::string(" (see zelvar-host --help)"));
  return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Runs parameterised work through the zelvar plug-in.", "zelvar-host");
  app.require_subcommand(1);
  app.set_version_flag("--version", "zelvar-host " ZELVAR_VERSION);
  app.option_defaults()->always_capture_default();
  zelvar_host::RunOptions run;
  zelvar_host::CheckOptions check;
  std::optional<std::string> keys_plugin;
  const CLI::App* run_command = zelvar_host::AddRunCommand(app, run);
  const CLI::App* check_command = zelvar_host::AddCheckCommand(app, check);
  zelvar_host::AddKeysCommand(app, keys_plugin);
  if (const std::optional<int> status = NoCommand(app, argc, argv)) return *status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ParseFailure(app, error);
  }

  try {
    run.command_line.assign(argv, argv + argc);
    if (*run_command) return zelvar_host::Run(run);
    const int status = *check_command ? zelvar_host::Check(check) : zelvar_host::Keys(keys_plugin);
    // What check and keys print is their answer: lost to a closed or full
    // standard output, it must not pass for one.
    if (!(std::cout << std::flush)) throw std::runtime_error("cannot write to standard output");
    return status;
  } catch (const zelvar_host::InputError& error) {
    ErrorLine(error.what());
    return kBadInput;
  } catch (const std::exception& error) {
    ErrorLine(error.what());
    return kFailed;
  }
}
