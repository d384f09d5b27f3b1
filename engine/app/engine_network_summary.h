#pragma once
// The network lines the engine logs as it shuts networking down: one summary
// of the session's counters and the state of the first peers' reliable
// channels. Gathered on the main thread before the peers are disconnected.

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::net {
class NetworkManager;
class ReplicationManager;
class UdpTransport;
struct PeerChannelStats;
}  // namespace vexa::net

namespace vexa::app {

struct NetworkSummaryFigures {
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;

  bool hasTransport = false;
  std::uint64_t rejectedDatagrams = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t sendFailures = 0;
  std::uint32_t lastSendError = 0;
  std::uint64_t fragmentGroupsDropped = 0;
  std::uint64_t resends = 0;
  bool simulating = false;
  std::uint64_t simulatedDrops = 0;

  bool hasReplication = false;
  std::uint64_t snapshotsOut = 0;
  std::uint64_t entitiesOut = 0;
  std::uint32_t lastEntitiesOut = 0;
  std::uint64_t snapshotsIn = 0;
  std::uint64_t entitiesIn = 0;
  std::uint32_t lastEntitiesIn = 0;
  std::uint64_t deltasOut = 0;
  std::uint64_t replicationBytesOut = 0;
  std::uint64_t deltasApplied = 0;
};

// Transport and replication may be null; their parts are then left out.
NetworkSummaryFigures GatherNetworkSummary(const net::NetworkManager& manager, const net::UdpTransport* transport,
                                           const net::ReplicationManager* replication);

// "Network session summary: sent=...B recv=...B" and the optional parts.
std::string FormatNetworkSummary(const NetworkSummaryFigures& figures);

// At most the first 16 peers, "id: rtt ..ms resendAfter ..ms resends .." each,
// separated by " | "; empty without peers.
std::string FormatReliableChannels(const std::vector<net::PeerChannelStats>& peers);

}  // namespace vexa::app
