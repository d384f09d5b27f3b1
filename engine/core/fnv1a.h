#pragma once
// 64-bit FNV-1a: the engine's one cheap non-cryptographic hash, for hash-map
// keys, experiment buckets and crash fingerprints. Stored and reported values
// depend on it, so the constants and the byte order (integers lowest byte
// first) must never change. Header-only, allocation-free and signal-safe.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace vexa::core {

inline constexpr std::uint64_t kFnv1aOffset = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

// Continues hash `h` over the bytes.
constexpr std::uint64_t Fnv1aFold(std::uint64_t h, std::string_view bytes) noexcept {
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kFnv1aPrime;
  return h;
}

// Continues hash `h` over an integer's bytes, lowest first.
template <typename T>
constexpr std::uint64_t Fnv1aFoldLE(std::uint64_t h, T value) noexcept {
  static_assert(std::is_integral_v<T>);
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) h = (h ^ ((bits >> (8 * i)) & 0xFFu)) * kFnv1aPrime;
  return h;
}

constexpr std::uint64_t Fnv1a(std::string_view bytes) noexcept { return Fnv1aFold(kFnv1aOffset, bytes); }

}  // namespace vexa::core
