/*
 * Tests how ReplicationManager and the networking systems move entity state from a server world to
 * client worlds. ServerRig and ClientRig each wrap a NetworkManager over a FakeTransport whose
 * sent and delivered messages the tests inspect or inject, with the Transform component registered
 * and the network systems added to an ECS world. Server tests decode the sent delta (type 8) and
 * full snapshot (type 4) payloads field by field; client tests build payloads by hand and check
 * the entities created, updated, removed or left alone. The last two tests use ReplicationManager
 * directly on large worlds and run a server and client end to end over UDP loopback.
 */
#include "engine/net/replication.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include "engine/core/components.h"
#include "engine/core/event_bus.h"
#include "engine/net/network_manager.h"
#include "engine/net/rpc_manager.h"
#include "engine/net/udp_transport.h"
#include "tests/net/fake_transport.h"
#include "tests/net/net_test_support.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FakeTransport;
// One simulated frame at 60 Hz; snapshot rates below are counted in these steps.
constexpr double kStep = 1.0 / 60.0;

vexa::Transform At(float x) {
  vexa::Transform t;
  t.position = glm::vec3(x, 0, 0);
  return t;
}

// A net id of 0 leaves the entity without one; the no-clients test checks that such ids stay 0
// while no client is connected.
EntityID Spawn(core::World& w, float x, std::uint32_t netId = 0) {
  EntityID e = w.CreateEntity();
  w.AddComponent(e, At(x));
  w.AddComponent(e, vexa::Replicated{netId});
  return e;
}

// A server manager over a fake transport with one connected client (id 1).
struct ServerRig {
  // The manager owns the transport; t keeps a raw pointer to it for inspecting sent messages and
  // injecting received ones.
  explicit ServerRig(NetConfig config = {}) {
    auto owned = std::make_unique<FakeTransport>();
    t = owned.get();
    manager.Initialize(config, std::move(owned));
    manager.StartServer(1);
    rep.RegisterType<vexa::Transform>("Transform");
    network_system::Register(world, manager, &rep, nullptr);
  }
  // Queues the new connection, delivers its ConnectRequest, and updates once so the manager
  // processes both.
  void Accept(std::uint32_t id) {
    t->newConnections.push_back(id);
    t->Deliver(id, NetMessage(NetMessageType::ConnectRequest));
    manager.Update(0);
  }
  std::vector<Bytes> Payloads(std::uint8_t type, std::uint32_t id = 1) {
    std::vector<Bytes> out;
    // Skips the first five bytes of each sent message so only the replication payload remains.
    for (auto& s : t->SentOfType(type, id)) out.emplace_back(s.bytes.begin() + 5, s.bytes.end());
    return out;
  }

  // Declared first so it is constructed before, and destroyed after, the other members, capturing
  // their log lines.
  test::LogCapture log{test::LogCapture::kForTheProcess};
  core::World world;
  FakeTransport* t = nullptr;
  NetworkManager manager;
  ReplicationManager rep;
};

// A client manager over a fake transport, accepted by its server.
struct ClientRig {
  ClientRig() {
    auto owned = std::make_unique<FakeTransport>();
    t = owned.get();
    manager.Initialize(NetConfig{}, std::move(owned));
    // No socket is opened: the fake transport handles this address, and peer 1 stands for the
    // server.
    manager.Connect("10.0.0.1", 1);
    rep.RegisterType<vexa::Transform>("Transform");
    network_system::Register(world, manager, &rep, nullptr);
    Accept();
  }
  void Accept() {
    NetMessage accept(NetMessageType::ConnectAccepted);
    accept.payload = {1};
    t->Deliver(1, accept);
    manager.Update(0);
  }
  // Delivery alone is not enough: Update takes the message from the transport and RunSystems lets
  // the network systems apply it to the world.
  void Receive(NetMessageType type, const Bytes& payload) {
    NetMessage m(type);
    m.payload = payload;
    t->Deliver(1, m);
    manager.Update(0);
    world.RunSystems(kStep);
  }
  std::size_t Count() {
    std::size_t n = 0;
    world.Each<vexa::Replicated>([&n](EntityID, vexa::Replicated&) { ++n; });
    return n;
  }

  test::LogCapture log{test::LogCapture::kForTheProcess};
  core::World world;
  FakeTransport* t = nullptr;
  NetworkManager manager;
  ReplicationManager rep;
};

