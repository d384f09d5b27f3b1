#pragma once
// UdpTransport: the encrypted UDP implementation of NetTransport.
//
// One non-blocking IPv4 socket. A server listens and accepts peers up to a
// limit; a client connects to one server. Every peer has an authenticated
// session (net_security.h) and a ReliableChannel. The transport has its own
// clock that only Update(dt) advances; it never blocks, owns no thread and
// must be used from one thread.
//
//   server: SetIdentity, SetMaxPeers, Listen(port)
//   client: SetPinnedServerKey (optional), Connect("127.0.0.1", port)
//   then per frame: Update(dt); PopNewConnection...; Poll(); PopDisconnection...
//
// Datagram: "VEXA" | version 2 | type | payload, at most 1400 bytes.
//   Hello 1      client  64 zero bytes (a server accepts 64 or more)     70
//   Challenge 2  server  server public key 32 | cookie 16              = 54
//   Handshake 3  client  cookie 16 | key-exchange packet 1 48          = 70
//   Data 4       both    sealed channel packet (seal overhead 44)     50 + n
//
// A client repeats its hello every 0.25 s until a challenge arrives, then
// its handshake at the same pace until the server's first data shows that
// the handshake got through.
//
// Everything a peer sends is checked before use: bad, truncated, replayed or
// misdirected datagrams are dropped and counted in RejectedDatagrams(); each
// Poll reads a bounded number of datagrams; handshake packets cannot be
// replayed while their cookie is valid; a peer whose unacknowledged reliable
// backlog passes the channel's limits is dropped.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/net/net_security.h"
#include "engine/net/net_transport.h"
#include "engine/net/reliable_channel.h"

namespace vexa::net {

enum class DatagramType : std::uint8_t { Hello = 1, Challenge = 2, Handshake = 3, Data = 4 };

inline constexpr std::size_t kMaxDatagramSize = 1400;
inline constexpr std::size_t kDatagramHeaderSize = 6;
inline constexpr std::uint8_t kProtocolVersion = 2;
inline constexpr std::size_t kMaxDatagramsPerPoll = 4096;
// Cookies are valid in the bucket they were made in and the next one.
inline constexpr double kCookieBucketSeconds = 10.0;
// Handshakes remembered against replay; beyond it new handshakes are refused
// until old entries expire with their cookies.
inline constexpr std::size_t kMaxRememberedHandshakes = 8192;

struct PeerChannelStats {
  std::uint32_t connectionId = 0;
  float rttMs = 0;
  float resendTimeoutMs = 0;
  std::uint64_t resends = 0;
  std::uint32_t pendingReliable = 0;
  std::uint64_t duplicatesReceived = 0;
};

class UdpTransport final : public NetTransport {
 public:
  UdpTransport();
  ~UdpTransport() override;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  bool Listen(std::uint16_t port) override;
  bool Connect(std::string_view host, std::uint16_t port) override;
  void Disconnect() override;
  void DisconnectPeer(std::uint32_t connectionId) override;
  bool Send(std::uint32_t connectionId, const std::uint8_t* data, std::size_t size, bool reliable) override;
  std::vector<ReceivedMessage> Poll() override;
  std::uint32_t PopNewConnection() override;
  std::uint32_t PopDisconnection() override;
  void Update(double dt) override;
  std::string_view Name() const override { return "udp"; }

  void SetIdentity(const NetIdentity& identity);
  void SetPinnedServerKey(const std::uint8_t* key);
  void SetMaxPeers(std::uint32_t maxPeers) { maxPeers_ = maxPeers; }
  std::uint32_t MaxPeers() const { return maxPeers_; }
  // Most datagrams one Poll reads (kMaxDatagramsPerPoll by default).
  void SetPollBudget(std::size_t datagrams) { pollBudget_ = datagrams == 0 ? 1 : datagrams; }
  // Loss as a fraction, latency and jitter in milliseconds; outbound only.
  void SetSimulatedConditions(float loss, float latencyMs, float jitterMs);
  bool IsSimulatingConditions() const { return lossProbability_ > 0 || latency_ > 0; }
  std::size_t HeldDatagramCount() const { return held_.size(); }
  std::uint64_t GetTotalResends() const;
  std::vector<PeerChannelStats> GetPeerStats() const;

  std::uint16_t LocalPort() const { return localPort_; }
  bool IsOpen() const { return open_; }
  bool IsServer() const { return isServer_; }
  double Now() const { return now_; }
  const NetIdentity& Identity() const { return identity_; }
  std::string ServerPublicKeyHex() const { return PublicKeyToHex(identity_); }
  bool ServerKeyKnown() const { return serverKeyKnown_; }
  const std::array<std::uint8_t, kKeyBytes>& SeenServerKey() const { return seenServerKey_; }
  bool IsPinned() const { return pinned_; }
  bool SessionEstablished(std::uint32_t connectionId) const;
  std::size_t PeerCount() const { return peers_.size(); }

