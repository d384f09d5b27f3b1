/*
 * Runs an encrypted UDP transport over one non-blocking IPv4 socket, either as a listening server
 * or as a connecting client. The client sends Hello until the server's Challenge brings its public
 * key and an address cookie, then answers with a Handshake carrying that cookie; the server checks
 * the cookie, refuses repeated handshakes and adds a peer with the agreed session. Each peer owns
 * a ReliableChannel: Send queues a message, FlushChannel builds packets and SealAndSend encrypts
 * them into Data datagrams. On the receiving side Poll reads in batches, HandleDatagram checks the
 * header and type, and opened payloads go through ReceiveOnChannel. Update advances now_, the
 * clock that channels, cookie buckets and delayed datagrams all read.
 */
#include "engine/net/udp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/net/net_profiler.h"

namespace vexa::net {
namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'E', 'X', 'A'};
// A Hello carries this many zero bytes, and the server ignores any Hello with a shorter payload.
constexpr std::size_t kHelloPayload = 64;
constexpr std::size_t kChallengeSize = kDatagramHeaderSize + kKeyBytes + kCookieBytes;                  // 54
constexpr std::size_t kHandshakeSize = kDatagramHeaderSize + kCookieBytes + kHandshakePacketBytes;      // 70
// Caps how many packets one flush may build, so a long backlog is spread over several flushes.
constexpr std::size_t kMaxPacketsPerFlush = 256;
// Seconds between the client's Hello or Handshake retries while the server has not yet answered.
constexpr double kHelloInterval = 0.25;

// Places the 32-bit address above the 16-bit port in one 48-bit key, so each address and port pair
// maps to its own entry.
std::uint64_t AddressKey(std::uint32_t address, std::uint16_t port) {
  return (static_cast<std::uint64_t>(address) << 16) | port;
}

// The address is taken as already in network byte order; only the port is converted here.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  return sa;
}

}  // namespace

UdpTransport::UdpTransport() {
  EnsureCryptoInit();
  // The random secret is what cookie creation and checking are given, so cookies are bound to this
  // transport object.
  randombytes_buf(cookieSecret_.data(), cookieSecret_.size());
}

UdpTransport::~UdpTransport() {
  // Disconnect first sends any datagrams still held back by simulated latency; the secrets are
  // wiped afterwards.
  if (open_ || socket_ >= 0) Disconnect();
  sodium_memzero(cookieSecret_.data(), cookieSecret_.size());
  WipeIdentity(identity_);
}

void UdpTransport::SetIdentity(const NetIdentity& identity) { identity_ = identity; }

void UdpTransport::SetPinnedServerKey(const std::uint8_t* key) {
  std::memcpy(pinnedKey_.data(), key, kKeyBytes);
  pinned_ = true;
}

// On failure the caller closes the socket. socket_ stays set after a failed bind, which lets
// Listen tell a bind failure apart from a creation failure.
bool UdpTransport::OpenSocket(std::uint16_t port) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket_ < 0) return false;
  sockaddr_in sa = MakeAddress(htonl(INADDR_ANY), port);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // Reading the bound address back gives the real port when port 0 asked the system for any free
  // one.
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) localPort_ = ntohs(bound.sin_port);
  return true;
}

void UdpTransport::CloseSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool UdpTransport::Listen(std::uint16_t port) {
  if (socket_ >= 0) {
    core::Log(core::LogLevel::Error, "Network", "UdpTransport::Listen: the transport is already open");
    return false;
  }
  if (!OpenSocket(port)) {
    if (socket_ < 0) {
      core::Log(core::LogLevel::Error, "Network", "Failed to create UDP socket");
      return false;
    }
    core::Log(core::LogLevel::Error, "Network", "Failed to bind UDP socket on port {}", port);
    CloseSocket();
    return false;
  }
  // Without an identity the server makes a fresh key pair on every Listen, so no client can have
  // pinned it beforehand.
  if (!identity_.valid) {
    identity_ = GenerateIdentity();
    core::Log(core::LogLevel::Warning, "Network",
              "No server identity set - using an ephemeral key (clients cannot pin it): {}", PublicKeyToHex(identity_));
  }
  open_ = true;
  isServer_ = true;
  core::Log(core::LogLevel::Info, "Network", "UDP transport listening on port {} (encrypted; server key {})",
            localPort_, PublicKeyToHex(identity_));
  return true;
}

