#pragma once
// NetworkManager: the session layer between the datagram transport and the
// engine.
//
//   NetworkManager net;
//   net.Initialize(config, std::make_unique<UdpTransport>());
//   net.StartServer(port);            // or net.Connect("127.0.0.1", port)
//   per frame: net.Update(frameSeconds);
//   net.RegisterHandler(type, fn);    // types 4, 5, 8 and 9..255
//   at the end: net.Disconnect();
//
// It owns the transport, keeps one ConnectionInfo per connection, runs the
// connect request / accept / deny / disconnect exchange, pings every second,
// times out silent connections, reconnects a client that lost its server,
// frames and counts messages and announces connection changes on the event
// bus. A server gives each accepted connection the lowest free player id in
// 1..254; a repeated request gets the same id again. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/net/net_hash.h"
#include "engine/net/net_message.h"
#include "engine/net/net_transport.h"

namespace vexa::net {

struct NetConfig {
  std::uint32_t maxConnections = 32;
  std::uint32_t tickRate = 30;
  float simulatedLatency = 0;  // ms
  float simulatedLoss = 0;     // fraction
  float simulatedJitter = 0;   // ms
  std::uint16_t port = 27015;
  float timeoutSeconds = 10.0f;
  float reconnectDelaySeconds = 2.0f;
  std::int32_t maxReconnectAttempts = 5;
  bool deltaReplication = true;
  std::string serverKey;
};

enum class NetRole : std::uint8_t { None = 0, Server = 1, Client = 2 };
enum class ConnectionState : std::uint8_t { Disconnected = 0, Pending = 1, Connected = 2 };

inline constexpr std::uint8_t kNoPlayer = 255;

struct ConnectionInfo {
  std::uint32_t connectionId = 0;
  std::uint8_t playerId = kNoPlayer;
  std::uint8_t state = static_cast<std::uint8_t>(ConnectionState::Pending);
  float rttMs = 0;
  double lastPingSent = 0;
  double lastPongReceived = 0;
  double lastReceived = 0;
  std::uint16_t pingSequence = 0;
};

struct ReconnectEvent {
  std::int32_t attempt = 0;
  std::int32_t maxAttempts = 0;
  bool succeeded = false;
  bool gaveUp = false;
};

struct PlayerConnectedEvent {
  std::uint8_t playerId = kNoPlayer;
  bool connected = true;
};

struct PlayerDisconnectedEvent {
  std::uint8_t playerId = kNoPlayer;
  char reason[64] = {};
};

class NetworkManager {
 public:
  using MessageHandler = std::function<void(std::uint32_t connectionId, const NetMessage& message)>;
  static constexpr std::size_t kCountedTypes = 9;

  NetworkManager() = default;
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  void Initialize(const NetConfig& config, std::unique_ptr<NetTransport> transport);
  bool StartServer(std::uint16_t port);
  bool Connect(const std::string& host, std::uint16_t port);
  void Disconnect();
  void Shutdown();
  void Update(double dt);

  // False when there is no transport or the payload is above the message
  // format's limit (nothing is sent or counted then). The transport's own
  // result is not reported.
  bool SendTo(std::uint32_t connectionId, const NetMessage& message, bool reliable);
  bool Broadcast(const NetMessage& message, bool reliable);
  void RegisterHandler(std::uint8_t type, MessageHandler handler);

  std::vector<ConnectionInfo> GetConnections() const;
  std::uint32_t ConnectedCount() const;

  const NetConfig& Config() const { return config_; }
  NetRole Role() const { return role_; }
  bool IsServer() const { return role_ == NetRole::Server; }
  bool IsClient() const { return role_ == NetRole::Client; }
  bool IsRunning() const { return running_; }
  bool IsReconnecting() const { return reconnecting_; }
  std::int32_t ReconnectAttempt() const { return reconnectAttempt_; }
  std::uint8_t LocalPlayerId() const { return localPlayerId_; }
  std::uint32_t SessionGeneration() const { return sessionGeneration_; }
  std::uint32_t ServerConnectionId() const { return serverConnectionId_; }
  double Time() const { return time_; }
  NetTransport* Transport() const { return transport_.get(); }

  std::uint64_t BytesSent() const { return bytesSent_; }
  std::uint64_t BytesReceived() const { return bytesReceived_; }
  std::uint64_t MessagesSent() const { return messagesSent_; }
  std::uint64_t MessagesReceived() const { return messagesReceived_; }
  std::uint64_t SentByType(std::uint8_t type) const { return type < kCountedTypes ? sentByType_[type] : 0; }
  std::uint64_t ReceivedByType(std::uint8_t type) const {
    return type < kCountedTypes ? receivedByType_[type] : 0;
  }

 private:
  bool TryConnect();
  void ScheduleReconnect();
  void RejectConnection(std::uint32_t connectionId);
  void ProcessIncoming();
  void DispatchMessage(std::uint32_t connectionId, const NetMessage& message);
  void HandleConnectRequest(std::uint32_t connectionId);
  void HandleAccepted(std::uint32_t connectionId, const NetMessage& message);
  void HandleDenied(std::uint32_t connectionId);
  void HandleDisconnect(std::uint32_t connectionId, const char* reason);
  void CheckTimeouts();
  void SendPings();
  void AddPending(std::uint32_t connectionId);
  // Lowest player id in 1..254 that no connection holds; kNoPlayer when full.
  std::uint8_t FreePlayerId() const;
  void Count(std::uint8_t type, std::size_t framedSize, std::uint64_t copies);

  NetConfig config_;
  NetRole role_ = NetRole::None;
  bool running_ = false;
  std::unique_ptr<NetTransport> transport_;
  std::unordered_map<std::uint32_t, ConnectionInfo, U32Hash> connections_;
  std::uint32_t serverConnectionId_ = kInvalidConnection;
  std::uint8_t localPlayerId_ = kNoPlayer;
  double time_ = 0;
  double pingInterval_ = 1.0;
  double lastPingTime_ = 0;
  std::string host_;
  std::uint16_t port_ = 0;
  bool reconnecting_ = false;
  std::int32_t reconnectAttempt_ = 0;
  double nextReconnectTime_ = 0;
  std::uint32_t sessionGeneration_ = 0;
  std::unordered_map<std::uint8_t, MessageHandler> handlers_;
  std::uint64_t bytesSent_ = 0;
  std::uint64_t bytesReceived_ = 0;
  std::uint64_t messagesSent_ = 0;
  std::uint64_t messagesReceived_ = 0;
  std::uint64_t sentByType_[kCountedTypes] = {};
  std::uint64_t receivedByType_[kCountedTypes] = {};
};

}  // namespace vexa::net
