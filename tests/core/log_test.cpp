/*
 * Tests the logging front end. Log takes {}-style format arguments, and only between InitLogging
 * and ShutdownLogging does each call reach the registered listeners (with the raw message and
 * category), the single hook (with the line prefixed by "[category]"), and, for Info and above,
 * Engine.log in the given directory. The fixture clears the global listeners and hook before and
 * after each test so that nothing carries over between tests.
 */
#include "engine/core/log.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

struct Captured {
  std::vector<std::pair<LogLevel, std::string>> listener;
  std::vector<std::string> categories;
};

// This is a global because the hook is a plain function with no user pointer.
std::vector<std::string> g_hookLines;

void Hook(LogLevel, const std::string& line) { g_hookLines.push_back(line); }

void Listen(LogLevel level, const char* category, const std::string& message, void* user) {
  auto* c = static_cast<Captured*>(user);
  c->listener.emplace_back(level, message);
  c->categories.emplace_back(category);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hookLines.clear();
    GetLogListeners().clear();
    SetLogHook(nullptr);
  }
  void TearDown() override {
    ShutdownLogging();
    GetLogListeners().clear();
    SetLogHook(nullptr);
  }
  test::TempDir tmp;
};

TEST_F(LogTest, NothingHappensOutsideInitAndShutdown) {
  Captured c;
  GetLogListeners().push_back({0, &Listen, &c});
  SetLogHook(&Hook);
  // A Log call before InitLogging is dropped, as is the one after ShutdownLogging, so the file
  // holds nothing.
  Log(LogLevel::Error, "Core", "before {}", 1);
  ASSERT_TRUE(InitLogging(tmp.str()));
  ShutdownLogging();
  Log(LogLevel::Error, "Core", "after {}", 2);
  EXPECT_TRUE(c.listener.empty());
  EXPECT_TRUE(g_hookLines.empty());
  EXPECT_EQ(test::ReadFile(tmp / "Engine.log"), "");
}

TEST_F(LogTest, HookGetsPrefixedLineListenerGetsMessage) {
  Captured c;
  GetLogListeners().push_back({0, &Listen, &c});
  SetLogHook(&Hook);
  ASSERT_TRUE(InitLogging(tmp.str()));
  Log(LogLevel::Info, "Core", "Event system ready");
  // {:.2f} formats 1.5 as "1.50", and {:#x} formats 255 as "0xff".
  Log(LogLevel::Warning, "Jobs", "{:.2f} and {:#x}", 1.5, 255);
  ASSERT_EQ(g_hookLines.size(), 2u);
  EXPECT_EQ(g_hookLines[0], "[Core] Event system ready");
  EXPECT_EQ(g_hookLines[1], "[Jobs] 1.50 and 0xff");
  ASSERT_EQ(c.listener.size(), 2u);
  EXPECT_EQ(c.listener[0].second, "Event system ready");
  EXPECT_EQ(c.categories[1], "Jobs");
  ShutdownLogging();
  const std::string file = test::ReadFile(tmp / "Engine.log");
  // File lines carry the level in brackets before the category.
  EXPECT_NE(file.find("[info] [Core] Event system ready"), std::string::npos);
  EXPECT_NE(file.find("[warning] [Jobs] 1.50 and 0xff"), std::string::npos);
}

TEST_F(LogTest, LevelsBelowInfoAndUnknownLevelsReachObserversOnly) {
  Captured c;
  GetLogListeners().push_back({0, &Listen, &c});
  ASSERT_TRUE(InitLogging(tmp.str()));
  Log(LogLevel::Debug, "Core", "debug line");
  Log(LogLevel::Trace, "Core", "trace line");
  // 9 is not a named level, yet it still reaches the listeners.
  Log(static_cast<LogLevel>(9), "Core", "odd level");
  Log(LogLevel::Critical, "Core", "critical line");
  // All four calls reach the listener, but only the Critical one reaches the file.
  ASSERT_EQ(c.listener.size(), 4u);
  EXPECT_EQ(c.listener[2].second, "odd level");
  const std::string file = test::ReadFile(tmp / "Engine.log");  // readable before shutdown: flushed per line
  EXPECT_EQ(file.find("debug line"), std::string::npos);
  EXPECT_EQ(file.find("trace line"), std::string::npos);
  EXPECT_EQ(file.find("odd level"), std::string::npos);
  EXPECT_NE(file.find("[critical] [Core] critical line"), std::string::npos);
}

TEST_F(LogTest, CreatesNestedDirectoryAndAppendsAcrossRuns) {
  const auto dir = tmp / "a/b/Logs";
  // The missing directories a, b and Logs are all created.
  ASSERT_TRUE(InitLogging(dir.string()));
  Log(LogLevel::Info, "App", "first run");
  ShutdownLogging();
  // A second run appends to the same Engine.log rather than truncating it.
  ASSERT_TRUE(InitLogging(dir.string()));
  Log(LogLevel::Info, "App", "second run");
  ShutdownLogging();
  const std::string file = test::ReadFile(dir / "Engine.log");
  EXPECT_NE(file.find("first run"), std::string::npos);
  EXPECT_NE(file.find("second run"), std::string::npos);
}

TEST_F(LogTest, SecondInitRedirectsToNewDirectory) {
  ASSERT_TRUE(InitLogging((tmp / "one").string()));
  // A second InitLogging without a ShutdownLogging moves output to the new directory, and nothing
  // later reaches the first one.
  ASSERT_TRUE(InitLogging((tmp / "two").string()));
  Log(LogLevel::Info, "App", "where am I");
  ShutdownLogging();
  EXPECT_EQ(test::ReadFile(tmp / "one/Engine.log").find("where am I"), std::string::npos);
  EXPECT_NE(test::ReadFile(tmp / "two/Engine.log").find("where am I"), std::string::npos);
}

TEST_F(LogTest, UnopenableFileFailsAndInstallsNothing) {
  // A regular file where the directory should be makes the log file unopenable.
  test::WriteFile(tmp / "blocker", "x");
  // After the failure, logging is left uninitialized.
  EXPECT_FALSE(InitLogging((tmp / "blocker").string()));
  EXPECT_FALSE(IsLoggingInitialized());
}

}  // namespace
}  // namespace vexa::core