// The Transform's raw bytes; the tests give this record a byte size of 40.
Bytes TransformBytes(float x) {
  Bytes b;
  AppendPod(b, At(x));
  return b;
}

TEST(ReplicationTest, NothingHappensWithoutConnectedClients) {
  ServerRig s;
  Spawn(s.world, 1);
  // With no client connected, ten steps send nothing and assign no net ids.
  for (int i = 0; i < 10; ++i) s.world.RunSystems(kStep);
  EXPECT_TRUE(s.t->sent.empty());
  s.world.Each<vexa::Replicated>([](EntityID, vexa::Replicated& r) { EXPECT_EQ(r.netId, 0u); });
  s.Accept(1);
  // The first step after the accept sends one reliable delta; the second finds nothing changed and
  // sends nothing.
  s.world.RunSystems(kStep);
  s.world.RunSystems(kStep);
  auto deltas = s.Payloads(8);
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_TRUE(s.t->SentOfType(8, 1)[0].reliable);
}

TEST(ReplicationTest, SnapshotRateFollowsTheTickRate) {
  for (std::uint32_t rate : {30u, 240u}) {
    NetConfig config;
    config.tickRate = rate;
    config.deltaReplication = false;
    ServerRig s(config);
    Spawn(s.world, 1);
    s.Accept(1);
    // 60 steps cover one second; at 30 Hz that is 30 snapshots, while 240 Hz is limited to one per
    // step, giving 60.
    for (int i = 0; i < 60; ++i) s.world.RunSystems(kStep);
    EXPECT_EQ(s.Payloads(4).size(), rate == 30 ? 30u : 60u) << rate;
    EXPECT_FALSE(s.t->SentOfType(4, 1)[0].reliable);
  }
}

TEST(ReplicationTest, DeltasCarryOnlyChangesInNetIdOrder) {
  NetConfig config;
  config.tickRate = 0;  // every step sends
  ServerRig s(config);
  // Spawned in net id order 7, 3, 5 so that the sorted order on the wire is visible.
  EntityID e7 = Spawn(s.world, 7, 7), e3 = Spawn(s.world, 3, 3), e5 = Spawn(s.world, 5, 5);
  EntityID bare = s.world.CreateEntity();
  s.world.AddComponent(bare, vexa::Replicated{9});  // replicated, no registered components
  s.Accept(1);
  s.world.RunSystems(kStep);
  auto first = s.Payloads(8);
  ASSERT_EQ(first.size(), 1u);
  // Delta layout: entity count, then per entity net id, component count, wire id, byte size and
  // bytes, then removal count and removed net ids.
  ByteReader r(first[0]);
  // The bare entity has no registered component, so only three entities are written.
  EXPECT_EQ(r.Read<std::uint32_t>(), 3u);
  std::vector<std::uint32_t> order;
  for (int i = 0; i < 3; ++i) {
    order.push_back(r.Read<std::uint32_t>());
    EXPECT_EQ(r.Read<std::uint32_t>(), 1u);
    EXPECT_EQ(r.Read<std::uint32_t>(), 0u);   // wire id
    EXPECT_EQ(r.Read<std::uint32_t>(), 40u);  // byte size
    r.Skip(40);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 5, 7}));
  EXPECT_EQ(r.Read<std::uint32_t>(), 0u);
  EXPECT_EQ(r.Remaining(), 0u);

  s.world.RunSystems(kStep);  // unchanged: nothing sent or counted
  EXPECT_EQ(s.Payloads(8).size(), 1u);
  EXPECT_EQ(s.rep.deltasOut, 1u);

  s.world.GetComponent<vexa::Transform>(e5).position.x = 50;
  s.world.RunSystems(kStep);
  auto moved = s.Payloads(8);
  ASSERT_EQ(moved.size(), 2u);
  Bytes expected;
  AppendPod(expected, std::uint32_t{1});
  AppendPod(expected, std::uint32_t{5});
  AppendPod(expected, std::uint32_t{1});
  AppendPod(expected, std::uint32_t{0});
  AppendPod(expected, std::uint32_t{40});
  Bytes t = TransformBytes(50);
  expected.insert(expected.end(), t.begin(), t.end());
  AppendPod(expected, std::uint32_t{0});
  EXPECT_EQ(moved[1], expected);
  // 64 = 4 (count) + 4 (net id) + 4 (component count) + 4 (wire id) + 4 (size) + 40 (Transform) +
  // 4 (removal count).
  EXPECT_EQ(moved[1].size(), 64u);

  // Losing a component sends no delta at all.
  s.world.RemoveComponent<vexa::Transform>(e7);  // lost component: not reported
  s.world.RunSystems(kStep);
  EXPECT_EQ(s.Payloads(8).size(), 2u);

  s.world.DestroyEntity(e3);
  s.world.DestroyEntity(bare);
  // One delta lists both destroyed ids, 3 and 9, even though 9 never appeared as an entity; the
  // second step sends nothing more.
  s.world.RunSystems(kStep);
  s.world.RunSystems(kStep);
  auto removed = s.Payloads(8);
  ASSERT_EQ(removed.size(), 3u);
  Bytes gone;
  AppendPod(gone, std::uint32_t{0});
  AppendPod(gone, std::uint32_t{2});
  AppendPod(gone, std::uint32_t{3});
  AppendPod(gone, std::uint32_t{9});
  EXPECT_EQ(removed[2], gone);
}

