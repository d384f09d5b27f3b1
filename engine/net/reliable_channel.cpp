/*
 * Carries messages over datagrams, each sent reliably or not. QueueMessage splits large messages
 * into fragments and queues them, reliable ones with consecutive 16-bit ids. BuildPacket fills a
 * packet with due reliable entries, then unreliable ones, and remembers which reliable ids went
 * under each sequence. ReceivePacket reads the peer's ack and 32 ack bits to mark those packets
 * and their messages acknowledged. It then delivers reliable messages in id order, buffering early
 * ones, and unreliable ones as they come, reassembling fragments. Sent and received sequences live
 * in 256-slot rings indexed by sequence modulo 256.
 */
#include "engine/net/reliable_channel.h"

#include <algorithm>
#include <cstring>

#include "engine/core/little_endian.h"
#include "engine/core/log.h"
#include "engine/net/net_profiler.h"

namespace vexa::net {
namespace {

// BuildPacket counts an entry as sent only when its lastSend is above kSentThreshold, which
// kNeverSent is not. For any non-negative now, now minus kNeverSent exceeds every resend timeout,
// so a never-sent entry always passes the timeout check.
constexpr double kNeverSent = -1e9;
constexpr double kSentThreshold = -1e8;
// How long an incomplete unreliable fragment group may wait for its missing pieces, in the units
// of now.
constexpr double kUnreliableGroupLifetime = 1.0;

using core::LoadLE;
using core::StoreLE;

// Group, index and count are little-endian 16-bit values at offsets 0, 2 and 4. Callers check the
// piece holds kFragmentHeaderSize bytes before reading them.
struct FragmentHeader {
  std::uint16_t group, index, count;
};
FragmentHeader ReadFragmentHeader(const std::vector<std::uint8_t>& d) {
  return {LoadLE<std::uint16_t>(d.data()), LoadLE<std::uint16_t>(d.data() + 2), LoadLE<std::uint16_t>(d.data() + 4)};
}

}  // namespace

double ReliableChannel::ResendTimeout() const {
  return std::min(std::max(2.0 * static_cast<double>(rtt_), minResendTimeout_), 1.0);
}

// A message that fits in one packet beside 15 bytes of overhead stays a single piece. A larger one
// gets a new group id and ceil(size / PieceSize()) pieces: with a piece size of 1000, a 2500-byte
// message yields 1000, 1000 and 500 payload bytes, each behind its fragment header.
SplitResult ReliableChannel::SplitMessage(const std::uint8_t* data, std::size_t size) {
  SplitResult r;
  if (size > kMaxMessageSize) return r;
  if (size <= maxPacketSize_ - 15) {
    r.pieces.emplace_back(data, data + size);
    return r;
  }
  r.fragmented = true;
  const std::uint16_t group = nextFragmentGroup_++;
  const std::size_t piece = PieceSize();
  const auto count = static_cast<std::uint16_t>((size + piece - 1) / piece);
  r.pieces.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t begin = piece * i;
    const std::size_t end = std::min(begin + piece, size);
    std::vector<std::uint8_t> p(kFragmentHeaderSize + (end - begin));
    StoreLE(p.data(), group);
    StoreLE(p.data() + 2, i);
    StoreLE(p.data() + 4, count);
    std::memcpy(p.data() + kFragmentHeaderSize, data + begin, end - begin);
    r.pieces.push_back(std::move(p));
  }
  return r;
}

ReliableChannel::QueueResult ReliableChannel::QueueMessage(const std::uint8_t* data, std::size_t size,
                                                           bool reliable) {
  if (size > kMaxMessageSize) return QueueResult::TooLarge;
  // The backlog is checked for the whole message before splitting, so a reliable message is queued
  // entirely or not at all. The piece count repeats SplitMessage's rule.
  if (reliable) {
    const std::size_t pieces = size <= maxPacketSize_ - 15 ? 1 : (size + PieceSize() - 1) / PieceSize();
    if (reliableQueue_.size() + pieces > kMaxReliableBacklogEntries ||
        reliableBytes_ + size > kMaxReliableBacklogBytes)
      return QueueResult::BacklogFull;
  }
  SplitResult split = SplitMessage(data, size);
  for (auto& piece : split.pieces) {
    if (reliable) {
      reliableBytes_ += piece.size();
      ReliableEntry e;
      // Pieces of one message take consecutive ids, so in-order delivery hands them to
      // DeliverReliable in index order.
      e.id = nextReliableId_++;
      e.data = std::move(piece);
      e.fragment = split.fragmented;
      reliableQueue_.push_back(std::move(e));
    } else {
      unreliableQueue_.push_back({std::move(piece), split.fragmented});
    }
  }
  return QueueResult::Queued;
}

