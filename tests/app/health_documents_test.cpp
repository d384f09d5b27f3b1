/*
 * Tests the health endpoint's pure builders on snapshots made by hand: the rule deciding health,
 * the /health body, the pretty /status document, and the metrics text with its formatters.
 * Healthy() and Server() are published at time 100, so the "now" each call passes sets the
 * snapshot's age. The documents are compared as exact strings or parsed back with nlohmann::json.
 * The last test runs promtool only when it is installed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/app/health_endpoint.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

// publishTime 100 is the point the age is measured from. The uptime of 1234567.25 shows whether a
// double prints in full or rounded.
HealthSnapshot Healthy() {
  HealthSnapshot s;
  s.version = "0.1.0";
  s.buildConfig = "Shipping";
  s.platform = "Linux x64";
  s.role = "none";
  s.pid = 4242;
  s.headless = true;
  s.publishTime = 100.0;
  s.uptimeSec = 1234567.25;
  s.frames = 600;
  s.ticks = 610;
  s.fixedDtSec = 1.0 / 60.0;
  s.frameBusyMsAvg = 1.5;
  s.frameBusyMsMax = 4.0;
  s.framePeriodMsAvg = 16.6;
  s.residentBytes = 123456789;
  return s;
}

// A listening server with one connection and a 64-character key. Its counts show up in the network
// section and the network metric families.
HealthSnapshot Server() {
  HealthSnapshot s = Healthy();
  s.role = "server";
  s.networkEnabled = true;
  s.listening = true;
  s.port = 27015;
  s.connections = 1;
  s.maxConnections = 32;
  s.snapshotRate = 30;
  s.deltaReplication = true;
  s.encrypted = true;
  s.serverKey = std::string(64, 'a');
  s.bytesSent = 1000;
  s.bytesReceived = 900;
  s.datagramsSent = 10;
  s.datagramsReceived = 9;
  s.snapshotsOut = 5;
  s.snapshotsIn = 0;
  s.deltasOut = 7;
  s.replicationBytesOut = 4096;
  return s;
}

// The order of the cases shows the order of the rules. Draining wins even at 100 s of age. An age
// of 5.04 s counts as stalled but exactly 5.0 s does not, so the bound is strict. A client that is
// not listening stays healthy.
TEST(HealthRulesTest, FirstMatchingRuleDecides) {
  struct Case {
    const char* label;
    HealthSnapshot snapshot;
    double now;
    bool healthy;
    const char* reason;
  };
  HealthSnapshot draining = Healthy();
  draining.draining = true;
  HealthSnapshot deaf = Server();
  deaf.listening = false;
  HealthSnapshot client = Server();
  client.role = "client";
  client.listening = false;
  const Case cases[] = {
      {"unpublished", HealthSnapshot{}, 100.0, false, "no snapshot published yet"},
      {"draining beats stalled", draining, 200.0, false, "draining: shutdown in progress"},
      {"stalled", Healthy(), 105.04, false, "main loop stalled: last snapshot 5.0 s ago"},
      {"exactly five seconds", Healthy(), 105.0, true, ""},
      {"server not listening", deaf, 101.0, false, "server not listening"},
      {"client never needs to listen", client, 101.0, true, ""},
      {"healthy server", Server(), 101.0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // reason starts as "stale" to show it is always overwritten, with an empty string when
    // healthy. A null reason pointer must give the same verdict.
    std::string reason = "stale";
    EXPECT_EQ(HealthEndpoint::EvaluateHealth(c.snapshot, c.now, &reason), c.healthy);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(HealthEndpoint::EvaluateHealth(c.snapshot, c.now, nullptr), c.healthy);
  }
}

// Keys come out sorted, and "reason" appears only when unhealthy. An unpublished snapshot still
// prints uptimeSec as 0.0.
TEST(HealthDocumentsTest, HealthBody) {
  bool healthy = false;
  EXPECT_EQ(HealthEndpoint::BuildHealthJson(Healthy(), 101.0, &healthy),
            R"({"connections":0,"draining":false,"role":"none","status":"ok","uptimeSec":1234567.25})");
  EXPECT_TRUE(healthy);
  EXPECT_EQ(HealthEndpoint::BuildHealthJson(HealthSnapshot{}, 1.0, &healthy),
            R"({"connections":0,"draining":false,"reason":"no snapshot published yet","role":"","status":"unhealthy","uptimeSec":0.0})");
  EXPECT_FALSE(healthy);
}

// Two-space indent and sorted keys. The project's quote, backslash and newline are escaped. simHz
// is 1/fixedDtSec, and snapshotAgeSec is 100.5 - 100. The network section keeps only "enabled" and
// "role" here.
TEST(HealthDocumentsTest, StatusWithoutNetworkIsExact) {
  HealthSnapshot s = Healthy();
  s.project = "My \"Game\"\\\n";
  s.gameModule = "DemoGame";
  const std::string expected = R"({
  "engine": {
    "buildConfig": "Shipping",
    "draining": false,
    "headless": true,
    "pid": 4242,
    "platform": "Linux x64",
    "uptimeSec": 1234567.25,
    "version": "0.1.0"
  },
  "game": {
    "gameModule": "DemoGame",
    "project": "My \"Game\"\\\n"
  },
  "loop": {
    "fixedDtSec": 0.016666666666666666,
    "frameBusyMsAvg": 1.5,
    "frameBusyMsMax": 4.0,
    "framePeriodMsAvg": 16.6,
    "frames": 600,
    "simHz": 60.0,
    "ticks": 610
  },
  "network": {
    "enabled": false,
    "role": "none"
  },
  "process": {
    "residentBytes": 123456789
  },
  "snapshotAgeSec": 0.5,
  "status": "ok"
})";
  EXPECT_EQ(HealthEndpoint::BuildStatusJson(s, 100.5), expected);
}

// A server's network section has 22 keys. A float ping of 0.1 widened to double prints as
// 0.10000000149011612.
TEST(HealthDocumentsTest, StatusNetworkSection) {
  HealthSnapshot s = Server();
  s.peers = {{7, 2, 0.1f}};
  auto doc = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(s, 101.0));
  const auto& net = doc["network"];
  EXPECT_EQ(net.size(), 22u);
  EXPECT_EQ(net["serverKey"], std::string(64, 'a'));
  EXPECT_EQ(net["replication"], "delta");
  EXPECT_EQ(net["replicationStats"]["deltasOut"], 7);
  EXPECT_NE(HealthEndpoint::BuildStatusJson(s, 101.0).find("\"pingMs\": 0.10000000149011612"), std::string::npos);

  // With role client and an empty key, serverKey is left out, peers stays as an empty array, and
  // replication reads "full" once delta replication is off.
  s.role = "client";
  s.serverKey.clear();
  s.peers.clear();
  s.deltaReplication = false;
  doc = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(s, 101.0));
  EXPECT_FALSE(doc["network"].contains("serverKey"));
  EXPECT_TRUE(doc["network"]["peers"].is_array());
  EXPECT_TRUE(doc["network"]["peers"].empty());
  EXPECT_EQ(doc["network"]["replication"], "full");

  // Unpublished: still a full document, flagged unhealthy.
  doc = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(HealthSnapshot{}, 10.0));
  EXPECT_EQ(doc["snapshotAgeSec"], -1.0);
  EXPECT_EQ(doc["status"], "unhealthy");
  EXPECT_EQ(doc["reason"], "no snapshot published yet");
  EXPECT_EQ(doc["loop"]["simHz"], 0.0);
}

// Each of the invalid bytes 0xFF and 0xFE becomes U+FFFD (EF BF BD) rather than an exception.
TEST(HealthDocumentsTest, InvalidUtf8NeverThrows) {
  HealthSnapshot s = Healthy();
  s.project = "bad\xff\xfe";
  const auto doc = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(s, 100.0));
  EXPECT_EQ(doc["game"]["project"], "bad\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Splits on newlines; a trailing newline yields no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The label escapes quote, backslash and newline, but \r and \t pass through raw. Gauges print
// with six significant digits, so the uptime reads 1.23457e+06. Without network there are exactly
// 10 TYPE lines, the text ends in one newline, and it has no blank lines.
TEST(HealthMetricsTest, WithoutNetworkTenFamilies) {
  HealthSnapshot s = Healthy();
  s.project = "a\"b\\c\nd\re\tf";
  const std::string text = HealthEndpoint::BuildMetricsText(s, 101.0);
  const auto lines = Lines(text);
  const std::string expectedHead[] = {
      "# HELP vexa_up 1 when the main loop is ticking and (servers) the UDP listener is up.",
      "# TYPE vexa_up gauge",
      "vexa_up 1",
      "# HELP vexa_info Build and session identity (value is always 1).",
      "# TYPE vexa_info gauge",
      "vexa_info{version=\"0.1.0\",build=\"Shipping\",platform=\"Linux x64\",role=\"none\",project=\"a\\\"b\\\\c\\nd\re\tf\",module=\"\"} 1",
      "# HELP vexa_uptime_seconds Seconds since the engine booted.",
      "# TYPE vexa_uptime_seconds gauge",
      "vexa_uptime_seconds 1.23457e+06",
  };
  ASSERT_GE(lines.size(), std::size(expectedHead));
  for (std::size_t i = 0; i < std::size(expectedHead); ++i) EXPECT_EQ(lines[i], expectedHead[i]);
  std::size_t families = 0;
  for (const auto& l : lines) families += l.rfind("# TYPE ", 0) == 0;
  EXPECT_EQ(families, 10u);
  EXPECT_EQ(lines.back(), "vexa_process_resident_bytes 123456789");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  for (const char* l : {"vexa_sim_hz 60", "vexa_frames_total 600", "vexa_sim_ticks_total 610", "vexa_draining 0",
                        "vexa_frame_busy_milliseconds{stat=\"avg\"} 1.5",
                        "vexa_frame_busy_milliseconds{stat=\"max\"} 4", "vexa_frame_period_milliseconds 16.6"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
  }
  // With nothing published, vexa_up is 0.
  EXPECT_NE(HealthEndpoint::BuildMetricsText(HealthSnapshot{}, 1.0).find("\nvexa_up 0\n"), std::string::npos);
}

TEST(HealthMetricsTest, NetworkFamiliesAndPeers) {
  HealthSnapshot s = Server();
  std::string text = HealthEndpoint::BuildMetricsText(s, 101.0);
  // With no peers, the peer ping family is left out entirely, including its HELP and TYPE lines.
  EXPECT_EQ(text.find("vexa_net_peer_ping_milliseconds"), std::string::npos);  // no peers: no family at all
  EXPECT_NE(text.find("vexa_net_bytes_total{direction=\"sent\"} 1000\nvexa_net_bytes_total{direction=\"received\"} 900\n"),
            std::string::npos);
  EXPECT_NE(text.find("vexa_replication_deltas_total{direction=\"out\"} 7\nvexa_replication_deltas_total{direction=\"in\"} 0\n"),
            std::string::npos);
  s.peers = {{3, 1, 12.5f}, {4, 2, 0.1f}};
  text = HealthEndpoint::BuildMetricsText(s, 101.0);
  const auto lines = Lines(text);
  std::size_t families = 0;
  for (const auto& l : lines) families += l.rfind("# TYPE ", 0) == 0;
  // With peers, 24 families. The peer lines come last, in the order given, labelled by connection
  // and player.
  EXPECT_EQ(families, 24u);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "vexa_net_peer_ping_milliseconds{connection=\"3\",player=\"1\"} 12.5");
  EXPECT_EQ(lines.back(), "vexa_net_peer_ping_milliseconds{connection=\"4\",player=\"2\"} 0.1");
}

TEST(HealthMetricsTest, Formatters) {
  // Six significant digits with trailing zeros dropped: 60.0 prints as "60".
  EXPECT_EQ(HealthEndpoint::FormatGauge(1.0 / 60.0), "0.0166667");
  EXPECT_EQ(HealthEndpoint::FormatGauge(60.0), "60");
  EXPECT_EQ(HealthEndpoint::FormatGauge(1234567.0), "1.23457e+06");
  // Counts print every digit, up to the largest 64-bit value.
  EXPECT_EQ(HealthEndpoint::FormatCount(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(HealthEndpoint::FormatFlag(true), "1");
  // Only quote, backslash and newline are escaped. A literal backslash-n becomes \\n, while \r and
  // UTF-8 bytes are kept.
  EXPECT_EQ(HealthEndpoint::EscapeLabelValue("q\"b\\n\nr\r\xc3\xa9"), "q\\\"b\\\\n\\nr\r\xc3\xa9");
}

// Prometheus' own checker, when installed, must accept the text; its only
// allowed complaint is the base-unit advice on the _milliseconds names.
TEST(HealthMetricsTest, PromtoolAcceptsTheText) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  HealthSnapshot s = Server();
  s.project = "quote\" back\\ nl\n";
  s.peers = {{3, 1, 12.5f}};
  test::TempDir tmp;
  const auto in = tmp / "metrics.txt";
  const auto out = tmp / "promtool.txt";
  test::WriteFile(in, HealthEndpoint::BuildMetricsText(s, 101.0));
  // The paths are single-quoted for the shell. stderr goes to the same file, so every complaint is
  // read from it.
  const std::string cmd = "promtool check metrics < '" + in.string() + "' > '" + out.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  // Any non-empty line must be base-unit advice about a _milliseconds name. The exit code is
  // ignored, because advice alone makes promtool exit non-zero.
  for (const std::string& line : Lines(test::ReadFile(out))) {
    if (line.empty()) continue;
    EXPECT_NE(line.find("_milliseconds"), std::string::npos) << line;
    EXPECT_NE(line.find("base unit"), std::string::npos) << line;
  }
  (void)rc;  // promtool exits non-zero for advice lines too; the lines decide
}

}  // namespace
}  // namespace vexa::app
