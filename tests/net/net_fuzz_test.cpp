// Seeded random and mutation inputs for every parser a peer can reach: raw
// datagrams, channel packets, framed messages, snapshots and RPC payloads.
// The checks are the sanitizers' (no overread, no leak, no UB) plus the
// invariants each parser promises about sizes.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/components.h"
#include "engine/core/event_bus.h"
#include "engine/net/network_manager.h"
#include "engine/net/reliable_channel.h"
#include "engine/net/replication.h"
#include "engine/net/rpc_manager.h"
#include "engine/net/udp_transport.h"
#include "tests/net/fake_transport.h"
#include "tests/net/net_test_support.h"
#include "tests/net/udp_test_support.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A seeded byte source: the same seed yields the same input sequence, so a failing run reproduces.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}
  // Uniform in [0, n); an n of 0 returns 0 instead of building an invalid range.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  Bytes Random(std::size_t maxSize) {
    // The length is uniform over 0..maxSize inclusive, so empty inputs occur too.
    Bytes b(Below(maxSize + 1));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    return b;
  }
  // Flips, overwrites with boundary values, truncates or extends a seed input.
  Bytes Mutate(Bytes b) {
    // One to four edits per input.
    const std::size_t edits = 1 + Below(4);
    for (std::size_t i = 0; i < edits; ++i) {
      switch (Below(5)) {
        case 0:
          if (!b.empty()) b[Below(b.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
          break;
        case 1:
          // Writes a 4-byte boundary value at an offset from 0 to size-4, so all four bytes fit.
          if (b.size() >= 4) {
            static const std::uint32_t kEdges[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFF, 0x10000, 40, 65535};
            const std::uint32_t v = kEdges[Below(8)];
            std::memcpy(b.data() + Below(b.size() - 3), &v, 4);
          }
          break;
        case 2:
          // Truncates to any length from 0 up to the current size.
          b.resize(Below(b.size() + 1));
          break;
        case 3: {
          Bytes extra = Random(16);
          b.insert(b.end(), extra.begin(), extra.end());
          break;
        }
        default:
          if (!b.empty()) b[Below(b.size())] = static_cast<std::uint8_t>(rng_());
      }
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(NetFuzzTest, ChannelPacketsAndMessages) {
  Mutator m(1);
  ReliableChannel sender, receiver;
  std::vector<Bytes> seeds;
  for (std::size_t size : {10u, 300u, 1335u, 1336u, 4000u}) {
    Bytes msg(size, 0x5A);
    // Even sizes are queued reliable, so only the 1335-byte message goes unreliable; BuildPacket
    // is called until nothing is due, capturing every packet produced.
    sender.QueueMessage(msg.data(), msg.size(), size % 2 == 0);
    while (sender.HasDueData(0)) seeds.push_back(sender.BuildPacket(0));
  }
  for (int i = 0; i < 40000; ++i) {
    // Every third input is pure random; the rest mutate a genuine packet, so they stay close to
    // valid framing.
    const Bytes in = i % 3 == 0 ? m.Random(1400) : m.Mutate(seeds[m.Below(seeds.size())]);
    // The time argument grows by 1 ms per input.
    for (const auto& msg : receiver.ReceivePacket(in.data(), in.size(), i * 0.001)) {
      ASSERT_LE(msg.size(), kMaxMessageSize);
      auto parsed = ParseMessage(msg.data(), msg.size());
      // Any delivered message at least a header long must parse; shorter ones may fail.
      if (msg.size() >= kMessageHeaderSize) {
        ASSERT_TRUE(parsed);
      }
    }
    // The out-of-order buffer and the unreliable group count must stay under their caps whatever
    // arrives.
    ASSERT_LT(receiver.OutOfOrderCount(), kReliableWindow);
    ASSERT_LE(receiver.UnreliableGroupCount(), kMaxUnreliableGroups);
    auto parsed = ParseMessage(in.data(), in.size());
    if (parsed) {
      // A successful parse keeps every byte after the header as payload.
      ASSERT_EQ(parsed->payload.size(), in.size() - kMessageHeaderSize);
    }
  }
  // The receiver still works after all that.
  receiver.BuildPacket(100);
}

// The server world has 20 entities, and every fifth gets a scene net id. Its full snapshot and a
// delta against an empty state are the mutation seeds. The client also registers Replicated, which
// the server does not.
TEST(NetFuzzTest, SnapshotsAndRpcPayloads) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Mutator m(2);
  ReplicationManager server, client;
  server.RegisterType<vexa::Transform>("Transform");
  client.RegisterType<vexa::Transform>("Transform");
  client.RegisterType<vexa::Replicated>("Replicated");
  core::World source, world;
  for (int i = 0; i < 20; ++i) {
    EntityID e = source.CreateEntity();
    source.AddComponent(e, vexa::Transform{});
    source.AddComponent(e, vexa::Replicated{i % 5 == 0 ? kSceneNetIdBase + static_cast<std::uint32_t>(i) : 0u});
  }
  server.AssignNetIds(source);
  std::vector<Bytes> fullSeeds = server.WriteFullSnapshot(source);
  std::uint32_t n = 0;
  std::vector<Bytes> deltaSeeds = server.WriteDelta(server.BuildState(source), ReplicationState{}, n);

  RPCManager rpc;
  int calls = 0;
  // The handler reads 4 bytes at a time until none remain; a short read yields 0 and exhausts the
  // reader, so an odd tail still ends the loop.
  rpc.Register("a", [&calls](ByteReader& r) {
    ++calls;
    while (r.Remaining() > 0) r.Read<std::uint32_t>();
  });
  const Bytes args(12, 1);
  // A call built by MakeCall with 12 argument bytes, used as the RPC mutation seed.
  const Bytes rpcSeed = RPCManager::MakeCall(1, args.data(), args.size())->payload;

  for (int i = 0; i < 20000; ++i) {
    const bool full = m.Below(2) == 0;
    const auto& seeds = full ? fullSeeds : deltaSeeds;
    const Bytes in = i % 4 == 0 ? m.Random(600) : m.Mutate(seeds[m.Below(seeds.size())]);
    if (full) {
      client.ApplyFull(world, in);
    } else {
      client.ApplyDelta(world, in);
    }
    // However the snapshot is corrupted, the client's net-id map stays within its entity cap.
    ASSERT_LE(client.NetIdMap().size(), kMaxClientReplicatedEntities);
    NetMessage call(NetMessageType::Rpc);
    call.payload = i % 2 ? m.Random(32) : m.Mutate(rpcSeed);
    rpc.Dispatch(1, call);
    // Clearing periodically keeps the captured log from growing over all the rounds.
    if (i % 500 == 0) log.Clear();
  }
  // At least some of the mutated or random calls must reach the handler.
  EXPECT_GT(calls, 0);
}

TEST(NetFuzzTest, ManagerMessages) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Mutator m(3);
  for (NetRole role : {NetRole::Server, NetRole::Client}) {
    NetworkManager manager;
    auto owned = std::make_unique<test::FakeTransport>();
    test::FakeTransport* t = owned.get();
    manager.Initialize(NetConfig{}, std::move(owned));
    if (role == NetRole::Server) {
      manager.StartServer(1);
    } else {
      manager.Connect("10.0.0.1", 1);
    }
    for (int i = 0; i < 5000 && manager.IsRunning(); ++i) {
      Bytes in = m.Random(24);
      // Byte 0 is reduced to 0..9 so most inputs carry a plausible type, and ConnectDenied is
      // turned into 9.
      if (!in.empty()) in[0] = static_cast<std::uint8_t>(in[0] % 10);
      if (in.size() > 0 && in[0] == static_cast<std::uint8_t>(NetMessageType::ConnectDenied)) in[0] = 9;
      // Ids are drawn from 1..300 and need not have been announced as new connections first.
      t->inbox.push_back({static_cast<std::uint32_t>(1 + m.Below(300)), in});
      if (m.Below(4) == 0) t->newConnections.push_back(static_cast<std::uint32_t>(1 + m.Below(300)));
      manager.Update(0.05);
      // The connection table may not exceed the 300 distinct ids ever offered.
      ASSERT_LE(manager.GetConnections().size(), 300u);
      t->sent.clear();
      if (i % 500 == 0) log.Clear();
    }
  }
  // The event bus is reached through a process-wide Get(), so it is cleared before later tests
  // run.
  core::EventBus::Get().Clear();
}

TEST(NetFuzzTest, KeyFilesAndHexText) {
  Mutator m(5);
  vexa::test::TempDir dir;
  const auto path = dir / "server_identity.key";
  const NetIdentity id = GenerateIdentity();
  ASSERT_TRUE(SaveIdentity(id, path.string()));
  const std::string good = vexa::test::ReadFile(path);
  const Bytes seed(good.begin(), good.end());
  for (int i = 0; i < 2000; ++i) {
    const Bytes in = i % 3 == 0 ? m.Random(300) : m.Mutate(seed);
    vexa::test::WriteFile(path, std::string(in.begin(), in.end()));
    NetIdentity loaded;
    // Loading must report success exactly when the identity comes out valid.
    if (LoadIdentity(loaded, path.string())) {
      ASSERT_TRUE(loaded.valid);
    } else {
      ASSERT_FALSE(loaded.valid);
    }
    std::uint8_t out[32];
    const std::string text(in.begin(), in.end());
    // Decoding into 32 bytes may only succeed for text of exactly 64 characters.
    if (DecodeHex(text, out, sizeof out)) {
      ASSERT_EQ(text.size(), 64u);
    }
  }
}

TEST(NetFuzzTest, DatagramsAtTheSocket) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  UdpTransport server;
  ASSERT_TRUE(server.Listen(0));
  UdpTransport client;
  test::LossyRelay relay(server.LocalPort());
  ASSERT_TRUE(client.Connect("127.0.0.1", relay.Port()));
  // Ten rounds of updates, polls and relay pumping carry the handshake through the relay.
  for (int i = 0; i < 10; ++i) {
    client.Update(0.01);
    server.Update(0.01);
    relay.Pump();
    server.Poll();
    relay.Pump();
    client.Poll();
  }
  ASSERT_TRUE(client.SessionEstablished(1));
  const Bytes msg(2000, 3);
  client.Send(1, msg.data(), msg.size(), true);
  relay.Pump();
  std::vector<Bytes> seeds = relay.toServer;  // hello, handshake, data
  ASSERT_GE(seeds.size(), 3u);

  Mutator m(4);
  test::RawSocket attacker;
  for (int i = 0; i < 20000; ++i) {
    const Bytes in = i % 4 == 0 ? m.Random(1500) : m.Mutate(seeds[m.Below(seeds.size())]);
    // Through the relay the datagram comes from the connected client's address.
    if (i % 2 == 0) {
      relay.InjectToServer(in);
    } else {
      attacker.SendTo(server.LocalPort(), in);
    }
    // Every 64 inputs the server processes its backlog, the raw socket's replies are drained, and
    // the peer table must stay at 64 or fewer.
    if (i % 64 == 0) {
      server.Update(0.001);
      server.Poll();
      while (attacker.Receive()) {
      }
      ASSERT_LE(server.PeerCount(), 64u);
    }
  }
  server.Poll();
  // Some of the corrupted datagrams must have been counted as rejected.
  EXPECT_GT(server.RejectedDatagrams(), 0u);
  // The genuine client still gets through.
  const Bytes after(10, 8);
  client.Send(1, after.data(), after.size(), true);
  relay.Pump();
  bool delivered = false;
  for (const auto& r : server.Poll()) delivered = delivered || r.data == after;
  EXPECT_TRUE(delivered);
  // Only the genuine client holds a peer entry after all the inputs.
  EXPECT_EQ(server.PeerCount(), 1u);
}

}  // namespace
}  // namespace vexa::net