bool UdpTransport::Connect(std::string_view host, std::uint16_t port) {
  // Connecting again first tears down any earlier socket, peers and channels.
  if (socket_ >= 0 || open_) Disconnect();
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket_ < 0) return false;
  sockaddr_in local = MakeAddress(htonl(INADDR_ANY), 0);
  (void)::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) localPort_ = ntohs(bound.sin_port);

  const std::string hostText(host);
  in_addr parsed{};
  if (::inet_pton(AF_INET, hostText.c_str(), &parsed) != 1) {
    core::Log(core::LogLevel::Error, "Network", "UDP transport: '{}' is not an IPv4 address", hostText);
    CloseSocket();
    return false;
  }
  // The server becomes the client's only peer, so peers_.begin() refers to it from here on. It
  // starts with an empty session that HandleChallenge later fills.
  AddPeer(parsed.s_addr, port, NetSession{});
  newConnections_.clear();  // the server peer is not a new incoming connection
  open_ = true;
  isServer_ = false;
  // Clearing the handshake flags makes a reconnect start over from Hello.
  serverKeyKnown_ = false;
  cookieKnown_ = false;
  keyMismatchReported_ = false;
  serverAnswered_ = false;
  core::Log(core::LogLevel::Info, "Network", "UDP transport connecting to {}:{}{}", hostText, port,
            pinned_ ? " (server key pinned)" : "");
  SendHello();
  return true;
}

void UdpTransport::Disconnect() {
  if (socket_ >= 0) {
    // Datagrams delayed by simulated latency are sent now instead of being lost.
    for (const HeldDatagram& h : held_) SendRaw(h.address, h.port, h.bytes);
  }
  held_.clear();
  CloseSocket();
  open_ = false;
  isServer_ = false;
  for (auto& [id, peer] : peers_) WipeSession(peer.session);
  peers_.clear();
  peerByAddress_.clear();
  channels_.clear();
  newConnections_.clear();
  disconnections_.clear();
  acceptedHandshakes_.clear();
  // Numbering restarts, so a later session may hand out the same connection ids again.
  nextConnectionId_ = 1;
  core::Log(core::LogLevel::Info, "Network", "UDP transport disconnected");
}

// Logs the channel statistics, then removes the channel, the peer and its address entry. The id is
// queued for PopDisconnection even when no peer had it.
void UdpTransport::DisconnectPeer(std::uint32_t connectionId) {
  auto ch = channels_.find(connectionId);
  if (ch != channels_.end()) {
    const ReliableChannel& c = *ch->second;
    core::Log(core::LogLevel::Info, "Network",
              "Peer {} channel closing: rtt {:.1f} ms, resend after {:.0f} ms, {} resends, {} unacked, {} duplicates "
              "received",
              connectionId, c.Rtt() * 1000.0f, c.ResendTimeout() * 1000.0, c.Resends(), c.PendingReliable(),
              c.DuplicatesReceived());
    channels_.erase(ch);
  }
  auto p = peers_.find(connectionId);
  if (p != peers_.end()) {
    peerByAddress_.erase(AddressKey(p->second.address, p->second.port));
    WipeSession(p->second.session);
    peers_.erase(p);
  }
  disconnections_.push_back(connectionId);
}

// Pops from the back, so several pending ids come out newest first.
std::uint32_t UdpTransport::PopNewConnection() {
  if (newConnections_.empty()) return kInvalidConnection;
  const std::uint32_t id = newConnections_.back();
  newConnections_.pop_back();
  return id;
}