// Ids rise from the queue front, so the first unacknowledged entry found is the oldest outstanding
// id, which is the base of the send window.
bool ReliableChannel::OldestUnacked(std::uint16_t& id) const {
  for (const auto& e : reliableQueue_) {
    if (!e.acked) {
      id = e.id;
      return true;
    }
  }
  return false;
}

// Minimum lastSend over sent, unacknowledged entries, recomputed only when marked dirty. With none
// it is 1e300, which keeps every resend check false.
double ReliableChannel::EarliestSend() const {
  if (earliestDirty_) {
    earliestSend_ = 1e300;
    for (std::size_t i = 0; i < firstUnsent_ && i < reliableQueue_.size(); ++i) {
      const ReliableEntry& e = reliableQueue_[i];
      if (!e.acked && e.lastSend < earliestSend_) earliestSend_ = e.lastSend;
    }
    earliestDirty_ = false;
  }
  return earliestSend_;
}

bool ReliableChannel::HasDueData(double now) const {
  if (!unreliableQueue_.empty()) return true;
  std::uint16_t base = 0;
  if (!OldestUnacked(base)) return false;
  if (firstUnsent_ < reliableQueue_.size() &&
      static_cast<std::uint16_t>(reliableQueue_[firstUnsent_].id - base) < kReliableWindow)
    return true;
  return now - EarliestSend() >= ResendTimeout();
}

std::uint32_t ReliableChannel::PendingReliable() const {
  std::uint32_t n = 0;
  for (const auto& e : reliableQueue_) n += e.acked ? 0 : 1;
  return n;
}

// remove_if calls the predicate once per element, so each removed entry's bytes leave
// reliableBytes_ once. Kept entries stay in id order, which the ack lookup's binary search needs,
// and firstUnsent_ still points at the same entry.
void ReliableChannel::CompactAcked() {
  if (!ackedSinceBuild_) return;
  ackedSinceBuild_ = false;
  // Only entries that went out can be acknowledged: all sit before firstUnsent_.
  const auto end = reliableQueue_.begin() + static_cast<std::ptrdiff_t>(firstUnsent_);
  auto newEnd = std::remove_if(reliableQueue_.begin(), end, [this](const ReliableEntry& e) {
    if (e.acked) reliableBytes_ -= e.data.size();
    return e.acked;
  });
  firstUnsent_ -= static_cast<std::size_t>(end - newEnd);
  reliableQueue_.erase(newEnd, end);
}

// Bit i reports sequence remoteSequence_ - 1 - i. With remoteSequence_ 50 and packets 49 and 47
// received, bits 0 and 2 are set. A slot counts only if it holds that exact sequence.
std::uint32_t ReliableChannel::BuildAckBits() const {
  if (!remoteValid_) return 0;
  std::uint32_t bits = 0;
  for (std::uint32_t i = 0; i < 32; ++i) {
    const auto s = static_cast<std::uint16_t>(remoteSequence_ - 1 - i);
    const RecvEntry& r = recvRing_[s % 256];
    if (r.valid && r.seq == s) bits |= 1u << i;
  }
  return bits;
}

