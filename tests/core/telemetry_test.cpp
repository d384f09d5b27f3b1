/*
 * Tests the Telemetry singleton's bounded event queue, its flushing to NDJSON files, and the
 * helpers that record heartbeat, boot, save and shutdown events. Track queues an event with a
 * name, category, properties and timestamp, and returns false when it is dropped. Flush takes the
 * whole queued batch and appends one compact, key-sorted JSON line per event, creating parent
 * folders as needed. When a flush fails, the batch goes back to the front of the queue. The
 * fixture resets the singleton before and after each test, and ReadLines parses a written file
 * back one line at a time.
 */
#include "engine/core/telemetry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "engine/core/telemetry_startup.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

std::vector<nlohmann::json> ReadLines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(test::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override { Telemetry::Get().ResetForTesting(); }
  void TearDown() override { Telemetry::Get().ResetForTesting(); }
  Telemetry& t = Telemetry::Get();
  test::TempDir tmp;
};

TEST_F(TelemetryTest, QueueKeepsTheNewest1024) {
  // 1025 events go into a 1024-entry queue, so the oldest (i = 0) is dropped and i = 1..1024
  // remain.
  for (int i = 0; i < 1025; ++i) ASSERT_TRUE(t.Track("e", "c", {{"i", i}}));
  EXPECT_EQ(t.GetQueuedCount(), 1024u);
  const auto path = tmp / "events.ndjson";
  ASSERT_TRUE(t.Flush(path.string()));
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines.front()["properties"]["i"], 1);
  EXPECT_EQ(lines.back()["properties"]["i"], 1024);
  EXPECT_EQ(t.GetQueuedCount(), 0u);
}

TEST_F(TelemetryTest, DisabledDropsAndReenablingDoesNotRestore) {
  // This event is queued while telemetry is enabled, so it survives the disable below.
  t.Track("kept", "c", nlohmann::json::object());
  t.SetEnabled(false);
  EXPECT_FALSE(t.IsEnabled());
  EXPECT_FALSE(t.Track("dropped", "c", nlohmann::json::object()));
  EXPECT_EQ(t.GetQueuedCount(), 1u);
  t.SetEnabled(true);
  // Re-enabling does not bring back the event that was dropped.
  EXPECT_EQ(t.GetQueuedCount(), 1u);
  // Disabling keeps what was queued: a later flush still writes it.
  t.SetEnabled(false);
  ASSERT_TRUE(t.Flush((tmp / "e.ndjson").string()));
  const auto lines = ReadLines(tmp / "e.ndjson");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "kept");
}

TEST_F(TelemetryTest, FlushOfEmptyQueueTouchesNothing) {
  const auto path = tmp / "Telemetry" / "events.ndjson";
  // Flushing an empty queue succeeds without creating the parent folder.
  EXPECT_TRUE(t.Flush(path.string()));
  EXPECT_FALSE(std::filesystem::exists(tmp / "Telemetry"));
}

TEST_F(TelemetryTest, LinesAreCompactSortedAndAppended) {
  const auto path = tmp / "Telemetry" / "events.ndjson";
  // Ticks are divided by 10,000,000 to get the unit the timestamp field is compared in. Reading
  // the clock before and after the writes bounds the timestamp.
  const std::int64_t before = TelemetryNowTicks() / 10000000;
  // 60 session seconds and 3600 frames, which appear below as sessionSeconds and frameCount.
  ASSERT_TRUE(TrackEngineHeartbeat(60, 3600));
  ASSERT_TRUE(t.Track("odd", "misc", 42));  // properties need not be an object
  ASSERT_TRUE(t.Flush(path.string()));
  ASSERT_TRUE(TrackSaveCommit("named", "slot1"));
  // The second flush appends to the same file, giving three lines in total.
  ASSERT_TRUE(t.Flush(path.string()));
  const std::int64_t after = TelemetryNowTicks() / 10000000;

  const std::string text = test::ReadFile(path);
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // The last line also ends in '\n', and no line ends in "\r\n".
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);

  const std::string prefix =
      R"({"category":"engine","name":"engine.heartbeat","properties":{"frameCount":3600,"sessionSeconds":60},"timestamp":)";
  // rfind(prefix, 0) == 0 tests whether the line starts with prefix.
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  // stoll stops at the first non-digit, which is the closing brace.
  const std::int64_t ts = std::stoll(lines[0].substr(prefix.size()));
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  EXPECT_EQ(lines[1].rfind(R"({"category":"misc","name":"odd","properties":42,"timestamp":)", 0), 0u);
  EXPECT_EQ(lines[2].rfind(
                R"({"category":"engine","name":"save.commit","properties":{"kind":"named","name":"slot1"},"timestamp":)",
                0),
            0u);
}

TEST_F(TelemetryTest, InvalidUtf8IsReplacedNotThrown) {
  const auto path = tmp / "events.ndjson";
  // 0xFF never occurs in UTF-8, and 0xC3 starts a two-byte sequence that '(' cannot continue.
  ASSERT_TRUE(t.Track("bad\xff", "c", {{"text", std::string("a\xc3(b")}}));
  ASSERT_TRUE(t.Flush(path.string()));
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  // Each bad sequence becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(lines[0]["name"], "bad\xEF\xBF\xBD");
  EXPECT_EQ(lines[0]["properties"]["text"], "a\xEF\xBF\xBD(b");
}

