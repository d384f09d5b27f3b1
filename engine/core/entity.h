#pragma once
// Entity handles.
//
// A `vexa::EntityID` is a plain 64-bit value: the slot index in the low 32 bits
// and the slot's generation in the high 32 bits. 0 is the null entity; a live
// slot's generation is never 0, so the null handle is never alive. Handles are
// compared as whole 64-bit values and passed by value.

#include <cstdint>

namespace vexa {

using EntityID = std::uint64_t;

inline constexpr EntityID kNullEntity = 0;

constexpr std::uint32_t EntityIndex(EntityID id) noexcept { return static_cast<std::uint32_t>(id); }
constexpr std::uint32_t EntityGeneration(EntityID id) noexcept { return static_cast<std::uint32_t>(id >> 32); }
constexpr EntityID MakeEntityID(std::uint32_t index, std::uint32_t generation) noexcept {
  return static_cast<EntityID>(index) | (static_cast<EntityID>(generation) << 32);
}

}  // namespace vexa
