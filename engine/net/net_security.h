#pragma once
// Transport security: the server identity and its key file, the address
// cookie, the handshake key exchange, and sealing/opening of data payloads
// with a 64-entry replay window. libsodium stays behind this header.
//
// Handshake: the server answers a Hello with its public key and a cookie of
// the client's address; the client replies with the cookie and packet 1,
// which establishes the session on both sides. Data payloads are then
// sealed with the per-direction keys. All of it runs on the network thread;
// only EnsureCryptoInit is safe to call from anywhere.
//
// Wire layouts (sizes fixed by the datagram format):
//   Handshake packet 1 (48): client ephemeral X25519 public key (32) | tag (16)
//     tag = BLAKE2b-128 keyed with the client's tx session key over
//     (ephemeral key | server public key); the server checks it with its rx key.
//   Session keys: crypto_kx client/server session keys, each then passed
//     through crypto_kdf_derive_from_key(id 1, context "vexanetx").
//   Data payload (packet size + 44): u64 message id LE (8) | nonce extension
//     (20, zero) | Poly1305 tag (16) | ciphertext. XChaCha20-Poly1305 with
//     nonce = message id LE | 16 zero bytes, associated data = datagram
//     prefix "VEXA" 2 4 | message id | nonce extension.
//   Address cookie (16): BLAKE2b-128 keyed with the per-process secret,
//     personal "vexacook", over IPv4 address (network order, 4) | port
//     (host order LE, 2) | time bucket (u64 LE, 8).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::net {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kCookieBytes = 16;
inline constexpr std::size_t kHandshakePacketBytes = 48;
inline constexpr std::size_t kSealOverhead = 44;  // id 8 + nonce extension 20 + tag 16
inline constexpr std::size_t kNonceExtensionBytes = 20;

struct NetIdentity {
  std::array<std::uint8_t, kKeyBytes> publicKey{};
  std::array<std::uint8_t, kKeyBytes> secretKey{};
  std::array<std::uint8_t, kKeyBytes> seed{};
  bool valid = false;
};

struct NetSession {
  std::array<std::uint8_t, kKeyBytes> rxKey{};  // opens what the peer sent
  std::array<std::uint8_t, kKeyBytes> txKey{};  // seals what is sent to the peer
  bool established = false;
  std::uint64_t sendNonce = 0;
  std::uint64_t highestNonce = 0;
  std::uint64_t replayMask = 0;
  bool replayInit = false;
};

bool EnsureCryptoInit();
std::string HexEncode(const std::uint8_t* bytes, std::size_t n);
// True only for exactly 2n hex digits (either case) decoding to n bytes.
bool DecodeHex(std::string_view text, std::uint8_t* out, std::size_t n);
std::string PublicKeyToHex(const NetIdentity& identity);
NetIdentity IdentityFromSeed(const std::uint8_t* seed);
NetIdentity GenerateIdentity();
// Reads the key file (the seed as 64 hex digits on the first line). On any
// failure returns false and leaves `identity` unchanged.
bool LoadIdentity(NetIdentity& identity, const std::string& path);
bool SaveIdentity(const NetIdentity& identity, const std::string& path);

std::array<std::uint8_t, kCookieBytes> MakeAddressCookie(const std::uint8_t* secret, std::uint32_t address,
                                                         std::uint16_t port, std::uint64_t bucket);
// Accepts a cookie made in `bucket` or the one before it.
bool CheckAddressCookie(const std::uint8_t* secret, const std::uint8_t* cookie, std::uint32_t address,
                        std::uint16_t port, std::uint64_t bucket);

// Client step: a fresh ephemeral key against the server key; writes packet 1
// and fills and establishes `session`. False when the key exchange fails.
bool StartHandshake(NetSession& session, const std::uint8_t* serverPublicKey, std::uint8_t* packet1);
// Server step: checks packet 1 against the identity and fills `session`.
bool AcceptHandshake(NetSession& session, const NetIdentity& identity, const std::uint8_t* packet1);

// Seals `packet` into `out` (replaced) as a data payload; advances sendNonce.
bool SealDataPayload(NetSession& session, const std::uint8_t* packet, std::size_t size,
                     std::vector<std::uint8_t>& out);
// The same into a caller's buffer of at least size + kSealOverhead bytes.
bool SealDataPayload(NetSession& session, const std::uint8_t* packet, std::size_t size, std::uint8_t* out);
// Checks the replay window, decrypts, then updates the window. On failure
// `plaintext` is empty and the window is unchanged.
bool OpenDataPayload(NetSession& session, const std::uint8_t* payload, std::size_t size,
                     std::vector<std::uint8_t>& plaintext);

// Clears keys held in memory.
void WipeSession(NetSession& session);
void WipeIdentity(NetIdentity& identity);

}  // namespace vexa::net
