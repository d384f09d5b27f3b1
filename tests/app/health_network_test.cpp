/*
 * Checks how FillHealthNetwork copies networking state into a HealthSnapshot in three cases: no
 * network manager, a started server, and a client whose connection is still pending. In the server
 * case the filled snapshot is also passed to HealthEndpoint::EvaluateHealth, showing that a server
 * snapshot counts as healthy.
 */
#include "engine/app/health_network.h"

#include <gtest/gtest.h>

#include "engine/app/health_endpoint.h"
#include "engine/net/network_manager.h"
#include "engine/net/replication.h"
#include "engine/net/udp_transport.h"

namespace vexa::app {
namespace {

TEST(HealthNetworkTest, WithoutNetworkingTheSectionStaysEmpty) {
  HealthSnapshot s;
  // With all three pointers null, the snapshot keeps its defaults: role "none", networking off, no
  // peers and zero byte counters.
  FillHealthNetwork(s, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.role, "none");
  EXPECT_FALSE(s.networkEnabled);
  EXPECT_TRUE(s.peers.empty());
  EXPECT_EQ(s.bytesSent, 0u);
}

TEST(HealthNetworkTest, ServerAndPendingClient) {
  net::NetConfig config;
  // Each config value is distinct so it can be traced into the snapshot: maxConnections as 8,
  // tickRate as snapshotRate 20, deltaReplication false.
  config.maxConnections = 8;
  config.tickRate = 20;
  config.deltaReplication = false;

  auto serverTransport = std::make_unique<net::UdpTransport>();
  serverTransport->SetIdentity(net::GenerateIdentity());
  // The raw pointer is taken before the move, so the transport can still be passed to
  // FillHealthNetwork once the manager owns it.
  net::UdpTransport* serverUdp = serverTransport.get();
  net::NetworkManager server;
  server.Initialize(config, std::move(serverTransport));
  // Port 0 lets the OS pick; the chosen port shows up in s.port and is what the client connects to
  // below.
  ASSERT_TRUE(server.StartServer(0));
  net::ReplicationManager replication;
  replication.snapshotsOut = 3;
  replication.bytesOut = 99;

  HealthSnapshot s;
  FillHealthNetwork(s, &server, serverUdp, &replication);
  EXPECT_EQ(s.role, "server");
  EXPECT_TRUE(s.networkEnabled);
  EXPECT_TRUE(s.encrypted);
  EXPECT_NE(s.port, 0);
  EXPECT_TRUE(s.listening);
  EXPECT_EQ(s.maxConnections, 8u);
  EXPECT_EQ(s.snapshotRate, 20u);
  EXPECT_FALSE(s.deltaReplication);
  // The server key appears as exactly 64 lowercase hex characters.
  EXPECT_EQ(s.serverKey.size(), 64u);
  EXPECT_EQ(s.serverKey.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s.snapshotsOut, 3u);
  EXPECT_EQ(s.replicationBytesOut, 99u);
  std::string reason;
  // publishTime and the evaluation time are both 1.0, so the snapshot's age is zero and only its
  // network fields can make it unhealthy; the reason is printed if it fails.
  EXPECT_TRUE(HealthEndpoint::EvaluateHealth([&] {
    HealthSnapshot copy = s;
    copy.publishTime = 1.0;
    return copy;
  }(), 1.0, &reason)) << reason;

  // A server without a transport still counts as listening; a client never does.
  HealthSnapshot bare;
  FillHealthNetwork(bare, &server, nullptr, nullptr);
  EXPECT_TRUE(bare.listening);
  EXPECT_EQ(bare.port, 0);
  EXPECT_TRUE(bare.serverKey.empty());

  auto clientTransport = std::make_unique<net::UdpTransport>();
  net::UdpTransport* clientUdp = clientTransport.get();
  net::NetworkManager client;
  client.Initialize(config, std::move(clientTransport));
  // Connect only begins the handshake and the server is never updated here, so the client's single
  // table entry is not yet connected.
  ASSERT_TRUE(client.Connect("127.0.0.1", s.port));
  HealthSnapshot c;
  FillHealthNetwork(c, &client, clientUdp, nullptr);
  EXPECT_EQ(c.role, "client");
  EXPECT_FALSE(c.listening);
  EXPECT_TRUE(c.serverKey.empty());
  // A table entry that is not yet connected is listed but not counted.
  EXPECT_EQ(c.connections, 0u);
  ASSERT_EQ(c.peers.size(), 1u);
  EXPECT_EQ(c.peers.size(), client.GetConnections().size());
}

}  // namespace
}  // namespace vexa::app
