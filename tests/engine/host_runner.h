// Runs the built zelvar-host as a user does and keeps what it printed, and
// gives each test a scratch folder for the files it hands over. Each
// zelvar-host runs in a session of its own, so that every process it causes
// (check's children, what a value function forks) can be found when it has
// ended: a test fails for each one left behind, and ends it.
#ifndef ZELVAR_TESTS_HOST_RUNNER_H_
#define ZELVAR_TESTS_HOST_RUNNER_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvar_test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder of its own for one test, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-host-test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The processes of `session` that have not ended (zombies have: their
// parent is gone or about to reap them).
inline std::vector<pid_t> LiveMembers(pid_t session) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    std::getline(file, stat);
    const size_t name_end = stat.rfind(") ");  // the command's name may hold anything
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long group = 0;
    long sid = 0;
    std::istringstream rest(stat.substr(name_end + 2));
    if (rest >> state >> parent >> group >> sid && sid == session && state != 'Z') members.push_back(std::stoi(name));
  }
  return members;
}

// Once zelvar-host (the session's leader) has ended: waits up to 30 s for
// the rest of its session to end by itself, then kills what is left, and
// fails the test for it.
inline void EndSession(pid_t session) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<pid_t> left = LiveMembers(session);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = LiveMembers(session);
  }
  for (const pid_t pid : left) kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of zelvar-host's session outlived it by 30 s";
}

// In a child about to exec zelvar-host: its own session, and its streams
// from and to files. False when one of them could not be had.
inline bool PrepareHostChild(const std::string& in_path, const std::string& out, const std::string& err,
                             const std::filesystem::path& cwd) {
  const int in = open(in_path.c_str(), O_RDONLY);
  const int out_file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (setsid() < 0 || in < 0 || out_file < 0 || err_file < 0 || chdir(cwd.c_str()) != 0) return false;
  return dup2(in, STDIN_FILENO) >= 0 && dup2(out_file, STDOUT_FILENO) >= 0 && dup2(err_file, STDERR_FILENO) >= 0;
}

struct HostResult {
  int exit_code;  // 128 + signal when it died of one
  std::string out;
  std::string err;
};

// Runs zelvar-host with `args` in the folder `cwd`, `input` as its
// standard input, its output caught in files so that neither stream can
// block the other; standard output goes to `out_path` instead when one is
// given (its text is then not read back).
inline HostResult RunHost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& input = "", const std::filesystem::path& out_path = {}) {
  std::vector<std::string> command = {ZELVAR_HOST_COMMAND};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const Scratch streams;
  const std::string out = out_path.empty() ? (streams / "stdout").string() : out_path.string();
  const std::string err = streams / "stderr";
  const std::string in_path = streams.Write("stdin", input);
  const pid_t child = fork();
  if (child == 0) {
    if (!PrepareHostChild(in_path, out, err, cwd)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EndSession(child);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out_path.empty() ? ReadFile(out) : "",
          ReadFile(err)};
}

}  // namespace zelvar_test

#endif  // ZELVAR_TESTS_HOST_RUNNER_H_
