// Names and paths from a parameter file reach zelvar-host's messages as
// text: a terminal sequence and a byte that is not UTF-8 in a FunctionName
// or an NTLibraryName, and in the paths built from them, are shown as \xNN
// by check in words and in JSON and by run's failure lines, so that nothing
// of the file reaches the terminal raw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;

// ESC sequences that clear the screen and set the window title, and bytes
// that are not UTF-8.
const std::string kFunction = "Fn\x1b[2J\xfe";
const std::string kShownFunction = "Fn\\x1B[2J\\xFE";
const std::string kMissing = "nowhere\x1b]0;title\x07\xff.so";
const std::string kShownMissing = "nowhere\\x1B]0;title\\x07\\xFF.so";
const std::string kLibrary = "lib\x1b[31m\xff.so";
const std::string kShownLibrary = "lib\\x1B[31m\\xFF.so";

// Missing: a library not found; Found: one that loads, found as a file
// from the working directory, that does not export the function.
void WriteParameters(const Scratch& scratch) {
  std::filesystem::copy_file(ZELVAR_FIXTURE_BASIC, scratch / kLibrary);
  scratch.Write("params.ini", "[Missing]\nFunctionName = " + kFunction + "\nNTLibraryName = " + kMissing +
                                  "\n[Found]\nFunctionName = " + kFunction + "\nNTLibraryName = " + kLibrary + "\n");
}

// No control byte but the line ends, and nothing that is not UTF-8.
void ExpectPlainText(const std::string& text) {
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte >= 0x7f;
  })) << text;
}

TEST(OutsideTextTest, CheckShowsNamesAndPathsEscapedInWordsAndJson) {
  const Scratch scratch;
  WriteParameters(scratch);
  const HostResult words = RunHost({"check", "params.ini"}, scratch.path());
  EXPECT_EQ(words.exit_code, 1) << words.out << words.err;
  ExpectPlainText(words.out);
  EXPECT_THAT(words.out, HasSubstr("  library   \"" + kShownMissing + "\"\n"));
  EXPECT_THAT(words.out, HasSubstr("  resolved  not at all: no file \"" + kShownMissing + "\" in the working"));
  EXPECT_THAT(words.out, HasSubstr("  function  \"" + kShownFunction + "\", not looked up\n"));
  EXPECT_THAT(words.out, HasSubstr("  library   \"" + kShownLibrary + "\"\n"));
  EXPECT_THAT(words.out, HasSubstr("  resolved  as a file: " + (scratch.path() / kShownLibrary).string() + "\n"));
  EXPECT_THAT(words.out, HasSubstr("  function  \"" + kShownFunction + "\" is not exported by the library\n"));

  const HostResult json = RunHost({"check", "params.ini", "--json"}, scratch.path());
  EXPECT_EQ(json.exit_code, 1) << json.out << json.err;
  ExpectPlainText(json.out);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  const nlohmann::json& steps = document["parameters"][1]["steps"];
  EXPECT_EQ(steps[0], nlohmann::json({{"label", "library"}, {"text", "\"" + kShownLibrary + "\""}}));
  EXPECT_EQ(steps[3]["text"], "\"" + kShownFunction + "\" is not exported by the library");
}

TEST(OutsideTextTest, RunShowsNamesAndPathsEscapedInFailureLines) {
  const Scratch scratch;
  WriteParameters(scratch);
  scratch.Write("request.txt", "{Missing} {Found}\n");
  const HostResult result = RunHost({"run", "params.ini", "--template", "request.txt"}, scratch.path());
  EXPECT_EQ(result.exit_code, 1) << result.err;
  ExpectPlainText(result.err);
  EXPECT_THAT(result.err, HasSubstr("parameter Missing (id 1): no value from function \"" + kShownFunction +
                                    "\" in (no library resolved): library \"" + kShownMissing + "\" not found ("));
  EXPECT_THAT(result.err, HasSubstr("parameter Found (id 2): no value from function \"" + kShownFunction + "\" in \"" +
                                    kShownLibrary + "\": function \"" + kShownFunction + "\" is not exported by " +
                                    kShownLibrary + " (message "));
}

// A name in an error of the engine's key rules and in one of settar's own,
// and the path of the file.
TEST(OutsideTextTest, ParameterFileErrorsShowNamesAndThePathEscaped) {
  const Scratch scratch;
  const std::string file = "params\x1b[1m\xff.ini";
  scratch.Write(file, "[A]\nType = 1\n" + kFunction + " = 1\n");
  const HostResult unknown = RunHost({"check", file}, scratch.path());
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err, "zelvar-host: params\\x1B[1m\\xFF.ini:3: unknown key '" + kShownFunction + "'\n");

  scratch.Write(file, kFunction + " = 1\n[A]\nType = 1\n");
  const HostResult outside = RunHost({"run", file, "--template", "-"}, scratch.path());
  EXPECT_EQ(outside.exit_code, 2);
  EXPECT_EQ(outside.err,
            "zelvar-host: params\\x1B[1m\\xFF.ini:1: key \"" + kShownFunction + "\" is outside any [section]\n");
}

}  // namespace
}  // namespace zelvar_test
