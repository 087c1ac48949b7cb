// zelvar-host check and keys, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;

std::string Section(const std::string& name, const std::string& function, const std::string& library) {
  return "[" + name + "]\nFunctionName = " + function + "\nNTLibraryName = " + library + "\n";
}

// The block that check prints for one parameter, up to the blank line.
std::string Block(const std::string& out, const std::string& name) {
  const size_t start = out.find("[" + name + "]\n");
  if (start == std::string::npos) return "";
  return out.substr(start, out.find("\n\n", start) - start + 1);
}

TEST(CheckTest, ExplainsEachStepOfAParameterThatYieldsAValue) {
  const Scratch scratch;
  std::filesystem::copy_file(ZELVAR_FIXTURE_BASIC, scratch / "libvalues.so");
  scratch.Write("params.ini", Section("Near", "Abc", "libvalues.so") + "GenerateNewVal = once\n" +
                                  Section("Far", "Empty", ZELVAR_FIXTURE_BASIC) + "GenerateNewVal = eachiteration\n");
  const HostResult checked = RunHost({"check", (scratch / "params.ini").string()}, "/");
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  const std::string near = Block(checked.out, "Near");
  EXPECT_THAT(near, HasSubstr("  library   \"libvalues.so\"\n"));
  EXPECT_THAT(near, HasSubstr("  resolved  through net_dir \"" + scratch.path().string() +
                              "\": " + (scratch / "libvalues.so").string() + "\n"));
  EXPECT_THAT(near, HasSubstr("  loads     yes\n"));
  EXPECT_THAT(near, HasSubstr("  function  \"Abc\" is exported\n"));
  EXPECT_THAT(near, HasSubstr("  policy    Once\n"));
  EXPECT_THAT(near, HasSubstr("  value     \"abc\" (3 bytes) in "));
  const std::string far = Block(checked.out, "Far");
  EXPECT_THAT(far, HasSubstr(std::string("  resolved  as a file: ") + ZELVAR_FIXTURE_BASIC + "\n"));
  EXPECT_THAT(far, HasSubstr("  policy    EachIteration\n"));
  EXPECT_THAT(far, HasSubstr("  value     \"\" (0 bytes) in "));
  EXPECT_THAT(checked.out, HasSubstr("check: 2 of 2 parameters yield a value\n"));
}

// Each parameter fails at another step; check says where and goes on to
// the next, also after a value function has crashed.
TEST(CheckTest, SaysWhyAParameterYieldsNoValueAndGoesOn) {
  const Scratch scratch;
  scratch.Write(
      "params.ini",
      Section("Missing", "Abc", "libnowhere.so") + Section("Unloadable", "Abc", ZELVAR_FIXTURE_NOT_A_LIBRARY) +
          Section("Unexported", "Nope", ZELVAR_FIXTURE_BASIC) + Section("Crashing", "Crash", ZELVAR_FIXTURE_HOST) +
          Section("Throwing", "Throw", ZELVAR_FIXTURE_THROW) + Section("Null", "Null", ZELVAR_FIXTURE_BASIC) +
          Section("Unsure", "Abc", ZELVAR_FIXTURE_BASIC) + "GenerateNewVal = Each\n" +
          Section("Fine", "Abc", ZELVAR_FIXTURE_BASIC));
  const HostResult result = RunHost({"check", "params.ini"}, scratch.path());
  EXPECT_EQ(result.exit_code, 1);

  const std::string missing = Block(result.out, "Missing");
  EXPECT_THAT(missing, HasSubstr("  resolved  not at all: no file \"libnowhere.so\" in the working directory " +
                                 scratch.path().string() + ", nor in net_dir \"" + scratch.path().string() + "\"\n"));
  EXPECT_THAT(missing, HasSubstr("  loads     not tried\n"));
  EXPECT_THAT(missing, HasSubstr("  value     none: the library was not found; GetValue gave -13650, reported as a "
                                 "failed generation\n"));

  const std::string unloadable = Block(result.out, "Unloadable");
  EXPECT_THAT(unloadable,
              HasSubstr(std::string("  loads     no: ") + ZELVAR_FIXTURE_NOT_A_LIBRARY + ": file too short\n"));
  EXPECT_THAT(unloadable, HasSubstr("  value     none: the library does not load;"));

  const std::string unexported = Block(result.out, "Unexported");
  EXPECT_THAT(unexported, HasSubstr("  loads     yes\n"));
  EXPECT_THAT(unexported, HasSubstr("  function  \"Nope\" is not exported by the library\n"));
  EXPECT_THAT(unexported, HasSubstr("  value     none: the function is not exported;"));

  EXPECT_THAT(Block(result.out, "Crashing"),
              HasSubstr("  value     none: the value function crashed with signal 11 (Segmentation fault)\n"));
  EXPECT_THAT(Block(result.out, "Throwing"),
              HasSubstr("  value     none: the function threw; GetValue gave -13650, reported as a failed "
                        "generation\n"));
  EXPECT_THAT(Block(result.out, "Null"), HasSubstr("  value     none: the function returned null in "));
  EXPECT_THAT(Block(result.out, "Fine"), HasSubstr("  value     \"abc\" (3 bytes) in "));
  // A policy run refuses is shown, and the parameter does not pass, though
  // the plug-in takes it as EachOccurrence and so gives a value.
  const std::string unsure = Block(result.out, "Unsure");
  EXPECT_THAT(unsure, HasSubstr("  policy    unknown (run refuses it): params.ini:22: GenerateNewVal 'Each' is not "
                                "EachOccurrence, EachIteration or Once\n"));
  EXPECT_THAT(unsure, HasSubstr("  value     \"abc\" (3 bytes) in "));
  EXPECT_THAT(result.out, HasSubstr("check: 2 of 8 parameters yield a value; 1 with a policy run refuses\n"));
}

