/*
 * Implements the header's handshake, key file, cookie and data-sealing rules on top of libsodium.
 * Both handshake sides end in InstallKeys, which derives the per-direction data keys and resets
 * the nonce counter and replay window in the NetSession. SealDataPayload and OpenDataPayload then
 * read and update that same session state. Both of them use BuildNonceAndAd, so sender and
 * receiver bind the same message id and nonce extension. Seeds, private keys, raw session keys and
 * hex text held in locals are wiped with sodium_memzero before returning.
 */
#include "engine/net/net_security.h"

#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "engine/net/net_profiler.h"

namespace vexa::net {
namespace {

// Compilation fails if libsodium's constants disagree with the fixed key, tag, nonce and context
// sizes that the wire layouts and arrays here rely on.
static_assert(crypto_kx_PUBLICKEYBYTES == kKeyBytes && crypto_kx_SECRETKEYBYTES == kKeyBytes);
static_assert(crypto_kx_SEEDBYTES == kKeyBytes && crypto_kx_SESSIONKEYBYTES == kKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == 16);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_kdf_CONTEXTBYTES == 8 && crypto_kdf_KEYBYTES == kKeyBytes);

constexpr char kDataContext[8] = {'v', 'e', 'x', 'a', 'n', 'e', 't', 'x'};
constexpr std::uint8_t kCookiePersonal[crypto_generichash_blake2b_PERSONALBYTES] = {'v', 'e', 'x', 'a',
                                                                                    'c', 'o', 'o', 'k'};
// The datagram prefix of every Data datagram, bound into the seal.
constexpr std::uint8_t kDataPrefix[6] = {'V', 'E', 'X', 'A', 2, 4};
constexpr std::size_t kTagBytes = 16;
// 6 + 8 + 20 = 34 bytes of associated data.
constexpr std::size_t kAdBytes = sizeof(kDataPrefix) + 8 + kNonceExtensionBytes;

// Subkey id 1 under one fixed context for both directions, so the client's tx key and the server's
// rx key (equal under crypto_kx) yield the same data key.
void DeriveDataKey(std::uint8_t* out, const std::uint8_t* sessionKey) {
  crypto_kdf_derive_from_key(out, kKeyBytes, 1, kDataContext, sessionKey);
}

void InstallKeys(NetSession& session, const std::uint8_t* rx, const std::uint8_t* tx) {
  DeriveDataKey(session.rxKey.data(), rx);
  DeriveDataKey(session.txKey.data(), tx);
  // A new handshake restarts nonces at 0 under the new keys and clears the replay history of the
  // old ones.
  session.established = true;
  session.sendNonce = 0;
  session.highestNonce = 0;
  session.replayMask = 0;
  session.replayInit = false;
}

// Keyed with the client's tx session key, which equals the server's rx key. Only a side that
// completed the exchange against serverKey computes the same 16-byte tag.
void HandshakeTag(std::uint8_t* tag, const std::uint8_t* ephemeral, const std::uint8_t* serverKey,
                  const std::uint8_t* key) {
  std::uint8_t in[2 * kKeyBytes];
  std::memcpy(in, ephemeral, kKeyBytes);
  std::memcpy(in + kKeyBytes, serverKey, kKeyBytes);
  crypto_generichash(tag, kTagBytes, in, sizeof in, key, kKeyBytes);
}

// The nonce is the 8 id bytes followed by zeros; the extension bytes enter only the associated
// data.
void BuildNonceAndAd(std::uint64_t id, const std::uint8_t* extension, std::uint8_t* nonce, std::uint8_t* ad) {
  std::memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  std::memcpy(nonce, &id, 8);
  std::memcpy(ad, kDataPrefix, sizeof kDataPrefix);
  std::memcpy(ad + sizeof kDataPrefix, &id, 8);
  std::memcpy(ad + sizeof kDataPrefix + 8, extension, kNonceExtensionBytes);
}

}  // namespace

