#pragma once
// Shared helpers of the networking tests: the log capture, packet crafting.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace vexa::net::test {

// The shared capture, here with logging left running for the whole program:
// rigs that each hold a capture overlap and are torn down in any order.
using vexa::test::LogCapture;

template <typename T>
void Append(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

struct Entry {
  std::uint8_t flags;
  std::uint16_t id;
  std::vector<std::uint8_t> bytes;
};

// A channel packet with the given header and entries.
inline std::vector<std::uint8_t> MakePacket(std::uint16_t seq, std::uint16_t ack, std::uint32_t bits,
                                            const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> p;
  Append(p, seq);
  Append(p, ack);
  Append(p, bits);
  Append(p, static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    p.push_back(e.flags);
    Append(p, e.id);
    Append(p, static_cast<std::uint16_t>(e.bytes.size()));
    p.insert(p.end(), e.bytes.begin(), e.bytes.end());
  }
  return p;
}

inline std::vector<std::uint8_t> Fragment(std::uint16_t group, std::uint16_t index, std::uint16_t count,
                                          std::vector<std::uint8_t> piece) {
  std::vector<std::uint8_t> f;
  Append(f, group);
  Append(f, index);
  Append(f, count);
  f.insert(f.end(), piece.begin(), piece.end());
  return f;
}

}  // namespace vexa::net::test
