/*
 * Drives NetworkManager through a FakeTransport that the tests feed with new peers and inbound
 * messages and then inspect for sent messages, dropped peers and connect calls, ending with a real
 * UDP run on loopback. The fixture records player connect, disconnect and reconnect events from
 * the global EventBus and clears the bus after each test, while a process-wide log capture lets
 * tests match log lines. Each test first calls Init, which hands the transport to the manager and
 * keeps a raw pointer for inspection, then starts a server or connects; each Update advances time
 * and processes whatever was queued.
 */
#include "engine/net/network_manager.h"

#include <gtest/gtest.h>

#include "engine/core/event_bus.h"
#include "engine/net/udp_transport.h"
#include "tests/net/fake_transport.h"
#include "tests/net/net_test_support.h"

namespace vexa::net {
namespace {

using test::FakeTransport;
using Bytes = std::vector<std::uint8_t>;

class NetworkManagerTest : public ::testing::Test {
 protected:
  // Subscriptions capture this, so they are made per test and dropped by Clear in TearDown before
  // the fixture goes away.
  void SetUp() override {
    auto& bus = core::EventBus::Get();
    bus.Subscribe<PlayerConnectedEvent>([this](const PlayerConnectedEvent& e) { connected.push_back(e.playerId); });
    bus.Subscribe<PlayerDisconnectedEvent>([this](const PlayerDisconnectedEvent& e) {
      disconnected.push_back({e.playerId, e.reason});
    });
    bus.Subscribe<ReconnectEvent>([this](const ReconnectEvent& e) { reconnects.push_back(e); });
  }
  void TearDown() override { core::EventBus::Get().Clear(); }

  // Returns a non-owning pointer to the fake so the test can keep feeding and inspecting it after
  // the manager takes ownership.
  FakeTransport* Init(NetConfig config = {}) {
    auto t = std::make_unique<FakeTransport>();
    FakeTransport* raw = t.get();
    manager.Initialize(config, std::move(t));
    return raw;
  }
  // Copies the match into one static so the result outlives changes to the connection list; each
  // call overwrites the previous result, and an unknown id gives null.
  const ConnectionInfo* Find(std::uint32_t id) {
    for (const auto& c : manager.GetConnections())
      if (c.connectionId == id) {
        static ConnectionInfo copy;
        copy = c;
        return &copy;
      }
    return nullptr;
  }

