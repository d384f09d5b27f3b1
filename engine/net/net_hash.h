#pragma once
// Hash of the u32-keyed maps of the networking code: 64-bit FNV-1a over the
// key's four bytes, lowest first.
#include <cstddef>
#include <cstdint>

#include "engine/core/fnv1a.h"

namespace vexa::net {

struct U32Hash {
  std::size_t operator()(std::uint32_t key) const noexcept {
    return static_cast<std::size_t>(core::Fnv1aFoldLE(core::kFnv1aOffset, key));
  }
};

}  // namespace vexa::net
