// Networking checked from outside: real vexa servers and clients on
// 127.0.0.1, raw datagrams from the test, and a relay that records a client's
// traffic so it can be replayed at the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/net/datagram_flood.h"
#include "tests/net/udp_test_support.h"
#include "tests/net/vexa_process.h"

namespace vexa::net::test {
namespace {

// Returns a port that was free when probed; the server binds it only afterwards.
std::uint16_t FreeUdpPort() {
  RawSocket probe;  // the kernel's pick, released again when the probe closes
  return probe.Port();
}

std::string PortOption(std::uint16_t port) { return "--port=" + std::to_string(port); }
std::string ConnectOption(std::uint16_t port) { return "--connect=127.0.0.1:" + std::to_string(port); }

// The key a server logged, or empty.
std::string LoggedServerKey(const std::string& out) {
  // Captures the 64 hex digits from the server's startup line; the rest of the line must match
  // literally.
  static const std::regex line("Server public key: ([0-9a-f]{64})  \\(clients pin it with --server-key=\\.\\.\\.\\)");
  std::smatch m;
  return std::regex_search(out, m, line) ? m[1].str() : std::string();
}

// The number after `name` in the shutdown summary line, if present.
std::optional<std::uint64_t> SummaryFigure(const std::string& out, const std::string& name) {
  // rfind picks the last summary line in the output.
  const auto line = out.rfind("Network session summary: ");
  if (line == std::string::npos) return std::nullopt;
  const auto at = out.find(name, line);
  // The name must appear on that same line, before its newline, or the figure counts as absent.
  if (at == std::string::npos || at > out.find('\n', line)) return std::nullopt;
  return std::stoull(out.substr(at + name.size()));
}

// Builds a framed datagram: the 4-byte magic, a version byte, a type byte, then `payload` zero
// bytes.
std::vector<std::uint8_t> Datagram(std::uint8_t version, std::uint8_t type, std::size_t payload) {
  std::vector<std::uint8_t> d(6 + payload, 0);
  const std::uint8_t header[] = {'V', 'E', 'X', 'A', version, type};
  std::copy(std::begin(header), std::end(header), d.begin());
  return d;
}

// Lowercase hex with the high nibble first, the form in which the server logs its key.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Starts a dedicated server on a free port and waits until it serves.
std::uint16_t StartServer(VexaProcess& server, std::vector<std::string> extra = {}, std::uint16_t port = 0) {
  // A port of 0 means take one from FreeUdpPort.
  if (port == 0) port = FreeUdpPort();
  std::vector<std::string> args = {"--server", PortOption(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!server.Start(args)) return 0;
  // Returns 0 if the process fails to start or never logs the listening line.
  return server.WaitFor("Dedicated server listening on UDP " + std::to_string(port)) ? port : 0;
}

TEST(NetProcessTest, ServerAnswersOnlyAWellFormedHelloAndRefusesBadPins) {
  VexaProcess server;
  const std::uint16_t port = StartServer(server);
  ASSERT_NE(port, 0) << server.Out();
  const std::string key = LoggedServerKey(server.Out());
  ASSERT_EQ(key.size(), 64u) << server.Out();
  EXPECT_NE(server.Out().find("Generated server identity -> "), std::string::npos);
  const std::string keyFile = vexa::test::ReadFile(server.dir() / "Saved/Net/server_identity.key");
  // The key file holds 64 lowercase hex digits and a newline.
  EXPECT_TRUE(std::regex_match(keyFile, std::regex("[0-9a-f]{64}\n"))) << keyFile;

  // Nothing here may be answered; a reply to any of them would arrive before
  // the challenge to the well-formed hello that follows.
  RawSocket probe;
  std::vector<std::uint8_t> badMagic = Datagram(2, 1, 64);
  badMagic[0] = 'W';
  std::vector<std::uint8_t> junk(1400);
  std::mt19937 rng(7);
  for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
  const std::vector<std::vector<std::uint8_t>> unanswered = {
      {},
      {'V', 'E', 'X', 'A', 2},
      Datagram(1, 1, 64),  // old version
      Datagram(3, 1, 64),
      badMagic,
      Datagram(2, 1, 63),  // short hello
      Datagram(2, 0, 64),
      Datagram(2, 5, 64),
      Datagram(2, 2, 48),  // a challenge sent to a server
      Datagram(2, 3, 64),  // handshake with a zero cookie
      Datagram(2, 3, 63),
      Datagram(2, 4, 60),  // data from an address without a session
      junk,
      std::vector<std::uint8_t>(2000, 'V'),  // longer than any datagram
  };
  for (const auto& d : unanswered) probe.SendTo(port, d);
  probe.SendTo(port, Datagram(2, 1, 64));
  probe.SendTo(port, Datagram(2, 1, 200));  // a longer hello is answered too
  // Both hellos (64 and 200 payload bytes) must each get a 54-byte challenge: 6 header bytes, the
  // 32-byte server key matching the logged key, and 16 more bytes.
  for (int i = 0; i < 2; ++i) {
    const auto reply = probe.ReceiveWithin(3000);
    ASSERT_TRUE(reply.has_value()) << "hello " << i << " unanswered";
    const std::vector<std::uint8_t>& c = reply->first;
    ASSERT_EQ(c.size(), 54u);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 4), "VEXA");
    EXPECT_EQ(c[4], 2);
    EXPECT_EQ(c[5], 2);
    EXPECT_EQ(Hex(c.data() + 6, 32), key);
  }
  // No third datagram arrives, so none of the malformed ones was answered.
  EXPECT_FALSE(probe.ReceiveWithin(100).has_value());