  test::LogCapture log{test::LogCapture::kForTheProcess};
  NetworkManager manager;
  std::vector<std::uint8_t> connected;
  std::vector<std::pair<std::uint8_t, std::string>> disconnected;
  std::vector<ReconnectEvent> reconnects;
};

TEST_F(NetworkManagerTest, PlayerIdsAreLowestFreeAndRepeatRequestsKeepTheirs) {
  NetConfig config;
  config.maxConnections = 1024;
  FakeTransport* t = Init(config);
  ASSERT_TRUE(manager.StartServer(27015));
  t->newConnections = {1, 2};
  manager.Update(0.01);
  EXPECT_EQ(manager.GetConnections().size(), 2u);
  // Announced peers get a connection entry but count as connected only after their connect request
  // is accepted.
  EXPECT_EQ(manager.ConnectedCount(), 0u);

  t->Deliver(1, NetMessage(NetMessageType::ConnectRequest));
  t->Deliver(2, NetMessage(NetMessageType::ConnectRequest));
  t->Deliver(1, NetMessage(NetMessageType::ConnectRequest));  // its accept was slow
  manager.Update(0.01);
  // SentOfType takes the message type, then the peer id.
  auto accepts1 = t->SentOfType(1, 1);
  ASSERT_EQ(accepts1.size(), 2u);
  // The last byte of the accept is the assigned player id; a repeated request gets an identical
  // accept, also reliable.
  EXPECT_EQ(accepts1[0].bytes, (Bytes{1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(accepts1[1].bytes, accepts1[0].bytes);
  EXPECT_TRUE(accepts1[0].reliable);
  EXPECT_EQ(t->SentOfType(1, 2).at(0).bytes, (Bytes{1, 0, 0, 1, 0, 2}));
  EXPECT_EQ(connected, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(manager.ConnectedCount(), 2u);

  // Player 1 leaves; the next newcomer takes the freed id.
  t->Deliver(1, NetMessage(NetMessageType::Disconnect));
  t->Deliver(3, NetMessage(NetMessageType::ConnectRequest));  // never seen as a new peer: late accept
  manager.Update(0.01);
  // Peer 3 was never announced, so its request creates the connection, and it receives the freed
  // id 1.
  EXPECT_TRUE(log.Contains("New connection pending (late accept): 3"));
  EXPECT_EQ(t->SentOfType(1, 3).at(0).bytes.back(), 1);
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0], (std::pair<std::uint8_t, std::string>{1, "Disconnected"}));

  // Ids 1..254 only: the 255th player is denied and dropped.
  for (std::uint32_t id = 4; id < 4 + 252; ++id) t->Deliver(id, NetMessage(NetMessageType::ConnectRequest));
  manager.Update(0.01);
  EXPECT_EQ(manager.ConnectedCount(), 254u);
  std::vector<bool> seen(256, false);
  for (const auto& c : manager.GetConnections()) {
    ASSERT_GE(c.playerId, 1);
    ASSERT_LE(c.playerId, 254);
    EXPECT_FALSE(seen[c.playerId]) << int(c.playerId);
    seen[c.playerId] = true;
  }
  // With every id taken, the next request gets one unreliable type-2 deny, the peer is dropped and
  // no entry remains.
  t->Deliver(900, NetMessage(NetMessageType::ConnectRequest));
  manager.Update(0.01);
  EXPECT_EQ(t->SentOfType(2, 900).size(), 1u);
  EXPECT_FALSE(t->SentOfType(2, 900)[0].reliable);
  EXPECT_EQ(t->droppedPeers.back(), 900u);
  EXPECT_EQ(Find(900), nullptr);
}

TEST_F(NetworkManagerTest, FullServerDeniesNewPeers) {
  NetConfig config;
  config.maxConnections = 2;
  FakeTransport* t = Init(config);
  ASSERT_TRUE(manager.StartServer(1));
  t->newConnections = {3, 2, 1};  // popped newest first: 1, 2, then 3 is refused
  manager.Update(0.01);
  // A peer refused on arrival is sent a deny.
  EXPECT_TRUE(log.Contains("Peer 3 rejected: server full"));
  EXPECT_EQ(t->SentOfType(2, 3).size(), 1u);
  EXPECT_NE(Find(1), nullptr);
  EXPECT_NE(Find(2), nullptr);
  EXPECT_EQ(Find(3), nullptr);
  // A request from a peer never announced is refused too, with its own log line.
  t->Deliver(4, NetMessage(NetMessageType::ConnectRequest));
  manager.Update(0.01);
  EXPECT_TRUE(log.Contains("Connection request from 4 rejected: server full"));
}

TEST_F(NetworkManagerTest, ShortMessagesAreIgnoredAndHandlersRunOnlyForTheirTypes) {
  FakeTransport* t = Init();
  ASSERT_TRUE(manager.StartServer(1));
  std::vector<std::uint8_t> handled;
  for (std::uint8_t type : {0, 1, 2, 3, 6, 7, 9, 200})
    manager.RegisterHandler(type, [&handled](std::uint32_t, const NetMessage& m) { handled.push_back(m.type); });
  // A four-byte datagram is too short for a message and is not counted at all.
  t->inbox.push_back({5, {9, 0, 0, 0}});
  manager.Update(0.01);
  EXPECT_EQ(manager.MessagesReceived(), 0u);
  t->Deliver(5, NetMessage(9));
  t->Deliver(5, NetMessage(200));
  t->Deliver(5, NetMessage(NetMessageType::Snapshot));  // no handler: ignored
  t->Deliver(5, NetMessage(NetMessageType::Pong));
  // The Pong is consumed without reaching the handler registered for its type, and the Snapshot
  // has no handler; both still count, so four 5-byte messages give 20 bytes.
  manager.Update(0.01);
  EXPECT_EQ(handled, (std::vector<std::uint8_t>{9, 200}));
  EXPECT_EQ(manager.MessagesReceived(), 4u);
  EXPECT_EQ(manager.BytesReceived(), 20u);
  EXPECT_EQ(manager.ReceivedByType(4), 1u);

  // A payload one byte over kMaxMessagePayload is refused before sending and leaves the sent
  // counter unchanged.
  NetMessage huge(NetMessageType::Rpc);
  huge.payload.assign(kMaxMessagePayload + 1, 0);
  const std::uint64_t before = manager.MessagesSent();
  EXPECT_FALSE(manager.SendTo(5, huge, true));
  EXPECT_EQ(manager.MessagesSent(), before);
}

TEST_F(NetworkManagerTest, SilentConnectionsTimeOutAfterTheLimit) {
  FakeTransport* t = Init();
  ASSERT_TRUE(manager.StartServer(1));
  t->newConnections = {1, 2};
  // Peer 1 never sends a request, while peer 2 is accepted as player 1.
  manager.Update(0.0);
  t->Deliver(2, NetMessage(NetMessageType::ConnectRequest));
  manager.Update(0.0);
  manager.Update(10.0);  // exactly the time-out: both stay
  EXPECT_EQ(manager.GetConnections().size(), 2u);
  // Time-out needs silence strictly longer than 10 s; the never-accepted peer is logged as player
  // 255 with a note that its handshake never completed.
  manager.Update(0.01);
  EXPECT_TRUE(manager.GetConnections().empty());
  EXPECT_TRUE(log.Contains("Connection 1 (player 255) timed out after 10.0s of silence (handshake never completed)"));
  EXPECT_TRUE(log.Contains("Connection 2 (player 1) timed out after 10.0s of silence"));
  EXPECT_EQ(disconnected.size(), 2u);
  // The disconnect event carries the reason "Timed out".
  EXPECT_EQ(disconnected[0].second, "Timed out");
}

TEST_F(NetworkManagerTest, PongMeasuresFromTheLatestPing) {
  FakeTransport* t = Init();
  ASSERT_TRUE(manager.StartServer(1));
  t->newConnections = {1};
  manager.Update(0.0);
  t->Deliver(1, NetMessage(NetMessageType::ConnectRequest));
  // Each one-second Update sends one ping; the second carries sequence 1 in the four bytes after
  // the type byte.
  manager.Update(1.0);  // first ping, sequence 0
  manager.Update(1.0);  // second ping, sequence 1
  ASSERT_EQ(t->SentOfType(6, 1).size(), 2u);
  EXPECT_EQ(t->SentOfType(6, 1)[1].bytes, (Bytes{6, 1, 0, 0, 0}));
  t->Deliver(1, NetMessage(NetMessageType::Pong, 0));  // answers the older ping
  manager.Update(0.25);
  // The RTT is taken from the latest ping, sent 0.25 s before the pong arrived, giving 250 ms even
  // though the pong names sequence 0.
  EXPECT_FLOAT_EQ(Find(1)->rttMs, 250.0f);
  // A ping of 258 is answered with a pong echoing it: bytes 2 and 1 are 258 low byte first (2 + 1
  // × 256).
  t->Deliver(1, NetMessage(NetMessageType::Ping, 258));
  manager.Update(0.01);
  EXPECT_EQ(t->SentOfType(7, 1).back().bytes, (Bytes{7, 2, 1, 0, 0}));
}

TEST_F(NetworkManagerTest, ClientReconnectsThenGivesUp) {
  FakeTransport* t = Init();
  ASSERT_TRUE(manager.Connect("10.0.0.5", 7777));
  // Connect sends a connect request at once, with four zero bytes after the type.
  EXPECT_EQ(t->SentOfType(0, 1).at(0).bytes, (Bytes{0, 0, 0, 0, 0}));
  NetMessage accept(NetMessageType::ConnectAccepted);
  // The accept's single payload byte is the player id assigned to this client.
  accept.payload = {3};
  t->Deliver(1, accept);
  manager.Update(0.01);
  EXPECT_EQ(manager.LocalPlayerId(), 3);
  EXPECT_EQ(manager.SessionGeneration(), 1u);
  EXPECT_EQ(connected, (std::vector<std::uint8_t>{3}));

  manager.Update(10.5);  // the server falls silent
  EXPECT_TRUE(log.Contains("Lost connection to server: no traffic for 10.0s"));
  // The first retry is scheduled 2 s ahead, out of five allowed.
  EXPECT_TRUE(log.Contains("Reconnect attempt 1/5 to 10.0.0.5:7777 in 2.0s"));
  // Each attempt starts after 2 s with one more transport connect, counting the first from
  // Connect, then times out after 10.5 s of silence.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    manager.Update(2.0);  // the attempt starts
    EXPECT_EQ(t->connects, 1 + attempt);
    manager.Update(10.5);  // and goes silent
  }
  EXPECT_EQ(log.Count("failed: Timed out"), 5u);
  // After the fifth failure the manager gives up, reports gaveUp in its last event and stops
  // running.
  EXPECT_TRUE(log.Contains("Giving up on 10.0.0.5:7777 after 5 reconnect attempt(s)"));
  ASSERT_FALSE(reconnects.empty());
  EXPECT_EQ(reconnects.back().attempt, 5);
  EXPECT_EQ(reconnects.back().maxAttempts, 5);
  EXPECT_TRUE(reconnects.back().gaveUp);
  EXPECT_FALSE(manager.IsRunning());
}

TEST_F(NetworkManagerTest, ReconnectSucceedsAndZeroAttemptsStaysDown) {
  FakeTransport* t = Init();
  ASSERT_TRUE(manager.Connect("10.0.0.5", 7777));
  // A server disconnect starts the same retry path as a time-out; after 2 s the first attempt runs
  // and an accept completes it.
  t->Deliver(1, NetMessage(NetMessageType::Disconnect));
  manager.Update(0.01);
  manager.Update(2.0);
  NetMessage accept(NetMessageType::ConnectAccepted);
  accept.payload = {4};
  t->Deliver(1, accept);
  manager.Update(0.01);
  EXPECT_TRUE(log.Contains("Reconnected to 10.0.0.5:7777 on attempt 1/5, assigned playerID=4"));
  ASSERT_FALSE(reconnects.empty());
  EXPECT_TRUE(reconnects.back().succeeded);
  EXPECT_FALSE(manager.IsReconnecting());

  NetworkManager plain;
  NetConfig noRetry;
  // With zero attempts allowed, a disconnect leaves the manager running with no connections and no
  // second connect call.
  noRetry.maxReconnectAttempts = 0;
  auto owned = std::make_unique<FakeTransport>();
  FakeTransport* pt = owned.get();
  plain.Initialize(noRetry, std::move(owned));
  ASSERT_TRUE(plain.Connect("10.0.0.5", 1));
  pt->Deliver(1, NetMessage(NetMessageType::Disconnect));
  plain.Update(0.01);
  plain.Update(5.0);
  EXPECT_TRUE(plain.IsRunning());
  EXPECT_TRUE(plain.GetConnections().empty());
  EXPECT_EQ(pt->connects, 1);
}

TEST_F(NetworkManagerTest, DeniedClientShutsDownAndIdleDisconnectOnlyLogs) {
  FakeTransport* t = Init();
  ASSERT_TRUE(manager.Connect("10.0.0.5", 7777));
  t->Deliver(1, NetMessage(NetMessageType::ConnectDenied));
  manager.Update(0.01);
  // A deny shuts the client down and reports player 255 with reason "Denied".
  EXPECT_FALSE(manager.IsRunning());
  EXPECT_TRUE(log.Contains("Connection to 10.0.0.5:7777 denied by the server (full)"));
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0], (std::pair<std::uint8_t, std::string>{255, "Denied"}));