std::uint32_t UdpTransport::PopDisconnection() {
  if (disconnections_.empty()) return kInvalidConnection;
  const std::uint32_t id = disconnections_.back();
  disconnections_.pop_back();
  return id;
}

std::uint32_t UdpTransport::AddPeer(std::uint32_t address, std::uint16_t port, const NetSession& session) {
  std::uint32_t id = nextConnectionId_++;
  if (id == kInvalidConnection || id == 0) id = nextConnectionId_++;  // never hand out "none"
  UdpPeer peer;
  peer.address = address;
  peer.port = port;
  peer.connectionId = id;
  peer.session = session;
  peers_[id] = peer;
  peerByAddress_[AddressKey(address, port)] = id;
  // Any channel left under this id is replaced by a fresh one, so the new peer never inherits old
  // sequence state.
  channels_.erase(id);
  GetOrCreateChannel(id);
  // Connect clears this queue straight after adding its server peer.
  newConnections_.push_back(id);
  if (isServer_)
    core::Log(core::LogLevel::Info, "Network", "New UDP peer: connection {} (secure session established)", id);
  return id;
}

ReliableChannel& UdpTransport::GetOrCreateChannel(std::uint32_t connectionId) {
  auto& slot = channels_[connectionId];
  if (!slot) {
    slot = std::make_unique<ReliableChannel>();
    slot->SetMaxPacketSize(kTransportPacketSize);
  }
  return *slot;
}

UdpTransport::UdpPeer* UdpTransport::FindPeer(std::uint32_t connectionId) {
  auto it = peers_.find(connectionId);
  return it == peers_.end() ? nullptr : &it->second;
}

UdpTransport::UdpPeer* UdpTransport::FindPeerByAddress(std::uint32_t address, std::uint16_t port) {
  auto it = peerByAddress_.find(AddressKey(address, port));
  return it == peerByAddress_.end() ? nullptr : FindPeer(it->second);
}

bool UdpTransport::SessionEstablished(std::uint32_t connectionId) const {
  auto it = peers_.find(connectionId);
  return it != peers_.end() && it->second.session.established;
}

// Queues the message and flushes right away. A peer whose reliable backlog is full is disconnected
// instead of being allowed to grow further.
bool UdpTransport::Send(std::uint32_t connectionId, const std::uint8_t* data, std::size_t size, bool reliable) {
  if (!open_ || socket_ < 0) return false;
  UdpPeer* peer = FindPeer(connectionId);
  if (peer == nullptr) return false;
  ReliableChannel& channel = GetOrCreateChannel(connectionId);
  NetworkCpuProfiler::Scope zone(NetProfileZone::ChannelSend);
  NetworkCpuProfiler::AddBytes(NetProfileZone::ChannelSend, size);
  const auto result = channel.QueueMessage(data, size, reliable);
  // Closing the scope here keeps the flush time out of the ChannelSend zone.
  zone.Close();
  if (result == ReliableChannel::QueueResult::TooLarge) {
    core::Log(core::LogLevel::Error, "Network", "UdpTransport::Send: a {}-byte message exceeds the {}-byte limit",
              size, kMaxMessageSize);
    return false;
  }
  if (result == ReliableChannel::QueueResult::BacklogFull) {
    core::Log(core::LogLevel::Warning, "Network",
              "UdpTransport::Send: peer {} left {} bytes in {} messages unacknowledged; dropping the connection",
              connectionId, channel.ReliableBacklogBytes(), channel.PendingReliable());
    DisconnectPeer(connectionId);
    return false;
  }
  return FlushChannel(*peer, channel);
}

// Always builds at least one packet, even with nothing due. It keeps going while data is still
// due, the last send succeeded and fewer than kMaxPacketsPerFlush packets were built, and it
// returns the result of the last send.
bool UdpTransport::FlushChannel(UdpPeer& peer, ReliableChannel& channel) {
  NetworkCpuProfiler::Scope zone(NetProfileZone::Flush);
  bool ok = false;
  std::size_t built = 0;
  do {
    std::vector<std::uint8_t> packet = channel.BuildPacket(now_);
    ++built;
    ok = SealAndSend(peer, packet);
  } while (ok && built < kMaxPacketsPerFlush && channel.HasDueData(now_));
  return ok;
}

