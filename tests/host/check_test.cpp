// zelvar-host check and keys, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;

// Builds one INI section with the two keys every parameter here needs. Callers append more keys,
// such as GenerateNewVal, right after it so they land in the same section. Section("P", "Abc",
// "x.so") gives "[P]\nFunctionName = Abc\nNTLibraryName = x.so\n".
std::string Section(const std::string& name, const std::string& function, const std::string& library) {
  return "[" + name + "]\nFunctionName = " + function + "\nNTLibraryName = " + library + "\n";
}

// The block that check prints for one parameter, up to the blank line.
std::string Block(const std::string& out, const std::string& name) {
  // The closing bracket and newline make "[Near]" match only its own header line, not a name that
  // merely starts with it.
  const size_t start = out.find("[" + name + "]\n");
  // A missing block gives "", so the HasSubstr expectations on it fail and name the text they
  // wanted, rather than the test stopping.
  if (start == std::string::npos) return "";
  // The length reaches one past the last line's newline and stops before the blank line, so
  // expectations that end in "\n" still match that last line.
  return out.substr(start, out.find("\n\n", start) - start + 1);
}

// The host runs from "/" while libvalues.so sits only beside params.ini, so Near can be found only
// through net_dir. Far gives an absolute path and resolves as a file. Exit status 0 means every
// parameter yielded a value.
TEST(CheckTest, ExplainsEachStepOfAParameterThatYieldsAValue) {
  const Scratch scratch;
  // The copy goes under a bare file name so that resolving it has to search rather than open a
  // path.
  std::filesystem::copy_file(ZELVAR_FIXTURE_BASIC, scratch / "libvalues.so");
  scratch.Write("params.ini", Section("Near", "Abc", "libvalues.so") + "GenerateNewVal = once\n" +
                                  Section("Far", "Empty", ZELVAR_FIXTURE_BASIC) + "GenerateNewVal = eachiteration\n");
  const HostResult checked = RunHost({"check", (scratch / "params.ini").string()}, "/");
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  const std::string near = Block(checked.out, "Near");
  EXPECT_THAT(near, HasSubstr("  library   \"libvalues.so\"\n"));
  EXPECT_THAT(near, HasSubstr("  resolved  through net_dir \"" + scratch.path().string() + "\": " +
                              (scratch / "libvalues.so").string() + "\n"));
  EXPECT_THAT(near, HasSubstr("  loads     yes\n"));
  EXPECT_THAT(near, HasSubstr("  function  \"Abc\" is exported\n"));
  EXPECT_THAT(near, HasSubstr("  policy    Once\n"));
  // Only the start of the value line is matched, because it ends with how long the call took,
  // which varies from run to run.
  EXPECT_THAT(near, HasSubstr("  value     \"abc\" (3 bytes) in "));
  const std::string far = Block(checked.out, "Far");
  EXPECT_THAT(far, HasSubstr(std::string("  resolved  as a file: ") + ZELVAR_FIXTURE_BASIC + "\n"));
  EXPECT_THAT(far, HasSubstr("  policy    EachIteration\n"));
  // An empty value of 0 bytes still counts as yielding: the summary below counts Far.
  EXPECT_THAT(far, HasSubstr("  value     \"\" (0 bytes) in "));
  EXPECT_THAT(checked.out, HasSubstr("check: 2 of 2 parameters yield a value\n"));
}

// Each parameter fails at another step; check says where and goes on to
// the next, also after a value function has crashed.
TEST(CheckTest, SaysWhyAParameterYieldsNoValueAndGoesOn) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Missing", "Abc", "libnowhere.so") +
                                  Section("Unloadable", "Abc", ZELVAR_FIXTURE_NOT_A_LIBRARY) +
                                  Section("Unexported", "Nope", ZELVAR_FIXTURE_BASIC) +
                                  Section("Crashing", "Crash", ZELVAR_FIXTURE_HOST) +
                                  Section("Throwing", "Throw", ZELVAR_FIXTURE_THROW) +
                                  Section("Null", "Null", ZELVAR_FIXTURE_BASIC) +
                                  Section("Unsure", "Abc", ZELVAR_FIXTURE_BASIC) + "GenerateNewVal = Each\n" +
                                  Section("Fine", "Abc", ZELVAR_FIXTURE_BASIC));
  // The relative path and a working directory equal to the scratch folder make the cwd and net_dir
  // the same folder, which is why the Missing line names that folder twice.
  const HostResult result = RunHost({"check", "params.ini"}, scratch.path());
  // Status 1 because at least one parameter yields no value; the run still goes on to the other
  // sections.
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

  // Crashing is followed by four more sections, and their blocks are checked too, so the crash
  // ended only that parameter's work.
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
  // Unsure is counted among the 2 that yield, next to Fine, and is also counted once as refused.
  // The refusal alone keeps the status at 1.
  EXPECT_THAT(result.out, HasSubstr("check: 2 of 8 parameters yield a value; 1 with a policy run refuses\n"));
}

