/*
 * Tests the networking start-up layer: command-line words become NetStartupOptions, BuildConfig
 * range-checks them into a NetConfig with one warning per bad value, and NetworkStack starts
 * either a server, whose identity key persists under the given save directory, or a client,
 * optionally pinned to a server key. The net.status, net.profile and net.reptest console commands
 * are checked against live stacks. Tests that open sockets take a port from FreePort, capture the
 * process log, and clear the global EventBus when they end.
 */
#include "engine/net/network_stack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/command_line.h"
#include "engine/core/components.h"
#include "engine/core/console_system.h"
#include "engine/core/event_bus.h"
#include "engine/core/world.h"
#include "engine/net/net_commands.h"
#include "engine/net/net_profiler.h"
#include "engine/net/replication.h"
#include "engine/net/udp_transport.h"
#include "tests/net/net_test_support.h"
#include "tests/net/udp_test_support.h"

namespace vexa::net {
namespace {

// The port is only known to be free when the probe closes; nothing holds it for the caller
// afterwards.
std::uint16_t FreePort() {
  test::RawSocket probe;
  return probe.Port();  // released when the probe closes
}

// Runs first: nothing in this program has enabled the profiler yet.
TEST(NetCommandsTest, ProfileNeedsTheStartupFlag) {
  // Without the flag the profile command just names it, and status and reptest with null pointers
  // report that there is no session.
  EXPECT_EQ(RunNetProfileCommand(), "net.profile: start with --net-profile");
  EXPECT_EQ(RunNetStatusCommand(nullptr, nullptr, nullptr), "no network session");
  EXPECT_EQ(RunNetRepTestCommand({}, nullptr, nullptr, nullptr), "no network session");
}

TEST(NetworkStackTest, OptionsComeFromTheCommandLine) {
  std::vector<std::string> words = {"vexa", "--server", "--port=1234", "--net-profile", "--sim-loss=0.5",
                                    "--connect=127.0.0.1:9"};
  std::vector<char*> argv;
  // The argv pointers point into words, which has to outlive parsing.
  for (auto& w : words) argv.push_back(w.data());
  core::CommandLine cl;
  cl.Parse(static_cast<int>(argv.size()), argv.data());
  const NetStartupOptions o = NetStartupOptions::FromCommandLine(cl);
  // Flags become bools; valued options stay unparsed strings, and checking them is left to
  // BuildConfig.
  EXPECT_TRUE(o.server);
  EXPECT_TRUE(o.netProfile);
  EXPECT_EQ(o.port, "1234");
  EXPECT_EQ(o.simLoss, "0.5");
  EXPECT_EQ(o.connect, "127.0.0.1:9");
  EXPECT_FALSE(o.serverKey);
  EXPECT_TRUE(o.Wanted());
  EXPECT_FALSE(NetStartupOptions{}.Wanted());
}

TEST(NetworkStackTest, OptionsAreRangeChecked) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  struct Case {
    NetStartupOptions options;
    std::uint16_t port;
    std::uint32_t maxConnections, tickRate;
    bool delta;
    const char* warning;
  };
  // Builds an options set with one field set by the setter and the rest at their defaults.
  auto with = [](auto setter) {
    NetStartupOptions o;
    setter(o);
    return o;
  };
  // Unset values give port 27015, 32 connections, rate 30 and delta replication; a bad value falls
  // back to its default, replication names are case-sensitive, and a rate too large for any
  // integer is reported as out of range.
  const Case cases[] = {
      {with([](auto& o) { o.port = "7777"; }), 7777, 32, 30, true, nullptr},
      {with([](auto& o) { o.port = "0"; }), 27015, 32, 30, true, "--port=0 out of range; using 27015"},
      {with([](auto& o) { o.port = "abc"; }), 27015, 32, 30, true, "--port=abc out of range; using 27015"},
      {with([](auto& o) { o.maxConnections = "1024"; }), 27015, 1024, 30, true, nullptr},
      {with([](auto& o) { o.maxConnections = "1025"; }), 27015, 32, 30, true,
       "--max-connections=1025 out of range (1-1024); using 32"},
      {with([](auto& o) { o.replication = "full"; }), 27015, 32, 30, false, nullptr},
      {with([](auto& o) { o.replication = "FULL"; }), 27015, 32, 30, true,
       "--replication=FULL unknown (delta|full); keeping delta"},
      {with([](auto& o) { o.snapshotRate = "240"; }), 27015, 32, 240, true, nullptr},
      {with([](auto& o) { o.snapshotRate = "241"; }), 27015, 32, 30, true,
       "--snapshot-rate=241 out of range (1-240); using 30"},
      {with([](auto& o) { o.snapshotRate = "99999999999999999999999"; }), 27015, 32, 30, true,
       "--snapshot-rate=99999999999999999999999 out of range (1-240); using 30"},
  };
  for (const auto& c : cases) {
    log.Clear();
    const NetConfig config = NetworkStack::BuildConfig(c.options);
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.maxConnections, c.maxConnections);
    EXPECT_EQ(config.tickRate, c.tickRate);
    EXPECT_EQ(config.deltaReplication, c.delta);
    if (c.warning) {
      // A bad value logs exactly its one warning, and a good one logs nothing.
      EXPECT_EQ(log.Messages(), std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(log.Messages().empty());
    }
  }
  NetStartupOptions sim;
  sim.simLoss = "0.05";
  sim.simLatency = "abc";
  EXPECT_FLOAT_EQ(NetworkStack::BuildConfig(sim).simulatedLoss, 0.05f);
  // An unparsable latency becomes 0 while a valid loss is kept.
  EXPECT_FLOAT_EQ(NetworkStack::BuildConfig(sim).simulatedLatency, 0.0f);
}

TEST(NetworkStackTest, ServerKeepsItsIdentityAcrossStarts) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  vexa::test::TempDir saved;
  NetStartupOptions o;
  o.server = true;
  o.maxConnections = "1024";
  std::string firstKey;
  for (int run = 0; run < 3; ++run) {
    // Deleting the key before the third run forces a new identity; the first two runs share one.
    if (run == 2) std::filesystem::remove(saved / "Net/server_identity.key");
    o.port = std::to_string(FreePort());
    core::World world;
    NetworkStack stack;
    ASSERT_TRUE(stack.Start(o, world, saved.str()));
    // The transport allows 8 peers beyond the 1024 configured connections.
    EXPECT_EQ(stack.Transport()->MaxPeers(), 1032u);
    const std::string key = stack.Transport()->ServerPublicKeyHex();
    if (run == 0) {
      firstKey = key;
    } else if (run == 1) {
      EXPECT_EQ(key, firstKey);
    } else {
      EXPECT_NE(key, firstKey);
    }
    EXPECT_TRUE(log.Contains("Server public key: " + key + "  (clients pin it with --server-key=...)"));
    EXPECT_TRUE(log.Contains("Dedicated server listening on UDP " + *o.port + " (max 1024 connections)"));
    stack.Shutdown();
  }
  // Only runs 0 and 2 generate a key; run 1 loads the saved one.
  EXPECT_EQ(log.Count("Generated server identity -> "), 2u);

