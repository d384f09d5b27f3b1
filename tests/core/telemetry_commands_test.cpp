/*
 * Drives the telemetry and experiment console commands through ConsoleSystem and checks their
 * exact reply strings, consent persistence and side effects. The fixture resets the Telemetry and
 * ExperimentRegistry singletons before and after each test. It registers the commands against a
 * Saved folder inside a fresh temp dir. Run sends one command line and returns the reply.
 */
#include "engine/core/telemetry_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/console_system.h"
#include "engine/core/experiments.h"
#include "engine/core/telemetry.h"
#include "engine/core/telemetry_consent.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

class TelemetryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Telemetry::Get().ResetForTesting();
    ExperimentRegistry::Get().ResetForTesting();
    saved_ = (tmp_ / "Saved").string();
    // saved_ is set first because the telemetry commands receive the Saved folder at registration.
    RegisterTelemetryCommands(saved_);
    RegisterExperimentCommands();
  }
  void TearDown() override {
    Telemetry::Get().ResetForTesting();
    ExperimentRegistry::Get().ResetForTesting();
  }
  std::string Run(const std::string& line) { return ConsoleSystem::Get().Execute(line); }

  test::TempDir tmp_;
  std::string saved_;
};

TEST_F(TelemetryCommandsTest, EventsAndFlush) {
  // A freshly reset Telemetry is enabled and has an empty ring.
  EXPECT_EQ(Run("telemetry"), "telemetry enabled=true, 0 event(s) in ring");
  EXPECT_EQ(Run("telemetry event"), "usage: telemetry event <name> [category]");
  // When no category is given, the category recorded is "manual".
  EXPECT_EQ(Run("telemetry event ui.click"), "event 'ui.click' [manual] recorded");
  // Only the first word after the name becomes the category, and the trailing "extra" is ignored.
  EXPECT_EQ(Run("telemetry event ui.open menus extra"), "event 'ui.open' [menus] recorded");
  // An unknown subcommand falls back to the status reply, which now counts the two recorded
  // events.
  EXPECT_EQ(Run("telemetry bogus"), "telemetry enabled=true, 2 event(s) in ring");
  const std::string path = saved_ + "/Telemetry/events.ndjson";
  // The flush target is Saved/Telemetry/events.ndjson. Flushing empties the ring, so the second
  // flush reports 0.
  EXPECT_EQ(Run("telemetry flush"), "flushed 2 event(s) to " + path);
  // Command events are written with sorted keys and an empty properties object.
  EXPECT_NE(test::ReadFile(path).find(R"("category":"menus","name":"ui.open","properties":{})"), std::string::npos);
  EXPECT_EQ(Run("telemetry flush"), "flushed 0 event(s) to " + path);
}

TEST_F(TelemetryCommandsTest, DisablePersistsAndDrops) {
  EXPECT_EQ(Run("telemetry disable"), "telemetry disabled (consent persisted)");
  EXPECT_EQ(LoadTelemetryConsent(saved_), false);
  // The event is refused at Track time, so nothing reaches the ring.
  EXPECT_EQ(Run("telemetry event x"), "event 'x' [manual] dropped (disabled or sampled out)");
  EXPECT_EQ(Telemetry::Get().GetQueuedCount(), 0u);
  EXPECT_EQ(Run("telemetry enable"), "telemetry enabled (consent persisted)");
  EXPECT_EQ(LoadTelemetryConsent(saved_), true);
}

TEST_F(TelemetryCommandsTest, UnpersistedConsentIsNotReportedAsPersisted) {
  test::LogCapture log;
  test::WriteFile(tmp_ / "blocker", "x");
  // The parent of this Saved path is a regular file, so creating the directory fails. The command
  // run next uses this new path, not saved_.
  RegisterTelemetryCommands((tmp_ / "blocker" / "Saved").string());
  EXPECT_EQ(Run("telemetry disable"), "telemetry disabled (consent NOT persisted; see log)");
  EXPECT_FALSE(Telemetry::Get().IsEnabled());  // the switch itself still applies
  EXPECT_TRUE(log.Contains("SaveTelemetryConsent: mkdir"));
}

TEST_F(TelemetryCommandsTest, ExperimentCommands) {
  EXPECT_EQ(Run("experiment"), "no experiments registered");
  ExperimentRegistry::Get().Register(Experiment{"ui.menu_layout", {{"classic", 1}, {"compact", 1}}});
  // A registered experiment still gets no variant until a user id is set.
  EXPECT_EQ(Run("experiment variant ui.menu_layout"), "unassigned (unknown experiment or no uid)");
  ExperimentRegistry::Get().SetUserId("abc");
  // With uid "abc", this experiment's variant is "compact".
  EXPECT_EQ(Run("experiment"), "uid: abc\nexperiments:\n  ui.menu_layout -> compact\n");
  EXPECT_EQ(Run("experiment variant"), "usage: experiment variant <name>");
  EXPECT_EQ(Run("experiment variant ui.menu_layout"), "ui.menu_layout -> compact");
  EXPECT_EQ(Run("experiment assign ui.menu_layout"), "usage: experiment assign <name> <uid>");
  // Assign computes a variant for the given uid without storing it; the following check confirms
  // the stored uid is still "abc".
  EXPECT_EQ(Run("experiment assign ui.menu_layout user-1"), "ui.menu_layout[user-1] -> classic");
  EXPECT_EQ(Run("experiment assign nope user-1"), "unassigned (unknown experiment or empty uid)");
  EXPECT_EQ(ExperimentRegistry::Get().GetUserId(), "abc");
  EXPECT_EQ(Telemetry::Get().GetQueuedCount(), 0u);  // no exposure from commands
}

}  // namespace
}  // namespace vexa::core
