/*
 * Tests for CommandLine, ParseUnsigned and GetEngineVersionString. Each CommandLine test builds an
 * argv, either through ParseArgs or by hand, and calls Parse. It then checks how every argument
 * after the program name was sorted into flags, positionals or key=value options, and how a second
 * Parse replaces the first. ParseUnsigned is checked against a table of texts and upper bounds,
 * where overflow must give no value.
 */
#include "engine/core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::core {
namespace {

// Parses the given arguments behind a program name.
void ParseArgs(CommandLine& cl, std::vector<std::string> args, std::string program = "vexa") {
  // Parse treats argv[0] as the program name and never classifies it, so the program name goes in
  // front of the arguments being tested.
  args.insert(args.begin(), std::move(program));
  std::vector<char*> argv;
  // data() gives the writable char* that an argv entry needs, and args stays alive until Parse
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  // The trailing null follows the C argv convention, but argc from args.size() does not count it.
  argv.push_back(nullptr);
  cl.Parse(static_cast<int>(args.size()), argv.data());
}

using Strings = std::vector<std::string>;

TEST(CommandLine, ClassifiesEveryArgumentByItsDashes) {
  CommandLine cl;
  // Traced: "--k2" then "v" gives flag k2 and positional v, because a value is never taken from
  // the next argument. "-k=v" has one dash, so it is the flag "k=v". "---x" loses two dashes and
  // becomes "-x". "--" and "-" both give an empty flag.
  ParseArgs(cl, {"--server", "-headless", "--port=27015", "--k=a=b", "--empty=", "--=v", "--k2", "v", "-k=v",
                 "---x", "--", "-", "-abc", "", "plain"});
  EXPECT_EQ(cl.GetFlags(), (Strings{"server", "headless", "k2", "k=v", "-x", "", "", "abc"}));
  EXPECT_EQ(cl.GetPositionals(), (Strings{"v", "", "plain"}));
  EXPECT_EQ(cl.GetOption("port"), "27015");
  EXPECT_EQ(cl.GetOption("k"), "a=b");
  EXPECT_EQ(cl.GetOption("empty"), std::string());  // engaged, empty
  EXPECT_EQ(cl.GetOption(""), "v");
  // The four options are port, k, empty and the empty key from "--=v".
  EXPECT_EQ(cl.GetOptions().size(), 4u);
  EXPECT_FALSE(cl.GetOption("k2").has_value());
  EXPECT_TRUE(cl.HasFlag("-x"));
  EXPECT_TRUE(cl.HasFlag(""));
  EXPECT_FALSE(cl.HasFlag("a"));  // -abc is one flag, not three letters
  // 16 is the program name plus the 15 arguments.
  EXPECT_EQ(cl.GetArgs().size(), 16u);
}

TEST(CommandLine, OptionsAndFlagsDoNotAnswerForEachOther) {
  CommandLine cl;
  ParseArgs(cl, {"--server=1", "--render-test", "--Port=1"});
  EXPECT_FALSE(cl.HasFlag("server"));
  EXPECT_EQ(cl.GetOption("server"), "1");
  EXPECT_TRUE(cl.HasFlag("render-test"));
  EXPECT_FALSE(cl.GetOption("render-test").has_value());
  EXPECT_FALSE(cl.GetOption("port").has_value());  // keys are case-sensitive
}

TEST(CommandLine, RepeatsKeepLastOptionAndEveryFlag) {
  CommandLine cl;
  ParseArgs(cl, {"--port=1", "--game", "--port=2", "--game"});
  EXPECT_EQ(cl.GetOption("port"), "2");
  EXPECT_EQ(cl.GetFlags(), (Strings{"game", "game"}));
  EXPECT_TRUE(cl.HasFlag("game"));
}

TEST(CommandLine, ProgramNameIsNeverClassifiedAndReparseReplacesEverything) {
  CommandLine cl;
  ParseArgs(cl, {"--a=1", "-f", "pos"}, "--odd=program");
  EXPECT_FALSE(cl.GetOption("odd").has_value());
  EXPECT_EQ(cl.GetArgs().front(), "--odd=program");

  // The second Parse with the same input leaves a single "f" rather than two, which shows that
  // Parse drops the earlier results.
  ParseArgs(cl, {"--a=1", "-f", "pos"}, "--odd=program");
  EXPECT_EQ(cl.GetFlags(), Strings{"f"});
  EXPECT_EQ(cl.GetPositionals(), Strings{"pos"});
  EXPECT_EQ(cl.GetArgs().size(), 4u);

  ParseArgs(cl, {});
  EXPECT_TRUE(cl.GetFlags().empty());
  EXPECT_TRUE(cl.GetOptions().empty());
  EXPECT_EQ(cl.GetArgs(), Strings{"vexa"});

  // argc 0 with a null argv leaves no program name at all, unlike ParseArgs with no arguments,
  // which still keeps "vexa".
  cl.Parse(0, nullptr);
  EXPECT_TRUE(cl.GetArgs().empty());
}

TEST(CommandLine, ParseUnsignedDetectsOverflowInsteadOfWrapping) {
  constexpr std::uint64_t kU32 = UINT32_MAX;
  const struct {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"8", kU32, 8},
      {"  12abc", kU32, 12},  // blanks skipped, trailing text ignored
      {"+7", kU32, 7},
      {"word", kU32, 0},      // no digits reads as 0
      {"", kU32, 0},
      {"4294967295", kU32, kU32},
      {"4294967296", kU32, std::nullopt},
      {"4294967297", kU32, std::nullopt},  // not 1
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
      {"-1", kU32, std::nullopt},
      {"-0", kU32, 0},
      {"64", 64, 64},
      {"65", 64, std::nullopt},
      {"5", 0, std::nullopt},
      {"0", 0, 0},
  };
  // The text is streamed into the failure message so a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(ParseUnsigned(c.text, c.max), c.expected) << c.text;
}

TEST(CommandLine, EngineVersionString) {
  EXPECT_STREQ(GetEngineVersionString(), "0.1.0");
  // EXPECT_EQ on const char* compares pointers, so every call must return the same string object.
  EXPECT_EQ(GetEngineVersionString(), GetEngineVersionString());
}

}  // namespace
}  // namespace vexa::core
