/*
 * Frames NetMessages into bytes and back. SerializeMessage appends the 5-byte header and the
 * payload to a caller's buffer. ParseMessage copies a received buffer into a new NetMessage,
 * keeping the length field as read and taking every byte after the header as payload.
 */
#include "engine/net/net_message.h"

#include "engine/core/log.h"

namespace vexa::net {

bool SerializeMessage(const NetMessage& message, std::vector<std::uint8_t>& out) {
  if (message.payload.size() > kMaxMessagePayload) {
    core::Log(core::LogLevel::Error, "Network", "SerializeMessage: payload of {} bytes exceeds {} (type {})",
              message.payload.size(), kMaxMessagePayload, message.type);
    return false;
  }
  // The size check above makes this cast exact, because the payload is at most 65535 bytes.
  const auto size = static_cast<std::uint16_t>(message.payload.size());
  out.reserve(out.size() + kMessageHeaderSize + message.payload.size());
  out.push_back(message.type);
  AppendPod(out, message.sequence);
  AppendPod(out, size);
  out.insert(out.end(), message.payload.begin(), message.payload.end());
  return true;
}

std::optional<NetMessage> ParseMessage(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kMessageHeaderSize) return std::nullopt;
  NetMessage m;
  m.type = data[0];
  std::memcpy(&m.sequence, data + 1, 2);
  std::memcpy(&m.length, data + 3, 2);
  m.payload.assign(data + kMessageHeaderSize, data + size);
  return m;
}

}  // namespace vexa::net
