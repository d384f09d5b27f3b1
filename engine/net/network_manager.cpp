/*
 * Runs the connection layer over a NetTransport for either role. Update drives each frame: it
 * advances the manager's clock, admits new server-side connections, parses and dispatches received
 * messages, handles transport disconnections, expires silent connections, retries a lost server on
 * the client and sends pings. Connections are keyed by transport id in connections_. A connection
 * moves from Pending to Connected through the ConnectRequest/ConnectAccepted exchange and is
 * erased on disconnect. The server hands out player ids 1 to 254. Message types not handled here
 * go to handlers registered by type.
 */
#include "engine/net/network_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/event_bus.h"
#include "engine/core/log.h"
#include "engine/net/net_profiler.h"

namespace vexa::net {
namespace {

constexpr std::uint8_t kFirstPlayerId = 1;
constexpr std::uint8_t kLastPlayerId = 254;  // 255 means none; 0 is the server

// Copies at most sizeof reason - 1 characters, so a longer reason is cut.
PlayerDisconnectedEvent MakeDisconnected(std::uint8_t playerId, const char* reason) {
  PlayerDisconnectedEvent e;
  e.playerId = playerId;
  std::strncpy(e.reason, reason, sizeof e.reason - 1);
  return e;
}

}  // namespace

NetworkManager::~NetworkManager() {
  // Shuts down only if running, so a manager that never started neither logs nor touches its
  // transport on destruction.
  if (running_) Shutdown();
}

void NetworkManager::Initialize(const NetConfig& config, std::unique_ptr<NetTransport> transport) {
  // Replaces any previous transport; unique_ptr destroys the old one.
  config_ = config;
  transport_ = std::move(transport);
  core::Log(core::LogLevel::Info, "Network", "NetworkManager initialized (maxConnections={}, tickRate={})",
            config_.maxConnections, config_.tickRate);
}

bool NetworkManager::StartServer(std::uint16_t port) {
  if (!transport_) {
    core::Log(core::LogLevel::Error, "Network", "Cannot start server: no transport initialized");
    return false;
  }
  if (!transport_->Listen(port)) {
    core::Log(core::LogLevel::Error, "Network", "Failed to start server on port {}", port);
    return false;
  }
  role_ = NetRole::Server;
  running_ = true;
  // The server itself is player 0.
  localPlayerId_ = 0;
  core::Log(core::LogLevel::Info, "Network", "Server started on port {}", port);
  return true;
}

bool NetworkManager::Connect(const std::string& host, std::uint16_t port) {
  if (!transport_) {
    core::Log(core::LogLevel::Error, "Network", "Cannot connect: no transport initialized");
    return false;
  }
  host_ = host;
  port_ = port;
  // A connect started by the caller begins with a fresh retry budget.
  reconnecting_ = false;
  reconnectAttempt_ = 0;
  return TryConnect();
}

void NetworkManager::Disconnect() {
  if (running_) {
    // Tells the peers before Shutdown clears connections_ and closes the transport; the server's
    // broadcast reaches only Connected peers.
    const NetMessage bye(NetMessageType::Disconnect);
    if (role_ == NetRole::Client && serverConnectionId_ != kInvalidConnection) {
      SendTo(serverConnectionId_, bye, true);
    } else if (role_ == NetRole::Server) {
      Broadcast(bye, true);
    }
  }
  Shutdown();
}

void NetworkManager::Shutdown() {
  if (transport_) transport_->Disconnect();
  connections_.clear();
  role_ = NetRole::None;
  running_ = false;
  // Clears time_ as well, so timeouts and pings start from zero in the next session.
  time_ = 0;
  lastPingTime_ = 0;
  reconnecting_ = false;
  reconnectAttempt_ = 0;
  host_.clear();
  port_ = 0;
  serverConnectionId_ = kInvalidConnection;
  localPlayerId_ = kNoPlayer;
  core::Log(core::LogLevel::Info, "Network", "NetworkManager shut down");
}

void NetworkManager::AddPending(std::uint32_t connectionId) {
  ConnectionInfo info;
  info.connectionId = connectionId;
  // Stamped with the current time, so a pending peer that never speaks times out after
  // timeoutSeconds.
  info.lastReceived = time_;
  connections_[connectionId] = info;
}

void NetworkManager::Update(double dt) {
  if (!running_ || !transport_) return;
  time_ += dt;
  // The Tick zone opens after the early return, so an idle manager adds no Tick samples.
  NetworkCpuProfiler::Scope zone(NetProfileZone::Tick);
  transport_->Update(dt);

  if (role_ == NetRole::Server) {
    for (std::uint32_t id = transport_->PopNewConnection(); id != kInvalidConnection;
         id = transport_->PopNewConnection()) {
      // An id already known, such as one added by an earlier ConnectRequest, is skipped so its
      // state is not reset.
      if (connections_.count(id) != 0) continue;
      // Pending entries count toward maxConnections. Example: with 8 slots and 8 pending
      // handshakes, a ninth peer is denied.
      if (connections_.size() < config_.maxConnections) {
        AddPending(id);
        core::Log(core::LogLevel::Info, "Network", "New connection pending: {}", id);
      } else {
        core::Log(core::LogLevel::Warning, "Network", "Peer {} rejected: server full", id);
        RejectConnection(id);
      }
    }
  }

  ProcessIncoming();

  // Handlers or a Disconnect message can call Shutdown during ProcessIncoming, so each later phase
  // checks running_ again.
  if (running_) {
    for (std::uint32_t id = transport_->PopDisconnection(); id != kInvalidConnection;
         id = transport_->PopDisconnection()) {
      if (running_) HandleDisconnect(id, "Disconnected");
    }
  }
  if (running_) {
    CheckTimeouts();
    // Retries only after the delay has passed and once the previous attempt's entry is gone. If
    // the transport cannot even start connecting, the next attempt is scheduled.
    if (role_ == NetRole::Client && reconnecting_ && time_ >= nextReconnectTime_ &&
        connections_.count(serverConnectionId_) == 0) {
      core::EventBus::Get().Publish(ReconnectEvent{reconnectAttempt_, config_.maxReconnectAttempts, false, false});
      if (!TryConnect()) ScheduleReconnect();
    }
  }
  if (running_) SendPings();
}

bool NetworkManager::SendTo(std::uint32_t connectionId, const NetMessage& message, bool reliable) {
  if (!transport_) return false;
  std::vector<std::uint8_t> bytes;
  if (!SerializeMessage(message, bytes)) return false;
  // The transport's return value is not used; the counters record the message as sent.
  transport_->Send(connectionId, bytes.data(), bytes.size(), reliable);
  Count(message.type, bytes.size(), 1);
  return true;
}

bool NetworkManager::Broadcast(const NetMessage& message, bool reliable) {
  if (!transport_) return false;
  NetworkCpuProfiler::Scope zone(NetProfileZone::Broadcast);
  std::vector<std::uint8_t> bytes;
  if (!SerializeMessage(message, bytes)) return false;
  NetworkCpuProfiler::AddBytes(NetProfileZone::Broadcast, bytes.size());
  // Collect first: a send may drop a peer, which must not disturb this walk.
  std::vector<std::uint32_t> targets;
  for (const auto& [id, info] : connections_) {
    if (info.state == static_cast<std::uint8_t>(ConnectionState::Connected)) targets.push_back(id);
  }
  for (std::uint32_t id : targets) transport_->Send(id, bytes.data(), bytes.size(), reliable);
  // Counts one copy per target. Example: a 20-byte message to 3 peers adds 60 bytes and 3
  // messages. With no Connected peers nothing is sent, yet true is returned.
  Count(message.type, bytes.size(), targets.size());
  return true;
}

void NetworkManager::Count(std::uint8_t type, std::size_t framedSize, std::uint64_t copies) {
  bytesSent_ += framedSize * copies;
  messagesSent_ += copies;
  // Types at or above kCountedTypes count in the totals but have no per-type slot.
  if (type < kCountedTypes) sentByType_[type] += copies;
}

void NetworkManager::RegisterHandler(std::uint8_t type, MessageHandler handler) {
  handlers_[type] = std::move(handler);
}

std::vector<ConnectionInfo> NetworkManager::GetConnections() const {
  std::vector<ConnectionInfo> out;
  out.reserve(connections_.size());
  for (const auto& [id, info] : connections_) out.push_back(info);
  return out;
}

std::uint32_t NetworkManager::ConnectedCount() const {
  std::uint32_t n = 0;
  for (const auto& [id, info] : connections_)
    n += info.state == static_cast<std::uint8_t>(ConnectionState::Connected) ? 1 : 0;
  return n;
}

void NetworkManager::ProcessIncoming() {
  std::vector<ReceivedMessage> received = transport_->Poll();
  for (const ReceivedMessage& r : received) {
    if (!running_) break;
    // A message shorter than the 5-byte header is dropped before any counter changes.
    auto message = ParseMessage(r.data.data(), r.data.size());
    if (!message) continue;
    bytesReceived_ += r.data.size();
    ++messagesReceived_;
    if (message->type < kCountedTypes) ++receivedByType_[message->type];
    // Any parsed message refreshes the sender's timeout clock, pings and pongs included.
    if (auto it = connections_.find(r.connectionId); it != connections_.end()) it->second.lastReceived = time_;
    DispatchMessage(r.connectionId, *message);
  }
}

void NetworkManager::DispatchMessage(std::uint32_t connectionId, const NetMessage& message) {
  // Connection control and ping/pong are handled here and never reach registered handlers. Other
  // types, Snapshot, Rpc and DeltaSnapshot among them, go to the handler set for their type, if
  // any.
  switch (static_cast<NetMessageType>(message.type)) {
    case NetMessageType::ConnectRequest:
      HandleConnectRequest(connectionId);
      return;
    case NetMessageType::ConnectAccepted:
      HandleAccepted(connectionId, message);
      return;
    case NetMessageType::ConnectDenied:
      HandleDenied(connectionId);
      return;
    case NetMessageType::Disconnect:
      HandleDisconnect(connectionId, "Disconnected");
      return;
    case NetMessageType::Ping:
      // The pong echoes the ping's sequence and is sent unreliably, like the ping.
      SendTo(connectionId, NetMessage(NetMessageType::Pong, message.sequence), false);
      return;
    case NetMessageType::Pong:
      if (auto it = connections_.find(connectionId); it != connections_.end()) {
        it->second.lastPongReceived = time_;
        // RTT is measured from the latest ping time, not matched by sequence. Example: a pong
        // arriving 0.05 s after the last ping gives rttMs = 50.
        it->second.rttMs = static_cast<float>((time_ - it->second.lastPingSent) * 1000.0);
      }
      return;
    default:
      break;
  }
  if (auto h = handlers_.find(message.type); h != handlers_.end() && h->second) h->second(connectionId, message);
}

std::uint8_t NetworkManager::FreePlayerId() const {
  // Marks each playerId held by any entry, pending ones included, so the scan from 1 returns the
  // lowest free id.
  bool used[256] = {};
  for (const auto& [id, info] : connections_) used[info.playerId] = true;
  for (int p = kFirstPlayerId; p <= kLastPlayerId; ++p) {
    if (!used[p]) return static_cast<std::uint8_t>(p);
  }
  // Every id from 1 to 254 is taken; callers treat this as a full server.
  return kNoPlayer;
}

void NetworkManager::HandleConnectRequest(std::uint32_t connectionId) {
  if (role_ != NetRole::Server) return;
  auto it = connections_.find(connectionId);
  // A request can arrive before the transport reports the connection; it is admitted here under
  // the same limit.
  if (it == connections_.end()) {
    if (connections_.size() >= config_.maxConnections) {
      core::Log(core::LogLevel::Warning, "Network", "Connection request from {} rejected: server full", connectionId);
      RejectConnection(connectionId);
      return;
    }
    AddPending(connectionId);
    core::Log(core::LogLevel::Info, "Network", "New connection pending (late accept): {}", connectionId);
    it = connections_.find(connectionId);
  }
  ConnectionInfo& info = it->second;
  // A repeated request (its accept was lost or slow) gets the same id again.
  const bool repeat = info.state == static_cast<std::uint8_t>(ConnectionState::Connected) && info.playerId != kNoPlayer;
  if (!repeat) {
    const std::uint8_t player = FreePlayerId();
    if (player == kNoPlayer) {
      core::Log(core::LogLevel::Warning, "Network", "Connection request from {} rejected: server full", connectionId);
      // Erased before rejecting, so the entry does not linger until it times out.
      connections_.erase(it);
      RejectConnection(connectionId);
      return;
    }
    info.playerId = player;
    info.state = static_cast<std::uint8_t>(ConnectionState::Connected);
  }
  const std::uint8_t player = info.playerId;
  core::Log(core::LogLevel::Info, "Network", "Connection accepted: connID={}, playerID={}", connectionId, player);
  NetMessage accept(NetMessageType::ConnectAccepted);
  // The payload is a single byte, the assigned player id.
  accept.buffer.push_back(player);
  accept.Finalize();
  SendTo(connectionId, accept, true);
  // Only the first accept publishes the event, so a repeated request raises no second connected
  // event.
  if (!repeat) core::EventBus::Get().Publish(PlayerConnectedEvent{player, true});
}

void NetworkManager::RejectConnection(std::uint32_t connectionId) {
  if (!transport_) return;
  SendTo(connectionId, NetMessage(NetMessageType::ConnectDenied), false);
  transport_->DisconnectPeer(connectionId);
}

bool NetworkManager::TryConnect() {
  if (!transport_->Connect(host_, port_)) {
    core::Log(core::LogLevel::Error, "Network", "Failed to connect to {}:{}", host_, port_);
    return false;
  }
  role_ = NetRole::Client;
  running_ = true;
  localPlayerId_ = kNoPlayer;
  // The transport gives a client's server connection id 1, so it is registered as pending at once
  // and the request is sent reliably.
  serverConnectionId_ = 1;
  AddPending(1);
  SendTo(1, NetMessage(NetMessageType::ConnectRequest), true);
  core::Log(core::LogLevel::Info, "Network", "Connecting to {}:{}{}", host_, port_,
            reconnecting_ ? " (reconnect)" : "");
  return true;
}

void NetworkManager::HandleAccepted(std::uint32_t connectionId, const NetMessage& message) {
  if (role_ != NetRole::Client || connectionId != serverConnectionId_) return;
  // An empty accept payload gives player 0.
  localPlayerId_ = message.payload.empty() ? 0 : message.payload[0];
  if (auto it = connections_.find(serverConnectionId_); it != connections_.end()) {
    // From the client's side, the server connection belongs to player 0.
    it->second.playerId = 0;
    it->second.state = static_cast<std::uint8_t>(ConnectionState::Connected);
  }
  // Incremented on every accept, first connects and reconnects alike.
  ++sessionGeneration_;
  if (reconnecting_) {
    core::Log(core::LogLevel::Info, "Network", "Reconnected to {}:{} on attempt {}/{}, assigned playerID={}", host_,
              port_, reconnectAttempt_, config_.maxReconnectAttempts, localPlayerId_);
    core::EventBus::Get().Publish(ReconnectEvent{reconnectAttempt_, config_.maxReconnectAttempts, true, false});
    reconnectAttempt_ = 0;
    reconnecting_ = false;
  } else {
    core::Log(core::LogLevel::Info, "Network", "Connected to server, assigned playerID={}", localPlayerId_);
  }
  core::EventBus::Get().Publish(PlayerConnectedEvent{localPlayerId_, true});
}

void NetworkManager::HandleDenied(std::uint32_t connectionId) {
  if (role_ != NetRole::Client || connectionId != serverConnectionId_) return;
  if (reconnecting_) {
    core::Log(core::LogLevel::Error, "Network", "Reconnect attempt {}/{} to {}:{} denied by the server (full) - giving up",
              reconnectAttempt_, config_.maxReconnectAttempts, host_, port_);
    core::EventBus::Get().Publish(ReconnectEvent{reconnectAttempt_, config_.maxReconnectAttempts, false, true});
  } else {
    core::Log(core::LogLevel::Error, "Network", "Connection to {}:{} denied by the server (full)", host_, port_);
    core::EventBus::Get().Publish(MakeDisconnected(kNoPlayer, "Denied"));
  }
  // Erased and then shut down with no retry, even during a reconnect.
  connections_.erase(serverConnectionId_);
  Shutdown();
}

void NetworkManager::HandleDisconnect(std::uint32_t connectionId, const char* reason) {
  auto it = connections_.find(connectionId);
  if (it == connections_.end()) return;
  const std::uint8_t player = it->second.playerId;
  // Marked Disconnected before the event is published; the entry is erased right after.
  it->second.state = static_cast<std::uint8_t>(ConnectionState::Disconnected);
  const bool isServerConnection = role_ == NetRole::Client && connectionId == serverConnectionId_;
  // A failed reconnect attempt is only logged; the disconnected event was already published when
  // the server was first lost.
  if (isServerConnection && reconnecting_) {
    core::Log(core::LogLevel::Warning, "Network", "Reconnect attempt {}/{} failed: {}", reconnectAttempt_,
              config_.maxReconnectAttempts, reason);
  } else {
    core::Log(core::LogLevel::Info, "Network", "Connection {} (player {}) disconnected: {}", connectionId, player,
              reason);
    core::EventBus::Get().Publish(MakeDisconnected(player, reason));
  }
  connections_.erase(it);
  if (transport_) transport_->DisconnectPeer(connectionId);
  // Only a client's server connection retries, and only when reconnects are enabled.
  if (isServerConnection && config_.maxReconnectAttempts != 0) ScheduleReconnect();
}

void NetworkManager::ScheduleReconnect() {
  // Example: with maxReconnectAttempts 3, attempts 1, 2 and 3 are scheduled; the fourth call gives
  // up and shuts down.
  if (reconnectAttempt_ < config_.maxReconnectAttempts) {
    ++reconnectAttempt_;
    reconnecting_ = true;
    nextReconnectTime_ = time_ + config_.reconnectDelaySeconds;
    core::Log(core::LogLevel::Info, "Network", "Reconnect attempt {}/{} to {}:{} in {:.1f}s", reconnectAttempt_,
              config_.maxReconnectAttempts, host_, port_, config_.reconnectDelaySeconds);
    return;
  }
  core::Log(core::LogLevel::Error, "Network", "Giving up on {}:{} after {} reconnect attempt(s)", host_, port_,
            reconnectAttempt_);
  core::EventBus::Get().Publish(ReconnectEvent{reconnectAttempt_, config_.maxReconnectAttempts, false, true});
  Shutdown();
}

void NetworkManager::CheckTimeouts() {
  // A timeout of 0 or less turns expiry off.
  if (config_.timeoutSeconds <= 0) return;
  // Ids are collected first because HandleDisconnect erases from connections_ and can shut the
  // manager down partway through.
  std::vector<std::uint32_t> expired;
  for (const auto& [id, info] : connections_) {
    if (time_ - info.lastReceived > config_.timeoutSeconds) expired.push_back(id);
  }
  for (std::uint32_t id : expired) {
    // A client's server timeout can reach Shutdown through ScheduleReconnect, which clears
    // connections_.
    if (!running_) break;
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    if (role_ == NetRole::Client && id == serverConnectionId_) {
      core::Log(core::LogLevel::Warning, "Network", "Lost connection to server: no traffic for {:.1f}s",
                config_.timeoutSeconds);
    } else {
      const bool pending = it->second.state == static_cast<std::uint8_t>(ConnectionState::Pending);
      core::Log(core::LogLevel::Warning, "Network", "Connection {} (player {}) timed out after {:.1f}s of silence{}",
                id, it->second.playerId, config_.timeoutSeconds, pending ? " (handshake never completed)" : "");
    }
    HandleDisconnect(id, "Timed out");
  }
}

void NetworkManager::SendPings() {
  // Pings go out at most once per pingInterval_, measured on the manager's own clock.
  if (time_ - lastPingTime_ < pingInterval_) return;
  lastPingTime_ = time_;
  // Sequences are taken during the walk and the sends are made after it, so the walk over
  // connections_ finishes before any send.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> pings;
  for (auto& [id, info] : connections_) {
    if (info.state != static_cast<std::uint8_t>(ConnectionState::Connected)) continue;
    info.lastPingSent = time_;
    // Each connection's pingSequence advances by one per ping and wraps at 65535.
    pings.emplace_back(id, info.pingSequence++);
  }
  for (const auto& [id, seq] : pings) SendTo(id, NetMessage(NetMessageType::Ping, seq), false);
}

}  // namespace vexa::net
