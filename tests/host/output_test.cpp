// Where zelvar-host run writes, and the care it takes with what is there:
// a file is replaced whole or not at all, anything that is not a regular
// file is written through and never replaced, a link stays a link, and no
// input of the run is ever overwritten, whatever name the output is given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
  const HostResult result =
      RunHost({"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", c.output},
              scratch.path());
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
    {"NewFile", Nothing, "out.txt", 0, "",
     [](const Scratch& s) { EXPECT_EQ(ReadFile(s / "out.txt"), kRendered); }},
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
     "./sub/../params.ini", 2,
     "output ./sub/../params.ini is the parameter file (params.ini); name another file", Nothing},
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
  const HostResult result =
      RunHost({"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", "pipe"},
              scratch.path());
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
  const HostResult result = RunHost(
      {"run", "params.ini", "--template", "request.txt", "--iterations", "2", "--output", "-"}, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kRendered);
  EXPECT_FALSE(fs::exists(scratch / "-"));
}

}  // namespace
}  // namespace zelvar_test