std::vector<std::uint8_t> ReliableChannel::BuildPacket(double now) {
  NetworkCpuProfiler::Scope zone(NetProfileZone::BuildPacket);
  CompactAcked();
  const std::uint16_t seq = localSequence_;
  const std::uint16_t ack = remoteValid_ ? remoteSequence_ : 0;
  const std::uint32_t bits = BuildAckBits();

  SendEntry& slot = sendRing_[seq % 256];
  // The packet that used this slot can no longer be acknowledged.
  if (slot.valid) packetMessages_.erase(slot.seq);
  slot = {seq, now, false, true};
  ++localSequence_;
  // Every packet carries the current ack and bits, so one packet settles any pending
  // acknowledgement.
  ackPending_ = false;

  std::vector<std::uint8_t> packet;
  packet.reserve(maxPacketSize_);
  packet.resize(kPacketHeaderSize);
  StoreLE(packet.data(), seq);
  StoreLE(packet.data() + 2, ack);
  StoreLE(packet.data() + 4, bits);
  std::size_t used = kPacketHeaderSize;
  std::uint16_t count = 0;
  const double timeout = ResendTimeout();

  // Flag bit 0 marks reliable and bit 1 fragment, so 3 is a reliable fragment and 2 an unreliable
  // one. An entry is the flag byte, 16-bit id and 16-bit length, then the payload.
  auto writeEntry = [&packet](std::uint8_t flags, std::uint16_t id, const std::vector<std::uint8_t>& d) {
    const std::size_t at = packet.size();
    packet.resize(at + kEntryHeaderSize + d.size());
    packet[at] = flags;
    StoreLE(packet.data() + at + 1, id);
    StoreLE(packet.data() + at + 3, static_cast<std::uint16_t>(d.size()));
    if (!d.empty()) std::memcpy(packet.data() + at + kEntryHeaderSize, d.data(), d.size());
  };

  std::vector<std::uint16_t> ids;
  std::uint16_t base = 0;
  if (OldestUnacked(base)) {
    // With no resend due, every sent message is skipped: start at the unsent.
    const bool resendDue = now - EarliestSend() >= timeout;
    for (std::size_t i = resendDue ? 0 : firstUnsent_; i < reliableQueue_.size(); ++i) {
      ReliableEntry& e = reliableQueue_[i];
      if (e.acked) continue;
      // Never run ahead of the receiver's window: it would refuse the packet.
      if (static_cast<std::uint16_t>(e.id - base) >= kReliableWindow) break;
      if (now - e.lastSend < timeout) continue;
      // Stopping at the first entry that does not fit, instead of skipping it, keeps reliable
      // sends in id order.
      if (used + kEntryHeaderSize + e.data.size() > maxPacketSize_) break;
      writeEntry(e.fragment ? 3 : 1, e.id, e.data);
      if (e.lastSend > kSentThreshold) ++resends_;
      e.lastSend = now;
      ids.push_back(e.id);
      used += kEntryHeaderSize + e.data.size();
      ++count;
    }
    // Advances only over a contiguous run of sent entries, so an entry cut off by the window or
    // packet size stays first unsent.
    while (firstUnsent_ < reliableQueue_.size() && reliableQueue_[firstUnsent_].lastSend > kSentThreshold)
      ++firstUnsent_;
    if (resendDue) {
      earliestDirty_ = true;
    } else if (!ids.empty() && !earliestDirty_ && earliestSend_ > now) {
      earliestSend_ = now;
    }
  }
  // Unreliable entries leave the queue when written, so each is sent at most once; one that does
  // not fit waits for the next packet.
  while (!unreliableQueue_.empty() && count < 0xFFFF) {
    UnreliableEntry& e = unreliableQueue_.front();
    if (used + kEntryHeaderSize + e.data.size() > maxPacketSize_) break;
    writeEntry(e.fragment ? 2 : 0, 0, e.data);
    used += kEntryHeaderSize + e.data.size();
    ++count;
    unreliableQueue_.pop_front();
  }
  StoreLE(packet.data() + 8, count);
  if (!ids.empty()) packetMessages_[seq] = std::move(ids);
  return packet;
}

// A slot holding another sequence, unused or already acknowledged is ignored, so repeated ack bits
// neither re-mark packets nor skew the RTT. Later samples move rtt_ a tenth of the way: 0.10 and a
// sample of 0.20 give 0.11.
void ReliableChannel::OnPacketAcked(std::uint16_t sequence, double now) {
  SendEntry& e = sendRing_[sequence % 256];
  if (!e.valid || e.seq != sequence || e.acked) return;
  e.acked = true;
  ackedSequences_.push_back(sequence);
  const auto t = static_cast<float>(now - e.sendTime);
  if (t >= 0) rtt_ = rtt_ == 0 ? t : rtt_ + (t - rtt_) * 0.1f;
}