// A library or function that crashes, exits or hangs ends only its
// parameter's child process: check names the step and checks the next.
struct IsolationCase {
  // Used both by PrintTo and as the instance name, so it must stay a valid gtest test name:
  // letters, digits and underscores only.
  const char* name;
  std::string function;
  std::string library;
  // The exact line expected inside the Bad block, newline included.
  std::string line;  // the step's line
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const IsolationCase& c, std::ostream* os) { *os << c.name; }

class CheckIsolationTest : public ::testing::TestWithParam<IsolationCase> {};

// Bad comes before Fine, so Fine still yielding "abc" shows that Bad's failure stayed in its own
// child process.
TEST_P(CheckIsolationTest, ReportsTheStepAndGoesOn) {
  const IsolationCase& c = GetParam();
  const Scratch scratch;
  scratch.Write("params.ini", Section("Bad", c.function, c.library) + Section("Fine", "Abc", ZELVAR_FIXTURE_BASIC));
  // --timeout 1 keeps the Hang case to about a second; its message quotes the limit as "1 s".
  const HostResult result = RunHost({"check", "params.ini", "--timeout", "1"}, scratch.path());
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_THAT(Block(result.out, "Bad"), HasSubstr(c.line));
  EXPECT_THAT(Block(result.out, "Fine"), HasSubstr("  value     \"abc\" (3 bytes) in "));
  // EndsWith, rather than HasSubstr, also checks that nothing is printed after the summary line.
  EXPECT_THAT(result.out, ::testing::EndsWith("check: 1 of 2 parameters yield a value\n"));
  // No error of check's own (an emulator may note the child's signal).
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("zelvar-host")));
}

// The lambda names each instance after its case, for example
// Check/CheckIsolationTest.ReportsTheStepAndGoesOn/FunctionHangs.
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
                      "  value     none: the value function did not return within 1 s; its process was killed\n"}),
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
  // The same file is run twice, once for words and once for JSON. The 0.5 s timeout keeps the
  // Stuck parameter short in both runs.
  const HostResult words = RunHost({"check", "params.ini", "--timeout", "0.5"}, scratch.path());
  const HostResult json = RunHost({"check", "params.ini", "--timeout", "0.5", "--json"}, scratch.path());
  // The JSON form must not change the status: both runs fail because Crashing and Stuck yield
  // nothing.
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
      // The label is padded to a column of 10, with at least one space. "library" (7 characters)
      // gets 3 spaces, giving "  library   ", and a 10-character label such as "duplicates" gets
      // one.
      block += "  " + label + std::string(label.size() < 10 ? 10 - label.size() : 1, ' ') +
               step["text"].get<std::string>() + "\n";
    }
    // The timing is stripped from both forms, because the two runs time their calls separately.
    const std::regex took(" in [0-9.]+ [a-z]+\n");
    EXPECT_EQ(std::regex_replace(block, took, "\n"), std::regex_replace(Block(words.out, name), took, "\n"));
    // Unsure yields even though its policy is refused, so yields and policy_refused are checked
    // independently.
    EXPECT_EQ(parameter["yields"], name == "Fine" || name == "Unsure") << name;
    EXPECT_EQ(parameter["policy_refused"], name == "Unsure") << name;
  }
  // parameters[1] is Crashing. Its steps from library through value, including the one the parent
  // writes after the crash, give at least five.
  EXPECT_GE(document["parameters"][1]["steps"].size(), 5u);
}

