/*
 * Tests ConsoleSystem::Execute. It splits each line into words, records the line in history and
 * looks the first word up as a command. When no command has that name, the word is tried as a CVar
 * name. The ConsoleTest fixture registers the twelve built-in commands for each test and resets
 * the frame allocator singleton afterwards. Other tests cover help output, registering and
 * unregistering commands, the fixed replies of the built-ins, and stat.memory reading
 * FrameAllocator::Instance().
 */
#include "engine/core/console_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cvar_registry.h"
#include "engine/core/frame_allocator.h"
#include "tests/support/log_capture.h"
#include "tests/core/test_cvar.h"

namespace vexa::core {
namespace {

using Strings = std::vector<std::string>;

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { console.RegisterBuiltinCommands(); }
  // The reset keeps an allocator created by StatMemoryReportsTheFrameAllocator from leaking into
  // later tests that share the singleton.
  ~ConsoleTest() override { FrameAllocator::Instance().reset(); }
  ConsoleSystem console;
};

TEST_F(ConsoleTest, BlankLinesReplyNothingAndAreNotRecorded) {
  EXPECT_EQ(console.Execute(""), "");
  // A line made only of whitespace characters counts as blank and is not recorded.
  EXPECT_EQ(console.Execute(" \t \r\n\v\f"), "");
  EXPECT_TRUE(console.GetHistory().empty());
}

TEST_F(ConsoleTest, WordsSplitAtWhitespaceAndLineIsRecordedUnchanged) {
  const std::string line = " \techo  a\t\t b  \t";
  // echo writes each word followed by one space, giving "a b " with a trailing space. History
  // keeps the raw line with its tabs.
  EXPECT_EQ(console.Execute(line), "a b ");
  EXPECT_EQ(console.GetHistory(), Strings{line});
  // No quoting: quote characters stay inside the words they touch.
  EXPECT_EQ(console.Execute("echo \"two words\""), "\"two words\" ");
  EXPECT_EQ(console.Execute("echo"), "");
}

TEST_F(ConsoleTest, UnknownNamesAreCaseSensitiveAndRecorded) {
  EXPECT_EQ(console.Execute("ECHO hi"), "Unknown command: ECHO");
  EXPECT_EQ(console.Execute("nosuch"), "Unknown command: nosuch");
  EXPECT_EQ(console.GetHistory(), (Strings{"ECHO hi", "nosuch"}));
}

TEST_F(ConsoleTest, HistoryKeepsTheLast256LinesOldestFirst) {
  for (int i = 0; i < 300; ++i) console.Execute("line" + std::to_string(i));
  const Strings& history = console.GetHistory();
  ASSERT_EQ(history.size(), ConsoleSystem::kMaxHistory);
  // 300 lines minus a cap of 256 drops the oldest 44, so "line44" comes first.
  EXPECT_EQ(history.front(), "line44");
  EXPECT_EQ(history.back(), "line299");
}

TEST_F(ConsoleTest, ReregisteringReplacesInPlaceAndHelpListsEachCommandOnce) {
  const std::size_t before = console.GetCommandCount();
  EXPECT_EQ(before, 12u);
  // Registering an existing name replaces its handler and description without adding a command, so
  // the count stays 12.
  console.RegisterCommand("stat.fps", "Engine FPS overlay", [](const Strings&) { return std::string("engine fps"); });
  EXPECT_EQ(console.GetCommandCount(), before);
  EXPECT_EQ(console.Execute("stat.fps"), "engine fps");

  const std::string help = console.Execute("help");
  EXPECT_EQ(help.rfind("Available commands:\n", 0), 0u);
  EXPECT_NE(help.find("  stat.fps \xE2\x80\x94 Engine FPS overlay\n"), std::string::npos);
  // The old description of stat.fps must be gone from help.
  EXPECT_EQ(help.find("Toggle FPS display"), std::string::npos);

  // One line per command after the header, sorted by name, each exactly once.
  Strings lines;
  // Each help line ends in '\n', so start moves past it to the next line. The header line is
  // skipped first.
  for (std::size_t start = help.find('\n') + 1; start < help.size();) {
    const std::size_t end = help.find('\n', start);
    lines.push_back(help.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), before);
  const Strings names = console.GetCommandNames();
  // Line i must begin with name i, so help lists commands in GetCommandNames order, followed by
  // the separator bytes.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lines[i].rfind("  " + names[i] + " \xE2\x80\x94 ", 0), 0u);
}

TEST_F(ConsoleTest, UnregisterTakesEffectImmediately) {
  console.RegisterCommand("tmp", "", [](const Strings& args) { return std::to_string(args.size()); });
  EXPECT_TRUE(console.HasCommand("tmp"));
  // The handler receives only the words after the command name: three here.
  EXPECT_EQ(console.Execute("tmp a b c"), "3");
  console.UnregisterCommand("tmp");
  // Unregistering an unknown name does nothing.
  console.UnregisterCommand("never-registered");
  EXPECT_FALSE(console.HasCommand("tmp"));
  EXPECT_EQ(console.Execute("tmp"), "Unknown command: tmp");
}

TEST_F(ConsoleTest, BuiltinUsageAndFixedReplies) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"set", "Usage: set <name> <value>"},
      {"set onlyname", "Usage: set <name> <value>"},
      {"get", "Usage: get <name>"},
      {"exec", "Usage: exec <script.lua>"},
      {"spawn", "Usage: spawn <prefab_name>"},
      {"set r.nothing 1", "CVar not found: r.nothing"},
      {"get r.nothing", "CVar not found: r.nothing"},
      {"list_cvars", "No CVars registered"},
      {"r.nothing", "Unknown command: r.nothing"},
      {"clear", "[clear]"},
      {"stat.fps", "FPS display toggled (use View > Show FPS in editor)"},
      {"stat.physics", "Physics stats: active bodies=0, contacts=0, step=0.0ms"},
  };
  // The line is streamed into the failure message to point at the case that failed.
  for (const auto& c : cases) EXPECT_EQ(console.Execute(c.line), c.reply) << c.line;
}

