// What a run reports besides its output: the JSON summary agrees with the
// text summary, and progress lines reach a log that is no terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_runner.h"

namespace zelvar_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

const std::string kParams = std::string("[A]\nFunctionName = Abc\nNTLibraryName = ") + ZELVAR_FIXTURE_BASIC +
                            "\n[P]\nFunctionName = ThrowEveryOther\nNTLibraryName = " + ZELVAR_FIXTURE_RUN +
                            "\nGenerateNewVal = EachOccurrence\n";

// The text summary's row of one parameter: its count columns.
std::vector<uint64_t> Counts(const std::string& err, const std::string& name) {
  const std::regex row("\n  " + name + " +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+) ");
  std::smatch match;
  if (!std::regex_search(err, match, row)) return {};
  return {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), std::stoull(match[4])};
}

// A run that fails one threshold, its JSON summary on standard output.
TEST(SummaryJsonTest, AgreesWithTheTextSummary) {
  const Scratch scratch;
  scratch.Write("params.ini", kParams);
  scratch.Write("request.txt", "{A} {P}\n");
  const std::vector<std::string> args = {
      "run",         "params.ini", "--template", "request.txt",    "--users", "2",           "--iterations",
      "3",           "--output",   "out.txt",    "--summary-json", "-",       "--threshold", "P.failures<=50%",
      "--threshold", "*.values>3"};
  const HostResult result = RunHost(args, scratch.path());
  ASSERT_EQ(result.exit_code, 1) << result.err;
  const json summary = json::parse(result.out);

  EXPECT_EQ(summary["schema"], "zelvar-host-summary/1");
  // The program, however it was started (an emulator may come first), then
  // the arguments.
  std::vector<std::string> command_line = summary["command_line"];
  ASSERT_EQ(command_line.size(), args.size() + 1);
  EXPECT_TRUE(command_line[0].ends_with("zelvar-host")) << command_line[0];
  EXPECT_EQ(std::vector<std::string>(command_line.begin() + 1, command_line.end()), args);
  const std::regex iso_utc("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z");
  EXPECT_TRUE(std::regex_match(summary["started"].get<std::string>(), iso_utc)) << summary["started"];
  EXPECT_EQ(summary["exit_status"], 1);
  EXPECT_EQ(summary["users"], 2);
  EXPECT_EQ(summary["iterations"], 3);
  EXPECT_EQ(summary["iterations_done"], 6);
  EXPECT_TRUE(summary["interrupted_by"].is_null());

  char times[96];
  std::snprintf(times, sizeof times, "; set-up %.3f s, run %.3f s\n", summary["setup_seconds"].get<double>(),
                summary["run_seconds"].get<double>());
  EXPECT_THAT(result.err, HasSubstr(times));
  ASSERT_EQ(summary["parameters"].size(), 2u);
  for (const json& parameter : summary["parameters"]) {
    const std::string name = parameter["name"];
    EXPECT_EQ(Counts(result.err, name), (std::vector<uint64_t>{parameter["values"], parameter["failures"],
                                                               parameter["no_value"], parameter["requests"]}))
        << name;
    const json& latency = parameter["latency_ns"];
    EXPECT_LE(latency["min"].get<double>(), latency["p50"].get<double>());
    EXPECT_LE(latency["p50"].get<double>(), latency["p99"].get<double>());
    EXPECT_LE(latency["p99"].get<double>(), latency["max"].get<double>());
  }
  // ThrowEveryOther fails every second of P's 6 calls.
  EXPECT_EQ(summary["parameters"][1]["failures"], 3);
  const json& total = summary["total"];
  EXPECT_EQ(Counts(result.err, "total"),
            (std::vector<uint64_t>{total["values"], total["failures"], total["no_value"], total["requests"]}));

  const json& thresholds = summary["thresholds"];
  ASSERT_EQ(thresholds.size(), 2u);
  EXPECT_EQ(thresholds[0]["expression"], "P.failures<=50%");
  EXPECT_EQ(thresholds[0]["holds"], true);
  EXPECT_EQ(thresholds[0]["checks"][0]["measured"], 50.0);
  EXPECT_EQ(thresholds[1]["holds"], false);
  EXPECT_EQ(thresholds[1]["checks"][0], json({{"parameter", "A"}, {"measured", 6.0}, {"holds", true}}));
  EXPECT_EQ(thresholds[1]["checks"][1], json({{"parameter", "P"}, {"measured", 3.0}, {"holds", false}}));
  EXPECT_EQ(summary["failed_because"], json({"threshold *.values>3 does not hold for P: 3"}));
  EXPECT_THAT(result.err, HasSubstr("\nzelvar-host: status 1: threshold *.values>3 does not hold for P: 3\n"));
}

