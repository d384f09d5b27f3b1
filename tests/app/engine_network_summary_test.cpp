// The shut-down lines about the network session.
#include <gtest/gtest.h>

#include "engine/app/engine_network_summary.h"
#include "engine/net/udp_transport.h"

namespace vexa::app {
namespace {

// The same figures gain fields from one expectation to the next, so the three strings show which
// parts appear: transport counters only with hasTransport, SIMULATED only with simulating, and the
// replication block only with hasReplication.
TEST(NetworkSummaryTest, PartsAppearOnlyWhenTheirSourceExists) {
  NetworkSummaryFigures f;
  f.bytesSent = 1200;
  f.bytesReceived = 34;
  EXPECT_EQ(FormatNetworkSummary(f), "Network session summary: sent=1200B recv=34B");

  // Once hasTransport is set, sendFailures=0 is printed even though it is zero; the OS error part
  // joins it only after sendFailures and lastSendError are set below.
  f.hasTransport = true;
  f.rejectedDatagrams = 2;
  f.datagramsSent = 10;
  f.datagramsReceived = 9;
  f.fragmentGroupsDropped = 1;
  f.resends = 3;
  EXPECT_EQ(FormatNetworkSummary(f),
            "Network session summary: sent=1200B recv=34B rejectedDatagrams=2 datagrams=10/9 sendFailures=0 "
            "fragmentGroupsDropped=1 resends=3");

  f.sendFailures = 4;
  f.lastSendError = 111;
  f.simulating = true;
  f.simulatedDrops = 5;
  f.hasReplication = true;
  f.snapshotsOut = 6;
  f.entitiesOut = 60;
  f.lastEntitiesOut = 10;
  f.snapshotsIn = 7;
  f.entitiesIn = 70;
  f.lastEntitiesIn = 11;
  f.deltasOut = 8;
  f.replicationBytesOut = 9000;
  f.deltasApplied = 12;
  EXPECT_EQ(FormatNetworkSummary(f),
            "Network session summary: sent=1200B recv=34B rejectedDatagrams=2 datagrams=10/9 sendFailures=4 "
            "(last OS error 111) fragmentGroupsDropped=1 resends=3 SIMULATED(dropped=5) replication out=6 "
            "(60 entities, last 10) in=7 (70 entities, last 11) deltas=8 bytesOut=9000 deltasApplied=12");
}

TEST(NetworkSummaryTest, ReliableChannelsListAtMostSixteenPeers) {
  EXPECT_EQ(FormatReliableChannels({}), "");
  std::vector<net::PeerChannelStats> peers;
  // Peers 1 to 20 have resends of id*2, so peer 16 prints resends 32. The timings 12.34 and 200.4
  // print as 12.3 and 200.
  for (std::uint32_t id = 1; id <= 20; ++id) peers.push_back({id, 12.34f, 200.4f, id * 2ull, 0, 0});
  const std::string text = FormatReliableChannels(peers);
  EXPECT_EQ(text.rfind("1: rtt 12.3ms resendAfter 200ms resends 2 | 2: rtt 12.3ms", 0), 0u) << text;
  EXPECT_NE(text.find("16: rtt 12.3ms resendAfter 200ms resends 32"), std::string::npos);
  EXPECT_EQ(text.find("17: "), std::string::npos);
  // The text ends exactly with peer 16's entry, so nothing trails the last listed peer.
  EXPECT_EQ(text.substr(text.size() - 10), "resends 32");
}

TEST(NetworkSummaryTest, AnOversizedPieceIsCutAtItsBuffer) {
  // Huge timings print about 40 digits each: a piece keeps to 95 characters.
  const std::string text = FormatReliableChannels({{7, 3.0e38f, 3.0e38f, 0, 0, 0}});
  // Each timing prints about 40 digits, which would make the piece longer than 95 characters, so
  // it is cut to exactly 95 at its buffer.
  EXPECT_EQ(text.size(), 95u);
  EXPECT_EQ(text.rfind("7: rtt 3", 0), 0u);
}

}  // namespace
}  // namespace vexa::app