  // A second server on a port in use fails start-up.
  o.port = std::to_string(FreePort());
  core::World world;
  NetworkStack first, second;
  ASSERT_TRUE(first.Start(o, world, saved.str()));
  // A second stack on the same port fails to bind and logs it.
  EXPECT_FALSE(second.Start(o, world, saved.str()));
  EXPECT_TRUE(log.Contains("Failed to bind UDP port " + *o.port + " \u2014 cannot start server"));
  core::EventBus::Get().Clear();
}

TEST(NetworkStackTest, ClientConnectTargetsAndServerKey) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  vexa::test::TempDir saved;
  struct Case {
    std::string connect;
    std::optional<std::string> port;
    bool ok;
    const char* line;
  } cases[] = {
      {"127.0.0.1", std::nullopt, true, "Connecting to 127.0.0.1:27015 ..."},
      {"127.0.0.1", "7001", true, "Connecting to 127.0.0.1:7001 ..."},
      {"127.0.0.1:7777", "7001", true, "Connecting to 127.0.0.1:7777 ..."},
      {"127.0.0.1:0", "7001", true, "Connecting to 127.0.0.1:7001 ..."},
      {"127.0.0.1:65536", std::nullopt, true, "Connecting to 127.0.0.1:27015 ..."},
      {":7777", std::nullopt, false, "Failed to start connecting to ':7777'"},
      {"not-an-address", std::nullopt, false, "Failed to start connecting to 'not-an-address:27015'"},
  };
  for (const auto& c : cases) {
    log.Clear();
    NetStartupOptions o;
    o.connect = c.connect;
    o.port = c.port;
    core::World world;
    NetworkStack stack;
    EXPECT_EQ(stack.Start(o, world, saved.str()), c.ok) << c.connect;
    EXPECT_TRUE(log.Contains(c.line)) << c.connect;
    // Each start without --server-key logs the same notice.
    EXPECT_TRUE(log.Contains("No --server-key: the session will be encrypted"));
  }
  NetStartupOptions bad;
  bad.connect = "127.0.0.1";
  bad.serverKey = std::string(63, 'a');
  core::World world;
  NetworkStack stack;
  // A 63-character key fails start-up before any manager exists.
  EXPECT_FALSE(stack.Start(bad, world, saved.str()));
  EXPECT_TRUE(log.Contains("--server-key must be 64 hex characters; got '" + *bad.serverKey + "'"));
  EXPECT_EQ(stack.Manager(), nullptr);
  NetStartupOptions good = bad;
  // Upper-case digits are accepted, and the client is pinned.
  good.serverKey = std::string(64, 'A');
  NetworkStack pinned;
  ASSERT_TRUE(pinned.Start(good, world, saved.str()));
  EXPECT_TRUE(pinned.Transport()->IsPinned());
  EXPECT_TRUE(log.Contains("Pinned server key " + *good.serverKey));
  core::EventBus::Get().Clear();
}