TEST_F(ConsoleTest, BuiltinsThatLogNameTheirArgument) {
  vexa::test::LogCapture log;
  EXPECT_EQ(console.Execute("quit"), "Shutting down...");
  // exec uses only its first argument, and "extra" is ignored.
  EXPECT_EQ(console.Execute("exec scripts/init.lua extra"), "Executed: scripts/init.lua");
  EXPECT_EQ(console.Execute("spawn Crate"), "Spawned: Crate");
  EXPECT_TRUE(log.Contains(LogLevel::Info, "App", "Quit requested via console"));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Core", "exec: would run script 'scripts/init.lua'"));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Core", "spawn: would create prefab 'Crate'"));

  ConsoleSystem fresh;
  fresh.RegisterBuiltinCommands();
  // A second console that registers its built-ins logs the count 12.
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Core", "Built-in console commands registered (12)"));
}

TEST_F(ConsoleTest, VariablesAreReadAndSetThroughTheirNames) {
  vexa::test::IntCVar fov(90);
  vexa::test::IntCVar gamma(2);
  vexa::test::ScopedCVar a("r.fov", &fov);
  vexa::test::ScopedCVar b("r.gamma", &gamma);

  // A bare variable name replies with its value. A name followed by a value sets it, and any later
  // words are ignored.
  EXPECT_EQ(console.Execute("r.fov"), "r.fov = 90");
  EXPECT_EQ(console.Execute("r.fov 75 ignored"), "r.fov = 75");
  EXPECT_EQ(console.Execute("r.fov wide"), "Failed to set r.fov");
  EXPECT_EQ(fov.value, 75);
  EXPECT_EQ(console.Execute("get r.fov"), "r.fov = 75");
  EXPECT_EQ(console.Execute("set r.gamma 3"), "r.gamma = 3");
  EXPECT_EQ(console.Execute("set r.gamma bright"), "CVar not found: r.gamma");
  EXPECT_EQ(console.Execute("list_cvars"), "  r.fov = 75\n  r.gamma = 3\n");

  // A command of the same name wins over the variable.
  console.RegisterCommand("r.fov", "", [](const Strings&) { return std::string("command"); });
  // The command runs instead of the set, so fov keeps 75.
  EXPECT_EQ(console.Execute("r.fov 10"), "command");
  EXPECT_EQ(fov.value, 75);
}

TEST_F(ConsoleTest, StatMemoryReportsTheFrameAllocator) {
  FrameAllocator::Instance().reset();
  EXPECT_EQ(console.Execute("stat.memory"), "Frame allocator not initialized");

  FrameAllocator::Create(FrameAllocator::Instance(), FrameAllocator::kDefaultCapacity);
  ASSERT_NE(FrameAllocator::Instance()->Allocate(2u * 1024 * 1024, 16), nullptr);
  // 2 MiB is 2048.0 KB of the 16384 KB capacity: 2048 / 16384 = 12.5%.
  EXPECT_EQ(console.Execute("stat.memory"), "Frame Allocator: 2048.0 / 16384 KB (12.5%)");

  // An allocator without a block reports its zero capacity, not NaN.
  FrameAllocator::Create(FrameAllocator::Instance(), 0);
  // With zero capacity the percentage is reported as 0.0%.
  EXPECT_EQ(console.Execute("stat.memory"), "Frame Allocator: 0.0 / 0 KB (0.0%)");
}

}  // namespace
}  // namespace vexa::core
