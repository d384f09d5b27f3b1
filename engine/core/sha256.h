#pragma once
// SHA-256 digests of whole byte buffers (FIPS 180-4), one call per message.
//
//   auto digest = vexa::core::Sha256::Hash(bytes.data(), bytes.size());
//   std::string hex = vexa::core::Sha256::ToHex(digest);
//
// Stateless: any thread may call either function at any time.

#include <array>
#include <cstdint>
#include <string>

namespace vexa::core {

struct Sha256 {
  using Digest = std::array<std::uint8_t, 32>;

  // Digest in the standard's byte order (state words big-endian, first first).
  static Digest Hash(const void* data, std::uint64_t size);
  // 64 lowercase hexadecimal digits, high nibble first.
  static std::string ToHex(const Digest& digest);
};

}  // namespace vexa::core
