#pragma once
// Little-endian integer fields in byte buffers: the one encoding every file
// format and datagram of the engine uses.
//
// StoreLE writes `sizeof(T)` bytes at `dst`, LoadLE reads them from `src`; the
// caller has checked the bounds. Byte by byte, so they hold on any host and
// any alignment, and they touch no library state: safe in a signal handler.

#include <cstdint>
#include <string>
#include <type_traits>

namespace vexa::core {

template <typename T, typename Byte>
constexpr void StoreLE(Byte* dst, T value) noexcept {
  static_assert(std::is_integral_v<T> && sizeof(Byte) == 1);
  using U = std::make_unsigned_t<T>;
  const U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) dst[i] = static_cast<Byte>((bits >> (8 * i)) & 0xFFu);
}

template <typename T, typename Byte>
constexpr T LoadLE(const Byte* src) noexcept {
  static_assert(std::is_integral_v<T> && sizeof(Byte) == 1);
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bits |= static_cast<U>(static_cast<U>(static_cast<unsigned char>(src[i])) << (8 * i));
  }
  return static_cast<T>(bits);
}

// Appends the field to a growing byte string.
template <typename T>
void AppendLE(std::string& out, T value) {
  char bytes[sizeof(T)];
  StoreLE(bytes, value);
  out.append(bytes, sizeof(T));
}

}  // namespace vexa::core
