// Seeded random and mutated inputs for the command-line and engine.ini parsers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/command_line.h"
#include "engine/core/config_file.h"
#include "engine/core/console_system.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

// Bytes weighted towards the characters the parsers care about.
std::string RandomText(std::mt19937& rng, std::size_t maxLength, bool allowNul) {
  // These are the characters the command-line and config parsers react to.
  static const std::string kSpecial = "-=[]#;\r\n\t \"\\.";
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  // pick decides what each byte becomes. Values 0 to 3 take a special character (40%), 4 to 6 take
  // a letter (30%), and 7 to 9 take an arbitrary byte (30%).
  std::uniform_int_distribution<int> pick(0, 9);
  // With allowNul false the range starts at 1, so no zero byte ends a C string early when it is
  // handed over as argv.
  std::uniform_int_distribution<int> byte(allowNul ? 0 : 1, 255);
  std::uniform_int_distribution<std::size_t> special(0, kSpecial.size() - 1);
  std::string text(length(rng), '\0');
  for (char& c : text) {
    const int p = pick(rng);
    if (p < 4) {
      c = kSpecial[special(rng)];
    } else if (p < 7) {
      // p is 4, 5 or 6 here, so the letter is 'e', 'f' or 'g'.
      c = static_cast<char>('a' + p);
    } else {
      c = static_cast<char>(byte(rng));
    }
  }
  return text;
}

TEST(CoreRuntimeFuzz, CommandLineClassifiesEveryArgumentOnce) {
  std::mt19937 rng(1234);
  CommandLine cl;
  for (int round = 0; round < 20000; ++round) {
    // At least one argument is always made, so argv[0] always exists as the program name.
    std::vector<std::string> args(std::uniform_int_distribution<int>(1, 12)(rng));
    for (std::string& a : args) a = RandomText(rng, 24, false);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    cl.Parse(static_cast<int>(args.size()), argv.data());

    ASSERT_EQ(cl.GetArgs(), args);
    std::size_t optionArgs = 0;
    // Arguments that start with "--" and contain '=' are counted as option arguments, from index 1
    // so the program name is skipped.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i].rfind("--", 0) == 0 && args[i].find('=') != std::string::npos) ++optionArgs;
    }
    // Every argument after the program name must end up in exactly one of flags, positionals or
    // option arguments.
    ASSERT_EQ(cl.GetFlags().size() + cl.GetPositionals().size() + optionArgs, args.size() - 1);
    // Options can be fewer than option arguments because a repeated key keeps only its last value.
    ASSERT_LE(cl.GetOptions().size(), optionArgs);
    for (const auto& [key, value] : cl.GetOptions()) ASSERT_EQ(cl.GetOption(key), value);
    for (const std::string& flag : cl.GetFlags()) ASSERT_TRUE(cl.HasFlag(flag));
  }
}

// The C library is the reference for in-range values: only the overflow
// answer differs (no value instead of a saturated or wrapped number).
TEST(CoreRuntimeFuzz, ParseUnsignedAgreesWithStrtoullInRange) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> digitCount(0, 24);
  std::uniform_int_distribution<int> digit('0', '9');
  for (int round = 0; round < 50000; ++round) {
    // One round in three uses random text. The others build a digit string, sometimes with leading
    // blanks, a '+' or a trailing "x9".
    std::string text = round % 3 == 0 ? RandomText(rng, 12, false) : std::string();
    if (round % 3 != 0) {
      if (round % 5 == 0) text += "  ";
      if (round % 7 == 0) text += "+";
      for (int i = digitCount(rng); i > 0; --i) text += static_cast<char>(digit(rng));
      if (round % 2 == 0) text += "x9";
    }
    // strtoull wraps a negative input into a large value, while ParseUnsigned refuses it, so texts
    // with '-' are skipped.
    if (text.find('-') != std::string::npos) continue;  // negatives are ours to refuse

    const std::uint64_t max = round % 2 == 0 ? UINT32_MAX : UINT64_MAX;
    // strtoull sets ERANGE on overflow but never clears errno, so errno must be reset before each
    // call.
    errno = 0;
    char* end = nullptr;
    const unsigned long long reference = std::strtoull(text.c_str(), &end, 10);
    // Overflow means either beyond unsigned long long or beyond the chosen max.
    const bool overflow = errno == ERANGE || reference > max;
    const std::optional<std::uint64_t> parsed = ParseUnsigned(text, max);
    if (overflow) {
      ASSERT_FALSE(parsed.has_value()) << text;
    } else {
      ASSERT_EQ(parsed, reference) << text;
    }
  }
}

TEST(CoreRuntimeFuzz, ConfigParserKeepsItsInvariants) {
  const std::string seed =
      "# engine settings\n[Video]\nscale = 0.5\nvsync=1\r\n; note\n[Audio Bus]\nmaster = \"0.8\"\nplain text\n=\n";
  std::mt19937 rng(4321);
  std::uniform_int_distribution<int> op(0, 3);
  ConfigFile file;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    for (int m = std::uniform_int_distribution<int>(1, 8)(rng); m > 0; --m) {
      const std::size_t at = text.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
      switch (op(rng)) {
        case 0: text.insert(at, RandomText(rng, 8, true)); break;
        case 1: if (!text.empty()) text.erase(at, std::uniform_int_distribution<std::size_t>(1, 6)(rng)); break;
        // RandomText may return an empty string, so appending "x" makes sure index 0 exists.
        case 2: if (!text.empty()) text[at] = RandomText(rng, 1, true).append("x")[0]; break;
        default: text = text.substr(0, at); break;
      }
    }
    file.Parse(text);
    // The line count is newlines plus one, and each line can give at most one entry.
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    ASSERT_LE(file.GetEntries().size(), lines);
    for (const auto& [key, value] : file.GetEntries()) {
      for (const std::string* s : {&key, &value}) {
        if (s->empty()) continue;
        ASSERT_EQ(s->find('\n'), std::string::npos);
        // Keys and values hold no newline and never end in a space, tab or carriage return, so
        // trimming held.
        ASSERT_EQ(std::string(" \t\r").find(s->back()), std::string::npos);
      }
    }
  }
}

TEST(CoreRuntimeFuzz, ConfigLoadOfRandomFiles) {
  vexa::test::TempDir dir;
  const std::string path = (dir / "engine.ini").string();
  std::mt19937 rng(77);
  ConfigFile file;
  for (int round = 0; round < 200; ++round) {
    const std::string bytes = RandomText(rng, 4096, true);
    vexa::test::WriteFile(path, bytes);
    // Any bytes, including zero bytes, load successfully and match a parse of the same bytes from
    // memory.
    ASSERT_TRUE(file.Load(path));
    ConfigFile fromMemory;
    fromMemory.Parse(bytes);
    ASSERT_EQ(file.GetEntries(), fromMemory.GetEntries());
  }
}

TEST(CoreRuntimeFuzz, ConsoleLinesNeverCrashTheBuiltins) {
  ConsoleSystem console;
  console.RegisterBuiltinCommands();
  const std::vector<std::string> names = console.GetCommandNames();
  std::mt19937 rng(555);
  for (int round = 0; round < 20000; ++round) {
    // Each line starts with a real command name, so the built-ins receive random arguments.
    std::string line = names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(rng)];
    line += RandomText(rng, 40, true);
    const std::string reply = console.Execute(line);
    ASSERT_LE(reply.size(), 4096u);
  }
  // 20000 lines exceed the cap, so history is full.
  EXPECT_EQ(console.GetHistory().size(), ConsoleSystem::kMaxHistory);
}

}  // namespace
}  // namespace vexa::core
