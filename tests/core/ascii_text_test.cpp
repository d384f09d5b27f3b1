/*
 * Tests the ASCII-only text helpers: whitespace classification, case-insensitive equality and
 * prefix checks, and trimming at both ends.
 */
#include "engine/core/ascii_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vexa::core {
namespace {

TEST(AsciiText, SpaceIsTheSixCLocaleBlanks) {
  for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(IsAsciiSpace(c)) << int(c);
  // Control bytes other than the six blanks, and the non-ASCII byte 0xA0, are not spaces.
  for (char c : std::string_view("a0_\x01\x7f\xa0", 6)) EXPECT_FALSE(IsAsciiSpace(c)) << int(c);
  // The null byte is checked on its own, since the string views above do not include it.
  EXPECT_FALSE(IsAsciiSpace('\0'));
}

TEST(AsciiText, CaseFoldingTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"PadAxis:", "padaxis:", true}, {"", "", true},       {"Left", "LEFT", true},
      {"Left", "Lef", false},         {"[", "{", false},    {"@", "`", false},  // neighbours of the letter ranges
      {"\xC3\x89", "\xC3\xA9", false},                                          // non-ASCII bytes compare exactly
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;

  EXPECT_TRUE(StartsWithNoCase("mouse:Left", "MOUSE:"));
  // A text shorter than the prefix never matches.
  EXPECT_FALSE(StartsWithNoCase("Mo", "Mouse:"));
  // An empty prefix matches any string.
  EXPECT_TRUE(StartsWithNoCase("anything", ""));
}

TEST(AsciiText, TrimRemovesBlanksAtBothEndsOnly) {
  EXPECT_EQ(TrimAsciiSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimAsciiSpace("\v\f"), "");
  EXPECT_EQ(TrimAsciiSpace(""), "");
  EXPECT_EQ(TrimAsciiSpace("x"), "x");
}

}  // namespace
}  // namespace vexa::core
