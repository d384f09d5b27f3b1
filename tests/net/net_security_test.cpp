/*
 * Exercises the net security helpers: hex decoding into exactly 32 bytes, identity key files that
 * save, load and reject bad content, address cookies bound to address, port and time bucket, and a
 * handshake whose session keys drive sealed data payloads behind a replay window. The Handshake
 * helper builds a client and server session pair that the payload test reuses, so a handshake has
 * to succeed before anything is sealed or opened.
 */
#include "engine/net/net_security.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoder takes only exactly 64 hex digits for a 32-byte buffer, in either case; one digit
// short or long, a non-hex character or an embedded space each fail.
TEST(NetSecurityTest, DecodeHexDemandsExactDigits) {
  std::uint8_t out[32];
  const std::string good(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{good, true},
               {std::string(64, 'F'), true},
               {std::string(63, 'a'), false},
               {std::string(65, 'a'), false},
               {std::string(63, 'a') + "g", false},
               {std::string(62, 'a') + " a", false}};
  for (const auto& c : cases) EXPECT_EQ(DecodeHex(c.text, out, 32), c.ok) << c.text;
  std::uint8_t bytes[3] = {0x00, 0xAB, 0xff};
  // Encoding gives two lower-case digits per byte.
  EXPECT_EQ(HexEncode(bytes, 3), "00abff");
}

TEST(NetSecurityTest, KeyFileRoundTripAndStrictParsing) {
  vexa::test::TempDir dir;
  const std::string path = (dir / "Net/deeper/server_identity.key").string();
  NetIdentity id = GenerateIdentity();
  ASSERT_TRUE(SaveIdentity(id, path));  // creates the missing directories
  // Only the seed is written, as lower-case hex and one newline, so the public key compared after
  // loading has to come from the seed.
  EXPECT_EQ(vexa::test::ReadFile(path), HexEncode(id.seed.data(), 32) + "\n");
  NetIdentity loaded;
  ASSERT_TRUE(LoadIdentity(loaded, path));
  EXPECT_EQ(PublicKeyToHex(loaded), PublicKeyToHex(id));
  EXPECT_NE(PublicKeyToHex(GenerateIdentity()), PublicKeyToHex(id));
  // A default-constructed identity cannot be saved.
  EXPECT_FALSE(SaveIdentity(NetIdentity{}, (dir / "invalid.key").string()));

  const std::string hex = HexEncode(id.seed.data(), 32);
  struct Case {
    std::string content;
    bool ok;
  } cases[] = {{hex + "\r\n", true},  {hex + "   \n", true},          {hex, true},
               {" " + hex, false},    {hex.substr(0, 62) + "\n", false}, {hex + "\nextra", true},
               {"", false},           {std::string(4096, 'a'), false}};
  // CRLF, trailing spaces, no newline and text after the first line all load; a leading space, a
  // short key, an empty file and a 4096-character run fail.
  for (const auto& c : cases) {
    const auto file = dir / "case.key";
    vexa::test::WriteFile(file, c.content);
    NetIdentity probe;
    // Marks the seed so a failed load can be shown to leave the target as it was.
    probe.seed[0] = 0x5A;
    EXPECT_EQ(LoadIdentity(probe, file.string()), c.ok) << c.content.substr(0, 80);
    if (c.ok) {
      EXPECT_EQ(PublicKeyToHex(probe), PublicKeyToHex(id));
    } else {
      EXPECT_EQ(probe.seed[0], 0x5A);  // untouched on failure
    }
  }
  NetIdentity none;
  // A missing file fails too.
  EXPECT_FALSE(LoadIdentity(none, (dir / "missing.key").string()));
}

TEST(NetSecurityTest, CookieBindsAddressPortAndTimeBucket) {
  // The two secrets differ only in their first byte.
  std::uint8_t secret[32] = {7};
  const auto cookie = MakeAddressCookie(secret, 0x0100007F, 4000, 10);
  EXPECT_TRUE(CheckAddressCookie(secret, cookie.data(), 0x0100007F, 4000, 10));
  // A cookie made in bucket 10 still checks in bucket 11 but not in 12.
  EXPECT_TRUE(CheckAddressCookie(secret, cookie.data(), 0x0100007F, 4000, 11));
  EXPECT_FALSE(CheckAddressCookie(secret, cookie.data(), 0x0100007F, 4000, 12));
  EXPECT_FALSE(CheckAddressCookie(secret, cookie.data(), 0x0100007F, 4001, 10));
  EXPECT_FALSE(CheckAddressCookie(secret, cookie.data(), 0x0200007F, 4000, 10));
  std::uint8_t other[32] = {8};
  EXPECT_FALSE(CheckAddressCookie(other, cookie.data(), 0x0100007F, 4000, 10));
}

struct SessionPair {
  NetSession client, server;
};