// A library or function that crashes, exits or hangs ends only its
// parameter's child process: check names the step and checks the next.
struct IsolationCase {
  const char* name;
  std::string function;
  std::string library;
  std::string line;  // the step's line
};

void PrintTo(const IsolationCase& c, std::ostream* os) { *os << c.name; }

class CheckIsolationTest : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(CheckIsolationTest, ReportsTheStepAndGoesOn) {
  const IsolationCase& c = GetParam();
  const Scratch scratch;
  scratch.Write("params.ini", Section("Bad", c.function, c.library) + Section("Fine", "Abc", ZELVAR_FIXTURE_BASIC));
  const HostResult result = RunHost({"check", "params.ini", "--timeout", "1"}, scratch.path());
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_THAT(Block(result.out, "Bad"), HasSubstr(c.line));
  EXPECT_THAT(Block(result.out, "Fine"), HasSubstr("  value     \"abc\" (3 bytes) in "));
  EXPECT_THAT(result.out, ::testing::EndsWith("check: 1 of 2 parameters yield a value\n"));
  // No error of check's own (an emulator may note the child's signal).
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("zelvar-host")));
}

INSTANTIATE_TEST_SUITE_P(
    Check, CheckIsolationTest,
    ::testing::Values(
        IsolationCase{"LoadTimeCrash", "Abc", ZELVAR_FIXTURE_LOAD_CRASH,
                      "  loads     no: the library's load-time code crashed with signal 11 (Segmentation fault)\n"},
        IsolationCase{"LoadTimeExit", "Abc", ZELVAR_FIXTURE_LOAD_EXIT,
                      "  loads     no: the process exited with status 0 while loading the library\n"},
        IsolationCase{"FunctionCrashes", "Crash", ZELVAR_FIXTURE_HOST,
                      "  value     none: the value function crashed with signal 11 (Segmentation fault)\n"},
        IsolationCase{"FunctionExits", "Exit", ZELVAR_FIXTURE_STUCK,
                      "  value     none: the process exited with status 0 while generating the value\n"},
        IsolationCase{"FunctionHangs", "Hang", ZELVAR_FIXTURE_STUCK,
                      "  value     none: the value function did not return within 1 s; its process was killed\n"},
        // The copy it forked, which returns, neither speaks for it nor stops the clock.
        IsolationCase{"FunctionHangsAfterForking", "ForkHangs", ZELVAR_FIXTURE_FORK,
                      "  value     none: the value function did not return within 1 s; its process was killed\n"},
        // Called, data would crash: the lookup step tells it from a function.
        IsolationCase{"ReadOnlyData", "Greeting", ZELVAR_FIXTURE_DATA,
                      "  function  \"Greeting\" names a data object, not a function\n"
                      "  policy    EachOccurrence (the default: no GenerateNewVal)\n"
                      "  value     not tried: the name is a data object's\n"},
        IsolationCase{"WritableData", "Counter", ZELVAR_FIXTURE_DATA,
                      "  function  \"Counter\" names a data object, not a function\n"},
        IsolationCase{"ThreadLocalData", "PerThread", ZELVAR_FIXTURE_DATA,
                      "  function  \"PerThread\" names a data object, not a function\n"}),
    [](const auto& info) { return info.param.name; });

