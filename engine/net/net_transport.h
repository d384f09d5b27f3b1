#pragma once
// The datagram transport interface that the network manager drives.
//
// Calling order: Listen (server) or Connect (client); then once per frame
// Update(dt), the drain of PopNewConnection, Poll and the drain of
// PopDisconnection; Send at any time; Disconnect or destruction at the end.
// Connection ids are counted from 1; kInvalidConnection means none. A client's
// connection to its server is always 1. One thread only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexa::net {

inline constexpr std::uint32_t kInvalidConnection = 0xFFFFFFFFu;

struct ReceivedMessage {
  std::uint32_t connectionId = kInvalidConnection;
  std::vector<std::uint8_t> data;  // one whole message, fragments joined
};

class NetTransport {
 public:
  virtual ~NetTransport() = default;
  virtual bool Listen(std::uint16_t port) = 0;
  virtual bool Connect(std::string_view host, std::uint16_t port) = 0;
  virtual void Disconnect() = 0;
  virtual void DisconnectPeer(std::uint32_t connectionId) = 0;
  virtual bool Send(std::uint32_t connectionId, const std::uint8_t* data, std::size_t size, bool reliable) = 0;
  virtual std::vector<ReceivedMessage> Poll() = 0;
  // Newest first; kInvalidConnection when the queue is empty.
  virtual std::uint32_t PopNewConnection() = 0;
  virtual std::uint32_t PopDisconnection() = 0;
  virtual void Update(double dt) = 0;
  virtual std::string_view Name() const = 0;
};

}  // namespace vexa::net