  std::string wrongKey = key;
  // Changing only the first hex digit gives a well-formed but wrong pin.
  wrongKey[0] = wrongKey[0] == '0' ? '1' : '0';
  VexaProcess client;
  ASSERT_TRUE(client.Start(
      {"--headless", ConnectOption(port), "--server-key=" + wrongKey, "--frames=40", "--exec=net.reptest 4"}));
  EXPECT_EQ(client.Wait(), 0);
  const std::string mismatch = "Server key " + key + " does not match the pinned key " + wrongKey +
                               " - refusing to connect";
  EXPECT_EQ(vexa::test::CountOf(client.Out(), mismatch), 1) << client.Out();
  EXPECT_EQ(client.Out().find("Secure session with server"), std::string::npos);
  EXPECT_EQ(client.Out().find("Connected to server"), std::string::npos);
  // The --exec command still runs and reports that it needs a server, so the client kept going
  // after refusing the connection.
  EXPECT_NE(client.Out().find("--exec: net.reptest 4 -> net.reptest: server only"), std::string::npos);

  // Pins of 63 characters, of 65 characters, and of 64 with a non-hex character are rejected at
  // argument parsing with exit code 1.
  for (const std::string& bad : {key.substr(0, 63), key + "0", key.substr(0, 63) + "g"}) {
    ASSERT_TRUE(client.Start({"--headless", ConnectOption(port), "--server-key=" + bad}));
    EXPECT_EQ(client.Wait(), 1) << bad;
    EXPECT_NE(client.Out().find("--server-key must be 64 hex characters; got '" + bad + "'"), std::string::npos)
        << client.Out();
  }

  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(), 0);
  // Every unanswered datagram should be counted as rejected, so the figure is at least their
  // count.
  EXPECT_GE(SummaryFigure(server.Out(), "rejectedDatagrams=").value_or(0), unanswered.size()) << server.Out();
}

TEST(NetProcessTest, ClientFollowsMovingEntitiesThroughThirtyPercentLoss) {
  VexaProcess server;
  // The server spawns 16 moving entities and prints its status through --exec, while dropping 30%
  // of its outbound datagrams.
  const std::uint16_t port = StartServer(server, {"--sim-loss=0.3", "--exec=net.reptest 16 1;net.status"});
  ASSERT_NE(port, 0) << server.Out();
  const std::string key = LoggedServerKey(server.Out());
  ASSERT_TRUE(server.WaitFor("--exec: net.status -> ")) << server.Out();
  EXPECT_NE(server.Out().find("--exec: net.reptest 16 1 -> spawned 16 replicated entities (16 moving)"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(server.Out(), std::regex("--exec: net.status -> role=server transport=udp encrypted=yes "
                                                         "serverKey=" + key + " rejectedDatagrams=0 .* SIMULATED\\(dropped=.*"
                                                         "connections=0 session=0 snapshotRate=30/s replication=delta")))
      << server.Out();

  // About two seconds of a 30 Hz stream: only moving entities keep arriving.
  VexaProcess client;
  ASSERT_TRUE(
      client.Start({"--headless", ConnectOption(port), "--server-key=" + key, "--sim-loss=0.3", "--frames=120"}));
  EXPECT_EQ(client.Wait(), 0);
  const std::string out = client.Out();
  EXPECT_NE(out.find("Connected to server, assigned playerID=1"), std::string::npos) << out;
  EXPECT_NE(out.find("Secure session with server " + key.substr(0, 16) + " (pinned, authenticated)"),
            std::string::npos);
  EXPECT_NE(out.find("SIMULATED network conditions on this transport's outbound datagrams: loss 30.0%, "
                              "latency 0 ms +/- 0 ms"),
            std::string::npos);
  // At least 10 inbound messages and 10 applied deltas must get through the loss on both sides.
  EXPECT_GE(SummaryFigure(out, " in=").value_or(0), 10u) << out;
  EXPECT_GE(SummaryFigure(out, "deltasApplied=").value_or(0), 10u) << out;
  EXPECT_GT(SummaryFigure(out, "SIMULATED(dropped=").value_or(0), 0u) << out;
  EXPECT_EQ(out.find("Lost connection"), std::string::npos) << out;

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Out().find("Connection accepted: connID=1, playerID=1"), std::string::npos);
  EXPECT_GT(SummaryFigure(server.Out(), "SIMULATED(dropped=").value_or(0), 0u) << server.Out();
}

