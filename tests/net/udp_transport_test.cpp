/*
 * Drives UdpTransport on loopback through its handshake, reliable and unreliable delivery, and
 * datagram rejection. It also covers handshake replay, peer limits and connection queues,
 * simulated loss and latency, server key pinning, and dropping a peer that stops acknowledging.
 * Hand-built datagrams start with a 6-byte header: the magic VEXA, a version byte and a type byte,
 * where the tests use 1 for hello, 2 for challenge, 3 for handshake and 4 for data. Link owns one
 * listening server and one client and advances them by hand. LossyRelay sits between them when a
 * test needs to record, drop or replay the client's datagrams.
 */
#include "engine/net/udp_transport.h"

#include <gtest/gtest.h>

#include "tests/net/net_test_support.h"
#include "tests/net/udp_test_support.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LossyRelay;
using test::RawSocket;

// Byte i is seed*31 + i, wrapped to 8 bits, so messages from different seeds differ. For example,
// seed 1 starts 31, 32, 33.
Bytes Filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return b;
}

// The payload bytes are zero. Only the header and the total size matter to the checks made on
// these datagrams.
Bytes Datagram(std::uint8_t version, std::uint8_t type, std::size_t payload) {
  Bytes d = {'V', 'E', 'X', 'A', version, type};
  d.resize(d.size() + payload);
  return d;
}

// A server and a client on loopback, pumped by hand.
struct Link {
  // Port 0 lets the system choose a free port, which LocalPort reports.
  Link() {
    EXPECT_TRUE(server.Listen(0));
  }
  // Both clocks advance first. Then two rounds of relay pumping and polling run, so a datagram and
  // the reply it provokes can both cross within one Step. The relay is pumped before each Poll so
  // that forwarded datagrams are already waiting.
  void Step(double dt = 0.01, LossyRelay* relay = nullptr) {
    server.Update(dt);
    client.Update(dt);
    for (int i = 0; i < 2; ++i) {
      if (relay) relay->Pump();
      for (auto& m : server.Poll()) atServer.push_back(std::move(m));
      if (relay) relay->Pump();
      for (auto& m : client.Poll()) atClient.push_back(std::move(m));
    }
  }
  // This waits up to 10 steps for the client's session 1. It then takes one more step, because the
  // client can see its session before the server has processed the final handshake. Success needs
  // both sides.
  bool ConnectClient(LossyRelay* relay = nullptr) {
    if (!client.Connect("127.0.0.1", relay ? relay->Port() : server.LocalPort())) return false;
    for (int i = 0; i < 10 && !client.SessionEstablished(1); ++i) Step(0.01, relay);
    Step(0.01, relay);  // the server takes the handshake
    return client.SessionEstablished(1) && server.PeerCount() >= 1;
  }

  UdpTransport server;
  UdpTransport client;
  std::vector<ReceivedMessage> atServer, atClient;
};

TEST(UdpTransportTest, HandshakeThenMessagesBothWays) {
  Link link;
  EXPECT_EQ(link.server.Name(), "udp");
  ASSERT_TRUE(link.ConnectClient());
  // The queue yields the new id once, then kInvalidConnection when empty.
  EXPECT_EQ(link.server.PopNewConnection(), 1u);
  EXPECT_EQ(link.server.PopNewConnection(), kInvalidConnection);
  EXPECT_TRUE(link.client.ServerKeyKnown());
  // The key the client saw during the handshake must equal the server's public identity key.
  EXPECT_EQ(link.client.SeenServerKey(), link.server.Identity().publicKey);

  // The 60000-byte and 3000-byte messages are larger than the 1606-byte datagram the server treats
  // as oversized, so they must cross in several datagrams and be reassembled.
  const Bytes small = Filled(40, 1), large = Filled(60000, 2), loose = Filled(3000, 3);
  EXPECT_TRUE(link.client.Send(1, small.data(), small.size(), true));
  EXPECT_TRUE(link.client.Send(1, large.data(), large.size(), true));
  EXPECT_TRUE(link.client.Send(1, loose.data(), loose.size(), false));
  EXPECT_TRUE(link.server.Send(1, small.data(), small.size(), false));
  for (int i = 0; i < 5; ++i) link.Step();
  // All three messages arrive in send order, unreliable one included, with no datagram rejected.
  ASSERT_EQ(link.atServer.size(), 3u);
  EXPECT_EQ(link.atServer[0].data, small);
  EXPECT_EQ(link.atServer[1].data, large);
  EXPECT_EQ(link.atServer[2].data, loose);
  EXPECT_EQ(link.atServer[0].connectionId, 1u);
  ASSERT_EQ(link.atClient.size(), 1u);
  EXPECT_EQ(link.atClient[0].data, small);
  EXPECT_EQ(link.server.RejectedDatagrams(), 0u);

  // Nothing left unacknowledged once the link is quiet.
  for (int i = 0; i < 20; ++i) link.Step(0.05);
  // A count of zero means the server acknowledged every reliable message.
  auto stats = link.client.GetPeerStats();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].pendingReliable, 0u);
  // Id 7 was never assigned, so Send refuses it.
  EXPECT_FALSE(link.client.Send(7, small.data(), small.size(), true));  // no such peer
}

