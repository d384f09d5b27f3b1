#pragma once
// Writes VPAK archives for tests: header, entry data, then the TOC. Entries
// can be stored raw or as one LZ4 block, and any TOC field can be overridden
// to build corrupt archives.
#include <lz4.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::test {

struct PakBuildEntry {
  std::string name;
  std::string data;
  bool compress = false;
  // Overrides written into the TOC instead of the true values.
  std::optional<std::uint64_t> offset{}, storedSize{}, originalSize{};
  std::optional<std::uint32_t> nameLength{};
};

inline void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::string Lz4Block(const std::string& data) {
  std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))), '\0');
  const int n = LZ4_compress_default(data.data(), out.data(), static_cast<int>(data.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct PakBuildOptions {
  std::string magic = "VPAK";
  std::uint32_t version = 1;
  std::optional<std::uint32_t> entryCount{}, tocOffset{};
};

inline std::string BuildPak(const std::vector<PakBuildEntry>& entries, const PakBuildOptions& options = {}) {
  std::string body;
  std::string toc;
  const std::uint64_t base = 32;
  for (const PakBuildEntry& e : entries) {
    const std::string stored = e.compress ? Lz4Block(e.data) : e.data;
    const std::uint64_t offset = base + body.size();
    body += stored;
    PutU32(toc, e.nameLength.value_or(static_cast<std::uint32_t>(e.name.size())));
    toc += e.name;
    PutU64(toc, e.offset.value_or(offset));
    PutU64(toc, e.storedSize.value_or(stored.size()));
    PutU64(toc, e.originalSize.value_or(e.data.size()));
    PutU32(toc, 0x12345678u);
  }
  std::string pak = options.magic;
  PutU32(pak, options.version);
  PutU32(pak, options.entryCount.value_or(static_cast<std::uint32_t>(entries.size())));
  PutU32(pak, options.tocOffset.value_or(static_cast<std::uint32_t>(base + body.size())));
  PutU32(pak, static_cast<std::uint32_t>(toc.size()));
  PutU32(pak, 0);
  PutU64(pak, 0);
  return pak + body + toc;
}

}  // namespace vexa::test