// The JSON form carries every line of the words, whatever the step: one
// that ends with a value, one the parent describes after a crash, one cut
// short by a timeout, and a policy run refuses.
TEST(CheckTest, JsonHoldsTheSameStepsAsTheWords) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Fine", "Abc", ZELVAR_FIXTURE_BASIC) +
                                  Section("Crashing", "Crash", ZELVAR_FIXTURE_HOST) +
                                  Section("Unsure", "Abc", ZELVAR_FIXTURE_BASIC) + "GenerateNewVal = Each\n" +
                                  Section("Stuck", "Hang", ZELVAR_FIXTURE_RUN));
  const HostResult words = RunHost({"check", "params.ini", "--timeout", "2"}, scratch.path());
  const HostResult json = RunHost({"check", "params.ini", "--timeout", "2", "--json"}, scratch.path());
  EXPECT_EQ(json.exit_code, words.exit_code);
  EXPECT_EQ(json.exit_code, 1);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["schema"], "zelvar-host-check/1");
  EXPECT_EQ(document["count"], 4);
  EXPECT_EQ(document["yielding"], 2);
  EXPECT_EQ(document["refused_policies"], 1);
  ASSERT_EQ(document["parameters"].size(), 4u);
  for (const nlohmann::json& parameter : document["parameters"]) {
    const std::string name = parameter["name"];
    // The words again from the JSON, less the "in 1.2 us" a value took.
    std::string block = "[" + name + "]\n";
    for (const nlohmann::json& step : parameter["steps"]) {
      const std::string label = step["label"];
      block += "  " + label + std::string(label.size() < 10 ? 10 - label.size() : 1, ' ') +
               step["text"].get<std::string>() + "\n";
    }
    const std::regex took(" in [0-9.]+ [a-z]+\n");
    EXPECT_EQ(std::regex_replace(block, took, "\n"), std::regex_replace(Block(words.out, name), took, "\n"));
    EXPECT_EQ(parameter["yields"], name == "Fine" || name == "Unsure") << name;
    EXPECT_EQ(parameter["policy_refused"], name == "Unsure") << name;
  }
  EXPECT_GE(document["parameters"][1]["steps"].size(), 5u);
}

// The processes that udf_fork's functions made, each recorded as a file
// named by its pid in `folder`.
std::vector<pid_t> Recorded(const std::filesystem::path& folder) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return pids;
}

// A zombie, dead but not yet reaped by whoever took it over, does not run.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z' &&
         line[name_end + 2] != 'X';
}

