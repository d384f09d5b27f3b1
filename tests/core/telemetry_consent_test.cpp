/*
 * Tests loading, applying and saving the telemetry consent file, plus the startup logging that
 * depends on it. ApplyTelemetryConsent reads telemetry_consent.json from a folder and sets
 * Telemetry's enabled flag from it, defaulting to enabled when no valid choice is stored.
 * SaveTelemetryConsent writes that file, and StartTelemetry applies it and logs the result. The
 * fixture resets the Telemetry singleton around each test.
 */
#include "engine/core/telemetry_consent.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/telemetry.h"
#include "engine/core/telemetry_startup.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

class ConsentTest : public ::testing::Test {
 protected:
  void SetUp() override { Telemetry::Get().ResetForTesting(); }
  void TearDown() override { Telemetry::Get().ResetForTesting(); }
  test::TempDir tmp;
};

TEST_F(ConsentTest, StoredChoiceDecidesEnabledFlag) {
  struct Case {
    const char* text;  // nullptr: no file
    std::optional<bool> stored;
    // Whether a "parse failed" warning is expected, which happens only for text that is not valid
    // JSON.
    bool parseWarning;
  };
  // Only an object with type "telemetryConsent" and a boolean "enabled" counts, and extra keys
  // such as "version" are accepted. A wrong value type, a wrong or missing type key, or a
  // top-level array give nullopt silently. Empty or truncated text also gives nullopt, but logs a
  // warning.
  const Case cases[] = {
      {nullptr, std::nullopt, false},
      {R"({"type": "telemetryConsent", "enabled": false})", false, false},
      {R"({"type": "telemetryConsent", "version": 2, "enabled": true})", true, false},
      {R"({"type": "telemetryConsent", "enabled": 0})", std::nullopt, false},
      {R"({"type": "telemetryConsent", "enabled": "false"})", std::nullopt, false},
      {R"({"type": "other", "enabled": false})", std::nullopt, false},
      {R"({"enabled": false})", std::nullopt, false},
      {R"([{"type": "telemetryConsent", "enabled": false}])", std::nullopt, false},
      {"", std::nullopt, true},
      {R"({"type": "telemetryConsent", "enabled": fal)", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    // Each case gets its own folder, so one case's file cannot affect the next.
    test::TempDir dir;
    if (c.text) test::WriteFile(dir / "telemetry_consent.json", c.text);
    test::LogCapture log;
    Telemetry::Get().SetEnabled(!c.stored.value_or(true));  // make sure Apply changes it
    EXPECT_EQ(ApplyTelemetryConsent(dir.str()), c.stored);
    // When nothing valid is stored the flag ends up true, matching the default in the expected
    // value.
    EXPECT_EQ(Telemetry::Get().IsEnabled(), c.stored.value_or(true));
    EXPECT_EQ(log.Contains("LoadTelemetryConsent: parse '" + TelemetryConsentPath(dir.str()) + "' failed"),
              c.parseWarning);
  }
}

TEST_F(ConsentTest, PathIsJoinedAsText) {
  EXPECT_EQ(TelemetryConsentPath("Saved"), "Saved/telemetry_consent.json");
  // A trailing slash is not trimmed; the folder and file name are simply joined with "/".
  EXPECT_EQ(TelemetryConsentPath("Saved/"), "Saved//telemetry_consent.json");
  // A doubled slash still names the file.
  test::WriteFile(tmp / "telemetry_consent.json", R"({"type":"telemetryConsent","enabled":false})");
  EXPECT_EQ(LoadTelemetryConsent(tmp.str() + "/"), false);
}

TEST_F(ConsentTest, SaveWritesSortedDocumentAtomically) {
  const std::string dir = (tmp / "Saved").string();  // created on the way
  ASSERT_TRUE(SaveTelemetryConsent(dir, false));
  // Keys come out sorted and indented by two spaces, with "version": 1 added.
  EXPECT_EQ(test::ReadFile(TelemetryConsentPath(dir)),
            "{\n  \"enabled\": false,\n  \"type\": \"telemetryConsent\",\n  \"version\": 1\n}");
  // No ".tmp" sibling is left behind after the save.
  EXPECT_FALSE(std::filesystem::exists(TelemetryConsentPath(dir) + ".tmp"));
  EXPECT_EQ(LoadTelemetryConsent(dir), false);
  // Saving again overwrites the earlier choice.
  ASSERT_TRUE(SaveTelemetryConsent(dir, true));
  EXPECT_EQ(LoadTelemetryConsent(dir), true);
}

TEST_F(ConsentTest, SaveFailureIsReported) {
  test::LogCapture log;
  test::WriteFile(tmp / "file", "x");
  const std::string dir = (tmp / "file" / "Saved").string();  // parent is a regular file
  EXPECT_FALSE(SaveTelemetryConsent(dir, false));
  // The failed mkdir is logged together with the folder it tried to create.
  EXPECT_TRUE(log.Contains("SaveTelemetryConsent: mkdir '" + dir + "' failed"));
}

TEST_F(ConsentTest, StartTelemetryLogsConsentAndBoot) {
  test::LogCapture log;
  StartTelemetry(tmp.str());
  // With no consent file, startup logs the default, and one event is queued.
  EXPECT_TRUE(log.Contains("Telemetry consent: not yet asked (defaulting to enabled)"));
  EXPECT_TRUE(log.Contains("Telemetry live: enabled=true, 1 event(s) in ring"));

  // The reset clears the event queued by the first start, so the second count starts from zero.
  Telemetry::Get().ResetForTesting();
  ASSERT_TRUE(SaveTelemetryConsent(tmp.str(), false));
  // Clearing the log ensures the checks below match only lines from the second start.
  log.Clear();
  StartTelemetry(tmp.str());
  EXPECT_TRUE(log.Contains("Telemetry consent: declined (persisted)"));
  // A stored decline disables telemetry before anything is tracked, so the ring stays empty.
  EXPECT_TRUE(log.Contains("Telemetry live: enabled=false, 0 event(s) in ring"));
}

}  // namespace
}  // namespace vexa::core