TEST(UdpTransportTest, MalformedAndMisdirectedDatagramsAreRejected) {
  Link link;
  RawSocket raw;
  const std::uint16_t port = link.server.LocalPort();
  Bytes badMagic = Datagram(2, 1, 64);
  badMagic[0] = 'X';
  // Each case must raise RejectedDatagrams by exactly one and produce no message. Hello needs at
  // least 64 payload bytes, a handshake exactly 64, and data needs an established peer.
  const Bytes cases[] = {
      Bytes{'V', 'E', 'X', 'A', 2},   // shorter than a header
      Bytes{},                         // empty
      Datagram(1, 1, 64),              // old version
      badMagic,
      Datagram(2, 5, 10),              // unknown type
      Datagram(2, 1, 63),              // hello too short
      Datagram(2, 2, 48),              // a challenge sent to a server
      Datagram(2, 3, 63),              // handshake of the wrong size
      Datagram(2, 3, 64),              // handshake with a bad cookie
      Datagram(2, 4, 60),              // data from a stranger
      Datagram(2, 1, 1600),            // longer than any datagram: truncated
  };
  std::uint64_t expected = 0;
  for (const Bytes& d : cases) {
    raw.SendTo(port, d);
    EXPECT_TRUE(link.server.Poll().empty());
    EXPECT_EQ(link.server.RejectedDatagrams(), ++expected) << d.size();
  }
  // No rejected datagram draws any reply.
  EXPECT_FALSE(raw.Receive());  // nothing was answered
  // Hellos with 64 and with 100 payload bytes are both accepted. Each is answered with a 54-byte
  // challenge, which is the 6-byte header plus 48 bytes with type byte 2. No peer exists until a
  // handshake succeeds.
  raw.SendTo(port, Datagram(2, 1, 64));
  raw.SendTo(port, Datagram(2, 1, 100));
  link.server.Poll();
  EXPECT_EQ(link.server.RejectedDatagrams(), expected);
  for (int i = 0; i < 2; ++i) {
    auto challenge = raw.Receive();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->first.size(), 54u);
    EXPECT_EQ(challenge->first[5], 2);
  }
  EXPECT_EQ(link.server.PeerCount(), 0u);
}

// The client's hello is 70 bytes: a 6-byte header and 64 payload bytes. The four datagrams after
// it are rejected for wrong type, short length, no session yet, and a sender other than the
// server.
TEST(UdpTransportTest, ClientAcceptsOnlyChallengesAndDataFromItsServer) {
  UdpTransport client;
  RawSocket fakeServer, stranger;
  ASSERT_TRUE(client.Connect("127.0.0.1", fakeServer.Port()));
  auto hello = fakeServer.Receive();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->first.size(), 70u);
  const std::uint16_t clientPort = hello->second;
  fakeServer.SendTo(clientPort, Datagram(2, 1, 64));  // a hello to a client
  fakeServer.SendTo(clientPort, Datagram(2, 2, 47));  // short challenge
  fakeServer.SendTo(clientPort, Datagram(2, 4, 60));  // data before any session
  stranger.SendTo(clientPort, Datagram(2, 2, 48));    // not the server
  EXPECT_TRUE(client.Poll().empty());
  EXPECT_EQ(client.RejectedDatagrams(), 4u);
  EXPECT_FALSE(client.SessionEstablished(1));
}