// Feeds the client's opening packet, pinned to the identity's public key, straight into the
// server's accept; failures are reported but not fatal, so callers always get a pair back.
SessionPair Handshake(const NetIdentity& id) {
  SessionPair p;
  std::uint8_t packet1[kHandshakePacketBytes];
  EXPECT_TRUE(StartHandshake(p.client, id.publicKey.data(), packet1));
  EXPECT_TRUE(AcceptHandshake(p.server, id, packet1));
  return p;
}

TEST(NetSecurityTest, HandshakeAgreesAndRejectsTamperingOrMissingIdentity) {
  NetIdentity id = GenerateIdentity();
  SessionPair p = Handshake(id);
  // Each side's send key equals the other side's receive key.
  EXPECT_EQ(p.client.txKey, p.server.rxKey);
  EXPECT_EQ(p.client.rxKey, p.server.txKey);

  std::uint8_t packet1[kHandshakePacketBytes];
  NetSession c, s;
  ASSERT_TRUE(StartHandshake(c, id.publicKey.data(), packet1));
  packet1[40] ^= 1;  // the tag
  // Flipping one bit at byte 40 makes the accept fail and leaves the server session unestablished.
  EXPECT_FALSE(AcceptHandshake(s, id, packet1));
  EXPECT_FALSE(s.established);
  // Restores the byte so the next failure comes only from the empty identity.
  packet1[40] ^= 1;
  EXPECT_FALSE(AcceptHandshake(s, NetIdentity{}, packet1));
  // A client that expected another server key cannot talk to this one.
  NetIdentity other = GenerateIdentity();
  ASSERT_TRUE(StartHandshake(c, other.publicKey.data(), packet1));
  EXPECT_FALSE(AcceptHandshake(s, id, packet1));
}

TEST(NetSecurityTest, SealedPayloadsOpenOnceInsideTheReplayWindow) {
  SessionPair p = Handshake(GenerateIdentity());
  const Bytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes sealed, plain;
  ASSERT_TRUE(SealDataPayload(p.client, packet.data(), packet.size(), sealed));
  // The sealed length is the plaintext plus a fixed overhead.
  ASSERT_EQ(sealed.size(), packet.size() + kSealOverhead);
  EXPECT_EQ(sealed[0], 0);  // first nonce of a session
  ASSERT_TRUE(OpenDataPayload(p.server, sealed.data(), sealed.size(), plain));
  EXPECT_EQ(plain, packet);
  // Opening the same payload again is a replay: it fails and leaves the output empty.
  EXPECT_FALSE(OpenDataPayload(p.server, sealed.data(), sealed.size(), plain));
  EXPECT_TRUE(plain.empty());

  // Wrong direction, tampering anywhere, and short payloads fail.
  ASSERT_TRUE(SealDataPayload(p.client, packet.data(), packet.size(), sealed));
  // The client cannot open what it sealed itself, since its receive key belongs to the other
  // direction.
  EXPECT_FALSE(OpenDataPayload(p.client, sealed.data(), sealed.size(), plain));
  for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{30}, sealed.size() - 1}) {
    Bytes bad = sealed;
    bad[at] ^= 0x40;
    EXPECT_FALSE(OpenDataPayload(p.server, bad.data(), bad.size(), plain)) << at;
  }
  // Anything shorter than the overhead is refused.
  EXPECT_FALSE(OpenDataPayload(p.server, sealed.data(), kSealOverhead - 1, plain));

  // Nonces 100 then 36 (64 behind: too old) and 37 (accepted once).
  auto sealAt = [&](std::uint64_t nonce) {
    p.client.sendNonce = nonce;
    Bytes s;
    SealDataPayload(p.client, packet.data(), packet.size(), s);
    return s;
  };
  const Bytes n36 = sealAt(36), n37 = sealAt(37), n100 = sealAt(100), n1000 = sealAt(1000), n999 = sealAt(999);
  ASSERT_TRUE(OpenDataPayload(p.server, n100.data(), n100.size(), plain));
  // With 100 seen, 36 is 64 behind and too old; 37 is 63 behind, opens once and is then a replay.
  // 1000 is 900 ahead, so afterwards the mask holds only its own bit, and 999, one behind, still
  // opens.
  EXPECT_FALSE(OpenDataPayload(p.server, n36.data(), n36.size(), plain));
  EXPECT_TRUE(OpenDataPayload(p.server, n37.data(), n37.size(), plain));
  EXPECT_FALSE(OpenDataPayload(p.server, n37.data(), n37.size(), plain));
  ASSERT_TRUE(OpenDataPayload(p.server, n1000.data(), n1000.size(), plain));
  EXPECT_EQ(p.server.replayMask, 1u);  // a jump of 64 or more restarts the window
  EXPECT_TRUE(OpenDataPayload(p.server, n999.data(), n999.size(), plain));
  // A fresh session that never completed a handshake cannot seal.
  EXPECT_FALSE(SealDataPayload(*std::make_unique<NetSession>(), packet.data(), packet.size(), sealed));
}

}  // namespace
}  // namespace vexa::net
