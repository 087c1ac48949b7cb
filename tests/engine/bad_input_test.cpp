// Bad input ends zelvar-host with status 2 and one line on stderr, before
// anything is written: stdout stays empty and no output file appears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_runner.h"

namespace zelvar_test {
namespace {

using namespace std::string_literals;

// The most users a run takes in this build.
const std::string kMaxUsers = sizeof(void*) >= 8 ? "10000" : "2000";

// Builds the whole expected message for a bad --duration value, so each duration case states only
// the text it passes. DurationError("30") gives "--duration: '30' is not a time such as ...", with
// the same closing rules that the --progress-interval case spells out by hand.
std::string DurationError(const std::string& text) {
  return "--duration: '" + text +
         "' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 and a unit, "
         "at most 30 days)";
}

const std::string kGoodParams = std::string("[A]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC +
                                "\n[B]\nFunctionName = Counter\nNTLibraryName = " + ZELVAR_FIXTURE_BASIC + "\n";

// One bad invocation of run. Cases are built positionally, so request, the fifth field, is given
// only by the cases whose template is the bad input.
struct BadInputCase {
  // Becomes the test's name through the suite's name generator and is what PrintTo shows. It must
  // therefore stay unique and be made of letters, digits and underscores, as GoogleTest requires
  // of parameter names.
  const char* name;
  // An empty string also lowers by one the number of files the test expects to find in the scratch
  // folder.
  std::string params;                            // written as params.ini unless empty
  std::vector<std::string> options;              // after "run params.ini --output out.txt"
  std::string message;                           // the whole line, less "zelvar-host: " and the newline
  // Uses both parameters, so a case that breaks only an option still has a template with no error
  // of its own.
  std::string request = "GET /{A}\nX-B: {B}\n";  // written as request.txt
};

// GoogleTest finds this by argument-dependent lookup and prints just the name when a case fails.
// Without it the whole struct would be dumped, and its strings can run to megabytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

// The option most cases add so that run has a valid template and reaches the check the case is
// about.
const std::vector<std::string> kTemplate = {"--template", "request.txt"};

// Appends the template option after the options under test. Taking the vector by value lets a
// caller's braced list be extended and returned directly.
std::vector<std::string> WithTemplate(std::vector<std::string> options) {
  options.insert(options.end(), kTemplate.begin(), kTemplate.end());
  return options;
}

// A parameter file with a section of each name.
std::string ManyParameters(const std::vector<std::string>& names) {
  // Every section gets one key because a section with none is itself refused (see
  // SectionWithoutKeys), which would hide the template error the caller wants.
  std::string params;
  for (const std::string& name : names) params += "[" + name + "]\nType = 1\n";
  return params;
}

// Numbered("P", 3) gives P0, P1, P2. With 10000 it builds the thousands of names that the
// did-you-mean search is checked against.
std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int index = 0; index < count; ++index) names.push_back(prefix + std::to_string(index));
  return names;
}

// Has no members: it only ties BadInputCase to TEST_P and to the INSTANTIATE_TEST_SUITE_P calls
// below.
class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, EndsWithOneLineAndNoOutput) {
  const BadInputCase& c = GetParam();
  // Each case works in its own Scratch. The file count checked at the end assumes the folder
  // starts with nothing in it.
  const Scratch scratch;
  if (!c.params.empty()) scratch.Write("params.ini", c.params);
  // Written even when params.ini is not, so the missing-file case still has a template to name.
  scratch.Write("request.txt", c.request);
  // Written for every case, though only UnknownParameterInTemplate reads it. Its {C} is absent
  // from kGoodParams, and writing it always keeps the file count at the end the same for all
  // cases.
  scratch.Write("unknown.txt", "GET /{A}\nX-C: {C}\n");
  // The options under test come after these, so every run names its parameter file and an output
  // file that must never be created.
  std::vector<std::string> args = {"run", "params.ini", "--output", "out.txt"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const HostResult result = RunHost(args, scratch.path());
  // Status 2 is the one every bad input must end with, whatever its kind.
  EXPECT_EQ(result.exit_code, 2);
  // The whole of stderr is compared, so a second line or a missing newline fails the case as
  // surely as a wrong message.
  EXPECT_EQ(result.err, "zelvar-host: " + c.message + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.txt"));
  // Exactly the files written above: request.txt, unknown.txt, and params.ini when it was written.
  // Any further entry means the run left something in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), c.params.empty() ? 2 : 3)
      << "a temporary output file was left behind";
}

// Columns in these messages count characters, not bytes. In "Grüße: {B" the brace is reported at
// column 8, though it is the tenth byte, and in NulByteBeforeASection the NUL after "OriginalValue
// = Grüße" is at 22, not 24. OverlongLine pads "OriginalValue = ", 16 bytes, to a 65537-byte line,
// one past the limit. TemplateLargerThanTheLimit is one byte over 16 MiB. TooManyUsers appends a
// digit to the maximum, giving ten times it plus one.
INSTANTIATE_TEST_SUITE_P(
    Run, BadInputTest,
    ::testing::Values(
        BadInputCase{"MissingParameterFile", "", kTemplate,
                     "cannot read parameter file params.ini: No such file or directory"},
        BadInputCase{"LineThatIsNoKey", "[A]\nFunctionName = Abc\nNTLibraryName\n", kTemplate,
                     "params.ini:3: expected [section], key = value, or a ; comment"},
        BadInputCase{"UnclosedSection", "[A]\nFunctionName = Abc\n[B\nType = 1\n", kTemplate,
                     "params.ini:3: expected [section], key = value, or a ; comment"},
        BadInputCase{"KeyBeforeAnySection", "; comment\nFunctionName = Abc\n[A]\nType = 1\n", kTemplate,
                     "params.ini:2: key \"FunctionName\" is outside any [section]"},
        BadInputCase{"KeySetTwice", "[A]\nFunctionName = Abc\n\nFunctionName = Counter\n", kTemplate,
                     "params.ini:4: key \"FunctionName\" is set twice in [A]"},
        BadInputCase{"SectionReopened", "[A]\nType = 1\n[B]\nType = 2\n[A]\nScope = 3\n", kTemplate,
                     "params.ini:6: section [A] appears a second time"},
        BadInputCase{"SectionWithoutKeys", "[A]\nType = 1\n[B]\n; nothing\n[C]\nType = 2\n", kTemplate,
                     "params.ini:3: section has no keys"},
        BadInputCase{"OverlongLine", "[A]\nOriginalValue = " + std::string(65537 - 16, 'v') + "\n", kTemplate,
                     "params.ini:2:65537: line is longer than 65536 bytes"},
        // Read only as far as the limit: the NUL byte past it is never seen.
        BadInputCase{"LineWithoutEndFarPastTheLimit",
                     kGoodParams + "OriginalValue = " + std::string(70000, 'v') + '\0' + std::string(4 << 20, 'v'),
                     kTemplate, "params.ini:7:65537: line is longer than 65536 bytes"},
        // A NUL byte would end the line for the INI reader, which then read
        // the rest of the value, or the next line, as part of it.
        BadInputCase{"NulByteInAValue", "[A]\nFunctionName = Ok\0junk\n[B]\nType = 1\n"s, kTemplate,
                     "params.ini:2:18: a NUL byte (a parameter file is text)"},
        BadInputCase{"NulByteBeforeASection", "[A]\nOriginalValue = Grüße\0\n[B]\nType = 2\n"s, kTemplate,
                     "params.ini:2:22: a NUL byte (a parameter file is text)"},
        BadInputCase{"UnknownKey", "[A]\nFunctionName = Abc\nGenerateNewVall = Once\n", kTemplate,
                     "params.ini:3: unknown key 'GenerateNewVall'; did you mean 'GenerateNewVal'?"},
        BadInputCase{"UnknownKeyLikeNone", "[A]\nFunctionName = Abc\nvalue = 1\n", kTemplate,
                     "params.ini:3: unknown key 'value'"},
        BadInputCase{"KeyInAnotherCase", "[A]\nfunctionname = Abc\n", kTemplate,
                     "params.ini:2: key 'functionname' must be written 'FunctionName'"},
        BadInputCase{"UnknownPolicy", "[A]\nFunctionName = Abc\nGenerateNewVal = Sometimes\n", kTemplate,
                     "params.ini:3: GenerateNewVal 'Sometimes' is not EachOccurrence, EachIteration or Once"},
        BadInputCase{"SectionNameWithSpace", "[A]\nType = 1\n\n[Order Id]\nType = 2\n", kTemplate,
                     "params.ini:4: section name 'Order Id' cannot be used as a {placeholder}: use letters, "
                     "digits, '_', '-' or '.'"},
        BadInputCase{"SectionNameNotAscii", "[Größe]\nType = 1\n", kTemplate,
                     "params.ini:1: section name 'Größe' cannot be used as a {placeholder}: use letters, digits, "
                     "'_', '-' or '.'"},
        BadInputCase{"NoParameters", "; nothing here\n", kTemplate, "params.ini defines no parameters"},
        BadInputCase{"MissingTemplate",
                     kGoodParams,
                     {"--template", "nope.txt"},
                     "cannot read template nope.txt: No such file or directory"},
        BadInputCase{"TemplateLargerThanTheLimit", kGoodParams, kTemplate,
                     "template request.txt is larger than 16 MiB, the most a template may hold",
                     std::string((16 << 20) + 1, 'x')},
        BadInputCase{"UnknownParameterInTemplate",
                     kGoodParams,
                     {"--template", "unknown.txt"},
                     "unknown.txt:2:6: unknown parameter {C}; known: A, B"},
        BadInputCase{"UnknownParameterLikeSome", ManyParameters({"Item1", "Item2", "Other", "Item3", "Item4"}),
                     kTemplate, "request.txt:1:5: unknown parameter {Item}; did you mean {Item1}, {Item2} or {Item3}?",
                     "GET {Item}\n"},
        BadInputCase{"UnknownParameterLikeNone", ManyParameters({"Item1", "Item2", "Other", "Item3"}), kTemplate,
                     "request.txt:1:5: unknown parameter {Zzz}; none of the 4 parameters has a name like it",
                     "GET {Zzz}\n"},
        BadInputCase{"UnknownParameterAmongThousands", ManyParameters(Numbered("P", 10000)), kTemplate,
                     "request.txt:1:1: unknown parameter {P}; did you mean {P0}, {P1} or {P2}?", "{P}\n"},
        BadInputCase{"UnclosedPlaceholder", kGoodParams, kTemplate,
                     "request.txt:2:8: unclosed '{' (write '{{' for a literal '{')", "GET /{A}\nGrüße: {B\n"},
        BadInputCase{"BraceAlone", kGoodParams, kTemplate, "request.txt:1:9: '}' alone (write '}}' for a literal '}')",
                     "GET /{A}}\n"},
        BadInputCase{"PlaceholderWithSpaces", kGoodParams, kTemplate,
                     "request.txt:1:6: '{ A }' is not a placeholder: a name holds only letters, digits, '_', '-' "
                     "or '.' (write '{{' for a literal '{')",
                     "GET /{ A }\n"},
        BadInputCase{"EmptyPlaceholder", kGoodParams, kTemplate,
                     "request.txt:3:1: empty placeholder '{}' (write '{{}}' for literal braces)", "{A}\n{B}\n{}\n"},
        BadInputCase{"PluginThatDoesNotLoad", kGoodParams, WithTemplate({"--plugin", ZELVAR_FIXTURE_NOT_A_LIBRARY}),
                     std::string("cannot load the plug-in: ") + ZELVAR_FIXTURE_NOT_A_LIBRARY + ": file too short"},
        // An empty variable passed on as a path.
        BadInputCase{"PluginPathEmpty", kGoodParams, WithTemplate({"--plugin", ""}),
                     "the plug-in's path is empty: name libzelvar.so's file"},
        BadInputCase{"TemplatePathEmpty",
                     kGoodParams,
                     {"--template", ""},
                     "the template's path is empty: name a file, or - for standard input"},
        BadInputCase{"PluginWithoutEntryPoints", kGoodParams, WithTemplate({"--plugin", ZELVAR_FIXTURE_BASIC}),
                     std::string("the plug-in ") + ZELVAR_FIXTURE_BASIC + " does not export UserDefinedFunctionPPInit"},
        BadInputCase{"NoIterations", kGoodParams, WithTemplate({"--iterations", "0"}),
                     "--iterations: '0' is not a decimal number from 1 to 1000000000 (see zelvar-host --help)"},
        BadInputCase{"IterationsNotANumber", kGoodParams, WithTemplate({"--iterations", "many"}),
                     "--iterations: 'many' is not a decimal number from 1 to 1000000000 (see zelvar-host --help)"},
        BadInputCase{"TooManyUsers", kGoodParams, WithTemplate({"--users", kMaxUsers + "1"}),
                     "--users: '" + kMaxUsers + "1' is not a decimal number from 1 to " + kMaxUsers +
                         " (see zelvar-host --help)"},
        BadInputCase{"SummaryToAFolder", kGoodParams, WithTemplate({"--summary-json", "."}),
                     "summary . is a folder; name a file"},
        BadInputCase{"SummaryOverTheParameters", kGoodParams, WithTemplate({"--summary-json", "params.ini"}),
                     "summary params.ini is the parameter file (params.ini); name another file"},
        BadInputCase{"SummaryIsTheOutput", kGoodParams, WithTemplate({"--summary-json", "./out.txt"}),
                     "--summary-json ./out.txt is the --output file; name another file"},
        BadInputCase{"ProgressIntervalBad", kGoodParams, WithTemplate({"--progress-interval", "10"}),
                     "--progress-interval: '10' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 "
                     "and a unit, at most 30 days)"},
        BadInputCase{"UsersGivenTwice", kGoodParams, WithTemplate({"--users", "2", "--users", "3"}),
                     "--users given twice; give it once"},
        BadInputCase{"TemplateGivenThreeTimes",
                     kGoodParams,
                     {"--template", "request.txt", "--template", "request.txt", "--template", "request.txt"},
                     "--template given 3 times; give it once"},
        BadInputCase{"DurationWithoutUnit", kGoodParams, WithTemplate({"--duration", "30"}), DurationError("30")},
        BadInputCase{"DurationZero", kGoodParams, WithTemplate({"--duration", "0s"}), DurationError("0s")},
        BadInputCase{"DurationFraction", kGoodParams, WithTemplate({"--duration", "1.5s"}), DurationError("1.5s")},
        BadInputCase{"DurationUnknownUnit", kGoodParams, WithTemplate({"--duration", "2d"}), DurationError("2d")},
        BadInputCase{"DurationOverThirtyDays", kGoodParams, WithTemplate({"--duration", "721h"}),
                     DurationError("721h")}),
    [](const auto& info) { return info.param.name; });

// Builds the expected message for one bad --threshold: the reason, followed by the same reminder
// of the syntax for every reason.
std::string ThresholdError(const std::string& text, const std::string& why) {
  return "--threshold: '" + text + "': " + why +
         " (write PARAMETER.METRIC, a comparison and a bound, such as *.p99<=50us or A.failures<=1%)";
}

// A valid threshold is given first, so each case also checks that a good one does not hide the bad
// one after it. It also checks that --threshold may be repeated, unlike --users or --template.
BadInputCase BadThreshold(const char* name, const std::string& text, const std::string& why) {
  return {name, kGoodParams, WithTemplate({"--threshold", "*.values>=1", "--threshold", text}),
          ThresholdError(text, why)};
}

// These run the same test as the Run cases, so a bad threshold must also end with status 2 and
// leave no output. ControlCharacter and NotUtf8 are written out rather than built by BadThreshold,
// because their message shows the offending byte escaped, as \x0A or \xFF, not as given.
// CountAboveTheLargest is one more than the largest 64-bit unsigned value, and its bound is echoed
// with its leading zero.
INSTANTIATE_TEST_SUITE_P(
    Threshold, BadInputTest,
    ::testing::Values(
        BadThreshold("UnknownParameter", "C.values>=1", "no parameter 'C' in the parameter file"),
        BadThreshold("UnknownMetric", "A.latency<=1ms",
                     "unknown metric 'latency' (known: values, failures, no_value, requests, min, mean, p50, p90, "
                     "p95, p99, max)"),
        BadThreshold("NoMetric", "values>=1", "no metric"),
        BadThreshold("LatencyWithoutUnit", "*.p99<=50", "no unit for p99, a latency: use ns, us, ms or s"),
        BadThreshold("UnknownTimeUnit", "*.p99<=50sec", "unknown unit 'sec' for p99, a latency: use ns, us, ms or s"),
        BadThreshold("TimeUnitOnACount", "A.failures<=1ms",
                     "unknown unit 'ms' for failures, a count: give a number, or a percentage of the attempts such "
                     "as 1%"),
        BadThreshold("NoComparison", "A.values 3", "no comparison: use <, <=, ==, !=, >= or >"),
        BadThreshold("ReversedComparison", "A.values=>3", "no comparison: use <, <=, ==, !=, >= or >"),
        BadThreshold("NegativeBound", "A.values>=-1", "'-1' is not a decimal number"),
        BadThreshold("Exponent", "A.values>=1e3",
                     "unknown unit 'e3' for values, a count: give a number, or a "
                     "percentage of the attempts such as 1%"),
        BadThreshold("TwoComparisons", "*.p99<=50us<=3",
                     "unknown unit 'us<=3' for p99, a latency: use ns, us, ms or s"),
        BadThreshold("NoBound", "A.values>=", "'' is not a decimal number"),
        BadInputCase{"ControlCharacter", kGoodParams, WithTemplate({"--threshold", "A.values>=1\n2"}),
                     ThresholdError("A.values>=1\\x0A2", "a control character or a byte that is not UTF-8")},
        BadInputCase{"NotUtf8", kGoodParams, WithTemplate({"--threshold", "A.values>=1\xff"}),
                     ThresholdError("A.values>=1\\xFF", "a control character or a byte that is not UTF-8")},
        BadThreshold("CountNotWhole", "A.values>=1.5", "'1.5' is not a whole number, and values is a count"),
        BadThreshold("CountAboveTheLargest", "A.values<=018446744073709551616",
                     "'018446744073709551616' is above 18446744073709551615, the largest count"),
        BadThreshold("LatencyAboveTheLargest", "*.max<=18446744073709551616ns",
                     "a latency bound above 18446744073709551615 ns"),
        BadThreshold("PercentOverAHundred", "A.failures<=100.5%", "a percentage above 100")),
    [](const auto& info) { return info.param.name; });

// Input without end, which a file named by mistake can be: the parameter
// file is refused at its first byte, the template once it passes the
// limit, each read only that far.
TEST(EndlessInputTest, IsRefusedWhereItFirstCannotBeRead) {
  // These files are written only so that each case fails on /dev/zero alone and not on a missing
  // file.
  const Scratch scratch;
  scratch.Write("params.ini", kGoodParams);
  scratch.Write("request.txt", "{A}\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"run", "/dev/zero", "--template", "request.txt", "--output", "out.txt"},
       "/dev/zero:1:1: a NUL byte (a parameter file is text)"},
      {{"check", "/dev/zero"}, "/dev/zero:1:1: a NUL byte (a parameter file is text)"},
      {{"run", "params.ini", "--template", "/dev/zero", "--output", "out.txt"},
       "template /dev/zero is larger than 16 MiB, the most a template may hold"},
  };
  for (const auto& c : cases) {
    const HostResult result = RunHost(c.args, scratch.path());
    EXPECT_EQ(result.exit_code, 2) << c.args[1];
    EXPECT_EQ(result.err, "zelvar-host: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
  // Checked once after all three cases, though only the two run cases named out.txt.
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.txt"));
}

// The other side of the limits above: what is written right is read. The
// longest line is measured without its line ending, "\r\n" too.
TEST(GoodInputTest, ReadsALineOfTheLongestLengthAndTheBraceEscapes) {
  // "OriginalValue = " is 16 bytes, so the line is exactly 65536 bytes, the limit itself. It is
  // accepted only because the "\r\n" after it is not counted.
  const Scratch scratch;
  scratch.Write("params.ini", kGoodParams + "OriginalValue = " + std::string(65536 - 16, 'v') + "\r\n");
  // Doubled braces are literal: "{{A}}" renders as "{A}", "}}{{" as "}{", and "{A}}}" as the value
  // followed by "}". Together these give the expected output below.
  scratch.Write("request.txt", "{{A}} {A} }}{{ {A}}}\n");
  // No --output is given, so the rendering goes to stdout, where the test reads it.
  const HostResult result = RunHost({"run", "params.ini", "--template", "request.txt"}, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "{A} abc }{ abc}\n");
}

TEST(GoodInputTest, ReadsATemplateOfTheLargestSize) {
  const Scratch scratch;
  scratch.Write("params.ini", kGoodParams);
  // "{A}" plus this filler is exactly 16 MiB, the largest size accepted, one byte less than in
  // TemplateLargerThanTheLimit.
  const std::string filler((16 << 20) - 3, 'x');
  scratch.Write("request.txt", "{A}" + filler);
  const HostResult result = RunHost({"run", "params.ini", "--template", "request.txt"}, scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // EXPECT_TRUE on the comparison keeps a failure from printing 16 MiB of text; the message gives
  // only the size written.
  EXPECT_TRUE(result.out == "abc" + filler) << result.out.size() << " bytes written";
}

TEST(GoodInputTest, ReadsTheTemplateFromStandardInputForADash) {
  const Scratch scratch;
  scratch.Write("params.ini", kGoodParams);
  // The third argument is fed to the host as standard input. With two iterations the template read
  // from it is rendered twice, so the one read serves every iteration.
  const HostResult result =
      RunHost({"run", "params.ini", "--template", "-", "--iterations", "2"}, scratch.path(), "<{A}>\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "<abc>\n<abc>\n");
}

TEST(GoodInputTest, NamesStandardInputInATemplateError) {
  const Scratch scratch;
  scratch.Write("params.ini", kGoodParams);
  const HostResult result = RunHost({"run", "params.ini", "--template", "-"}, scratch.path(), "{A\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "zelvar-host: standard input:1:1: unclosed '{' (write '{{' for a literal '{')\n");
}

}  // namespace
}  // namespace zelvar_test