// The recorded processes still running after a moment's grace, a small
// part of the time udf_fork gives them.
std::vector<pid_t> Survivors(const std::filesystem::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::vector<pid_t> running;
  do {
    running.clear();
    for (const pid_t pid : Recorded(folder)) {
      if (Running(pid)) running.push_back(pid);
    }
    if (running.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return running;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A value function that forks: neither the copy that returns into the
// engine nor the one that lingers with the pipe open speaks for the check,
// delays it or outlives it. The check ends when its child does, not at its
// timeout.
struct ForkCase {
  const char* name;
  const char* function;
  std::vector<std::string> options;
  std::string line;              // the value step's
  std::optional<int> exit_code;  // none under stress, whose findings depend on the machine
};

void PrintTo(const ForkCase& c, std::ostream* os) { *os << c.name; }

class CheckForkTest : public ::testing::TestWithParam<ForkCase> {};

TEST_P(CheckForkTest, OneReportInTimeAndNoProcessLeft) {
  const ForkCase& c = GetParam();
  const Scratch scratch;
  std::filesystem::create_directory(scratch / "pids");
  scratch.Write("params.ini", Section("Forking", c.function, ZELVAR_FIXTURE_FORK));
  std::vector<std::string> args = {"check", "params.ini", "--timeout", "20"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto start = std::chrono::steady_clock::now();
  HostProcess host(args, scratch.path(), {"ZELVAR_TEST_PIDS=" + (scratch / "pids").string()});
  const HostResult result = host.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Occurrences(result.out, "[Forking]"), 1u) << result.out;
  EXPECT_EQ(Occurrences(result.out, "check: "), 1u) << result.out;
  EXPECT_THAT(Block(result.out, "Forking"), HasSubstr(c.line));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("copy")));
  if (c.exit_code) {
    EXPECT_EQ(result.exit_code, *c.exit_code) << result.out << result.err;
  }
  EXPECT_THAT(Survivors(scratch / "pids"), ::testing::IsEmpty());
}

const std::vector<std::string> kStress = {"--stress", "--duration", "200ms", "--threads", "2"};
const std::string kValue = "  value     \"value\" (5 bytes) in ";

INSTANTIATE_TEST_SUITE_P(
    Check, CheckForkTest,
    ::testing::Values(ForkCase{"CopyReturns", "ForkReturns", {}, kValue, 0},
                      ForkCase{"CopyLingers", "ForkLingers", {}, kValue, 0},
                      ForkCase{"CopyReturnsUnderStress", "ForkReturns", kStress, kValue, std::nullopt},
                      ForkCase{"CopyLingersUnderStress", "ForkLingers", kStress, kValue, std::nullopt},
                      ForkCase{"CallerCrashesAsCopyLingers",
                               "ForkCrashes",
                               {},
                               "  value     none: the value function crashed with signal 11 (Segmentation fault)\n",
                               1}),
    [](const auto& info) { return info.param.name; });

// A signal sent to the check process alone, not to its group, ends the
// child checking a hanging function and what that forked, and then check
// by the same signal.
TEST(CheckTest, ASignalToCheckEndsTheChildAndItsProcesses) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const Scratch scratch;
    std::filesystem::create_directory(scratch / "pids");
    scratch.Write("params.ini", Section("Hanging", "ForkHangs", ZELVAR_FIXTURE_FORK));
    HostProcess host({"check", "params.ini", "--timeout", "60"}, scratch.path(),
                     {"ZELVAR_TEST_PIDS=" + (scratch / "pids").string()});
    ASSERT_TRUE(AwaitCondition([&] { return Recorded(scratch / "pids").size() == 2; })) << strsignal(signal);
    host.Signal(signal);
    EXPECT_EQ(host.Wait().exit_code, 128 + signal) << strsignal(signal);
    EXPECT_THAT(Survivors(scratch / "pids"), ::testing::IsEmpty()) << strsignal(signal);
  }
}

// A value, or a library name, of bytes that are not UTF-8 is still written:
// each such byte as the text \xNN, in the words as in the JSON, which stays
// valid JSON; valid UTF-8 stays as it is.
TEST(CheckTest, ShowsBytesThatAreNotUtf8AsHex) {
  const Scratch scratch;
  std::filesystem::copy_file(ZELVAR_FIXTURE_HOST, scratch / "lib\xffhost.so");
  scratch.Write("params.ini", Section("Odd", "NotText", "lib\xffhost.so"));
  const std::string value = "\"ab\\xFF\xc3\xa9\\x01\\xC3\" (7 bytes) in ";
  const HostResult words = RunHost({"check", "params.ini"}, scratch.path());
  EXPECT_EQ(words.exit_code, 0) << words.err;
  EXPECT_THAT(words.out, HasSubstr("  value     " + value));
  const HostResult json = RunHost({"check", "params.ini", "--json"}, scratch.path());
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json steps = nlohmann::json::parse(json.out)["parameters"][0]["steps"];
  EXPECT_EQ(steps[0], nlohmann::json({{"label", "library"}, {"text", "\"lib\\xFFhost.so\""}}));
  EXPECT_THAT(steps.back()["text"].get<std::string>(), ::testing::StartsWith(value));
}

