/*
 * Pins the 64-bit FNV-1a hash against published vectors and checks that hashing is incremental:
 * hashing a prefix and then folding in the rest equals hashing the whole string, embedded zero
 * bytes included. Integer folds must equal folding the integer's little-endian bytes.
 */
#include "engine/core/fnv1a.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/little_endian.h"

namespace vexa::core {
namespace {

// Published FNV-1a 64 vectors: stored buckets and fingerprints depend on them.
TEST(Fnv1a, MatchesKnownVectors) {
  EXPECT_EQ(Fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(Fnv1aFold(Fnv1a("foo"), "bar"), Fnv1a("foobar"));
  // The explicit length of 2 makes the zero byte part of the hashed data instead of ending the
  // literal.
  EXPECT_EQ(Fnv1a(std::string("\xff\x00", 2)), Fnv1aFold(Fnv1a("\xff"), std::string(1, '\0')));
}

TEST(Fnv1a, IntegersFoldLowestByteFirst) {
  char bytes[8];
  StoreLE<std::uint64_t>(bytes, 0x0123456789ABCDEFull);
  EXPECT_EQ(Fnv1aFoldLE<std::uint64_t>(kFnv1aOffset, 0x0123456789ABCDEFull),
            Fnv1aFold(kFnv1aOffset, std::string_view(bytes, 8)));
  StoreLE<std::uint32_t>(bytes, 0xDEADBEEFu);
  EXPECT_EQ(Fnv1aFoldLE(kFnv1aOffset, 0xDEADBEEFu), Fnv1aFold(kFnv1aOffset, std::string_view(bytes, 4)));
}

}  // namespace
}  // namespace vexa::core
