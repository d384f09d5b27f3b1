/*
 * Turns network counters into shut-down log text in two steps. GatherNetworkSummary copies figures
 * from the network manager, and from the transport and replication manager when they are given,
 * into a plain NetworkSummaryFigures value. FormatNetworkSummary then renders that value as one
 * line. FormatReliableChannels separately renders per-peer reliable-channel statistics. A null
 * transport or replication manager leaves its has-flag unset, and the formatter then omits that
 * section.
 */
#include "engine/app/engine_network_summary.h"

#include <cstdio>

#include "engine/net/network_manager.h"
#include "engine/net/replication.h"
#include "engine/net/udp_transport.h"

namespace vexa::app {
namespace {

// Enough to identify a congested peer without flooding the shut-down log.
constexpr std::size_t kMaxPeersListed = 16;

}  // namespace

NetworkSummaryFigures GatherNetworkSummary(const net::NetworkManager& manager, const net::UdpTransport* transport,
                                           const net::ReplicationManager* replication) {
  NetworkSummaryFigures f;
  f.bytesSent = manager.BytesSent();
  f.bytesReceived = manager.BytesReceived();
  // Without a transport these fields are left untouched, so the formatter relies on hasTransport
  // to skip them.
  if (transport) {
    f.hasTransport = true;
    f.rejectedDatagrams = transport->RejectedDatagrams();
    f.datagramsSent = transport->DatagramsSent();
    f.datagramsReceived = transport->DatagramsReceived();
    f.sendFailures = transport->SendFailures();
    f.lastSendError = transport->LastSendError();
    f.fragmentGroupsDropped = transport->FragmentGroupsDropped();
    f.resends = transport->GetTotalResends();
    f.simulating = transport->IsSimulatingConditions();
    f.simulatedDrops = transport->SimulatedDrops();
  }
  if (replication) {
    f.hasReplication = true;
    f.snapshotsOut = replication->snapshotsOut;
    f.entitiesOut = replication->entitiesOut;
    f.lastEntitiesOut = replication->lastEntitiesOut;
    f.snapshotsIn = replication->snapshotsIn;
    f.entitiesIn = replication->entitiesIn;
    f.lastEntitiesIn = replication->lastEntitiesIn;
    f.deltasOut = replication->deltasOut;
    f.replicationBytesOut = replication->bytesOut;
    f.deltasApplied = replication->deltasApplied;
  }
  return f;
}

std::string FormatNetworkSummary(const NetworkSummaryFigures& f) {
  // Byte totals always lead the line, for example "sent=1200B recv=800B". Datagrams print as
  // sent/received, so "datagrams=40/38".
  std::string line = "Network session summary: sent=" + std::to_string(f.bytesSent) +
                     "B recv=" + std::to_string(f.bytesReceived) + "B";
  if (f.hasTransport) {
    line += " rejectedDatagrams=" + std::to_string(f.rejectedDatagrams);
    line += " datagrams=" + std::to_string(f.datagramsSent) + "/" + std::to_string(f.datagramsReceived);
    line += " sendFailures=" + std::to_string(f.sendFailures);
    // The last OS error is appended only when at least one send failed.
    if (f.sendFailures != 0) line += " (last OS error " + std::to_string(f.lastSendError) + ")";
    line += " fragmentGroupsDropped=" + std::to_string(f.fragmentGroupsDropped);
    line += " resends=" + std::to_string(f.resends);
    // Marks the counts as taken under simulated network conditions, with the number of datagrams
    // the simulation dropped.
    if (f.simulating) line += " SIMULATED(dropped=" + std::to_string(f.simulatedDrops) + ")";
  }
  if (f.hasReplication) {
    line += " replication out=" + std::to_string(f.snapshotsOut) + " (" + std::to_string(f.entitiesOut) +
            " entities, last " + std::to_string(f.lastEntitiesOut) + ") in=" + std::to_string(f.snapshotsIn) + " (" +
            std::to_string(f.entitiesIn) + " entities, last " + std::to_string(f.lastEntitiesIn) +
            ") deltas=" + std::to_string(f.deltasOut) + " bytesOut=" + std::to_string(f.replicationBytesOut) +
            " deltasApplied=" + std::to_string(f.deltasApplied);
  }
  return line;
}

std::string FormatReliableChannels(const std::vector<net::PeerChannelStats>& peers) {
  std::string text;
  // At most 16 peers are listed. With 20 peers only the first 16 appear and the rest are left out
  // without a note; no peers yields an empty string.
  const std::size_t count = peers.size() < kMaxPeersListed ? peers.size() : kMaxPeersListed;
  for (std::size_t i = 0; i < count; ++i) {
    const net::PeerChannelStats& p = peers[i];
    char piece[96];
    // Every piece but the first starts with " | ", giving for example "3: rtt 42.5ms resendAfter
    // 120ms resends 2 | 7: rtt ...". snprintf cuts off any piece longer than the 96-byte buffer.
    std::snprintf(piece, sizeof(piece), "%s%u: rtt %.1fms resendAfter %.0fms resends %llu", i == 0 ? "" : " | ",
                  p.connectionId, static_cast<double>(p.rttMs), static_cast<double>(p.resendTimeoutMs),
                  static_cast<unsigned long long>(p.resends));
    text += piece;
  }
  return text;
}

}  // namespace vexa::app