  std::uint64_t RejectedDatagrams() const { return rejectedDatagrams_; }
  std::uint64_t DatagramsSent() const { return datagramsSent_; }
  std::uint64_t DatagramsReceived() const { return datagramsReceived_; }
  std::uint64_t SendFailures() const { return sendFailures_; }
  std::uint32_t LastSendError() const { return lastSendError_; }
  std::uint64_t SimulatedDrops() const { return simulatedDrops_; }
  std::uint64_t FragmentGroupsDropped() const;

  // Sends bytes exactly as given to an IPv4 address (network order) and port;
  // for tests that forge datagrams. False when closed or the send fails.
  bool SendRawForTest(std::uint32_t address, std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
    return SendRaw(address, port, datagram);
  }

 private:
  struct UdpPeer {
    std::uint32_t address = 0;  // network byte order
    std::uint16_t port = 0;     // host byte order
    std::uint32_t connectionId = 0;
    NetSession session;
  };
  struct HeldDatagram {
    double due = 0;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
  };

  bool OpenSocket(std::uint16_t port);
  void CloseSocket();
  std::uint32_t AddPeer(std::uint32_t address, std::uint16_t port, const NetSession& session);
  ReliableChannel& GetOrCreateChannel(std::uint32_t connectionId);
  UdpPeer* FindPeer(std::uint32_t connectionId);
  UdpPeer* FindPeerByAddress(std::uint32_t address, std::uint16_t port);
  bool FlushChannel(UdpPeer& peer, ReliableChannel& channel);
  void SendHello();
  void SendHandshake();
  bool SealAndSend(UdpPeer& peer, const std::vector<std::uint8_t>& packet);
  bool SendTyped(std::uint32_t address, std::uint16_t port, DatagramType type, const std::uint8_t* payload,
                 std::size_t size);
  // `datagram` is complete, prefix included; it may be moved from.
  bool SendDatagram(std::uint32_t address, std::uint16_t port, std::vector<std::uint8_t>& datagram);
  bool SendRaw(std::uint32_t address, std::uint16_t port, const std::vector<std::uint8_t>& datagram);
  void ReceiveOnChannel(std::uint32_t connectionId, const std::vector<std::uint8_t>& packet,
                        std::vector<ReceivedMessage>& out);
  void HandleDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t address, std::uint16_t port,
                      std::vector<ReceivedMessage>& out);
  bool HandleServerHandshake(const std::uint8_t* payload, std::uint32_t address, std::uint16_t port);
  bool HandleChallenge(const std::uint8_t* data, std::size_t size);
  std::uint64_t CookieBucket() const;
  std::uint64_t NextRandom();

  int socket_ = -1;
  std::uint16_t localPort_ = 0;
  bool open_ = false;
  bool isServer_ = false;
  std::unordered_map<std::uint32_t, UdpPeer> peers_;
  std::unordered_map<std::uint64_t, std::uint32_t> peerByAddress_;
  std::uint32_t nextConnectionId_ = 1;
  std::unordered_map<std::uint32_t, std::unique_ptr<ReliableChannel>> channels_;
  std::vector<std::uint32_t> newConnections_;
  std::vector<std::uint32_t> disconnections_;
  double now_ = 0;

  NetIdentity identity_;
  std::array<std::uint8_t, kKeyBytes> cookieSecret_{};
  std::array<std::uint8_t, kKeyBytes> pinnedKey_{};
  bool pinned_ = false;
  std::array<std::uint8_t, kKeyBytes> seenServerKey_{};
  bool serverKeyKnown_ = false;
  std::array<std::uint8_t, kCookieBytes> cookie_{};
  bool cookieKnown_ = false;
  std::array<std::uint8_t, kHandshakePacketBytes> handshakePacket_{};
  double lastHelloTime_ = -1.0;
  bool keyMismatchReported_ = false;
  // Set by the first data the server sends in this session: proof that our
  // handshake arrived. Until then the handshake is repeated, because a lost
  // one would otherwise leave the client holding a session the server never
  // learnt of until the connection timed out.
  bool serverAnswered_ = false;
  // Ephemeral keys of accepted handshakes -> the cookie bucket at acceptance.
  std::unordered_map<std::string, std::uint64_t> acceptedHandshakes_;

  std::uint32_t maxPeers_ = 64;
  std::size_t pollBudget_ = kMaxDatagramsPerPoll;
  std::uint64_t rejectedDatagrams_ = 0;
  std::uint64_t datagramsSent_ = 0;
  std::uint64_t datagramsReceived_ = 0;
  std::uint64_t sendFailures_ = 0;
  std::uint32_t lastSendError_ = 0;
  std::uint64_t simulatedDrops_ = 0;

  float lossProbability_ = 0;
  double latency_ = 0;
  double jitter_ = 0;
  std::uint64_t rngState_ = 0x9E3779B97F4A7C15ull;
  std::vector<HeldDatagram> held_;

  std::vector<std::uint8_t> sendBuffer_;
  std::vector<std::uint8_t> openBuffer_;
  std::vector<std::uint8_t> recvBuffers_;  // kRecvBatch datagrams of kMaxDatagramSize
};

}  // namespace vexa::net