bool UdpTransport::SealAndSend(UdpPeer& peer, const std::vector<std::uint8_t>& packet) {
  // Until the handshake completes, nothing is sealed and the packet counts as unsent.
  if (packet.empty() || !peer.session.established) return false;
  NetworkCpuProfiler::Scope zone(NetProfileZone::SendData);
  NetworkCpuProfiler::AddBytes(NetProfileZone::SendData, packet.size());
  // Sealed straight behind the prefix: no intermediate copy per datagram.
  sendBuffer_.resize(kDatagramHeaderSize + kSealOverhead + packet.size());
  std::memcpy(sendBuffer_.data(), kMagic, 4);
  sendBuffer_[4] = kProtocolVersion;
  sendBuffer_[5] = static_cast<std::uint8_t>(DatagramType::Data);
  // SealDataPayload writes seal overhead plus ciphertext after the header; if sealing fails,
  // nothing is sent.
  if (!SealDataPayload(peer.session, packet.data(), packet.size(), sendBuffer_.data() + kDatagramHeaderSize))
    return false;
  return SendDatagram(peer.address, peer.port, sendBuffer_);
}

// Builds the handshake-phase datagrams, which are not encrypted: the header followed by the
// payload exactly as given.
bool UdpTransport::SendTyped(std::uint32_t address, std::uint16_t port, DatagramType type,
                             const std::uint8_t* payload, std::size_t size) {
  std::vector<std::uint8_t> datagram(kDatagramHeaderSize + size);
  std::memcpy(datagram.data(), kMagic, 4);
  datagram[4] = kProtocolVersion;
  datagram[5] = static_cast<std::uint8_t>(type);
  if (size > 0) std::memcpy(datagram.data() + kDatagramHeaderSize, payload, size);
  return SendDatagram(address, port, datagram);
}

// An xorshift64 generator used for simulated loss and jitter. A state of zero would stay zero
// forever.
std::uint64_t UdpTransport::NextRandom() {
  rngState_ ^= rngState_ << 13;
  rngState_ ^= rngState_ >> 7;
  rngState_ ^= rngState_ << 17;
  return rngState_;
}

bool UdpTransport::SendDatagram(std::uint32_t address, std::uint16_t port, std::vector<std::uint8_t>& datagram) {
  if (socket_ < 0) return false;
  // The size check comes before any simulation, so an oversized datagram is refused instead of
  // held back.
  if (datagram.size() > kMaxDatagramSize) {
    core::Log(core::LogLevel::Error, "Network", "Refusing to send a {}-byte datagram (max {})", datagram.size(),
              kMaxDatagramSize);
    return false;
  }
  if (lossProbability_ > 0 || latency_ > 0) {
    // The top 53 bits scaled by 2^-53 give r in [0, 1). With loss 0.1 a datagram is dropped when r
    // < 0.1, about one in ten, and the caller is still told it was sent.
    const double r = static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
    if (lossProbability_ > r) {
      ++simulatedDrops_;
      return true;
    }
    if (latency_ > 0) {
      // Scaling by 2^-52 maps the 53 bits onto [0, 2), and subtracting 1 gives u in [-1, 1). With
      // latency 0.1 s and jitter 0.02 s the datagram falls due between 0.08 and 0.12 s from now,
      // and never before now. The bytes are copied into held_, so the reused send buffer can
      // change afterwards.
      const double u = static_cast<double>(NextRandom() >> 11) * 0x1.0p-52 - 1.0;
      held_.push_back({now_ + std::max(latency_ + u * jitter_, 0.0), address, port, datagram});
      return true;
    }
  }
  return SendRaw(address, port, datagram);
}