TEST(NetCommandsTest, RepTestSpawnsRowsAndMovers) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  vexa::test::TempDir saved;
  NetStartupOptions o;
  o.server = true;
  o.port = std::to_string(FreePort());
  core::World world;
  NetworkStack stack;
  ASSERT_TRUE(stack.Start(o, world, saved.str()));
  auto run = [&](std::vector<std::string> args) {
    return RunNetRepTestCommand(args, stack.Manager(), stack.Replication(), &world);
  };
  // Records the system count to show the mover system is added once, only when movers first
  // appear.
  const std::size_t systems = world.Systems().size();
  // With no arguments reptest spawns 100 entities and none move.
  EXPECT_EQ(run({}), "spawned 100 replicated entities (0 moving)");
  EXPECT_EQ(world.Systems().size(), systems);
  struct Case {
    std::vector<std::string> args;
    const char* reply;
  } cases[] = {{{"64", "0.5"}, "spawned 64 replicated entities (32 moving)"},
               {{"3", "0.5"}, "spawned 3 replicated entities (2 moving)"},
               {{"10", "7"}, "spawned 10 replicated entities (10 moving)"},
               {{"-5"}, "spawned 0 replicated entities (0 moving)"},
               {{"abc"}, "spawned 0 replicated entities (0 moving)"}};
  for (const auto& c : cases) EXPECT_EQ(run(c.args), c.reply);
  EXPECT_EQ(world.Systems().size(), systems + 1);  // one mover system for all

  std::size_t movers = 0, replicated = 0;
  world.Each<vexa::NetRepTestMover>([&movers](EntityID, vexa::NetRepTestMover&) { ++movers; });
  world.Each<vexa::Replicated>([&replicated](EntityID, vexa::Replicated&) { ++replicated; });
  // Totals: 100 + 64 + 3 + 10 = 177 replicated, and 32 + 2 + 10 = 44 movers.
  EXPECT_EQ(movers, 44u);
  EXPECT_EQ(replicated, 177u);
  // The 64-entity batch: entity 40 sits at (8, 0, 1).
  bool found = false;
  world.Each<vexa::Replicated, vexa::Transform>([&](EntityID, vexa::Replicated& r, vexa::Transform& t) {
    // netIds continue from the first batch, so the 64-entity batch starts at 101.
    if (r.netId == 101 + 40) found = t.position == glm::vec3(8, 0, 1);
  });
  EXPECT_TRUE(found);
  // After 0.5 s each mover sits on a unit circle around its center, x by sine and z by cosine of
  // 0.5 plus its phase.
  world.RunSystems(0.5);
  world.Each<vexa::NetRepTestMover, vexa::Transform>([](EntityID, vexa::NetRepTestMover& m, vexa::Transform& t) {
    EXPECT_NEAR(t.position.x, m.center.x + std::sin(0.5f + m.phase), 1e-5);
    EXPECT_NEAR(t.position.z, m.center.z + std::cos(0.5f + m.phase), 1e-5);
  });

  // Status of a server without peers: no conn or channel lines.
  const std::string status = RunNetStatusCommand(stack.Manager(), stack.Transport(), stack.Replication());
  // rfind at position 0 checks that the status starts with exactly this text, zero counters and
  // the server key included.
  EXPECT_EQ(status.rfind("role=server transport=udp encrypted=yes serverKey=" +
                             stack.Transport()->ServerPublicKeyHex() +
                             " rejectedDatagrams=0 datagrams=0/0 sendFailures=0 fragmentGroupsDropped=0 resends=0 "
                             "connections=0 session=0 snapshotRate=30/s replication=delta sent=0B recv=0B\n"
                             "  replication: snapshots out=0 (0 entities, last 0) in=0 (0 entities, last 0) deltas=0 "
                             "bytesOut=0 deltasApplied=0",
                         0),
            0u)
      << status;
  EXPECT_EQ(status.find("conn "), std::string::npos);

  core::ConsoleSystem& console = core::ConsoleSystem::Get();
  // Registered console commands give the same output as calling the functions directly.
  stack.RegisterCommands(console, &world);
  EXPECT_EQ(console.Execute("net.status"), RunNetStatusCommand(stack.Manager(), stack.Transport(), stack.Replication()));
  EXPECT_EQ(console.Execute("net.reptest 2"), "spawned 2 replicated entities (0 moving)");
  // Removes the three names so the shared console singleton no longer holds them.
  for (const char* name : {"net.status", "net.profile", "net.reptest"}) console.UnregisterCommand(name);
  core::EventBus::Get().Clear();
}