std::vector<std::vector<std::uint8_t>> ReliableChannel::ReceivePacket(const std::uint8_t* packet, std::size_t size,
                                                                       double now) {
  Messages out;
  if (packet == nullptr || size < kPacketHeaderSize) return out;

  const auto count = LoadLE<std::uint16_t>(packet + 8);
  // Refuse, before acknowledging anything, a packet whose reliable ids lie
  // beyond the window: buffering them would let a peer grow outOfOrder
  // without bound, and dropping them after the ack would lose them for good.
  {
    std::size_t off = kPacketHeaderSize;
    for (std::uint32_t i = 0; i < count && size - off > 4; ++i) {
      const std::uint8_t flags = packet[off];
      const auto id = LoadLE<std::uint16_t>(packet + off + 1);
      const auto len = LoadLE<std::uint16_t>(packet + off + 3);
      if (size - off - kEntryHeaderSize < len) break;
      if ((flags & 1) && SequenceNewer(id, expectedReliableId_) &&
          static_cast<std::uint16_t>(id - expectedReliableId_) >= kReliableWindow) {
        ++packetsRefused_;
        return out;
      }
      off += kEntryHeaderSize + len;
    }
  }

  for (auto it = unreliableGroups_.begin(); it != unreliableGroups_.end();) {
    if (now - it->second.created > kUnreliableGroupLifetime) {
      ++fragmentGroupsDropped_;
      it = unreliableGroups_.erase(it);
    } else {
      ++it;
    }
  }

  const auto seq = LoadLE<std::uint16_t>(packet);
  const auto ack = LoadLE<std::uint16_t>(packet + 2);
  const auto bits = LoadLE<std::uint32_t>(packet + 4);
  // Every arrival is recorded for the ack bits, but remoteSequence_ only moves forward in
  // wrap-aware order, so a late packet cannot lower the ack.
  recvRing_[seq % 256] = {seq, true};
  if (!remoteValid_ || SequenceNewer(seq, remoteSequence_)) {
    remoteSequence_ = seq;
    remoteValid_ = true;
  }

  ackedSequences_.clear();
  OnPacketAcked(ack, now);
  for (std::uint32_t i = 0; i < 32; ++i) {
    if (bits & (1u << i)) OnPacketAcked(static_cast<std::uint16_t>(ack - 1 - i), now);
  }
  for (std::uint16_t s : ackedSequences_) {
    auto pm = packetMessages_.find(s);
    if (pm == packetMessages_.end()) continue;
    for (std::uint16_t id : pm->second) {
      if (reliableQueue_.empty()) break;
      // Queue ids increase (mod 2^16) from the front, so search by offset.
      const std::uint16_t front = reliableQueue_.front().id;
      // With front id 65534, id 1 has offset 3, so the search works across the 16-bit wrap.
      const auto key = static_cast<std::uint16_t>(id - front);
      auto e = std::lower_bound(reliableQueue_.begin(), reliableQueue_.end(), key,
                                [front](const ReliableEntry& x, std::uint16_t k) {
                                  return static_cast<std::uint16_t>(x.id - front) < k;
                                });
      if (e != reliableQueue_.end() && e->id == id && !e->acked) {
        e->acked = true;
        ackedSinceBuild_ = true;
        earliestDirty_ = true;
      }
    }
    packetMessages_.erase(pm);
  }

  std::size_t off = kPacketHeaderSize;
  for (std::uint32_t i = 0; i < count && size - off > 4; ++i) {
    const std::uint8_t flags = packet[off];
    const auto id = LoadLE<std::uint16_t>(packet + off + 1);
    const auto len = LoadLE<std::uint16_t>(packet + off + 3);
    off += kEntryHeaderSize;
    if (size - off < len) break;
    std::vector<std::uint8_t> bytes(packet + off, packet + off + len);
    off += len;
    const bool fragment = (flags & 2) != 0;
    if (flags & 1) {
      // Any reliable entry, duplicates included, requests an ack so the sender can stop resending
      // it.
      ackPending_ = true;
      if (id == expectedReliableId_) {
        DeliverReliable(std::move(bytes), fragment, out);
        ++expectedReliableId_;
        // If 5 arrives while 6 and 7 are buffered, all three are delivered and expectedReliableId_
        // becomes 8.
        for (auto o = outOfOrder_.find(expectedReliableId_); o != outOfOrder_.end();
             o = outOfOrder_.find(expectedReliableId_)) {
          DeliverReliable(std::move(o->second.first), o->second.second, out);
          outOfOrder_.erase(o);
          ++expectedReliableId_;
        }
      } else if (SequenceNewer(id, expectedReliableId_)) {
        outOfOrder_.try_emplace(id, std::move(bytes), fragment);
      } else {
        ++duplicatesReceived_;
      }
    } else {
      ReceiveUnreliable(std::move(bytes), fragment, now, out);
    }
  }
  return out;
}