TEST(UdpTransportTest, HandshakeReplayIsRefusedButANewHandshakeReplacesThePeer) {
  Link link;
  LossyRelay relay(link.server.LocalPort());
  ASSERT_TRUE(link.ConnectClient(&relay));
  EXPECT_EQ(link.server.PopNewConnection(), 1u);
  Bytes handshake;
  // The client's handshake is found among the datagrams the relay forwarded, as the 70-byte
  // datagram of type 3.
  for (const Bytes& d : relay.toServer)
    if (d.size() == 70 && d[5] == 3) handshake = d;
  ASSERT_FALSE(handshake.empty());

  const std::uint64_t rejected = link.server.RejectedDatagrams();
  // A replay while its cookie is still valid is rejected without disturbing the live peer: nothing
  // is disconnected and nothing is added.
  relay.InjectToServer(handshake);
  link.server.Poll();
  EXPECT_EQ(link.server.RejectedDatagrams(), rejected + 1);
  EXPECT_EQ(link.server.PopDisconnection(), kInvalidConnection);
  EXPECT_EQ(link.server.PopNewConnection(), kInvalidConnection);

  // The client reconnects through the same address: a fresh handshake wins.
  ASSERT_TRUE(link.client.Connect("127.0.0.1", relay.Port()));
  // A fresh handshake from the same relay address replaces the peer. Server id 1 is disconnected
  // and id 2 is added, while the peer count stays 1.
  for (int i = 0; i < 5; ++i) link.Step(0.01, &relay);
  EXPECT_EQ(link.server.PopDisconnection(), 1u);
  EXPECT_EQ(link.server.PopNewConnection(), 2u);
  EXPECT_EQ(link.server.PeerCount(), 1u);
  const Bytes msg = Filled(10, 9);
  // The client still addresses its server as 1, but the server files the message under its new id
  // 2.
  ASSERT_TRUE(link.client.Send(1, msg.data(), msg.size(), true));
  for (int i = 0; i < 3; ++i) link.Step(0.01, &relay);
  ASSERT_EQ(link.atServer.size(), 1u);
  EXPECT_EQ(link.atServer[0].connectionId, 2u);

  // Once its cookie has expired the old handshake fails the cookie check.
  link.server.Update(2 * kCookieBucketSeconds + 1);
  relay.InjectToServer(handshake);
  const std::uint64_t before = link.server.RejectedDatagrams();
  link.server.Poll();
  EXPECT_EQ(link.server.RejectedDatagrams(), before + 1);
  EXPECT_EQ(link.server.PeerCount(), 1u);
}

TEST(UdpTransportTest, ALostHandshakeIsRepeatedUntilTheServerAnswers) {
  Link link;
  LossyRelay relay(link.server.LocalPort());
  int handshakes = 0;
  // Every handshake is counted, but only the first is dropped, because handshakes++ == 0 holds
  // once.
  relay.dropToServer = [&](const Bytes& d) { return d.size() == 70 && d[5] == 3 && handshakes++ == 0; };
  ASSERT_TRUE(link.client.Connect("127.0.0.1", relay.Port()));
  const Bytes msg = Filled(10, 4);
  // The return value is ignored; the message is queued before the session exists.
  link.client.Send(1, msg.data(), msg.size(), true);  // goes out once the session exists
  for (int i = 0; i < 100 && link.atServer.empty(); ++i) link.Step(0.01, &relay);
  ASSERT_EQ(link.atServer.size(), 1u) << "the client never reached the server";
  EXPECT_EQ(link.atServer[0].data, msg);
  EXPECT_EQ(link.server.PeerCount(), 1u);

  // The server's acknowledgement is the answer: no handshake follows it.
  for (int i = 0; i < 5; ++i) link.Step(0.01, &relay);
  // Once the server has answered, 100 more steps must send no further handshake. The server must
  // also have added exactly one connection and dropped none.
  const int answered = handshakes;
  for (int i = 0; i < 100; ++i) link.Step(0.01, &relay);
  EXPECT_EQ(handshakes, answered);
  EXPECT_EQ(link.server.PopNewConnection(), 1u);
  EXPECT_EQ(link.server.PopDisconnection(), kInvalidConnection);
}