// Only the first failure is logged. Later ones raise sendFailures_ and leave their errno in
// lastSendError_.
bool UdpTransport::SendRaw(std::uint32_t address, std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
  if (socket_ < 0) return false;
  NetworkCpuProfiler::Scope zone(NetProfileZone::SendTo);
  const sockaddr_in to = MakeAddress(address, port);
  const ssize_t sent =
      ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent > 0) {
    NetworkCpuProfiler::AddBytes(NetProfileZone::SendTo, static_cast<std::uint64_t>(sent));
    ++datagramsSent_;
    return true;
  }
  lastSendError_ = static_cast<std::uint32_t>(errno);
  if (sendFailures_++ == 0) {
    core::Log(core::LogLevel::Warning, "Network",
              "sendto failed (OS error {}); that datagram is dropped. Further failures are only counted (net.status "
              "sendFailures)",
              lastSendError_);
  }
  return false;
}

void UdpTransport::SetSimulatedConditions(float loss, float latencyMs, float jitterMs) {
  // A NaN turns that setting off. Loss is clamped to [0, 1], and milliseconds become non-negative
  // seconds; for example, 150 ms is stored as 0.15.
  lossProbability_ = std::isnan(loss) ? 0.0f : std::clamp(loss, 0.0f, 1.0f);
  latency_ = std::isnan(latencyMs) ? 0.0 : std::max(static_cast<double>(latencyMs) / 1000.0, 0.0);
  jitter_ = std::isnan(jitterMs) ? 0.0 : std::max(static_cast<double>(jitterMs) / 1000.0, 0.0);
  if (IsSimulatingConditions()) {
    core::Log(core::LogLevel::Warning, "Network",
              "SIMULATED network conditions on this transport's outbound datagrams: loss {:.1f}%, latency {:.0f} ms "
              "+/- {:.0f} ms",
              lossProbability_ * 100.0f, latency_ * 1000.0, jitter_ * 1000.0);
  }
}

void UdpTransport::SendHello() {
  // On a client the only peer is the server.
  if (peers_.empty()) return;
  const UdpPeer& server = peers_.begin()->second;
  const std::uint8_t zeros[kHelloPayload] = {};
  SendTyped(server.address, server.port, DatagramType::Hello, zeros, sizeof zeros);
  // lastHelloTime_ is the retry timer shared with SendHandshake.
  lastHelloTime_ = now_;
}

void UdpTransport::Update(double dt) {
  // now_ advances even while the transport is closed.
  now_ += dt;
  if (!open_ || socket_ < 0) return;
  // Removal swaps with the last entry and pops, so datagrams that fall due in the same Update
  // leave in no fixed order.
  for (std::size_t i = 0; i < held_.size();) {
    if (now_ >= held_[i].due) {
      HeldDatagram h = std::move(held_[i]);
      held_[i] = std::move(held_.back());
      held_.pop_back();
      SendRaw(h.address, h.port, h.bytes);
    } else {
      ++i;
    }
  }
  // Before the session is established, the client resends Hello every kHelloInterval unless the
  // server key failed the pin check. After it is established, and until the first Data from the
  // server arrives, it resends the Handshake instead.
  if (!isServer_ && !peers_.empty() && !peers_.begin()->second.session.established && !keyMismatchReported_ &&
      now_ - lastHelloTime_ >= kHelloInterval) {
    SendHello();
  } else if (!isServer_ && !peers_.empty() && peers_.begin()->second.session.established && !serverAnswered_ &&
             cookieKnown_ && now_ - lastHelloTime_ >= kHelloInterval) {
    SendHandshake();
  }
  // A flush only builds and sends: it never adds or removes channels.
  for (auto& [id, channel] : channels_) {
    // Channels with nothing due and no ack owed are skipped, as is any channel whose peer is gone.
    if (!channel->HasDueData(now_) && !channel->AckPending()) continue;
    if (UdpPeer* peer = FindPeer(id)) FlushChannel(*peer, *channel);
  }
}

