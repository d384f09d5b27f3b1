#pragma once
// Reliable channel: turns messages into packets and packets back into
// messages for one peer of the UDP transport.
//
// Send side: QueueMessage (SplitMessage + queueing) then BuildPacket(now)
// while HasDueData(now). Receive side: ReceivePacket(packet, now) returns the
// delivered messages, reliable ones exactly once and in order. The channel
// knows nothing of sockets or encryption and reads no clock: `now` is the
// transport's clock in seconds. One thread only.
//
// Packet (little-endian): u16 sequence, u16 ack, u32 ack bits, u16 count,
// then entries {u8 flags (bit0 reliable, bit1 fragment), u16 id, u16 length,
// bytes}. A fragment's bytes start with u16 group, u16 index, u16 count.
//
// Memory per peer is bounded whatever the peer sends: messages are at most
// kMaxMessageSize bytes (so at most kMaxFragments pieces), reliable messages
// further than kReliableWindow ids ahead are refused by discarding the whole
// packet before it is acknowledged (the sender resends it), and at most 32
// unreliable fragment groups are held. The sender never sends ids beyond that
// window, so a conforming peer never has packets discarded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/net/net_message.h"

namespace vexa::net {

// True when u16 `a` is more recent than `b`, allowing for wrap-around.
constexpr bool SequenceNewer(std::uint16_t a, std::uint16_t b) {
  return (a > b && a - b <= 32768) || (a < b && b - a > 32768);
}

inline constexpr std::size_t kPacketHeaderSize = 10;
inline constexpr std::size_t kEntryHeaderSize = 5;
inline constexpr std::size_t kFragmentHeaderSize = 6;
inline constexpr std::size_t kTransportPacketSize = 1350;
inline constexpr std::size_t kMaxFragmentPiece = kTransportPacketSize - 21;  // 1329
inline constexpr std::size_t kMaxFragments = (kMaxMessageSize + kMaxFragmentPiece - 1) / kMaxFragmentPiece;
inline constexpr std::uint16_t kReliableWindow = 512;
inline constexpr std::size_t kMaxUnreliableGroups = 32;
// A peer that acknowledges nothing must not make the sender queue without
// bound; past either limit the transport drops the connection.
inline constexpr std::size_t kMaxReliableBacklogEntries = 16384;
inline constexpr std::uint64_t kMaxReliableBacklogBytes = 8ull << 20;

struct SplitResult {
  std::vector<std::vector<std::uint8_t>> pieces;
  bool fragmented = false;
};

class ReliableChannel {
 public:
  ReliableChannel() = default;
  ReliableChannel(const ReliableChannel&) = delete;
  ReliableChannel& operator=(const ReliableChannel&) = delete;

  // Pieces of one message; empty when the message exceeds kMaxMessageSize.
  SplitResult SplitMessage(const std::uint8_t* data, std::size_t size);
  enum class QueueResult : std::uint8_t { Queued, TooLarge, BacklogFull };
  // Splits and queues. Nothing is queued for a message above kMaxMessageSize
  // or when the unacknowledged reliable backlog would pass its limits.
  QueueResult QueueMessage(const std::uint8_t* data, std::size_t size, bool reliable);

  bool HasDueData(double now) const;
  std::vector<std::uint8_t> BuildPacket(double now);
  std::vector<std::vector<std::uint8_t>> ReceivePacket(const std::uint8_t* packet, std::size_t size, double now);

  float Rtt() const { return rtt_; }
  double ResendTimeout() const;
  std::uint64_t Resends() const { return resends_; }
  std::uint32_t PendingReliable() const;
  // Bytes of reliable messages queued and not yet acknowledged.
  std::uint64_t ReliableBacklogBytes() const { return reliableBytes_; }
  std::uint64_t DuplicatesReceived() const { return duplicatesReceived_; }
  std::uint64_t FragmentGroupsDropped() const { return fragmentGroupsDropped_; }
  // Packets refused because they held reliable ids beyond the receive window.
  std::uint64_t PacketsRefused() const { return packetsRefused_; }
  bool AckPending() const { return ackPending_; }
  std::size_t OutOfOrderCount() const { return outOfOrder_.size(); }
  std::size_t UnreliableGroupCount() const { return unreliableGroups_.size(); }