TEST(NetCommandsTest, ClientStatusAndServerOnlyCommands) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  vexa::test::TempDir saved;
  const std::uint16_t port = FreePort();
  NetStartupOptions so;
  so.server = true;
  so.port = std::to_string(port);
  so.netProfile = true;
  core::World serverWorld, clientWorld;
  NetworkStack server, client;
  ASSERT_TRUE(server.Start(so, serverWorld, saved.str()));
  EXPECT_TRUE(log.Contains("--net-profile: network CPU profile enabled"));
  NetStartupOptions co;
  co.connect = "127.0.0.1:" + std::to_string(port);
  // The client pins the server's actual public key.
  co.serverKey = server.Transport()->ServerPublicKeyHex();
  ASSERT_TRUE(client.Start(co, clientWorld, saved.str()));
  // Twenty ticks of 1/60 s let the client and server complete the handshake.
  for (int i = 0; i < 20; ++i) {
    server.Update(1.0 / 60);
    client.Update(1.0 / 60);
  }
  // reptest refuses to run on a client.
  EXPECT_EQ(RunNetRepTestCommand({}, client.Manager(), client.Replication(), &clientWorld), "net.reptest: server only");
  const std::string status = RunNetStatusCommand(client.Manager(), client.Transport(), client.Replication());
  EXPECT_NE(status.find("role=client transport=udp encrypted=yes serverKey=" + *co.serverKey + " (pinned)"),
            std::string::npos)
      << status;
  // Client status omits the snapshot rate but shows its one connection, session 1, and
  // per-connection and channel lines.
  EXPECT_EQ(status.find("snapshotRate"), std::string::npos);
  EXPECT_NE(status.find(" connections=1 session=1 "), std::string::npos) << status;
  EXPECT_NE(status.find("\n  conn 1 player 0 ping "), std::string::npos) << status;
  EXPECT_NE(status.find("\n  channel 1: rtt "), std::string::npos) << status;
  const std::string profile = RunNetProfileCommand();
  EXPECT_EQ(profile.rfind("Network CPU profile", 0), 0u);
  // After traffic the profile lists sendto.
  EXPECT_NE(profile.find("sendto"), std::string::npos);
  // The client shuts down before the server it is talking to.
  client.Shutdown();
  server.Shutdown();
  core::EventBus::Get().Clear();
}

}  // namespace
}  // namespace vexa::net