TEST(ReplicationTest, FullSnapshotLayout) {
  NetConfig config;
  config.deltaReplication = false;
  config.tickRate = 0;
  ServerRig s(config);
  EntityID e = Spawn(s.world, 2);
  s.Accept(1);
  s.world.RunSystems(kStep);
  auto snaps = s.Payloads(4);
  ASSERT_EQ(snaps.size(), 1u);
  // 64 = six 4-byte fields (count, index, generation, net id, component count, wire id) + 40
  // Transform bytes; this record carries no byte size field.
  ASSERT_EQ(snaps[0].size(), 64u);
  ByteReader r(snaps[0]);
  EXPECT_EQ(r.Read<std::uint32_t>(), 1u);
  EXPECT_EQ(r.Read<std::uint32_t>(), EntityIndex(e));
  EXPECT_EQ(r.Read<std::uint32_t>(), EntityGeneration(e));
  EXPECT_EQ(r.Read<std::uint32_t>(), 1u);  // the first net id
  EXPECT_EQ(r.Read<std::uint32_t>(), 1u);
  EXPECT_EQ(r.Read<std::uint32_t>(), 0u);
}

TEST(ReplicationTest, ClientCreatesUpdatesDestroysAndMatchesSceneIds) {
  ClientRig c;
  // A client-side entity that already holds a scene net id before any server data arrives.
  EntityID scene = Spawn(c.world, 0, kSceneNetIdBase + 1);
  Bytes delta;
  AppendPod(delta, std::uint32_t{2});
  // Each record sets x to the net id mod 100, so each entity's value identifies its record.
  for (std::uint32_t id : {4u, kSceneNetIdBase + 1}) {
    AppendPod(delta, id);
    AppendPod(delta, std::uint32_t{1});
    AppendPod(delta, std::uint32_t{0});
    AppendPod(delta, std::uint32_t{40});
    Bytes t = TransformBytes(static_cast<float>(id % 100));
    delta.insert(delta.end(), t.begin(), t.end());
  }
  AppendPod(delta, std::uint32_t{0});
  c.Receive(NetMessageType::DeltaSnapshot, delta);
  EXPECT_EQ(c.Count(), 2u);  // the scene entity was reused, one was created
  EXPECT_FLOAT_EQ(c.world.GetComponent<vexa::Transform>(scene).position.x, static_cast<float>((kSceneNetIdBase + 1) % 100));
  const EntityID e4 = c.rep.NetIdMap().at(4);
  EXPECT_FLOAT_EQ(c.world.GetComponent<vexa::Transform>(e4).position.x, 4.0f);

  Bytes removal;
  AppendPod(removal, std::uint32_t{0});
  AppendPod(removal, std::uint32_t{2});
  AppendPod(removal, std::uint32_t{4});
  // Zero entities, then two removals: id 4, which exists, and one that the client never saw.
  AppendPod(removal, std::uint32_t{12345});  // unknown: ignored
  c.Receive(NetMessageType::DeltaSnapshot, removal);
  EXPECT_FALSE(c.world.IsAlive(e4));
  EXPECT_EQ(c.rep.deltasApplied, 2u);

  // A full snapshot never destroys; a new session drops the old entities.
  c.Receive(NetMessageType::DeltaSnapshot, delta);
  EXPECT_EQ(c.Count(), 2u);
  // A second accept starts session generation 2, and the next received payload drops the old
  // session's entities.
  c.Accept();
  c.Receive(NetMessageType::DeltaSnapshot, removal);
  EXPECT_TRUE(c.log.Contains("New session (generation 2): dropped 2 replicated entities from the old one"));
}