TEST(UdpTransportTest, PollReadsABoundedBatch) {
  Link link;
  // With a budget of 10 datagrams per Poll, 25 datagrams need three polls (10, 10 and 5). Type 9
  // is unknown, so all 25 are rejected.
  link.server.SetPollBudget(10);
  RawSocket raw;
  for (int i = 0; i < 25; ++i) raw.SendTo(link.server.LocalPort(), Datagram(2, 9, 1));
  link.server.Poll();
  EXPECT_EQ(link.server.DatagramsReceived(), 10u);
  link.server.Poll();
  link.server.Poll();
  EXPECT_EQ(link.server.DatagramsReceived(), 25u);
  EXPECT_EQ(link.server.RejectedDatagrams(), 25u);
}

// With room for two peers, at least one of the three clients is refused.
TEST(UdpTransportTest, PeerLimitAndConnectionQueues) {
  Link link;
  link.server.SetMaxPeers(2);
  UdpTransport second, third;
  ASSERT_TRUE(link.ConnectClient());
  ASSERT_TRUE(second.Connect("127.0.0.1", link.server.LocalPort()));
  ASSERT_TRUE(third.Connect("127.0.0.1", link.server.LocalPort()));
  for (int i = 0; i < 4; ++i) {
    link.Step();
    second.Update(0.01);
    third.Update(0.01);
    second.Poll();
    third.Poll();
    link.server.Poll();
  }
  EXPECT_EQ(link.server.PeerCount(), 2u);
  EXPECT_GE(link.server.RejectedDatagrams(), 1u);
  // The later connection id is popped first.
  EXPECT_EQ(link.server.PopNewConnection(), 2u);
  EXPECT_EQ(link.server.PopNewConnection(), 1u);
  EXPECT_EQ(link.server.PopNewConnection(), kInvalidConnection);
  // The test expects id 7 to be queued as a disconnection even though no peer 7 exists.
  link.server.DisconnectPeer(7);
  EXPECT_EQ(link.server.PopDisconnection(), 7u);
  EXPECT_EQ(link.server.PopDisconnection(), kInvalidConnection);
}

TEST(UdpTransportTest, ConnectNeedsAnIpv4AddressAndRestartsIds) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  UdpTransport client;
  // Host names are not resolved; only IPv4 literals are accepted, and a refused address leaves the
  // transport closed.
  EXPECT_FALSE(client.Connect("localhost", 27015));
  EXPECT_TRUE(log.Contains("UDP transport: 'localhost' is not an IPv4 address"));
  EXPECT_FALSE(client.IsOpen());

  Link link;
  ASSERT_TRUE(link.ConnectClient());
  // After Disconnect, connecting again gives session id 1 once more.
  link.client.Disconnect();
  ASSERT_TRUE(link.ConnectClient());
  EXPECT_TRUE(link.client.SessionEstablished(1));
}

TEST(UdpTransportTest, SimulatedLossAndLatencyApplyToOutboundDatagrams) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Link link;
  ASSERT_TRUE(link.ConnectClient());
  const Bytes msg = Filled(20, 4);

  // Zero loss and zero latency keep simulation off even with the third value set, and nothing is
  // logged.
  link.client.SetSimulatedConditions(0, 0, 50);
  EXPECT_FALSE(link.client.IsSimulatingConditions());
  EXPECT_FALSE(log.Contains("SIMULATED"));

  // At 100% loss, Send still reports success. The datagram is counted as a simulated drop and not
  // as sent.
  link.client.SetSimulatedConditions(1.0f, 0, 0);
  EXPECT_TRUE(log.Contains("SIMULATED network conditions on this transport's outbound datagrams: loss 100.0%"));
  const std::uint64_t sent = link.client.DatagramsSent();
  EXPECT_TRUE(link.client.Send(1, msg.data(), msg.size(), false));
  EXPECT_EQ(link.client.SimulatedDrops(), 1u);
  EXPECT_EQ(link.client.DatagramsSent(), sent);
  link.Step();
  EXPECT_TRUE(link.atServer.empty());

  // With 100 ms latency, the datagram is still held after 0.05 s. It is released once the client's
  // clock passes 0.1 s.
  link.client.SetSimulatedConditions(0, 100, 0);
  EXPECT_TRUE(link.client.Send(1, msg.data(), msg.size(), false));
  EXPECT_EQ(link.client.HeldDatagramCount(), 1u);
  link.client.Update(0.05);
  link.server.Poll();
  EXPECT_EQ(link.client.HeldDatagramCount(), 1u);
  link.client.Update(0.05);
  EXPECT_EQ(link.client.HeldDatagramCount(), 0u);
  for (auto& m : link.server.Poll()) link.atServer.push_back(std::move(m));
  ASSERT_EQ(link.atServer.size(), 1u);
}

