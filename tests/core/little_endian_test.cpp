/*
 * Checks that StoreLE writes the least significant byte first and LoadLE reads the value back, for
 * 16-, 32- and 64-bit and signed values, and that AppendLE appends bytes to a std::string.
 */
#include "engine/core/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vexa::core {
namespace {

TEST(LittleEndian, LowByteFirstAndRoundTripsEveryWidth) {
  std::uint8_t bytes[8] = {};
  // 0x11223344 is stored as 44 33 22 11, so the first byte is 0x44 and the fourth is 0x11.
  StoreLE<std::uint32_t>(bytes, 0x11223344u);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
  EXPECT_EQ(LoadLE<std::uint32_t>(bytes), 0x11223344u);

  StoreLE<std::uint64_t>(bytes, 0x0102030405060708ull);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(LoadLE<std::uint64_t>(bytes), 0x0102030405060708ull);

  StoreLE<std::uint16_t>(bytes, 0xBEEF);
  EXPECT_EQ(LoadLE<std::uint16_t>(bytes), 0xBEEF);

  // High bytes and signed values survive char buffers, where char is signed.
  char text[8];
  StoreLE<std::int64_t>(text, -2);
  EXPECT_EQ(LoadLE<std::int64_t>(text), -2);
  // The bytes 0x80 and 0xFF are negative as signed char, so they must be read as unsigned, not
  // sign-extended.
  StoreLE<std::uint32_t>(text, 0xFF80FF80u);
  EXPECT_EQ(LoadLE<std::uint32_t>(text), 0xFF80FF80u);
}

TEST(LittleEndian, AppendGrowsTheString) {
  std::string out = "x";
  AppendLE<std::uint32_t>(out, 0xA1B2C3D4u);
  AppendLE<std::uint16_t>(out, 0x0102);
  ASSERT_EQ(out.size(), 7u);
  // The existing "x" is followed by D4 C3 B2 A1 and then 02 01, 7 bytes in all. The explicit
  // length keeps the string literal exact.
  EXPECT_EQ(out, std::string("x\xD4\xC3\xB2\xA1\x02\x01", 7));
}

}  // namespace
}  // namespace vexa::core
