/*
 * Builds delta pak files byte by byte so tests can feed them to the parser. DeltaPakLayout
 * describes the header fields, the payload and the table of contents (TOC). DeltaWithFiles fills a
 * layout from named contents and deletions, and BuildDeltaPak turns it into bytes. The file is an
 * 88-byte header, then the payload, then the TOC, with every integer little-endian.
 */
#pragma once
// Writes delta pak bytes for tests: the engine itself has no writer.
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::test {

struct DeltaPakLayout {
  struct Entry {
    std::string name;
    std::uint8_t kind = 0;
    std::uint64_t offset = 0;  // absolute file offset
    std::uint64_t size = 0;
  };
  std::uint32_t version = 1;
  std::string parentId;
  std::string payload;  // placed at byte 88
  std::vector<Entry> entries;
  // A negative override writes the computed header value. Zero or more is written as is, cut to 32
  // bits, so tests can forge inconsistent headers.
  std::int64_t entryCountOverride = -1;
  std::int64_t tocOffsetOverride = -1;
  std::int64_t tocSizeOverride = -1;
};

// Appends the low byte first, so 0x01020304 becomes 04 03 02 01.
inline void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
inline void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// Content entries named in `files` are laid out in the payload in order.
inline DeltaPakLayout DeltaWithFiles(const std::vector<std::pair<std::string, std::string>>& files,
                                   const std::vector<std::string>& deletions = {}) {
  DeltaPakLayout layout;
  for (const auto& [name, bytes] : files) {
    // Kind 1 marks content, with an absolute offset: for files "hello" and "xy" the second starts
    // at 88 + 5 = 93.
    layout.entries.push_back({name, 1, 88 + layout.payload.size(), bytes.size()});
    layout.payload += bytes;
  }
  // Kind 2 marks a deletion, with zero offset and size.
  for (const auto& name : deletions) layout.entries.push_back({name, 2, 0, 0});
  return layout;
}

inline std::string BuildDeltaPak(const DeltaPakLayout& layout) {
  std::string toc;
  // Each TOC record is a 4-byte name length, the name, one kind byte, then an 8-byte offset and an
  // 8-byte size.
  for (const auto& e : layout.entries) {
    PutU32(toc, std::uint32_t(e.name.size()));
    toc += e.name;
    toc.push_back(char(e.kind));
    PutU64(toc, e.offset);
    PutU64(toc, e.size);
  }
  // The header holds the magic, version, entry count, TOC offset, TOC size and a zero word (24
  // bytes), then the parent id padded or cut to 64 bytes: 24 + 64 = 88.
  std::string out = "VDPK";
  PutU32(out, layout.version);
  PutU32(out, layout.entryCountOverride >= 0 ? std::uint32_t(layout.entryCountOverride) : std::uint32_t(layout.entries.size()));
  PutU32(out, layout.tocOffsetOverride >= 0 ? std::uint32_t(layout.tocOffsetOverride) : std::uint32_t(88 + layout.payload.size()));
  PutU32(out, layout.tocSizeOverride >= 0 ? std::uint32_t(layout.tocSizeOverride) : std::uint32_t(toc.size()));
  PutU32(out, 0);
  std::string id = layout.parentId;
  id.resize(64, '\0');
  out += id;
  out += layout.payload;
  out += toc;
  return out;
}

inline std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace vexa::test
