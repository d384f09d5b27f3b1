#pragma once
// Hash of the u32-keyed maps of the networking code: 64-bit FNV-1a over the
// key's four bytes, lowest first.
#include <cstddef>
#include <cstdint>

namespace vexa::net {

struct U32Hash {
  std::size_t operator()(std::uint32_t key) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
      h ^= (key >> (8 * i)) & 0xFFu;
      h *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(h);
  }
};

}  // namespace vexa::net
