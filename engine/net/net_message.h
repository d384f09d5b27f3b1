#pragma once
// Network messages: the framed unit that the network manager sends and the
// transport carries whole.
//
// Wire layout, little-endian: type (1), sequence (2), payload length (2),
// payload. A payload carries at most 65535 bytes; SerializeMessage refuses a
// larger one instead of wrapping its length, so senders split big payloads.
// ByteReader is the reader over received payloads: a read past the end
// yields zero bytes and exhausts the reader, it never fails or overreads.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace vexa::net {

enum class NetMessageType : std::uint8_t {
  ConnectRequest = 0,
  ConnectAccepted = 1,
  ConnectDenied = 2,
  Disconnect = 3,
  Snapshot = 4,
  Rpc = 5,
  Ping = 6,
  Pong = 7,
  DeltaSnapshot = 8,
};

inline constexpr std::size_t kMessageHeaderSize = 5;
inline constexpr std::size_t kMaxMessagePayload = 0xFFFF;
inline constexpr std::size_t kMaxMessageSize = kMessageHeaderSize + kMaxMessagePayload;

struct NetMessage {
  NetMessage() = default;
  NetMessage(std::uint8_t t, std::uint16_t seq = 0) : type(t), sequence(seq) {}
  NetMessage(NetMessageType t, std::uint16_t seq = 0) : type(static_cast<std::uint8_t>(t)), sequence(seq) {}

  // Moves the assembled buffer into the payload; length is the payload size
  // truncated to 16 bits (SerializeMessage refuses anything larger).
  void Finalize() {
    payload = buffer;
    length = static_cast<std::uint16_t>(payload.size());
  }

  std::uint8_t type = 0;
  std::uint16_t sequence = 0;
  std::uint16_t length = 0;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> buffer;
};

// Appends the framed message to `out`; false (nothing appended) when the
// payload exceeds kMaxMessagePayload.
bool SerializeMessage(const NetMessage& message, std::vector<std::uint8_t>& out);
// The parsed message, or nothing when fewer than 5 bytes are given. The
// length field is kept as read; the payload is every byte after the header.
std::optional<NetMessage> ParseMessage(const std::uint8_t* data, std::size_t size);

// Appends a trivially copyable value's bytes (the engine runs little-endian).
template <typename T>
void AppendPod(std::vector<std::uint8_t>& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
  explicit ByteReader(const std::vector<std::uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

  // Copies n bytes into dst, or zero-fills dst and exhausts the reader when
  // fewer than n remain. False in the second case.
  bool ReadBytes(void* dst, std::size_t n) {
    if (n > Remaining()) {
      if (n > 0 && dst) std::memset(dst, 0, n);
      offset_ = size_;
      return false;
    }
    if (n > 0) std::memcpy(dst, data_ + offset_, n);
    offset_ += n;
    return true;
  }

  template <typename T>
  T Read() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    ReadBytes(&value, sizeof(T));
    return value;
  }

  // Advances by n bytes, or exhausts the reader when fewer remain.
  bool Skip(std::uint64_t n) {
    if (n > Remaining()) {
      offset_ = size_;
      return false;
    }
    offset_ += static_cast<std::size_t>(n);
    return true;
  }

  std::size_t Remaining() const { return size_ - offset_; }
  std::size_t Offset() const { return offset_; }
  std::size_t Size() const { return size_; }
  const std::uint8_t* Data() const { return data_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace vexa::net