// Bare seconds or a time with its unit, above 0 and up to a day.
TEST(CheckTest, TakesATimeoutInSecondsOrWithAUnit) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Hanging", "Hang", ZELVAR_FIXTURE_STUCK));
  for (const std::string accepted : {"0.25", "250ms", ".25"}) {
    const HostResult result = RunHost({"check", "params.ini", "--timeout", accepted}, scratch.path());
    EXPECT_THAT(result.out, HasSubstr("did not return within 0.25 s;")) << accepted;
  }
  for (const std::string refused : {"0", "0.0", "0ms", "-1", "0x10", "1e3", "ten", ".", "1.", "86401", "1441m", "25h",
                                    "2d", "2 s", "1.5sec", "s"}) {
    const HostResult result = RunHost({"check", "params.ini", "--timeout", refused}, scratch.path());
    EXPECT_EQ(result.exit_code, 2) << refused;
    EXPECT_EQ(result.err, "zelvar-host: --timeout: '" + refused +
                              "' is not a time above 0 and up to 86400 s: seconds such as 2.5, or a number and a "
                              "unit such as 1500ms, 2s or 1m (see zelvar-host --help)\n");
  }
}

TEST(KeysTest, PrintsThePluginsAttributeKeysOneALine) {
  const Scratch scratch;
  const HostResult result = RunHost({"keys"}, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "value\nParamName\nType\nGenerateNewVal\nOriginalValue\nFunctionName\nNTLibraryName\nSOLibraryName\n"
            "KTLibraryName\nAXLibraryName\n");
}

// A plug-in whose load-time code ends the process is named, for keys and
// check alike, with status 1 for an exit (even of status 0) and death by
// the signal for a fault.
TEST(KeysTest, APluginThatMisbehavesWhileLoadingIsNamed) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("P", "Abc", ZELVAR_FIXTURE_BASIC));
  const std::string exit_plugin = ZELVAR_FIXTURE_LOAD_EXIT;
  const std::string crash_plugin = ZELVAR_FIXTURE_LOAD_CRASH;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"keys"}, std::vector<std::string>{"check", "params.ini"}}) {
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--plugin", exit_plugin});
    const HostResult exited = RunHost(args, scratch.path());
    EXPECT_EQ(exited.exit_code, 1) << command[0];
    EXPECT_EQ(exited.out, "") << command[0];
    EXPECT_EQ(exited.err, "zelvar-host: exit() was called while loading the plug-in " + exit_plugin + "\n");
    args.back() = crash_plugin;
    const HostResult crashed = RunHost(args, scratch.path());
    EXPECT_EQ(crashed.exit_code, 128 + SIGSEGV) << command[0];
    EXPECT_EQ(crashed.out, "") << command[0];
    // An emulator may add a note of its own after the line.
    EXPECT_THAT(crashed.err, ::testing::StartsWith("zelvar-host: fatal signal SIGSEGV (11) while loading the plug-in " +
                                                   crash_plugin + "\n"));
  }
}

// The answer of check and keys is what they print: when standard output
// refuses it (a full disk; here a node of the kind /dev/full is, made in the
// scratch folder), the status says so instead of 0.
TEST(CheckTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  const Scratch scratch;
  if (geteuid() != 0 || mknod((scratch / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "needs root (mknod)";
  }
  scratch.Write("params.ini", std::string("[P]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"keys"}, std::vector<std::string>{"check", "params.ini"},
        std::vector<std::string>{"check", "params.ini", "--json"}}) {
    const HostResult result = RunHost(args, scratch.path(), "", scratch / "full");
    EXPECT_EQ(result.exit_code, 1) << args.back() << ": " << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("zelvar-host: cannot write to standard output\n")) << args.back();
  }
}

}  // namespace
}  // namespace zelvar_test