  log.Clear();
  const std::size_t sends = t->sent.size();
  // Disconnecting a manager already shut down sends nothing and logs only the shut-down line.
  manager.Disconnect();
  EXPECT_EQ(t->sent.size(), sends);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"NetworkManager shut down"});

  NetworkManager bare;
  // Without Initialize neither StartServer nor Connect can run, and each logs why.
  EXPECT_FALSE(bare.StartServer(1));
  EXPECT_FALSE(bare.Connect("127.0.0.1", 1));
  EXPECT_TRUE(log.Contains("Cannot start server: no transport initialized"));
  EXPECT_TRUE(log.Contains("Cannot connect: no transport initialized"));
}

// Two real clients against a real server on loopback.
TEST_F(NetworkManagerTest, ServerAndClientsOverLoopback) {
  NetworkManager server, a, b;
  server.Initialize(NetConfig{}, std::make_unique<UdpTransport>());
  // Port 0 leaves the choice to the system; the real port is read back from the transport.
  ASSERT_TRUE(server.StartServer(0));
  const auto port = static_cast<UdpTransport*>(server.Transport())->LocalPort();
  a.Initialize(NetConfig{}, std::make_unique<UdpTransport>());
  b.Initialize(NetConfig{}, std::make_unique<UdpTransport>());
  ASSERT_TRUE(a.Connect("127.0.0.1", port));
  ASSERT_TRUE(b.Connect("127.0.0.1", port));
  // 150 ticks of 10 ms each, 1.5 s in all, leave time for both handshakes and at least one pong.
  for (int i = 0; i < 150; ++i) {
    server.Update(0.01);
    a.Update(0.01);
    b.Update(0.01);
  }
  EXPECT_EQ(server.ConnectedCount(), 2u);
  std::vector<std::uint8_t> ids = {a.LocalPlayerId(), b.LocalPlayerId()};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{1, 2}));
  ASSERT_EQ(a.GetConnections().size(), 1u);
  EXPECT_EQ(a.GetConnections()[0].state, static_cast<std::uint8_t>(ConnectionState::Connected));
  EXPECT_GT(a.ReceivedByType(static_cast<std::uint8_t>(NetMessageType::Pong)), 0u);

  a.Disconnect();
  // A few ticks carry a's disconnect to the server while b stays connected.
  for (int i = 0; i < 5; ++i) {
    server.Update(0.01);
    b.Update(0.01);
  }
  EXPECT_EQ(server.ConnectedCount(), 1u);
}

}  // namespace
}  // namespace vexa::net