TEST(NetProcessTest, ClientReconnectsAfterTheServerRestartsWithTheSameKey) {
  VexaProcess server;
  const std::uint16_t port = StartServer(server);
  ASSERT_NE(port, 0) << server.Out();
  const std::string key = LoggedServerKey(server.Out());

  VexaProcess client;
  ASSERT_TRUE(client.Start({"--headless", ConnectOption(port), "--server-key=" + key}));
  ASSERT_TRUE(client.WaitFor("Connected to server, assigned playerID=1")) << client.Out();

  // Stopping the server makes the client report the disconnect and schedule reconnect attempt 1 of
  // 5.
  EXPECT_EQ(server.Stop(), 0);
  const std::string target = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(client.WaitFor("Reconnect attempt 1/5 to " + target + " in 2.0s")) << client.Out();
  EXPECT_NE(client.Out().find("Connection 1 (player 0) disconnected: Disconnected"), std::string::npos);

  // The restarted server on the same port must log the same key without generating a new identity.
  ASSERT_EQ(StartServer(server, {}, port), port) << server.Out();
  EXPECT_EQ(LoggedServerKey(server.Out()), key);
  EXPECT_EQ(server.Out().find("Generated server identity"), std::string::npos);
  ASSERT_TRUE(client.WaitFor("Reconnected to " + target + " on attempt 1/5, assigned playerID=1")) << client.Out();
  // Both the first connection and the reconnection authenticate against the pinned key.
  EXPECT_EQ(vexa::test::CountOf(client.Out(), "(pinned, authenticated)"), 2);

  EXPECT_EQ(client.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(NetProcessTest, FloodOfJunkAndReplaysLeavesTheServerServing) {
  VexaProcess server;
  const std::uint16_t port = StartServer(server);
  ASSERT_NE(port, 0) << server.Out();
  const std::string key = LoggedServerKey(server.Out());

  // The first client talks through the relay, which records what it sends.
  LossyRelay relay(port);
  VexaProcess first;
  ASSERT_TRUE(first.Start({"--headless", ConnectOption(relay.Port()), "--server-key=" + key}));
  // Pumps the relay for up to `span`, sleeping 1 ms when idle; with `until`, it returns true as
  // soon as the first client's output contains that text and false on timeout.
  const auto pumpFor = [&](std::chrono::milliseconds span, const std::string& until = {}) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      if (relay.Pump() == 0) std::this_thread::sleep_for(1ms);
      if (!until.empty() && first.Out().find(until) != std::string::npos) return true;
    }
    return until.empty();
  };
  ASSERT_TRUE(pumpFor(10s, "Connected to server, assigned playerID=1")) << first.Out();
  pumpFor(300ms);
  ASSERT_GE(relay.toServer.size(), 3u);  // hello, handshake, data

  const std::size_t before = server.ResidentBytes();
  DatagramFlood flood(port, relay.toServer, 1234);
  const auto end = std::chrono::steady_clock::now() + 2s;
  std::uint64_t sent = 0;
  // Floods for 2 s or 400000 datagrams, whichever comes first, in bursts of 256; replays go
  // through the relay, so they arrive from the first client's address.
  while (std::chrono::steady_clock::now() < end && sent < 400000) {
    sent += flood.Burst(256, [&](const std::vector<std::uint8_t>& d) { relay.InjectToServer(d); });
    relay.Pump();
  }
  pumpFor(300ms);
  const std::size_t after = server.ResidentBytes();
  RecordProperty("flood_datagrams", static_cast<int>(sent));
  RecordProperty("server_resident_kib_before", static_cast<int>(before >> 10));
  RecordProperty("server_resident_kib_after", static_cast<int>(after >> 10));
  ASSERT_TRUE(server.Running());
  // Resident memory may grow by less than 16 MiB across the flood.
  EXPECT_LT(after, before + (16u << 20)) << "resident " << before << " -> " << after << " after " << sent;

  VexaProcess second;
  ASSERT_TRUE(second.Start({"--headless", ConnectOption(port), "--server-key=" + key}));
  // A new client must still be admitted, as player 2.
  EXPECT_TRUE(second.WaitFor("Connected to server, assigned playerID=2")) << second.Out();

  // The replayed handshake and data did not disturb the first client.
  pumpFor(200ms);
  const std::string during = server.Out();
  // Replayed handshakes and data must not re-handshake or disconnect the first client.
  EXPECT_EQ(during.find("re-handshaked"), std::string::npos);
  EXPECT_EQ(during.find("disconnected"), std::string::npos) << during;
  EXPECT_EQ(first.Out().find("Lost connection"), std::string::npos);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
  const std::uint64_t rejected = SummaryFigure(server.Out(), "rejectedDatagrams=").value_or(0);
  RecordProperty("server_rejected_datagrams", static_cast<int>(rejected));
  // More than 1000 flood datagrams must have been counted as rejected.
  EXPECT_GT(rejected, 1000u) << server.Out();
}

}  // namespace
}  // namespace vexa::net::test
