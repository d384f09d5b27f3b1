/*
 * Checks the engine's SHA-256 against published digests and against libsodium, and checks the
 * digit order of its hex encoding. HashHex and ReferenceHex both finish with Sha256::ToHex, so the
 * libsodium comparison tests only the hash bytes. The last test covers ToHex on its own.
 */
#include "engine/core/sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

namespace {

using vexa::core::Sha256;

// Hashes exactly s.size() raw bytes, so the empty string hashes zero bytes.
std::string HashHex(const std::string& s) { return Sha256::ToHex(Sha256::Hash(s.data(), s.size())); }

// libsodium's SHA-256 is an independent implementation to compare against.
std::string ReferenceHex(const std::vector<std::uint8_t>& bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, bytes.data(), bytes.size());
  Sha256::Digest d;
  // crypto_hash_sha256_BYTES is 32, so all of libsodium's output is copied.
  std::copy(out, out + 32, d.begin());
  return Sha256::ToHex(d);
}

TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The third message is 56 bytes, which pushes the padding and length field into a second block.
  // The fourth is one million bytes.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The failure message shows the length rather than the message, which for the last case would be
  // a million characters.
  for (const Case& c : cases) EXPECT_EQ(HashHex(c.message), c.digest) << "length " << c.message.size();
}

// Every length across the one- and two-block padding boundaries (55/56, 63/64,
// 119/120, 127/128) and beyond, plus a few long random messages.
TEST(Sha256, MatchesIndependentImplementation) {
  // sodium_init returns 1 when libsodium is already initialised, so any non-negative result is
  // success.
  ASSERT_GE(sodium_init(), 0);
  // A fixed seed gives the same inputs on every run, so a failure reproduces.
  std::mt19937 rng(1234);
  std::vector<std::uint8_t> bytes;
  for (std::size_t len = 0; len <= 130; ++len) {
    bytes.resize(len);
    for (auto& b : bytes) b = std::uint8_t(rng());
    EXPECT_EQ(Sha256::ToHex(Sha256::Hash(bytes.data(), bytes.size())), ReferenceHex(bytes)) << "length " << len;
  }
  // These lengths sit just below 4096 and just above 65536.
  for (std::size_t len : {1000u, 4095u, 65537u}) {
    bytes.resize(len);
    for (auto& b : bytes) b = std::uint8_t(rng());
    EXPECT_EQ(Sha256::ToHex(Sha256::Hash(bytes.data(), bytes.size())), ReferenceHex(bytes)) << "length " << len;
  }
}

TEST(Sha256, ToHexIsLowercaseHighNibbleFirst) {
  Sha256::Digest d{};
  d[0] = 0x0A;
  d[1] = 0xF0;
  d[31] = 0xFF;
  const std::string hex = Sha256::ToHex(d);
  ASSERT_EQ(hex.size(), 64u);
  // 0x0A must give "0a", not "a": every byte becomes two zero-padded digits, high nibble first.
  EXPECT_EQ(hex.substr(0, 4), "0af0");
  // The bytes that were not set stay zero, so byte 30 reads "00".
  EXPECT_EQ(hex.substr(60), "00ff");
}

}  // namespace