// Cookies are tied to a time bucket of kCookieBucketSeconds; a negative clock counts as bucket 0.
std::uint64_t UdpTransport::CookieBucket() const {
  return static_cast<std::uint64_t>(std::max(now_, 0.0) / kCookieBucketSeconds);
}

std::vector<ReceivedMessage> UdpTransport::Poll() {
  std::vector<ReceivedMessage> out;
  if (!open_ || socket_ < 0) return out;
  NetworkCpuProfiler::Scope zone(NetProfileZone::Poll);
  constexpr std::size_t kRecvBatch = 32;
  // One kMaxDatagramSize slot per batch entry, reused from poll to poll.
  recvBuffers_.resize(kRecvBatch * kMaxDatagramSize);
  mmsghdr msgs[kRecvBatch];
  iovec iov[kRecvBatch];
  sockaddr_in from[kRecvBatch];
  // Bounded so a flood cannot hold the frame; the rest waits for the next Poll.
  std::size_t reads = 0;
  while (reads < pollBudget_) {
    // The last batch shrinks to what remains of pollBudget_; for example, a budget of 40 reads 32
    // and then 8.
    const auto batch = static_cast<unsigned>(std::min(kRecvBatch, pollBudget_ - reads));
    for (unsigned i = 0; i < batch; ++i) {
      iov[i] = {recvBuffers_.data() + i * kMaxDatagramSize, kMaxDatagramSize};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    NetworkCpuProfiler::Scope recvZone(NetProfileZone::RecvFrom);
    // MSG_TRUNC makes the kernel report a longer datagram's real size.
    const int n = ::recvmmsg(socket_, msgs, batch, MSG_TRUNC | MSG_DONTWAIT, nullptr);
    recvZone.Close();
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      ++reads;  // EINTR, or an error queued by an earlier send: read on, within the budget
      continue;
    }
    if (n == 0) break;
    reads += static_cast<std::size_t>(n);
    for (int i = 0; i < n; ++i) {
      const std::size_t size = msgs[i].msg_len;
      ++datagramsReceived_;
      NetworkCpuProfiler::AddBytes(NetProfileZone::RecvFrom, size);
      // Empty, oversized, truncated, address-less or non-IPv4 datagrams are counted and skipped.
      if (size == 0 || size > kMaxDatagramSize || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
          msgs[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || from[i].sin_family != AF_INET) {
        ++rejectedDatagrams_;
        continue;
      }
      HandleDatagram(recvBuffers_.data() + static_cast<std::size_t>(i) * kMaxDatagramSize, size,
                     from[i].sin_addr.s_addr, ntohs(from[i].sin_port), out);
    }
  }
  return out;
}

void UdpTransport::HandleDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t address,
                                  std::uint16_t port, std::vector<ReceivedMessage>& out) {
  // A datagram needs the full header, the magic bytes and this protocol version before its type is
  // read.
  if (size < kDatagramHeaderSize || std::memcmp(data, kMagic, 4) != 0 || data[4] != kProtocolVersion) {
    ++rejectedDatagrams_;
    return;
  }
  const auto type = static_cast<DatagramType>(data[5]);
  const std::uint8_t* payload = data + kDatagramHeaderSize;
  const std::size_t payloadSize = size - kDatagramHeaderSize;
  UdpPeer* sender = FindPeerByAddress(address, port);
  std::vector<std::uint8_t>& plaintext = openBuffer_;  // reused: no allocation per datagram

  if (isServer_) {
    switch (type) {
      case DatagramType::Hello: {
        // The server answers a Hello without storing anything. The reply holds its public key and
        // a cookie tied to the sender's address, port and current bucket.
        if (payloadSize < kHelloPayload) break;
        std::uint8_t reply[kKeyBytes + kCookieBytes];
        std::memcpy(reply, identity_.publicKey.data(), kKeyBytes);
        const auto cookie = MakeAddressCookie(cookieSecret_.data(), address, port, CookieBucket());
        std::memcpy(reply + kKeyBytes, cookie.data(), kCookieBytes);
        SendTyped(address, port, DatagramType::Challenge, reply, sizeof reply);
        return;
      }
      case DatagramType::Handshake:
        // Only handshakes of exactly kHandshakeSize are considered; a refused one is counted as
        // rejected.
        if (size == kHandshakeSize && HandleServerHandshake(payload, address, port)) return;
        break;
      case DatagramType::Data:
        // Data is accepted only from a known address and port pair, and only when it opens under
        // that peer's session.
        if (sender == nullptr) break;
        if (!OpenDataPayload(sender->session, payload, payloadSize, plaintext)) break;
        ReceiveOnChannel(sender->connectionId, plaintext, out);
        return;
      default:
        break;
    }
    ++rejectedDatagrams_;
    return;
  }

  // A client accepts datagrams only from its server's address and port.
  if (sender == nullptr) {
    ++rejectedDatagrams_;
    return;
  }
  if (type == DatagramType::Challenge) {
    if (!HandleChallenge(data, size)) ++rejectedDatagrams_;
    return;
  }
  if (type == DatagramType::Data && sender->session.established &&
      OpenDataPayload(sender->session, payload, payloadSize, plaintext)) {
    // The first Data that opens shows the server accepted the handshake, which stops the Handshake
    // retries in Update.
    serverAnswered_ = true;
    ReceiveOnChannel(sender->connectionId, plaintext, out);
    return;
  }
  ++rejectedDatagrams_;
}

