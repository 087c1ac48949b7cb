// How zelvar-host shows bytes it did not choose: control bytes and bytes
// that are not UTF-8 as \xNN in plain text, only the latter in JSON, and
// valid UTF-8 as it is. The platform shows the names in settar's messages
// by the same rule with code of its own (shown_text.h): the cases below
// hold both to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/user_text.h"
#include "shown_text.h"

namespace zelvar_host {
namespace {

struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;    // by ShowControls
  std::string in_json;  // the string JSON text holds, once read back
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

// A name as settar's messages show it.
std::string PlatformShown(std::string_view name) {
  char shown[platform::kShownNameSize];
  platform::ShowName(name.data(), name.size(), shown);
  return shown;
}

class ShowControlsTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShowControlsTest, EscapesWhatIsNotText) {
  const ShownCase& c = GetParam();
  EXPECT_EQ(ShowControls(c.text), c.shown);
  EXPECT_EQ(Shown(c.text), c.shown);
  EXPECT_EQ(PlatformShown(c.text), c.shown);
  EXPECT_EQ(Quoted(c.text), '"' + c.shown + '"');
  EXPECT_EQ(nlohmann::json::parse(JsonText({{"text", c.text}}))["text"], c.in_json);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ShowControlsTest,
    ::testing::Values(ShownCase{"Ascii", "plain text", "plain text", "plain text"},
                      ShownCase{"Controls", "a\tb\x7f", "a\\x09b\\x7F", "a\tb\x7f"},
                      ShownCase{"LineEnds", "a\r\nb", "a\\x0D\\x0Ab", "a\r\nb"},
                      ShownCase{"NulByte", std::string("a\0b", 3), "a\\x00b", std::string("a\0b", 3)},
                      ShownCase{"TerminalSequences", "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07",
                                "\x1b[2J\x1b]0;title\x07"},
                      ShownCase{"ValidMultibyte", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "é € 😀", "é € 😀"},
                      ShownCase{"StrayContinuation", "a\x80z", "a\\x80z", "a\\x80z"},
                      ShownCase{"ByteNeverInUtf8", "\xff\xfe", "\\xFF\\xFE", "\\xFF\\xFE"},
                      ShownCase{"OverlongSlash", "\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},
                      ShownCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xE0\\x80\\xAF", "\\xE0\\x80\\xAF"},
                      ShownCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
                      ShownCase{"AboveTheLastCodePoint", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80",
                                "\\xF4\\x90\\x80\\x80"},
                      ShownCase{"CutShortAtTheEnd", "ab\xe2\x82", "ab\\xE2\\x82", "ab\\xE2\\x82"},
                      ShownCase{"CutShortBeforeText", "\xe2\x82z\xc3\xa9", "\\xE2\\x82zé", "\\xE2\\x82zé"}),
    [](const auto& info) { return info.param.name; });

// Names in error messages: one line, bytes escaped as ShowControls does,
// cut after 40 bytes between characters; the engine's Shown and settar's
// alike.
TEST(ShownTest, EscapesControlsAndCutsBetweenCharacters) {
  std::string ten_escapes;
  for (int count = 0; count < 10; ++count) ten_escapes += "\\x9E";
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Order\nId\x7f\xff", "Order\\x0AId\\x7F\\xFF"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "..."},
      // "é" is two bytes: one that would end past byte 40 is left out whole.
      {std::string(39, 'a') + "\xc3\xa9", std::string(39, 'a') + "..."},
      // An escape is four bytes shown: one that would end past byte 40 is left out whole.
      {std::string(36, 'a') + "\t\t", std::string(36, 'a') + "\\x09..."},
      {std::string(39, 'a') + "\t", std::string(39, 'a') + "..."},
      // Bytes that are all escaped still make at most 40 bytes of text.
      {std::string(30, '\x9e'), ten_escapes + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.name), c.shown) << c.name;
    EXPECT_EQ(PlatformShown(c.name), c.shown) << c.name;
  }
}

TEST(QuoteValueTest, EscapesQuotesAndCutsBetweenCharacters) {
  EXPECT_EQ(QuoteValue("say \"\\\"\xff"), "\"say \\\"\\\\\\\"\\xFF\"");
  // "é" is two bytes: a cut after 3 bytes keeps "aé", after 2 only "a".
  EXPECT_EQ(QuoteValue("a\xc3\xa9z", 3), "\"a\xc3\xa9\"...");
  EXPECT_EQ(QuoteValue("a\xc3\xa9z", 2), "\"a\"...");
  EXPECT_EQ(QuoteValue("a\xc3\xa9z", 4), "\"a\xc3\xa9z\"");
}

TEST(JsonTextTest, WritesKeysAndNestedStringsThatAreNotUtf8) {
  const nlohmann::ordered_json document = {{"k\xff", {{"list", {"a\x80", 1, nullptr}}}}, {"n", 2.5}};
  EXPECT_EQ(nlohmann::json::parse(JsonText(document)),
            nlohmann::json({{"k\\xFF", {{"list", {"a\\x80", 1, nullptr}}}}, {"n", 2.5}}));
}

TEST(NearestNamesTest, NamesTheFewNearestSlipsInTheirOrder) {
  const std::vector<std::string_view> names = {"Item1", "Itm", "Other", "item", "OrderId", "Item22"};
  // "item" differs from "Item" in letter case only; "Itm" lacks a letter.
  EXPECT_EQ(NearestNames("Item", names, 3), (std::vector<std::string_view>{"item", "Item1", "Itm"}));
  EXPECT_EQ(NearestNames("Item", names, 1), (std::vector<std::string_view>{"item"}));
  EXPECT_EQ(NearestNames("OrderID", names, 3), (std::vector<std::string_view>{"OrderId"}));
  EXPECT_TRUE(NearestNames("Zebra", names, 3).empty());
}

}  // namespace
}  // namespace zelvar_host