bool EnsureCryptoInit() {
  // Function-local static, so sodium_init runs once and every later call returns that first
  // result.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string HexEncode(const std::uint8_t* bytes, std::size_t n) {
  // sodium_bin2hex writes a terminating NUL, so one extra byte is reserved and then dropped; 32
  // bytes give 64 characters.
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

bool DecodeHex(std::string_view text, std::uint8_t* out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, any non-hex character stops decoding, and the end-pointer check then
  // rejects the text.
  if (sodium_hex2bin(out, n, text.data(), text.size(), nullptr, &len, &end) != 0) return false;
  return len == n && end == text.data() + text.size();
}

std::string PublicKeyToHex(const NetIdentity& identity) {
  return HexEncode(identity.publicKey.data(), identity.publicKey.size());
}

NetIdentity IdentityFromSeed(const std::uint8_t* seed) {
  EnsureCryptoInit();
  NetIdentity id;
  std::memcpy(id.seed.data(), seed, kKeyBytes);
  crypto_kx_seed_keypair(id.publicKey.data(), id.secretKey.data(), id.seed.data());
  id.valid = true;
  return id;
}

NetIdentity GenerateIdentity() {
  EnsureCryptoInit();
  std::uint8_t seed[kKeyBytes];
  randombytes_buf(seed, sizeof seed);
  NetIdentity id = IdentityFromSeed(seed);
  sodium_memzero(seed, sizeof seed);
  return id;
}

bool LoadIdentity(NetIdentity& identity, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The file is 65 bytes; anything on the first line past a small margin
  // cannot be a valid key, so the read is bounded.
  char buf[256];
  // Reads at most 256 bytes. If the first line is not exactly 64 digits once trimmed, DecodeHex
  // rejects it.
  in.read(buf, sizeof buf);
  std::string_view text(buf, static_cast<std::size_t>(in.gcount()));
  if (auto nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint8_t seed[kKeyBytes];
  if (!DecodeHex(text, seed, kKeyBytes)) {
    // The buffer may hold the seed's hex text, so it is wiped on the failure path as well as on
    // success.
    sodium_memzero(buf, sizeof buf);
    return false;
  }
  identity = IdentityFromSeed(seed);
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(buf, sizeof buf);
  return true;
}

bool SaveIdentity(const NetIdentity& identity, const std::string& path) {
  if (!identity.valid) return false;
  std::error_code ec;
  const std::filesystem::path p(path);
  // An error creating the directory goes to ec; the failure then shows as the stream failing to
  // open.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string hex = HexEncode(identity.seed.data(), identity.seed.size());
  out << hex << "\n";
  // Wipes the string's hex copy of the seed once the stream holds it.
  sodium_memzero(hex.data(), hex.size());
  out.close();
  // The seed is the server's secret: keep it from other local users.
  std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  // The permission call reports into ec, so the result reflects only the write and close.
  return out.good();
}

std::array<std::uint8_t, kCookieBytes> MakeAddressCookie(const std::uint8_t* secret, std::uint32_t address,
                                                         std::uint16_t port, std::uint64_t bucket) {
  EnsureCryptoInit();
  // 14 bytes: address 4, port 2 and bucket 8, each copied as passed in.
  std::uint8_t in[14];
  std::memcpy(in, &address, 4);
  std::memcpy(in + 4, &port, 2);
  std::memcpy(in + 6, &bucket, 8);
  std::array<std::uint8_t, kCookieBytes> cookie{};
  crypto_generichash_blake2b_salt_personal(cookie.data(), cookie.size(), in, sizeof in, secret, kKeyBytes, nullptr,
                                           kCookiePersonal);
  return cookie;
}

bool CheckAddressCookie(const std::uint8_t* secret, const std::uint8_t* cookie, std::uint32_t address,
                        std::uint16_t port, std::uint64_t bucket) {
  // A cookie from the current bucket or the one before passes, so it stays valid for one to two
  // bucket lengths depending on when in its bucket it was made. Bucket 0 has no predecessor, so
  // only the exact match counts there.
  auto expected = MakeAddressCookie(secret, address, port, bucket);
  if (sodium_memcmp(expected.data(), cookie, kCookieBytes) == 0) return true;
  if (bucket == 0) return false;
  expected = MakeAddressCookie(secret, address, port, bucket - 1);
  return sodium_memcmp(expected.data(), cookie, kCookieBytes) == 0;
}

bool StartHandshake(NetSession& session, const std::uint8_t* serverPublicKey, std::uint8_t* packet1) {
  EnsureCryptoInit();
  std::uint8_t pk[kKeyBytes], sk[kKeyBytes], rx[kKeyBytes], tx[kKeyBytes];
  // A fresh ephemeral keypair per handshake; its secret key is wiped below whether or not the
  // exchange succeeds.
  crypto_kx_keypair(pk, sk);
  // crypto_kx rejects an unacceptable server key. In that case packet1 is not written and the
  // session keeps its previous state.
  const bool ok = crypto_kx_client_session_keys(rx, tx, pk, sk, serverPublicKey) == 0;
  if (ok) {
    std::memcpy(packet1, pk, kKeyBytes);
    HandshakeTag(packet1 + kKeyBytes, pk, serverPublicKey, tx);
    InstallKeys(session, rx, tx);
  }
  sodium_memzero(sk, sizeof sk);
  sodium_memzero(rx, sizeof rx);
  sodium_memzero(tx, sizeof tx);
  return ok;
}

bool AcceptHandshake(NetSession& session, const NetIdentity& identity, const std::uint8_t* packet1) {
  EnsureCryptoInit();
  if (!identity.valid) return false;
  std::uint8_t pk[kKeyBytes], sk[kKeyBytes], rx[kKeyBytes], tx[kKeyBytes], tag[kTagBytes];
  std::memcpy(pk, identity.publicKey.data(), kKeyBytes);
  std::memcpy(sk, identity.secretKey.data(), kKeyBytes);
  // The long-term secret is copied into a local so it can be wiped right after the key exchange.
  bool ok = crypto_kx_server_session_keys(rx, tx, pk, sk, packet1) == 0;
  sodium_memzero(sk, sizeof sk);
  if (ok) {
    // Recomputes the tag with rx, which matches the client's tx. sodium_memcmp then compares in
    // constant time.
    HandshakeTag(tag, packet1, pk, rx);
    ok = sodium_memcmp(tag, packet1 + kKeyBytes, kTagBytes) == 0;
  }
  // A packet 1 with a wrong tag leaves the session exactly as it was.
  if (ok) InstallKeys(session, rx, tx);
  sodium_memzero(rx, sizeof rx);
  sodium_memzero(tx, sizeof tx);
  return ok;
}

bool SealDataPayload(NetSession& session, const std::uint8_t* packet, std::size_t size,
                     std::vector<std::uint8_t>& out) {
  if (!session.established) return false;
  // Sized first so the pointer overload can write id, extension, tag and ciphertext in place.
  out.resize(kSealOverhead + size);
  return SealDataPayload(session, packet, size, out.data());
}

bool SealDataPayload(NetSession& session, const std::uint8_t* packet, std::size_t size, std::uint8_t* p) {
  if (!session.established) return false;
  NetworkCpuProfiler::Scope zone(NetProfileZone::Seal);
  // Post-increment: the first payload of a session carries id 0, then 1, 2 and so on, so each seal
  // under a key uses a new nonce.
  const std::uint64_t id = session.sendNonce++;
  std::memcpy(p, &id, 8);
  std::uint8_t* extension = p + 8;
  // The extension is sent as zeros but is still authenticated through the associated data.
  std::memset(extension, 0, kNonceExtensionBytes);
  std::uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
  std::uint8_t ad[kAdBytes];
  BuildNonceAndAd(id, extension, nonce, ad);
  unsigned long long tagLen = 0;
  // Resulting layout: id at offset 0, extension at 8, tag at 28 and ciphertext from 44.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(p + kSealOverhead, p + 8 + kNonceExtensionBytes, &tagLen,
                                                      packet, size, ad, sizeof ad, nullptr, nonce,
                                                      session.txKey.data());
  return true;
}

bool OpenDataPayload(NetSession& session, const std::uint8_t* payload, std::size_t size,
                     std::vector<std::uint8_t>& plaintext) {
  NetworkCpuProfiler::Scope zone(NetProfileZone::Open);
  plaintext.clear();
  if (!session.established || payload == nullptr || size < kSealOverhead) return false;
  std::uint64_t id = 0;
  std::memcpy(&id, payload, 8);
  // Replay check before decrypting: an id 64 or more behind the highest, or one already marked, is
  // dropped without a decryption. Example: with highest 100, id 98 gives d = 2, so bit 2 is
  // tested.
  if (session.replayInit && id <= session.highestNonce) {
    const std::uint64_t d = session.highestNonce - id;
    if (d >= 64 || (session.replayMask >> d) & 1u) return false;
  }
  const std::uint8_t* extension = payload + 8;
  const std::uint8_t* tag = extension + kNonceExtensionBytes;
  std::uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
  std::uint8_t ad[kAdBytes];
  BuildNonceAndAd(id, extension, nonce, ad);
  // A size of at least 44 was checked above, so this cannot underflow; an empty packet gives an
  // empty plaintext.
  plaintext.resize(size - kSealOverhead);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(plaintext.data(), nullptr, payload + kSealOverhead,
                                                          size - kSealOverhead, tag, ad, sizeof ad, nonce,
                                                          session.rxKey.data()) != 0) {
    plaintext.clear();
    return false;
  }
  // The window moves only after authentication succeeds, so a payload that fails to decrypt leaves
  // it unchanged.
  if (!session.replayInit) {
    session.replayInit = true;
    session.highestNonce = id;
    session.replayMask = 1;
  } else if (id > session.highestNonce) {
    const std::uint64_t s = id - session.highestNonce;
    // Shifts by the gap and marks the new highest; a jump of 64 or more forgets all earlier ids.
    // Example: highest 10, mask 0b1 and id 13 give s = 3 and mask 0b1001.
    session.replayMask = s >= 64 ? 1 : (session.replayMask << s) | 1;
    session.highestNonce = id;
  } else {
    // An older id inside the window that the check above found unmarked: set its bit.
    session.replayMask |= std::uint64_t{1} << (session.highestNonce - id);
  }
  return true;
}

// Zeroes the whole struct, including established and valid, so a wiped session refuses Seal and
// Open and a wiped identity fails AcceptHandshake and SaveIdentity.
void WipeSession(NetSession& session) { sodium_memzero(&session, sizeof session); }
void WipeIdentity(NetIdentity& identity) { sodium_memzero(&identity, sizeof identity); }

}  // namespace vexa::net