// The order of steps matters. The cookie is checked before any other work. The replay set and its
// size cap are checked before the key agreement, and an existing peer at this address is dropped
// only once AcceptHandshake has succeeded.
bool UdpTransport::HandleServerHandshake(const std::uint8_t* payload, std::uint32_t address, std::uint16_t port) {
  const std::uint64_t bucket = CookieBucket();
  if (!CheckAddressCookie(cookieSecret_.data(), payload, address, port, bucket)) return false;
  const std::uint8_t* packet1 = payload + kCookieBytes;
  // A replayed handshake would tear down the live session of that address.
  std::string key(reinterpret_cast<const char*>(packet1), kKeyBytes);
  // Entries older than the previous bucket are forgotten. For example, in bucket 10 an entry
  // stored at 8 is erased and one stored at 9 stays.
  std::erase_if(acceptedHandshakes_, [bucket](const auto& e) { return e.second + 1 < bucket; });
  if (acceptedHandshakes_.count(key) != 0) return false;
  // While the set is full, further handshakes are refused until old entries age out.
  if (acceptedHandshakes_.size() >= kMaxRememberedHandshakes) return false;
  NetSession session;
  if (!AcceptHandshake(session, identity_, packet1)) return false;
  if (UdpPeer* existing = FindPeerByAddress(address, port)) {
    const std::uint32_t oldId = existing->connectionId;
    core::Log(core::LogLevel::Info, "Network", "Peer {} re-handshaked; replacing its session", oldId);
    DisconnectPeer(oldId);
  }
  // The peer limit is checked after the old peer is removed, so a re-handshake at the limit still
  // gets through.
  if (peers_.size() >= maxPeers_) {
    WipeSession(session);
    return false;
  }
  acceptedHandshakes_.emplace(std::move(key), bucket);
  AddPeer(address, port, session);
  // AddPeer stored its own copy, so the local session is wiped.
  WipeSession(session);
  return true;
}