TEST(ReplicationTest, MalformedPayloadsStopWithoutInventingData) {
  ClientRig c;
  struct Case {
    const char* what;
    NetMessageType type;
    Bytes payload;
  };
  // Builds a delta holding one entity and one component header with wire id 0, followed by the
  // given number of 0x11 filler bytes.
  auto delta = [](std::uint32_t count, std::uint32_t netId, std::uint32_t comps, std::uint32_t size,
                  std::size_t bytes) {
    Bytes p;
    AppendPod(p, count);
    AppendPod(p, netId);
    AppendPod(p, comps);
    AppendPod(p, std::uint32_t{0});
    AppendPod(p, size);
    p.resize(p.size() + bytes, 0x11);
    return p;
  };
  Bytes hugeCount;
  AppendPod(hugeCount, std::uint32_t{0xFFFFFFFF});
  Bytes fullHuge;
  AppendPod(fullHuge, std::uint32_t{1});
  // Twelve zero bytes stand for the index, generation and net id, so the component count that
  // follows is 0x7FFFFFFF.
  fullHuge.resize(fullHuge.size() + 12);
  AppendPod(fullHuge, std::uint32_t{0x7FFFFFFF});
  const Case cases[] = {
      {"count beyond the payload", NetMessageType::DeltaSnapshot, hugeCount},
      {"component count beyond the payload", NetMessageType::DeltaSnapshot, delta(1, 5, 1000, 40, 40)},
      {"byte size beyond the payload", NetMessageType::DeltaSnapshot, delta(1, 5, 1, 400, 40)},
      {"short component record", NetMessageType::Snapshot, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,
                                                                 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
      {"full count beyond the payload", NetMessageType::Snapshot, hugeCount},
      {"full component count beyond the payload", NetMessageType::Snapshot, fullHuge},
      {"net id 0", NetMessageType::DeltaSnapshot, delta(1, 0, 1, 40, 40)},
      {"empty", NetMessageType::DeltaSnapshot, Bytes{}},
  };
  for (const auto& k : cases) {
    c.Receive(k.type, k.payload);
    // Entity 5 may be created by a header that was whole, but never given a
    // Transform made of missing bytes.
    c.world.Each<vexa::Replicated>([&](EntityID e, vexa::Replicated& r) {
      EXPECT_NE(r.netId, 0u) << k.what;
      EXPECT_FALSE(c.world.HasComponent<vexa::Transform>(e)) << k.what;
    });
  }
  // A record of another size than the registered one is skipped whole, and
  // what follows it still reads correctly.
  Bytes mixed;
  AppendPod(mixed, std::uint32_t{1});
  AppendPod(mixed, std::uint32_t{6});
  AppendPod(mixed, std::uint32_t{2});
  AppendPod(mixed, std::uint32_t{0});
  AppendPod(mixed, std::uint32_t{12});
  mixed.resize(mixed.size() + 12, 0x22);
  AppendPod(mixed, std::uint32_t{0});
  AppendPod(mixed, std::uint32_t{40});
  Bytes t = TransformBytes(6);
  mixed.insert(mixed.end(), t.begin(), t.end());
  AppendPod(mixed, std::uint32_t{0});
  c.Receive(NetMessageType::DeltaSnapshot, mixed);
  const EntityID e6 = c.rep.NetIdMap().at(6);
  EXPECT_FLOAT_EQ(c.world.GetComponent<vexa::Transform>(e6).position.x, 6.0f);
}

TEST(ReplicationTest, LargeWorldsAreSplitBelowTheMessageLimit) {
  ReplicationManager rep;
  rep.RegisterType<vexa::Transform>("Transform");
  core::World world;
  // 3000 entities are enough that neither a full snapshot nor a delta fits in one payload.
  for (int i = 0; i < 3000; ++i) Spawn(world, static_cast<float>(i));
  rep.AssignNetIds(world);
  auto full = rep.WriteFullSnapshot(world);
  ASSERT_GT(full.size(), 1u);
  for (const auto& p : full) EXPECT_LE(p.size(), kMaxMessagePayload);

  ReplicationState empty;
  const ReplicationState all = rep.BuildState(world);
  std::uint32_t entities = 0;
  // The new state comes first and the old one second: everything in all is written as added, and
  // entities receives the count written.
  auto deltas = rep.WriteDelta(all, empty, entities);
  EXPECT_EQ(entities, 3000u);
  ASSERT_GT(deltas.size(), 1u);
  // Removing 20000 ids needs several payloads of removals alone.
  ReplicationState many;
  // Only the net ids matter for removal; the other two fields are zero.
  for (std::uint32_t id = 1; id <= 20000; ++id) many.entities.push_back({id, 0, 0});
  auto removals = rep.WriteDelta(empty, many, entities);
  EXPECT_EQ(entities, 20000u);
  ASSERT_GT(removals.size(), 1u);

  ReplicationManager client;
  client.RegisterType<vexa::Transform>("Transform");
  core::World mirror;
  for (const auto& p : deltas) EXPECT_TRUE(client.ApplyDelta(mirror, p));
  EXPECT_EQ(client.NetIdMap().size(), 3000u);
  // The full snapshots name the same net ids the deltas created, so no new entities are mapped.
  for (const auto& p : full) EXPECT_TRUE(client.ApplyFull(mirror, p));
  EXPECT_EQ(client.NetIdMap().size(), 3000u);
  std::uint32_t removedTotal = 0;
  for (const auto& p : removals) {
    EXPECT_LE(p.size(), kMaxMessagePayload);
    EXPECT_TRUE(client.ApplyDelta(mirror, p));
    // lastEntitiesIn gives what each payload carried; the 17000 ids the mirror never had are
    // counted but change nothing.
    removedTotal += client.lastEntitiesIn;
  }
  EXPECT_EQ(removedTotal, 20000u);
  EXPECT_TRUE(client.NetIdMap().empty());
}

// A dedicated server and a client, each with its own world, over loopback.
TEST(ReplicationTest, TransformsReachTheClientOverLoopback) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  core::World serverWorld, clientWorld;
  NetworkManager server, client;
  ReplicationManager serverRep, clientRep;
  RPCManager serverRpc, clientRpc;
  server.Initialize(NetConfig{}, std::make_unique<UdpTransport>());
  // Port 0 lets the system choose a free port, which LocalPort then reports for the client.
  ASSERT_TRUE(server.StartServer(0));
  const auto port = static_cast<UdpTransport*>(server.Transport())->LocalPort();
  client.Initialize(NetConfig{}, std::make_unique<UdpTransport>());
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  serverRep.RegisterType<vexa::Transform>("Transform");
  clientRep.RegisterType<vexa::Transform>("Transform");
  network_system::Register(serverWorld, server, &serverRep, &serverRpc);
  network_system::Register(clientWorld, client, &clientRep, &clientRpc);
  EXPECT_TRUE(log.Contains("Network systems registered with ECS world (tick=false, replication=true, rpc=true)"));
  std::vector<EntityID> spawned;
  for (int i = 0; i < 10; ++i) spawned.push_back(Spawn(serverWorld, static_cast<float>(i)));
  int pinged = 0;
  const std::uint32_t hello = clientRpc.Register("Hello", [&pinged](ByteReader& r) { pinged = r.Read<int>(); });
  serverRpc.Register("Hello", nullptr);

  // Each frame updates both managers before both worlds run their systems.
  auto frame = [&] {
    server.Update(kStep);
    client.Update(kStep);
    serverWorld.RunSystems(kStep);
    clientWorld.RunSystems(kStep);
  };
  // 30 frames give the handshake and first replication time to bring all ten entities across.
  for (int i = 0; i < 30; ++i) frame();
  ASSERT_EQ(clientRep.NetIdMap().size(), 10u);
  serverWorld.GetComponent<vexa::Transform>(spawned[3]).position.y = 9;
  serverWorld.DestroyEntity(spawned[0]);
  const int arg = 77;
  // A reliable call to every client with the 4-byte int 77, which the client handler reads back.
  serverRpc.CallAll(server, hello, reinterpret_cast<const std::uint8_t*>(&arg), sizeof arg, true);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(clientRep.NetIdMap().size(), 9u);
  EXPECT_EQ(pinged, 77);
  // The moved entity is found through its net id, since client and server entities are separate.
  const std::uint32_t movedId = serverWorld.GetComponent<vexa::Replicated>(spawned[3]).netId;
  EXPECT_FLOAT_EQ(clientWorld.GetComponent<vexa::Transform>(clientRep.NetIdMap().at(movedId)).position.y, 9.0f);
}

}  // namespace
}  // namespace vexa::net