TEST_F(TelemetryTest, FailedFlushPutsTheBatchBackInOrder) {
  test::LogCapture log;
  for (int i = 0; i < 3; ++i) t.Track("e", "c", {{"i", i}});
  // A directory where the file should be: the open fails.
  const auto blocked = tmp / "blocked";
  std::filesystem::create_directories(blocked);
  EXPECT_FALSE(t.Flush(blocked.string()));
  EXPECT_TRUE(log.Contains("Telemetry::Flush: cannot open '" + blocked.string() + "' for append"));
  // All three events are back in the queue.
  EXPECT_EQ(t.GetQueuedCount(), 3u);

  t.Track("e", "c", {{"i", 3}});
  const auto path = tmp / "ok.ndjson";
  // The restored batch stays ahead of the newly tracked event, so the lines run 0..3.
  ASSERT_TRUE(t.Flush(path.string()));
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i]["properties"]["i"], i);
}

TEST_F(TelemetryTest, WriteErrorIsReportedAndKeepsTheBatch) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test::LogCapture log;
  t.Track("e", "c", {{"i", 0}});
  EXPECT_FALSE(t.Flush("/dev/full"));  // opens fine, every write fails with ENOSPC
  EXPECT_TRUE(log.Contains("Telemetry::Flush: short write on '/dev/full'"));
  // A write failure keeps the batch, just as an open failure does.
  EXPECT_EQ(t.GetQueuedCount(), 1u);
}

TEST_F(TelemetryTest, FailedFlushOfAFullQueueStaysAtCapacity) {
  for (int i = 0; i < 1024; ++i) t.Track("e", "c", {{"i", i}});
  const auto blocked = tmp / "blocked";
  std::filesystem::create_directories(blocked);
  EXPECT_FALSE(t.Flush(blocked.string()));
  // Putting a full batch back leaves the queue at exactly its capacity.
  EXPECT_EQ(t.GetQueuedCount(), 1024u);
}

TEST_F(TelemetryTest, TrackDuringFlushLosesNothing) {
  const auto path = tmp / "events.ndjson";
  constexpr int kEvents = 4000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) {
      t.Track("e", "c", {{"i", i}});
      // The queue holds 1024: pace the producer so the flusher keeps up.
      while (t.GetQueuedCount() > 512) std::this_thread::yield();
    }
    done = true;
  });
  while (!done.load()) ASSERT_TRUE(t.Flush(path.string()));
  producer.join();
  // This final flush picks up events tracked after the loop's last flush.
  ASSERT_TRUE(t.Flush(path.string()));
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEvents));
  // All 4000 values appear in order, so concurrent Track and Flush neither lost nor reordered any
  // event.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(lines[i]["properties"]["i"], i);
}

TEST_F(TelemetryTest, HeartbeatEverySixtySeconds) {
  TelemetryHeartbeat hb;
  hb.Start(100.0);
  // Only 59.9 s have passed since Start(100.0), so no beat is due.
  EXPECT_FALSE(hb.Tick(159.9, 10));
  // At exactly 60 s the beat fires, recording sessionSeconds 60 and the frame count passed in.
  EXPECT_TRUE(hb.Tick(160.0, 3600));
  // 119 s have passed since Start, but only 59 s since the last beat, so no beat fires.
  EXPECT_FALSE(hb.Tick(219.0, 4000));
  // 121.5 s since Start: the beat fires, and the session time is truncated to 121.
  EXPECT_TRUE(hb.Tick(221.5, 7290));
  const auto path = tmp / "hb.ndjson";
  ASSERT_TRUE(t.Flush(path.string()));
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["properties"], (nlohmann::json{{"frameCount", 3600}, {"sessionSeconds", 60}}));
  EXPECT_EQ(lines[1]["properties"], (nlohmann::json{{"frameCount", 7290}, {"sessionSeconds", 121}}));
}

TEST_F(TelemetryTest, ShutdownFlushRecordsSessionAndLogs) {
  test::LogCapture log;
  TrackEngineBoot("0.1.0", "Linux x64");
  // Events go to <dir>/Telemetry/events.ndjson. The session runs from 10.0 to 75.9, which is 65.9
  // s.
  ASSERT_TRUE(FlushTelemetryAtShutdown(tmp.str(), 10.0, 75.9));
  const std::string path = tmp.str() + "/Telemetry/events.ndjson";
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["properties"], (nlohmann::json{{"platform", "Linux x64"}, {"version", "0.1.0"}}));
  EXPECT_EQ(lines[1]["name"], "engine.shutdown");
  // 65.9 s is truncated to 65.
  EXPECT_EQ(lines[1]["properties"], (nlohmann::json{{"sessionSeconds", 65}}));
  EXPECT_TRUE(log.Contains("Telemetry flushed 2 event(s) to " + path));
}

}  // namespace
}  // namespace vexa::core
