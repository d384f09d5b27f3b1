/*
 * Tests ReliableChannel on its own and between two channels: sequence wraparound, splitting
 * messages at the packet limit, round-trip smoothing and resend timing, in-order reliable
 * delivery, ack bits, truncated packets, fragment expiry and eviction, the receive window and the
 * send backlog. Most tests either feed hand-built packets from MakePacket into one channel or pass
 * BuildPacket output from one channel into the other's ReceivePacket with an explicit clock. The
 * last test repeats that exchange over a seeded random drop in both directions and requires every
 * reliable message to arrive exactly once and in order.
 */
#include "engine/net/reliable_channel.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "tests/net/net_test_support.h"

namespace vexa::net {
namespace {

using test::Entry;
using test::Fragment;
using test::MakePacket;
using Bytes = std::vector<std::uint8_t>;

// Gives deterministic bytes seed + i*7, truncated to 8 bits, so a reordered or damaged payload
// fails comparison; with seed 1, byte 2 is 15.
Bytes Filled(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Every channel in these tests uses the transport's packet size, which the exact sizes asserted
// below depend on.
std::unique_ptr<ReliableChannel> MakeChannel() {
  auto c = std::make_unique<ReliableChannel>();
  c->SetMaxPacketSize(kTransportPacketSize);
  return c;
}

// The returned Bytes is always empty; any messages the packet yields are appended to out when out
// is given, and otherwise discarded.
Bytes Deliver(ReliableChannel& c, const Bytes& packet, double now, std::vector<Bytes>* out = nullptr) {
  auto msgs = c.ReceivePacket(packet.data(), packet.size(), now);
  if (out) out->insert(out->end(), msgs.begin(), msgs.end());
  return {};
}

// Newer means ahead by less than half of the 16-bit range, so 1 is newer than 65535 across the
// wrap, 32768 is newer than 0 but not the reverse, and equal values are never newer.
TEST(SequenceNewerTest, WrapsAtHalfRange) {
  struct Case {
    std::uint16_t a, b;
    bool newer;
  } cases[] = {{1, 65535, true}, {32768, 0, true}, {0, 32768, false}, {5, 5, false}, {6, 5, true}, {5, 6, false}};
  for (const auto& c : cases) EXPECT_EQ(SequenceNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ReliableChannelTest, SplitsAtThePacketLimit) {
  auto c = MakeChannel();
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieceBytes;  // without fragment headers
    bool fragmented;
  } cases[] = {{1335, {1335}, false}, {1336, {1329, 7}, true}, {2658, {1329, 1329}, true}};
  for (const auto& k : cases) {
    Bytes msg = Filled(k.size);
    SplitResult r = c->SplitMessage(msg.data(), msg.size());
    ASSERT_EQ(r.pieces.size(), k.pieceBytes.size()) << k.size;
    EXPECT_EQ(r.fragmented, k.fragmented);
    Bytes joined;
    for (std::size_t i = 0; i < r.pieces.size(); ++i) {
      const std::size_t header = k.fragmented ? kFragmentHeaderSize : 0;
      EXPECT_EQ(r.pieces[i].size(), k.pieceBytes[i] + header);
      joined.insert(joined.end(), r.pieces[i].begin() + static_cast<std::ptrdiff_t>(header), r.pieces[i].end());
    }
    EXPECT_EQ(joined, msg);
  }
  // Past kMaxMessageSize, splitting yields no pieces and queueing reports TooLarge without leaving
  // anything due to send.
  Bytes huge(kMaxMessageSize + 1);
  EXPECT_TRUE(c->SplitMessage(huge.data(), huge.size()).pieces.empty());
  EXPECT_EQ(c->QueueMessage(huge.data(), huge.size(), true), ReliableChannel::QueueResult::TooLarge);
  EXPECT_FALSE(c->HasDueData(0));

  // One message of the largest unfragmented size fills a packet exactly.
  Bytes max = Filled(1335);
  ASSERT_EQ(c->QueueMessage(max.data(), max.size(), true), ReliableChannel::QueueResult::Queued);
  // 1350 = 1335 payload + 15 overhead, matching the 10-byte packet header and 5-byte message
  // header that the resend test below shows.
  EXPECT_EQ(c->BuildPacket(0).size(), 1350u);
}

TEST(ReliableChannelTest, RttSmoothingAndResendTimeout) {
  auto a = MakeChannel();
  auto b = MakeChannel();
  EXPECT_DOUBLE_EQ(a->ResendTimeout(), 0.1);
  // Packets with no messages still take sequence numbers, so their acknowledgements give
  // round-trip samples.
  Bytes p0 = a->BuildPacket(0.0);
  Bytes p1 = a->BuildPacket(0.0);
  b->ReceivePacket(p0.data(), p0.size(), 0.0);
  Bytes ack0 = b->BuildPacket(0.0);
  a->ReceivePacket(ack0.data(), ack0.size(), 0.04);
  EXPECT_NEAR(a->Rtt(), 0.04f, 1e-6);
  b->ReceivePacket(p1.data(), p1.size(), 0.0);
  Bytes ack1 = b->BuildPacket(0.0);
  a->ReceivePacket(ack1.data(), ack1.size(), 0.14);
  // The second sample is 0.14 s (sent at 0.0, acknowledged at 0.14); 0.05 is one tenth of the way
  // from 0.04 toward 0.14.
  EXPECT_NEAR(a->Rtt(), 0.05f, 1e-6);
  // A repeated acknowledgement takes no second sample.
  a->ReceivePacket(ack1.data(), ack1.size(), 5.0);
  EXPECT_NEAR(a->Rtt(), 0.05f, 1e-6);
  EXPECT_NEAR(a->ResendTimeout(), 0.1, 1e-6);

  auto slow = MakeChannel();
  auto peer = MakeChannel();
  Bytes s = slow->BuildPacket(0.0);
  peer->ReceivePacket(s.data(), s.size(), 0.0);
  Bytes sa = peer->BuildPacket(0.0);
  slow->ReceivePacket(sa.data(), sa.size(), 0.7);
  // A single 0.7 s first sample raises the timeout from 0.1 to 1.0 s.
  EXPECT_DOUBLE_EQ(slow->ResendTimeout(), 1.0);
}

TEST(ReliableChannelTest, UnacknowledgedMessageIsResentEachTimeout) {
  auto c = MakeChannel();
  Bytes msg = Filled(20);
  c->QueueMessage(msg.data(), msg.size(), true);
  EXPECT_TRUE(c->HasDueData(0));
  // 35 bytes = 10-byte packet header + 5-byte message header + 20 payload bytes.
  EXPECT_EQ(c->BuildPacket(0).size(), 10u + 5u + 20u);
  EXPECT_FALSE(c->HasDueData(0.05));
  EXPECT_EQ(c->BuildPacket(0.05).size(), 10u);  // header only: not due yet
  EXPECT_EQ(c->Resends(), 0u);
  // With no acknowledgement, the message goes out again at 0.1, 0.2 and 0.3 s, one resend each,
  // and stays pending.
  for (int i = 1; i <= 3; ++i) {
    const double t = 0.1 * i;
    EXPECT_TRUE(c->HasDueData(t));
    EXPECT_EQ(c->BuildPacket(t).size(), 35u);
    EXPECT_EQ(c->Resends(), static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(c->PendingReliable(), 1u);
}

TEST(ReliableChannelTest, ReliableMessagesArriveInOrderOnceAndDuplicatesCount) {
  auto c = MakeChannel();
  std::vector<Bytes> out;
  // Entries are {kind, reliable id, payload}; in these tests kind 1 is a reliable message, 0
  // unreliable, and 2 and 3 the unreliable and reliable fragment forms.
  Deliver(*c, MakePacket(0, 0, 0, {{1, 0, {0xA}}}), 0, &out);
  // Id 2 arrives before id 1, so it is held back and counted out of order instead of delivered.
  Deliver(*c, MakePacket(1, 0, 0, {{1, 2, {0xC}}}), 0, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(c->OutOfOrderCount(), 1u);
  Deliver(*c, MakePacket(2, 0, 0, {{1, 1, {0xB}}}), 0, &out);
  EXPECT_EQ(out, (std::vector<Bytes>{{0xA}, {0xB}, {0xC}}));
  EXPECT_TRUE(c->AckPending());
  // Id 1 is already delivered; receiving it again yields nothing and counts one duplicate.
  Deliver(*c, MakePacket(3, 0, 0, {{1, 1, {0xB}}}), 0, &out);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(c->DuplicatesReceived(), 1u);
}

TEST(ReliableChannelTest, AckBitsCoverRecentPackets) {
  auto c = MakeChannel();
  for (std::uint16_t s : {8, 10, 7}) Deliver(*c, MakePacket(s, 0, 0, {}), 0);
  Bytes p = c->BuildPacket(0);
  std::uint16_t ack;
  std::uint32_t bits;
  // The acknowledged sequence sits at byte offset 2 and the 32-bit ack bits at offset 4 of the
  // built packet.
  std::memcpy(&ack, p.data() + 2, 2);
  std::memcpy(&bits, p.data() + 4, 4);
  EXPECT_EQ(ack, 10);
  // With 10 the latest, bit 0 stands for 9 (never received), bit 1 for 8 and bit 2 for 7, giving
  // 0b110.
  EXPECT_EQ(bits & 0x7u, 0x6u);
  EXPECT_FALSE(c->AckPending());  // no reliable message arrived
}

TEST(ReliableChannelTest, TruncatedAndShortPacketsDeliverOnlyWholeMessages) {
  auto c = MakeChannel();
  Bytes p = MakePacket(0, 0, 0, {{0, 0, {1, 2, 3}}, {0, 0, {4, 5, 6, 7}}});
  // Nine bytes is shorter than the 10-byte header, so nothing is read.
  EXPECT_TRUE(c->ReceivePacket(p.data(), 9, 0).empty());
  // Dropping the final byte cuts the second message short; only the first message, which is whole,
  // is returned.
  auto msgs = c->ReceivePacket(p.data(), p.size() - 1, 0);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], (Bytes{1, 2, 3}));
}

TEST(ReliableChannelTest, UnreliableFragmentGroupsExpireAndEvict) {
  auto c = MakeChannel();
  // Middle piece lost: never delivered, dropped once the group is over 1 s old.
  Deliver(*c, MakePacket(0, 0, 0, {{2, 0, Fragment(5, 0, 3, {1})}, {2, 0, Fragment(5, 2, 3, {3})}}), 0.0);
  EXPECT_EQ(c->UnreliableGroupCount(), 1u);
  // Exactly 1 s later the group is still kept, so expiry requires an age above 1 s.
  Deliver(*c, MakePacket(1, 0, 0, {}), 1.0);
  EXPECT_EQ(c->FragmentGroupsDropped(), 0u);
  std::vector<Bytes> out;
  // At 1.01 s the old group is dropped first, so the late middle piece cannot complete it.
  Deliver(*c, MakePacket(2, 0, 0, {{2, 0, Fragment(5, 1, 3, {2})}}), 1.01, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c->FragmentGroupsDropped(), 1u);

  auto e = MakeChannel();
  // Fills 32 groups, each holding the first of two pieces, with group g arriving at g ms.
  for (std::uint16_t g = 0; g < 32; ++g) Deliver(*e, MakePacket(g, 0, 0, {{2, 0, Fragment(g, 0, 2, {1})}}), g * 0.001);
  EXPECT_EQ(e->UnreliableGroupCount(), 32u);
  // A 33rd group keeps the count at 32 by evicting one group, counted as dropped.
  Deliver(*e, MakePacket(40, 0, 0, {{2, 0, Fragment(99, 0, 2, {1})}}), 0.05);
  EXPECT_EQ(e->UnreliableGroupCount(), 32u);
  EXPECT_EQ(e->FragmentGroupsDropped(), 1u);
  // Group 0 (the oldest) is gone: its second half alone starts a new group.
  Deliver(*e, MakePacket(41, 0, 0, {{2, 0, Fragment(1, 1, 2, {2})}}), 0.06, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Bytes{1, 2}));
}

TEST(ReliableChannelTest, MalformedFragmentsAreIgnoredAndSizesBounded) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  auto c = MakeChannel();
  std::vector<Bytes> out;
  // One piece more than MaxFragments allows for any message.
  const auto tooMany = static_cast<std::uint16_t>(c->MaxFragments() + 1);
  Deliver(*c,
          MakePacket(0, 0, 0,
                     {{2, 0, {1, 2, 3, 4, 5}},                // shorter than a fragment header
                      {2, 0, Fragment(1, 0, 0, {1})},         // count 0
                      {2, 0, Fragment(1, 3, 3, {1})},         // index past count
                      {2, 0, Fragment(2, 0, tooMany, {1})}}),  // more pieces than a message can need
          0, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c->UnreliableGroupCount(), 0u);

  // Reliable: a piece count above the limit is refused; a count that changes
  // inside a group drops the partial message.
  Deliver(*c,
          MakePacket(1, 0, 0,
                     {{3, 0, Fragment(7, 0, tooMany, {1})},
                      {3, 1, Fragment(8, 0, 3, {1})},
                      {3, 2, Fragment(8, 1, 2, {2})},
                      {3, 3, Fragment(9, 0, 2, {5})},
                      {3, 4, Fragment(9, 1, 2, {6})}}),
          0, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Bytes{5, 6}));
  EXPECT_TRUE(log.Contains("Reliable fragment out of sequence (group 8 index 1); dropping message"));
}

TEST(ReliableChannelTest, ReliableIdsBeyondTheWindowAreRefusedUnacknowledged) {
  auto c = MakeChannel();
  std::vector<Bytes> out;
  // With id 0 never received, the last id inside the window is held as out of order.
  Deliver(*c, MakePacket(0, 0, 0, {{1, kReliableWindow - 1, {1}}}), 0, &out);
  EXPECT_EQ(c->OutOfOrderCount(), 1u);
  // Id kReliableWindow lies beyond the window, and the unreliable {9} in the same packet is lost
  // with it.
  Deliver(*c, MakePacket(1, 0, 0, {{0, 0, {9}}, {1, kReliableWindow, {2}}}), 0, &out);
  EXPECT_EQ(c->OutOfOrderCount(), 1u);
  EXPECT_EQ(c->PacketsRefused(), 1u);
  EXPECT_TRUE(out.empty());  // the whole packet is refused, unreliable part included
  Bytes reply = c->BuildPacket(0);
  std::uint16_t ack;
  std::memcpy(&ack, reply.data() + 2, 2);
  EXPECT_EQ(ack, 0);  // packet 1 is not acknowledged, so its sender resends it
}

TEST(ReliableChannelTest, SenderStaysInsideTheReceiveWindowAndBacklogIsBounded) {
  auto a = MakeChannel();
  auto b = MakeChannel();
  Bytes msg = Filled(8);
  // 2000 small reliable messages are queued at once, far more than one window can cover.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(a->QueueMessage(msg.data(), msg.size(), true), ReliableChannel::QueueResult::Queued);
  std::size_t delivered = 0;
  double now = 0;
  // Every 10 ms simulated, a sends all that is due and b returns one acknowledgement; 200 rounds
  // bound the loop.
  for (int round = 0; round < 200 && delivered < 2000; ++round) {
    now += 0.01;
    while (a->HasDueData(now)) {
      Bytes p = a->BuildPacket(now);
      delivered += b->ReceivePacket(p.data(), p.size(), now).size();
    }
    Bytes ack = b->BuildPacket(now);
    a->ReceivePacket(ack.data(), ack.size(), now);
  }
  EXPECT_EQ(delivered, 2000u);
  EXPECT_EQ(b->PacketsRefused(), 0u);

  auto full = MakeChannel();
  ReliableChannel::QueueResult r = ReliableChannel::QueueResult::Queued;
  std::size_t queued = 0;
  // The queued bound stops the loop even if BacklogFull never comes, so the test fails instead of
  // hanging.
  while (r == ReliableChannel::QueueResult::Queued && queued <= kMaxReliableBacklogEntries) {
    r = full->QueueMessage(msg.data(), msg.size(), true);
    queued += r == ReliableChannel::QueueResult::Queued ? 1 : 0;
  }
  EXPECT_EQ(r, ReliableChannel::QueueResult::BacklogFull);
  EXPECT_EQ(queued, kMaxReliableBacklogEntries);
}

// Every reliable message, fragmented or not, arrives exactly once and in
// order across a link that drops packets both ways.
class LossyChannelTest : public ::testing::TestWithParam<double> {};

TEST_P(LossyChannelTest, ReliableDeliveryIsExactlyOnceInOrder) {
  const double loss = GetParam();
  // A fixed seed makes the drop pattern, and so any failure, repeatable.
  std::mt19937_64 rng(1234);
  std::bernoulli_distribution drop(loss);
  auto a = MakeChannel();
  auto b = MakeChannel();
  std::vector<Bytes> sent;
  for (int i = 0; i < 300; ++i) {
    // Every tenth message is over 3000 bytes and so fragmented; the others range from 16 to 215
    // bytes.
    const std::size_t size = (i % 10 == 0) ? 3000 + static_cast<std::size_t>(i) : 16 + static_cast<std::size_t>(i % 200);
    Bytes m = Filled(size, static_cast<std::uint8_t>(i));
    // Writing the index into the first bytes makes every message distinct, so a swap or repeat
    // fails the comparison.
    std::memcpy(m.data(), &i, sizeof i);
    sent.push_back(m);
    ASSERT_EQ(a->QueueMessage(m.data(), m.size(), true), ReliableChannel::QueueResult::Queued);
  }
  std::vector<Bytes> received;
  double now = 0;
  for (int step = 0; step < 20000 && received.size() < sent.size(); ++step) {
    now += 0.02;
    int built = 0;
    // At most 16 packets per 20 ms step; data and acknowledgements are each dropped independently
    // at the given rate.
    while (a->HasDueData(now) && built++ < 16) {
      Bytes p = a->BuildPacket(now);
      if (!drop(rng)) {
        for (auto& m : b->ReceivePacket(p.data(), p.size(), now)) received.push_back(std::move(m));
      }
    }
    Bytes ack = b->BuildPacket(now);
    if (!drop(rng)) a->ReceivePacket(ack.data(), ack.size(), now);
  }
  ASSERT_EQ(received.size(), sent.size()) << "loss " << loss;
  EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(Loss, LossyChannelTest, ::testing::Values(0.1, 0.3, 0.6));

}  // namespace
}  // namespace vexa::net
