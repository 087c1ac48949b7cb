// zelvar-host started in the background, for the tests that signal it
// while it runs.
#ifndef ZELVAR_TESTS_HOST_PROCESS_H_
#define ZELVAR_TESTS_HOST_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_runner.h"

namespace zelvar_test {

class HostProcess {
 public:
  // Starts zelvar-host with `args` in `cwd`, its output caught in files,
  // with `environment` ("NAME=value") added to this process's own.
  // `as_user`, when given, runs in the child just before exec (to drop to
  // another user, say).
  HostProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::vector<std::string>& environment = {}, const std::function<bool()>& as_user = {}) {
    std::vector<std::string> command = {ZELVAR_HOST_COMMAND};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = environment;
    const std::string out = streams_ / "stdout";
    const std::string err = streams_ / "stderr";
    const std::string in_path = streams_.Write("stdin", "");
    pid_ = fork();
    if (pid_ == 0) {
      for (std::string& setting : settings) putenv(setting.data());
      if (!PrepareHostChild(in_path, out, err, cwd)) _exit(126);
      if (as_user && !as_user()) _exit(126);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    session_ = pid_;
  }
  // Kills zelvar-host if it still runs; fails the test for any process of
  // its session left after it.
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (session_ > 0) EndSession(session_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void Signal(int signal) const { kill(pid_, signal); }
  pid_t pid() const { return pid_; }
  // What it has written to standard error so far.
  std::string ErrorsSoFar() const { return ReadFile(streams_ / "stderr"); }

  // Sends `signal` every 50 ms until the process ends (at most a minute):
  // signals sent close together may reach it as one.
  HostResult SignalUntilEnd(int signal) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        return Wait();
      }
      kill(pid_, signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(streams_ / "stdout"),
            ReadFile(streams_ / "stderr")};
  }

  // Waits at most `limit`, then kills it: a process that should have ended
  // by itself shows as killed (128 + SIGKILL).
  HostResult WaitAtMost(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      siginfo_t ended{};
      if (waitid(P_PID, pid_, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    return Wait();
  }

  HostResult Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(streams_ / "stdout"),
            ReadFile(streams_ / "stderr")};
  }

 private:
  Scratch streams_;
  pid_t pid_ = -1;      // until it has been waited for
  pid_t session_ = -1;  // its session's, which outlives it
};

// Waits up to 60 s for `ready` to hold; false when it never did.
template <typename Ready>
bool AwaitCondition(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zelvar_test

#endif  // ZELVAR_TESTS_HOST_PROCESS_H_