// Written like --output: a file that exists is replaced whole.
TEST(SummaryJsonTest, ReplacesAFile) {
  const Scratch scratch;
  scratch.Write("params.ini", kParams);
  scratch.Write("request.txt", "{A}\n");
  scratch.Write("summary.json", "old");
  const HostResult result =
      RunHost({"run", "params.ini", "--template", "request.txt", "--summary-json", "summary.json"}, scratch.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "abc\n");
  const json summary = json::parse(ReadFile(scratch / "summary.json"));
  EXPECT_EQ(summary["exit_status"], 0);
  EXPECT_TRUE(summary["parameters"][1]["latency_ns"].is_null());  // P is in no place of the template
}

// An argument that is not UTF-8 (a file name may be any bytes) is in the
// summary as the text \xNN per such byte: the summary is valid JSON, and is
// written.
TEST(SummaryJsonTest, WritesAnArgumentThatIsNotUtf8) {
  const Scratch scratch;
  scratch.Write("params\xff.ini", kParams);
  scratch.Write("request.txt", "{A}\n");
  const HostResult result =
      RunHost({"run", "params\xff.ini", "--template", "request.txt", "--summary-json", "summary.json"}, scratch.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json summary = json::parse(ReadFile(scratch / "summary.json"));
  EXPECT_EQ(summary["command_line"][2], "params\\xFF.ini");
}

// Counts are compared and written as integers, exactly: no bound is rounded
// to a double's 53 bits, and leading zeros do not make a bound too long.
TEST(SummaryJsonTest, WritesCountBoundsExactly) {
  const Scratch scratch;
  scratch.Write("params.ini", kParams);
  scratch.Write("request.txt", "{A}\n");
  const HostResult result =
      RunHost({"run", "params.ini", "--template", "request.txt", "--output", "out.txt", "--summary-json", "-",
               "--threshold", "A.values<9007199254740993", "--threshold", "A.requests>=" + std::string(40, '0') + "1",
               "--threshold", "A.failures<=18446744073709551615"},
              scratch.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json thresholds = json::parse(result.out)["thresholds"];
  EXPECT_EQ(thresholds[0]["bound"].get<uint64_t>(), 9007199254740993u);
  EXPECT_EQ(thresholds[1]["bound"].get<uint64_t>(), 1u);
  EXPECT_EQ(thresholds[2]["bound"].get<uint64_t>(), UINT64_MAX);
}

struct ProgressCase {
  const char* name;
  std::vector<std::string> options;
  bool lines;  // at least two progress lines
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressTest : public ::testing::TestWithParam<ProgressCase> {};

// stderr is a file here, as in a CI log: plain lines, or none.
TEST_P(ProgressTest, PlainLinesWhenNoTerminal) {
  const ProgressCase& c = GetParam();
  const Scratch scratch;
  scratch.Write("params.ini", kParams);
  scratch.Write("request.txt", "{A}\n");
  std::vector<std::string> args = {"run",      "params.ini", "--template", "request.txt",
                                   "--output", "out.txt",    "--duration", "1s"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const HostResult result = RunHost(args, scratch.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.err);
  const std::regex progress(
      "progress: [0-9]+\\.[0-9] s, [1-9][0-9]* iterations, [0-9]+\\.[0-9] s left, [0-9]+ values/s, 0 failures");
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("progress")) {
      EXPECT_TRUE(std::regex_match(line, progress)) << line;
      ++count;
    }
  }
  EXPECT_EQ(result.err.find('\r'), std::string::npos);
  if (c.lines) {
    EXPECT_GE(count, 2) << result.err;
  } else {
    EXPECT_EQ(count, 0) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressTest,
                         ::testing::Values(ProgressCase{"EachInterval", {"--progress-interval", "200ms"}, true},
                                           ProgressCase{"Quiet", {"--progress-interval", "200ms", "--quiet"}, false},
                                           ProgressCase{"RunShorterThanTheDefault", {}, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelvar_test