bool UdpTransport::HandleChallenge(const std::uint8_t* data, std::size_t size) {
  if (size != kChallengeSize || peers_.empty()) return false;
  UdpPeer& server = peers_.begin()->second;
  const std::uint8_t* key = data + kDatagramHeaderSize;
  const std::uint8_t* cookie = key + kKeyBytes;
  // With a pinned key, any other server key is refused and logged once, and Update then stops
  // sending Hello.
  if (pinned_ && std::memcmp(key, pinnedKey_.data(), kKeyBytes) != 0) {
    if (!keyMismatchReported_) {
      keyMismatchReported_ = true;
      core::Log(core::LogLevel::Error, "Network", "Server key {} does not match the pinned key {} - refusing to connect",
                HexEncode(key, kKeyBytes), HexEncode(pinnedKey_.data(), kKeyBytes));
    }
    return false;
  }
  if (server.session.established && serverKeyKnown_ && std::memcmp(key, seenServerKey_.data(), kKeyBytes) == 0)
    return true;  // a late duplicate of the challenge we answered
  NetSession session;
  // StartHandshake fills handshakePacket_, which SendHandshake resends until the server answers.
  if (!StartHandshake(session, key, handshakePacket_.data())) return false;
  const bool replacing = server.session.established;
  WipeSession(server.session);
  server.session = session;
  WipeSession(session);
  std::memcpy(seenServerKey_.data(), key, kKeyBytes);
  serverKeyKnown_ = true;
  std::memcpy(cookie_.data(), cookie, kCookieBytes);
  cookieKnown_ = true;
  // A replaced session meets a fresh channel on the server, so numbering
  // restarts here too; the first session keeps what was queued before it.
  if (replacing) {
    channels_.erase(server.connectionId);
    GetOrCreateChannel(server.connectionId);
  }
  core::Log(core::LogLevel::Info, "Network", "Secure session with server {} ({})", HexEncode(key, 8),
            pinned_ ? "pinned, authenticated" : "not pinned - unauthenticated");
  // Handshake retries resume for the new session.
  serverAnswered_ = false;
  SendHandshake();
  return true;
}

// The server remembers accepted handshakes, so a repeat of one that did
// arrive is refused there and cannot disturb the session.
void UdpTransport::SendHandshake() {
  // A handshake needs the cookie from a Challenge.
  if (peers_.empty() || !cookieKnown_) return;
  const UdpPeer& server = peers_.begin()->second;
  std::uint8_t reply[kCookieBytes + kHandshakePacketBytes];
  std::memcpy(reply, cookie_.data(), kCookieBytes);
  std::memcpy(reply + kCookieBytes, handshakePacket_.data(), kHandshakePacketBytes);
  SendTyped(server.address, server.port, DatagramType::Handshake, reply, sizeof reply);
  // Resets the shared retry timer, so the next retry comes one kHelloInterval later.
  lastHelloTime_ = now_;
}

void UdpTransport::ReceiveOnChannel(std::uint32_t connectionId, const std::vector<std::uint8_t>& packet,
                                    std::vector<ReceivedMessage>& out) {
  NetworkCpuProfiler::Scope zone(NetProfileZone::ChannelRecv);
  ReliableChannel& channel = GetOrCreateChannel(connectionId);
  // Each message the channel releases is tagged with the connection it arrived on.
  for (auto& m : channel.ReceivePacket(packet.data(), packet.size(), now_)) {
    out.push_back({connectionId, std::move(m)});
  }
}

// Only channels that are still open are summed, so a disconnected peer's counts drop out of the
// total.
std::uint64_t UdpTransport::GetTotalResends() const {
  std::uint64_t n = 0;
  for (const auto& [id, c] : channels_) n += c->Resends();
  return n;
}

std::uint64_t UdpTransport::FragmentGroupsDropped() const {
  std::uint64_t n = 0;
  for (const auto& [id, c] : channels_) n += c->FragmentGroupsDropped();
  return n;
}

std::vector<PeerChannelStats> UdpTransport::GetPeerStats() const {
  std::vector<PeerChannelStats> stats;
  stats.reserve(channels_.size());
  for (const auto& [id, c] : channels_) {
    stats.push_back({id, c->Rtt() * 1000.0f, static_cast<float>(c->ResendTimeout() * 1000.0), c->Resends(),
                     c->PendingReliable(), c->DuplicatesReceived()});
  }
  // Sorting by connection id keeps the listing order independent of the channel map.
  std::sort(stats.begin(), stats.end(),
            [](const PeerChannelStats& a, const PeerChannelStats& b) { return a.connectionId < b.connectionId; });
  return stats;
}

}  // namespace vexa::net