// A value, or a library name, of bytes that are not UTF-8 is still written:
// each such byte as the text \xNN, in the words as in the JSON, which stays
// valid JSON; valid UTF-8 stays as it is.
TEST(CheckTest, ShowsBytesThatAreNotUtf8AsHex) {
  const Scratch scratch;
  // The name holds byte 0xFF, so the library name itself is not UTF-8.
  std::filesystem::copy_file(ZELVAR_FIXTURE_HOST, scratch / "lib\xffhost.so");
  scratch.Write("params.ini", Section("Odd", "NotText", "lib\xffhost.so"));
  // The seven bytes are a, b, 0xFF, the two bytes of é, 0x01 and a trailing lone 0xC3. Only é
  // stays as text; the others appear as \xNN.
  const std::string value = "\"ab\\xFF\xc3\xa9\\x01\\xC3\" (7 bytes) in ";
  const HostResult words = RunHost({"check", "params.ini"}, scratch.path());
  EXPECT_EQ(words.exit_code, 0) << words.err;
  EXPECT_THAT(words.out, HasSubstr("  value     " + value));
  const HostResult json = RunHost({"check", "params.ini", "--json"}, scratch.path());
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json steps = nlohmann::json::parse(json.out)["parameters"][0]["steps"];
  // steps[0] is the library step. Its JSON text holds the four characters \xFF as written, which
  // keeps the document valid.
  EXPECT_EQ(steps[0], nlohmann::json({{"label", "library"}, {"text", "\"lib\\xFFhost.so\""}}));
  EXPECT_THAT(steps.back()["text"].get<std::string>(), ::testing::StartsWith(value));
}

TEST(CheckTest, TakesATimeoutInDecimalSecondsAboveZero) {
  const Scratch scratch;
  scratch.Write("params.ini", Section("Hanging", "Hang", ZELVAR_FIXTURE_STUCK));
  // A fraction is accepted and quoted back exactly as given, 0.25.
  const HostResult fraction = RunHost({"check", "params.ini", "--timeout", "0.25"}, scratch.path());
  EXPECT_THAT(fraction.out, HasSubstr("did not return within 0.25 s;"));
  // These are refused: zero in two spellings, a negative, hexadecimal, exponent notation, a word,
  // a lone dot, and a dot with no digits after it. Each must end with status 2 and the one usage
  // line below.
  for (const std::string refused : {"0", "0.0", "-1", "0x10", "1e3", "ten", ".", "1."}) {
    const HostResult result = RunHost({"check", "params.ini", "--timeout", refused}, scratch.path());
    EXPECT_EQ(result.exit_code, 2) << refused;
    EXPECT_EQ(result.err, "zelvar-host: --timeout: '" + refused +
                              "' is not a decimal number of seconds above 0 and up to 86400 "
                              "(see zelvar-host --help)\n");
  }
}

// Exact equality fixes both the set of keys and their order, one per line with a final newline.
TEST(KeysTest, PrintsThePluginsAttributeKeysOneALine) {
  const Scratch scratch;
  const HostResult result = RunHost({"keys"}, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "value\nParamName\nType\nGenerateNewVal\nOriginalValue\nFunctionName\nNTLibraryName\nSOLibraryName\n"
            "KTLibraryName\nAXLibraryName\n");
}

// The answer of check and keys is what they print: when standard output
// refuses it (a full disk; here a node of the kind /dev/full is, made in the
// scratch folder), the status says so instead of 0.
TEST(CheckTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  const Scratch scratch;
  // The test is skipped rather than failed when the process is not root or mknod is refused.
  if (geteuid() != 0 || mknod((scratch / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "needs root (mknod)";
  }
  scratch.Write("params.ini", std::string("[P]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC + "\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"keys"},
                                                std::vector<std::string>{"check", "params.ini"},
                                                std::vector<std::string>{"check", "params.ini", "--json"}}) {
    // The fourth argument sends standard output to the node, so every write of the answer fails.
    const HostResult result = RunHost(args, scratch.path(), "", scratch / "full");
    // args.back() tells which of the three commands failed.
    EXPECT_EQ(result.exit_code, 1) << args.back() << ": " << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("zelvar-host: cannot write to standard output\n")) << args.back();
  }
}

}  // namespace
}  // namespace zelvar_test
