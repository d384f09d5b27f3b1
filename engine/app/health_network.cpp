/*
 * Copies the network state into a health snapshot: role, connection counts and configuration come
 * from the network manager, port, socket counters and server key from the UDP transport, and
 * replication counters from the replication manager. Each source may be null, and the fields of a
 * missing source keep the snapshot's existing values.
 */
#include "engine/app/health_network.h"

#include "engine/net/network_manager.h"
#include "engine/net/replication.h"
#include "engine/net/udp_transport.h"

namespace vexa::app {

void FillHealthNetwork(HealthSnapshot& s, const net::NetworkManager* manager, const net::UdpTransport* transport,
                       const net::ReplicationManager* replication) {
  s.role = "none";
  // Without a manager the role stays "none" and every other network field is left untouched.
  if (!manager) return;
  s.networkEnabled = true;
  const bool server = manager->Role() == net::NetRole::Server;
  if (server) {
    s.role = "server";
  } else if (manager->Role() == net::NetRole::Client) {
    s.role = "client";
  }
  const std::vector<net::ConnectionInfo> connections = manager->GetConnections();
  // Only Connected entries count here, while peers below lists every entry, so peers can be longer
  // than connections.
  s.connections = 0;
  for (const net::ConnectionInfo& c : connections) {
    if (c.state == static_cast<std::uint8_t>(net::ConnectionState::Connected)) ++s.connections;
  }
  const net::NetConfig& config = manager->Config();
  s.maxConnections = config.maxConnections;
  s.snapshotRate = config.tickRate;
  s.deltaReplication = config.deltaReplication;
  s.reconnecting = manager->IsReconnecting();
  s.sessionGeneration = manager->SessionGeneration();
  s.bytesSent = manager->BytesSent();
  s.bytesReceived = manager->BytesReceived();

  if (transport) {
    s.encrypted = true;
    s.port = transport->LocalPort();
    // With a transport a server is listening only once it has a non-zero local port; without one,
    // being a server is enough. EvaluateHealth answers 503 for a networked server that is not
    // listening.
    s.listening = server && s.port != 0;
    s.datagramsSent = transport->DatagramsSent();
    s.datagramsReceived = transport->DatagramsReceived();
    s.sendFailures = transport->SendFailures();
    s.rejectedDatagrams = transport->RejectedDatagrams();
    s.fragmentGroupsDropped = transport->FragmentGroupsDropped();
    s.resends = transport->GetTotalResends();
    if (server) s.serverKey = transport->ServerPublicKeyHex();
  } else {
    s.listening = server;
  }

  if (replication) {
    s.snapshotsOut = replication->snapshotsOut;
    s.deltasOut = replication->deltasOut;
    s.replicationBytesOut = replication->bytesOut;
    s.snapshotsIn = replication->snapshotsIn;
    s.deltasApplied = replication->deltasApplied;
  }

  s.peers.clear();
  s.peers.reserve(connections.size());
  for (const net::ConnectionInfo& c : connections) s.peers.push_back({c.connectionId, c.playerId, c.rttMs});
}

}  // namespace vexa::app
