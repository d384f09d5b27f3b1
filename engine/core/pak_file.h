#pragma once
// Read-only pak archives ("VPAK", version 1, little-endian).
//
// Open() reads the 32-byte header and the table of contents once; the file is
// not kept open. Read() opens the file again, reads one entry and, when its
// stored size differs from its original size, decompresses it as one LZ4 block.
// Every size and offset in the file is checked against the file's length
// before anything is allocated, so a truncated or corrupt pak fails Open (or
// the one read) instead of allocating or reading garbage.
//
//   PakFile pak;
//   if (pak.Open("Game.pak") && pak.Contains("Scenes/Main.json")) {
//     std::optional<std::vector<std::uint8_t>> bytes = pak.Read("Scenes/Main.json");
//   }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::core {

struct PakHeader {
  char magic[4] = {'V', 'P', 'A', 'K'};
  std::uint32_t version = 1;
  std::uint32_t entryCount = 0;
  std::uint32_t tocOffset = 0;
  std::uint32_t tocSize = 0;  // written by the pak writer; not used here
  std::uint32_t flags = 0;    // written by the pak writer; not used here
  std::uint8_t reserved[8] = {};
};

struct PakEntry {
  std::string name;
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t storedSize = 0;
  std::uint64_t originalSize = 0;
  std::uint32_t crc32 = 0;  // kept, not verified
};

// 64-bit FNV-1a over the name's bytes.
struct PakNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept;
};

class PakFile {
 public:
  static constexpr std::size_t kHeaderSize = 32;
  // Smallest TOC entry: name length, offset, two sizes and the CRC.
  static constexpr std::uint64_t kMinEntrySize = 4 + 8 + 8 + 8 + 4;
  // LZ4 takes sizes as signed 32-bit values.
  static constexpr std::uint64_t kMaxCompressedSize = 0x7E000000;  // LZ4_MAX_INPUT_SIZE
  // One LZ4 byte never stands for more than 255 output bytes.
  static constexpr std::uint64_t kMaxExpansion = 255;

  // Reads header and TOC. Logs "Pak file opened: {} ({} entries)" or, for a
  // file that is not a well-formed pak, "Invalid pak file: {}". A file that
  // cannot be opened fails silently. On failure the PakFile is left empty.
  bool Open(std::string_view path);
  // Every TOC name once, in no particular order.
  std::vector<std::string> ListFiles() const;
  bool Contains(std::string_view name) const;
  const PakEntry* Find(std::string_view name) const;
  // The entry's bytes, decompressed; no value when the name is absent, the
  // file cannot be read whole, or decompression fails (logged).
  std::optional<std::vector<std::uint8_t>> Read(std::string_view name) const;

  const std::string& Path() const noexcept { return path_; }
  const PakHeader& Header() const noexcept { return header_; }
  std::size_t EntryCount() const noexcept { return toc_.size(); }

 private:
  std::string path_;
  PakHeader header_;
  std::unordered_map<std::string, PakEntry, PakNameHash, std::equal_to<>> toc_;
};

}  // namespace vexa::core
