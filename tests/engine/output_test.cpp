// Where zelvar-host run writes, and the care it takes with what is there:
// a file is replaced whole or not at all, anything that is not a regular
// file is written through and never replaced, a link stays a link, and no
// input of the run is ever overwritten, whatever name the output is given.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "host_runner.h"

namespace zelvar_test {
namespace {

namespace fs = std::filesystem;

constexpr char kRendered[] = "abc\nabc\n";

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct TargetCase {
  const char* name;
  // Makes the target in the scratch folder; returns false to skip (with a
  // message) where the machine does not allow it.
  std::function<bool(const Scratch&)> prepare;
  const char* output;  // the --output argument
  int exit_code;
  std::string error;  // for refusals: stderr holds "zelvar-host: " and this
  std::function<void(const Scratch&)> verify;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class OutputTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputTargetTest, WritesOrRefusesAndLeavesNoTemporaryFile) {
  const TargetCase& c = GetParam();
  const Scratch scratch;
  fs::copy_file(ZELVAR_FIXTURE_BASIC, scratch / "libvalues.so");
  scratch.Write("params.ini", "[P]\nFunctionName = Abc\nNTLibraryName = libvalues.so\n");
  scratch.Write("request.txt", "{P}\n");
  if (!c.prepare(scratch)) GTEST_SKIP() << "needs root (mknod)";
  std::set<std::string> expected = Names(scratch.path());
  if (c.exit_code == 0) expected.insert(fs::path(c.output).filename().string());
  const HostResult result = RunHost(
      {"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", c.output}, scratch.path());
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  if (c.exit_code == 2) {
    EXPECT_EQ(result.err.rfind("zelvar-host: " + c.error, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
  c.verify(scratch);
  EXPECT_EQ(Names(scratch.path()), expected) << "a temporary file was left behind, or the target replaced";
  EXPECT_EQ(ReadFile(scratch / "params.ini"), "[P]\nFunctionName = Abc\nNTLibraryName = libvalues.so\n");
  EXPECT_EQ(ReadFile(scratch / "request.txt"), "{P}\n");
}

bool Nothing(const Scratch&) { return true; }

mode_t Mode(const fs::path& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status.st_mode;
}

const TargetCase kTargets[] = {
    {"NewFile", Nothing, "out.txt", 0, "", [](const Scratch& s) { EXPECT_EQ(ReadFile(s / "out.txt"), kRendered); }},
    {"ReadOnlyFileKeepsItsMode",
     [](const Scratch& s) {
       s.Write("out.txt", "old");
       fs::permissions(s / "out.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       return true;
     },
     "out.txt", 0, "",
     [](const Scratch& s) {
       EXPECT_EQ(ReadFile(s / "out.txt"), kRendered);
       EXPECT_EQ(Mode(s / "out.txt") & 07777, 0444u);
     }},
    {"SymbolicLinkStaysALink",
     [](const Scratch& s) {
       fs::create_directory(s / "real");
       s.Write("real/target.txt", "old");
       fs::create_symlink("real/target.txt", s / "link.txt");
       return true;
     },
     "link.txt", 0, "",
     [](const Scratch& s) {
       EXPECT_TRUE(fs::is_symlink(s / "link.txt"));
       EXPECT_EQ(ReadFile(s / "real/target.txt"), kRendered);
       EXPECT_EQ(Names(s / "real"), std::set<std::string>{"target.txt"}) << "temporary file left in real/";
     }},
    {"CharacterDeviceIsWrittenThroughNotReplaced",
     [](const Scratch& s) {
       // A node of the kind /dev/null is, made here: the system's own is
       // never touched.
       return geteuid() == 0 && mknod((s / "sink").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     "sink", 0, "", [](const Scratch& s) { EXPECT_TRUE(S_ISCHR(Mode(s / "sink"))); }},
    {"ParameterFileByAnotherName",
     [](const Scratch& s) {
       fs::create_directory(s / "sub");
       return true;
     },
     "./sub/../params.ini", 2, "output ./sub/../params.ini is the parameter file (params.ini); name another file",
     Nothing},
    {"TemplateThroughAHardLink",
     [](const Scratch& s) {
       fs::create_hard_link(s / "request.txt", s / "copy.txt");
       return true;
     },
     "copy.txt", 2, "output copy.txt is the template (request.txt); name another file",
     [](const Scratch& s) { EXPECT_EQ(ReadFile(s / "copy.txt"), "{P}\n"); }},
    {"LibraryThroughASymbolicLink",
     [](const Scratch& s) {
       fs::create_symlink("libvalues.so", s / "lib.link");
       return true;
     },
     "lib.link", 2, "output lib.link is the library of parameter P (",
     [](const Scratch& s) { EXPECT_TRUE(fs::is_symlink(s / "lib.link")); }},
    // Rewritten in place: both names still name one file, which has the text.
    {"HardLinkKeepsItsLinks",
     [](const Scratch& s) {
       s.Write("out.txt", "old");
       fs::create_hard_link(s / "out.txt", s / "other.txt");
       return true;
     },
     "out.txt", 0, "",
     [](const Scratch& s) {
       EXPECT_EQ(ReadFile(s / "other.txt"), kRendered);
       EXPECT_TRUE(fs::equivalent(s / "out.txt", s / "other.txt"));
     }},
    {"MissingFolder", Nothing, "nowhere/out.txt", 2,
     "cannot write output nowhere/out.txt: folder nowhere: No such file or directory", Nothing},
    {"Folder",
     [](const Scratch& s) {
       fs::create_directory(s / "folder");
       return true;
     },
     "folder", 2, "output folder is a folder; name a file", Nothing},
};

INSTANTIATE_TEST_SUITE_P(Targets, OutputTargetTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO gets the text through; it is still a FIFO afterwards.
TEST(OutputTest, FifoIsWrittenThroughNotReplaced) {
  const Scratch scratch;
  scratch.Write("params.ini", std::string("[P]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n");
  scratch.Write("request.txt", "{P}\n");
  ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(scratch / "pipe"); });
  const HostResult result = RunHost(
      {"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", "pipe"}, scratch.path());
  reader.join();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(received, kRendered);
  EXPECT_TRUE(S_ISFIFO(Mode(scratch / "pipe")));
}

// A target that refuses the text (a full disk; here a node of the kind
// /dev/full is, made in the scratch folder) fails the run after its summary,
// which is not lost with the output.
TEST(OutputTest, FailedWriteIsToldAfterTheSummary) {
  const Scratch scratch;
  scratch.Write("params.ini", std::string("[P]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n");
  scratch.Write("request.txt", "{P}\n");
  if (geteuid() != 0 || mknod((scratch / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "needs root (mknod)";
  }
  const HostResult result = RunHost(
      {"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", "full"}, scratch.path());
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::string last_line = "zelvar-host: status 1: cannot write output full: No space left on device\n";
  ASSERT_GT(result.err.size(), last_line.size()) << result.err;
  EXPECT_EQ(result.err.substr(result.err.size() - last_line.size()), last_line) << result.err;
  EXPECT_EQ(result.err.rfind("summary: ", 0), 0u) << "no summary before the failure: " << result.err;
  EXPECT_TRUE(S_ISCHR(Mode(scratch / "full")));
}

TEST(OutputTest, DashIsStandardOutput) {
  const Scratch scratch;
  scratch.Write("params.ini", std::string("[P]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n");
  scratch.Write("request.txt", "{P}\n");
  const HostResult result =
      RunHost({"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", "-"}, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kRendered);
  EXPECT_FALSE(fs::exists(scratch / "-"));
}

// The files of the run, set up in a scratch folder.
void WriteRun(const Scratch& scratch) {
  scratch.Write("params.ini", std::string("[P]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n");
  scratch.Write("request.txt", "{P}\n");
}

const std::vector<std::string> kRun = {"run", "params.ini", "--template", "request.txt", "--iterations", "2"};

std::vector<std::string> RunWith(std::vector<std::string> options) {
  std::vector<std::string> args = kRun;
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

// Files the process has loaded and the run's own standard input are inputs
// too; the two outputs may not be one file by any path. Each is refused
// before any work, with one line.
TEST(OutputTest, RefusesWhatTheRunReadsOrWritesAlready) {
  const Scratch scratch;
  WriteRun(scratch);
  // The platform library is loaded from here, not from the build: were it
  // not refused, only this copy would be damaged.
  fs::copy_file(ZELVAR_PLATFORM_LIBRARY, scratch / fs::path(ZELVAR_PLATFORM_LIBRARY).filename());
  const std::string library = fs::path(ZELVAR_PLATFORM_LIBRARY).filename().string();
  const std::string library_text = ReadFile(scratch / library);
  fs::create_symlink("summary.json", scratch / "link.json");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {RunWith({"--output", library}), "output " + library + " is " + (scratch / library).string() +
                                           ", a file zelvar-host has loaded; name another file"},
      {{"run", "params.ini", "--template", "-", "--output", "/proc/self/fd/0"},
       "output /proc/self/fd/0 is the template (standard input); name another file"},
      {RunWith({"--output", "link.json", "--summary-json", "summary.json"}),
       "--summary-json summary.json is the --output file; name another file"},
      {RunWith({"--output", "summary.json", "--summary-json", "link.json"}),
       "--summary-json link.json is the --output file; name another file"},
  };
  for (const Case& c : cases) {
    HostProcess host(c.args, scratch.path(), {"LD_LIBRARY_PATH=" + scratch.path().string()});
    const HostResult result = host.WaitAtMost(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(result.err, "zelvar-host: " + c.error + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ReadFile(scratch / library), library_text);
  EXPECT_FALSE(fs::exists(scratch / "summary.json"));
  EXPECT_EQ(ReadFile(scratch / "request.txt"), "{P}\n");
}

// A null device may take both the text and the summary.
TEST(OutputTest, OneCharacterDeviceTakesBothOutputs) {
  const Scratch scratch;
  WriteRun(scratch);
  if (geteuid() != 0 || mknod((scratch / "sink").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "needs root (mknod)";
  }
  const HostResult result = RunHost(RunWith({"--output", "sink", "--summary-json", "sink"}), scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

// A pipe named by /proc/self/fd/N (as a shell's process substitution gives)
// and a Unix stream socket get the text through.
TEST(OutputTest, PipeByDescriptorAndSocketAreWrittenThrough) {
  const Scratch scratch;
  WriteRun(scratch);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const HostResult by_descriptor =
      RunHost(RunWith({"--output", "/proc/self/fd/" + std::to_string(pipe_ends[1])}), scratch.path());
  close(pipe_ends[1]);
  EXPECT_EQ(by_descriptor.exit_code, 0) << by_descriptor.err;
  EXPECT_EQ(ReadFile("/proc/self/fd/" + std::to_string(pipe_ends[0])), kRendered);
  close(pipe_ends[0]);

  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (scratch / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  std::thread reader([&] {
    const int connection = accept(listener, nullptr, nullptr);
    char buffer[256];
    for (ssize_t size; (size = read(connection, buffer, sizeof buffer)) > 0;) received.append(buffer, size);
    close(connection);
  });
  const HostResult to_socket = RunHost(RunWith({"--output", "socket"}), scratch.path());
  if (to_socket.exit_code != 0) shutdown(listener, SHUT_RDWR);  // the reader is not left waiting
  reader.join();
  close(listener);
  EXPECT_EQ(to_socket.exit_code, 0) << to_socket.err;
  EXPECT_EQ(received, kRendered);
  EXPECT_TRUE(S_ISSOCK(Mode(scratch / "socket")));
}

// A reader that went away is a failed write, told after the summary, and
// the users stop: the run does not go on for its whole duration.
TEST(OutputTest, ClosedPipeIsAFailedWrite) {
  const Scratch scratch;
  WriteRun(scratch);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  HostProcess host({"run", "params.ini", "--template", "request.txt", "--duration", "1h", "--output",
                    "/proc/self/fd/" + std::to_string(pipe_ends[1])},
                   scratch.path());
  close(pipe_ends[1]);
  const HostResult result = host.WaitAtMost(std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err.rfind("summary: ", 0), 0u) << result.err;
  EXPECT_THAT(result.err, ::testing::EndsWith(": Broken pipe\n"));
}

// A first SIGINT ends a run whose output waits on its reader, within about
// a second, with a line that says what was stopped; the FIFO stays.
TEST(OutputTest, StopSignalEndsAWaitOnAFifo) {
  for (const bool reader_stops : {false, true}) {
    SCOPED_TRACE(reader_stops ? "a reader that stopped reading" : "no reader");
    const Scratch scratch;
    WriteRun(scratch);
    ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0644), 0);
    // Opened without waiting for a writer, and never read.
    const int reader = reader_stops ? open((scratch / "pipe").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    HostProcess host({"run", "params.ini", "--template", "request.txt", "--duration", "1h", "--output", "pipe",
                      "--progress-interval", "100ms"},
                     scratch.path());
    const std::string waiting = reader_stops ? "progress: " : "zelvar-host: waiting for a reader of output pipe";
    ASSERT_TRUE(AwaitCondition([&] { return host.ErrorsSoFar().find(waiting) != std::string::npos; }));
    host.Signal(SIGINT);
    const HostResult result = host.WaitAtMost(std::chrono::seconds(5));
    if (reader >= 0) close(reader);
    EXPECT_EQ(result.exit_code, 128 + SIGINT) << result.err;
    const std::string stopped = reader_stops ? "writing output pipe" : "waiting for a reader of output pipe";
    EXPECT_THAT(result.err, ::testing::HasSubstr("zelvar-host: SIGINT: stopped " + stopped + "\n"));
    EXPECT_TRUE(S_ISFIFO(Mode(scratch / "pipe")));
  }
}

// As a user who is not root: a file the user could not write is refused
// before any work, whoever owns it and whatever its folder allows; one of
// another user's that the user may write is rewritten in place and keeps
// its owner.
TEST(OutputTest, NeverReplacesAFileTheUserCouldNotWrite) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a user nobody";
  const Scratch scratch;
  fs::permissions(scratch.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::create_directory(scratch / "open");
  fs::permissions(scratch / "open", fs::perms::all);
  fs::create_directory(scratch / "sticky");
  fs::permissions(scratch / "sticky", fs::perms::all | fs::perms::sticky_bit);
  WriteRun(scratch);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  auto as_nobody = [uid, gid] {
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
  };
  struct Case {
    std::string target;
    mode_t mode;
    bool own;  // nobody's, else root's
    int exit_code;
  };
  const Case cases[] = {
      {"open/own-read-only.txt", 0444, true, 2},   {"open/roots.txt", 0644, false, 2},
      {"sticky/roots.txt", 0644, false, 2},        {"open/roots-shared.txt", 0666, false, 0},
      {"sticky/roots-shared.txt", 0666, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    scratch.Write(c.target, "old");
    ASSERT_EQ(chmod((scratch / c.target).c_str(), c.mode), 0);
    if (c.own) {
      ASSERT_EQ(chown((scratch / c.target).c_str(), uid, gid), 0);
    }
    HostProcess host(RunWith({"--output", c.target}), scratch.path(), {}, as_nobody);
    const HostResult result = host.WaitAtMost(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    struct stat status {};
    stat((scratch / c.target).c_str(), &status);
    EXPECT_EQ(status.st_uid, c.own ? uid : 0u);
    if (c.exit_code == 2) {
      EXPECT_EQ(result.err.rfind("zelvar-host: cannot write output " + c.target + ": Permission denied", 0), 0u)
          << result.err;
      EXPECT_EQ(ReadFile(scratch / c.target), "old");
    } else {
      EXPECT_EQ(ReadFile(scratch / c.target), kRendered);
    }
  }
  EXPECT_EQ(Names(scratch / "open").size(), 3u) << "a temporary file was left behind";
  EXPECT_EQ(Names(scratch / "sticky").size(), 2u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace zelvar_test