// In-order delivery lets one buffer hold a reliable message: index 0 starts it, and later pieces
// must match group, count and next index. After a mismatch fragmentNextIndex_ is 0, so the group's
// remaining pieces are dropped until a new index 0 arrives.
void ReliableChannel::DeliverReliable(std::vector<std::uint8_t> data, bool fragment, Messages& out) {
  if (!fragment) {
    out.push_back(std::move(data));
    return;
  }
  if (data.size() < kFragmentHeaderSize) return;
  const FragmentHeader h = ReadFragmentHeader(data);
  if (h.count == 0 || h.index >= h.count || h.count > MaxFragments()) return;
  if (h.index == 0) {
    fragmentBuffer_.clear();
    fragmentGroup_ = h.group;
    fragmentNextIndex_ = 0;
    fragmentCount_ = h.count;
  } else if (h.group != fragmentGroup_ || h.index != fragmentNextIndex_ || h.count != fragmentCount_) {
    core::Log(core::LogLevel::Warning, "Network", "Reliable fragment out of sequence (group {} index {}); dropping message",
              h.group, h.index);
    fragmentBuffer_.clear();
    fragmentNextIndex_ = 0;
    return;
  }
  if (fragmentBuffer_.size() + (data.size() - kFragmentHeaderSize) > kMaxMessageSize) {
    core::Log(core::LogLevel::Warning, "Network",
              "ReliableChannel: fragmented message exceeds {} bytes (group {}); dropping message", kMaxMessageSize,
              h.group);
    fragmentBuffer_.clear();
    fragmentNextIndex_ = 0;
    return;
  }
  fragmentBuffer_.insert(fragmentBuffer_.end(), data.begin() + kFragmentHeaderSize, data.end());
  fragmentNextIndex_ = static_cast<std::uint16_t>(h.index + 1);
  if (fragmentNextIndex_ == h.count) {
    out.push_back(std::move(fragmentBuffer_));
    fragmentBuffer_ = {};
    fragmentNextIndex_ = 0;
  }
}

// Unreliable pieces may arrive in any order or never, so each group collects pieces by index until
// all have arrived.
void ReliableChannel::ReceiveUnreliable(std::vector<std::uint8_t> data, bool fragment, double now, Messages& out) {
  if (!fragment) {
    out.push_back(std::move(data));
    return;
  }
  if (data.size() < kFragmentHeaderSize) return;
  const FragmentHeader h = ReadFragmentHeader(data);
  if (h.count == 0 || h.index >= h.count || h.count > MaxFragments()) return;
  auto it = unreliableGroups_.find(h.group);
  if (it == unreliableGroups_.end()) {
    if (unreliableGroups_.size() >= kMaxUnreliableGroups) {
      auto oldest = std::min_element(unreliableGroups_.begin(), unreliableGroups_.end(),
                                     [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
      unreliableGroups_.erase(oldest);
      ++fragmentGroupsDropped_;
    }
    FragmentGroup g;
    g.count = h.count;
    g.created = now;
    g.pieces.resize(h.count);
    it = unreliableGroups_.emplace(h.group, std::move(g)).first;
  }
  FragmentGroup& g = it->second;
  // A duplicate index or a disagreeing count is ignored, so received can never count a piece
  // twice.
  if (g.count != h.count || !g.pieces[h.index].empty()) return;
  g.pieces[h.index] = std::move(data);
  if (++g.received < g.count) return;
  std::vector<std::uint8_t> whole;
  for (const auto& p : g.pieces) whole.insert(whole.end(), p.begin() + kFragmentHeaderSize, p.end());
  unreliableGroups_.erase(it);
  // Headers are stripped in index order, and a rebuilt message over kMaxMessageSize is discarded.
  if (whole.size() <= kMaxMessageSize) out.push_back(std::move(whole));
}

}  // namespace vexa::net