// Steps of 0.3 s leave room for hello resends. DatagramsSent staying flat after the first step
// shows that hellos stop after the mismatch, which is logged exactly once.
TEST(UdpTransportTest, PinnedKeyMismatchIsReportedOnceAndStopsHellos) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Link link;
  NetIdentity other = GenerateIdentity();
  link.client.SetPinnedServerKey(other.publicKey.data());
  ASSERT_TRUE(link.client.Connect("127.0.0.1", link.server.LocalPort()));
  link.Step(0.3);
  const std::uint64_t sent = link.client.DatagramsSent();
  for (int i = 0; i < 5; ++i) link.Step(0.3);
  EXPECT_EQ(log.Count("does not match the pinned key"), 1u);
  EXPECT_EQ(link.client.DatagramsSent(), sent);
  EXPECT_FALSE(link.client.SessionEstablished(1));
  EXPECT_EQ(link.server.PeerCount(), 0u);

  // The right pin connects.
  link.client.SetPinnedServerKey(link.server.Identity().publicKey.data());
  EXPECT_TRUE(link.ConnectClient());
}

// The client is never updated or polled after connecting, so nothing the server sends is
// acknowledged. Up to 400 large reliable sends run until Send refuses. By then the server must
// have dropped peer 1 and queued its disconnection.
TEST(UdpTransportTest, PeerThatNeverAcknowledgesIsDropped) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Link link;
  ASSERT_TRUE(link.ConnectClient());
  link.server.PopNewConnection();
  const Bytes big = Filled(60000, 5);
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) refused = !link.server.Send(1, big.data(), big.size(), true);
  EXPECT_TRUE(refused);
  EXPECT_EQ(link.server.PopDisconnection(), 1u);
  EXPECT_EQ(link.server.PeerCount(), 0u);
  EXPECT_TRUE(log.Contains("unacknowledged; dropping the connection"));
}

// Reliable messages cross a relay that drops datagrams both ways and arrive
// exactly once, in order.
class LossyRelayTest : public ::testing::TestWithParam<double> {};

// There are 150 reliable messages: every 15th is 4000 bytes and the rest are 50+i bytes. The first
// bytes of each hold its index, so a duplicate or reordering shows up. Loss starts only after the
// handshake, and 3000 steps of 0.02 s bound the wait.
TEST_P(LossyRelayTest, EveryReliableMessageArrivesOnceInOrder) {
  Link link;
  LossyRelay relay(link.server.LocalPort(), 7);
  ASSERT_TRUE(link.ConnectClient(&relay));
  relay.SetLoss(GetParam());
  std::vector<Bytes> sent;
  for (int i = 0; i < 150; ++i) {
    Bytes m = Filled(i % 15 == 0 ? 4000 : 50 + i, static_cast<std::uint8_t>(i));
    std::memcpy(m.data(), &i, sizeof i);
    sent.push_back(m);
    link.client.Send(1, m.data(), m.size(), true);
  }
  for (int step = 0; step < 3000 && link.atServer.size() < sent.size(); ++step) link.Step(0.02, &relay);
  ASSERT_EQ(link.atServer.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(link.atServer[i].data, sent[i]) << i;
}

// Each run drops 10%, 30% or 60% of datagrams in both directions.
INSTANTIATE_TEST_SUITE_P(Loss, LossyRelayTest, ::testing::Values(0.1, 0.3, 0.6));

}  // namespace
}  // namespace vexa::net