  void SetMaxPacketSize(std::size_t size) { maxPacketSize_ = size < 64 ? 64 : size; }
  // Most pieces a message of kMaxMessageSize needs at this packet size.
  std::size_t MaxFragments() const { return (kMaxMessageSize + PieceSize() - 1) / PieceSize(); }
  std::size_t MaxPacketSize() const { return maxPacketSize_; }

 private:
  struct SendEntry {
    std::uint16_t seq = 0;
    double sendTime = 0;
    bool acked = false;
    bool valid = false;
  };
  struct RecvEntry {
    std::uint16_t seq = 0;
    bool valid = false;
  };
  struct ReliableEntry {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
    double lastSend = -1e9;
    bool acked = false;
    bool fragment = false;
  };
  struct UnreliableEntry {
    std::vector<std::uint8_t> data;
    bool fragment = false;
  };
  struct FragmentGroup {
    std::uint16_t count = 0;
    std::uint16_t received = 0;
    double created = 0;
    std::vector<std::vector<std::uint8_t>> pieces;
  };
  using Messages = std::vector<std::vector<std::uint8_t>>;

  std::size_t PieceSize() const { return maxPacketSize_ - 21; }
  void OnPacketAcked(std::uint16_t sequence, double now);
  std::uint32_t BuildAckBits() const;
  void DeliverReliable(std::vector<std::uint8_t> data, bool fragment, Messages& out);
  void ReceiveUnreliable(std::vector<std::uint8_t> data, bool fragment, double now, Messages& out);
  void CompactAcked();
  // Earliest lastSend among sent, unacknowledged reliable messages.
  double EarliestSend() const;
  // Id of the oldest unacknowledged reliable message, if any.
  bool OldestUnacked(std::uint16_t& id) const;

  std::array<SendEntry, 256> sendRing_{};
  std::array<RecvEntry, 256> recvRing_{};
  std::uint16_t localSequence_ = 0;
  std::uint16_t remoteSequence_ = 0;
  bool remoteValid_ = false;
  float rtt_ = 0;
  std::vector<std::uint16_t> ackedSequences_;
  std::deque<ReliableEntry> reliableQueue_;
  std::deque<UnreliableEntry> unreliableQueue_;
  std::uint16_t nextReliableId_ = 0;
  std::uint16_t nextFragmentGroup_ = 0;
  double minResendTimeout_ = 0.1;
  std::size_t maxPacketSize_ = 1200;
  std::unordered_map<std::uint16_t, std::vector<std::uint16_t>> packetMessages_;
  std::uint16_t expectedReliableId_ = 0;
  std::unordered_map<std::uint16_t, std::pair<std::vector<std::uint8_t>, bool>> outOfOrder_;
  std::vector<std::uint8_t> fragmentBuffer_;
  std::uint16_t fragmentGroup_ = 0;
  std::uint16_t fragmentNextIndex_ = 0;
  std::uint16_t fragmentCount_ = 0;
  std::unordered_map<std::uint16_t, FragmentGroup> unreliableGroups_;
  std::uint64_t fragmentGroupsDropped_ = 0;
  std::uint64_t resends_ = 0;
  std::uint64_t duplicatesReceived_ = 0;
  std::uint64_t packetsRefused_ = 0;
  std::uint64_t reliableBytes_ = 0;
  bool ackPending_ = false;
  bool ackedSinceBuild_ = false;
  // Messages go out in queue order, so everything from firstUnsent_ on has
  // never been sent; with the cached earliest send time this keeps a send
  // from rescanning every message in flight.
  std::size_t firstUnsent_ = 0;
  mutable double earliestSend_ = 0;
  mutable bool earliestDirty_ = true;
};

}  // namespace vexa::net
