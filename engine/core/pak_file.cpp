#include "engine/core/pak_file.h"

#include <lz4.h>

#include <cstring>
#include <fstream>

#include "engine/core/fnv1a.h"
#include "engine/core/little_endian.h"
#include "engine/core/log.h"

namespace vexa::core {

std::size_t PakNameHash::operator()(std::string_view name) const noexcept {
  return static_cast<std::size_t>(Fnv1a(name));
}

namespace {

// Reads exactly `size` bytes at `offset`; a short read is a failure.
bool ReadExact(std::ifstream& in, std::uint64_t offset, std::uint8_t* out, std::uint64_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  if (!in) return false;
  if (size == 0) return true;
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

}  // namespace

bool PakFile::Open(std::string_view path) {
  const std::string pathString(path);
  std::ifstream in(pathString, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  const auto fileSize = static_cast<std::uint64_t>(end);

  auto invalid = [&]() {
    Log(LogLevel::Error, "Asset", "Invalid pak file: {}", pathString);
    toc_.clear();
    path_.clear();
    header_ = PakHeader{};
    return false;
  };

  std::uint8_t raw[kHeaderSize];
  if (fileSize < kHeaderSize || !ReadExact(in, 0, raw, kHeaderSize)) return invalid();
  PakHeader header;
  std::memcpy(header.magic, raw, 4);
  header.version = LoadLE<std::uint32_t>(raw + 4);
  header.entryCount = LoadLE<std::uint32_t>(raw + 8);
  header.tocOffset = LoadLE<std::uint32_t>(raw + 12);
  header.tocSize = LoadLE<std::uint32_t>(raw + 16);
  header.flags = LoadLE<std::uint32_t>(raw + 20);
  std::memcpy(header.reserved, raw + 24, 8);
  if (std::memcmp(header.magic, "VPAK", 4) != 0 || header.version != 1) return invalid();

  // The whole TOC must lie inside the file before any of it is read: every
  // entry takes at least kMinEntrySize bytes, so the count is bounded by the
  // bytes after the TOC offset.
  const std::uint64_t tocOffset = header.tocOffset;
  if (tocOffset > fileSize) return invalid();
  const std::uint64_t tocAvailable = fileSize - tocOffset;
  if (static_cast<std::uint64_t>(header.entryCount) > tocAvailable / kMinEntrySize) return invalid();

  in.clear();
  in.seekg(static_cast<std::streamoff>(tocOffset), std::ios::beg);
  std::unordered_map<std::string, PakEntry, PakNameHash, std::equal_to<>> entries;
  std::uint64_t remaining = tocAvailable;  // TOC bytes left before the end of the file
  auto take = [&](void* out, std::uint64_t size) {
    if (size > remaining) return false;
    if (size == 0) return true;
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size)) return false;
    remaining -= size;
    return true;
  };
  for (std::uint32_t i = 0; i < header.entryCount; ++i) {
    std::uint8_t field[28];
    if (!take(field, 4)) return invalid();
    const std::uint64_t nameLength = LoadLE<std::uint32_t>(field);
    // The name and the fixed fields after it must still fit in the file.
    if (nameLength > remaining || remaining - nameLength < 28) return invalid();
    PakEntry entry;
    entry.name.resize(static_cast<std::size_t>(nameLength));
    if (!take(entry.name.data(), nameLength) || !take(field, 28)) return invalid();
    entry.offset = LoadLE<std::uint64_t>(field);
    entry.storedSize = LoadLE<std::uint64_t>(field + 8);
    entry.originalSize = LoadLE<std::uint64_t>(field + 16);
    entry.crc32 = LoadLE<std::uint32_t>(field + 24);
    // The stored bytes must lie inside the file, checked without overflow.
    if (entry.offset > fileSize || entry.storedSize > fileSize - entry.offset) return invalid();
    std::string key = entry.name;
    entries.insert_or_assign(std::move(key), std::move(entry));  // a later duplicate replaces the earlier
  }

  header_ = header;
  toc_ = std::move(entries);
  path_ = pathString;
  Log(LogLevel::Info, "Asset", "Pak file opened: {} ({} entries)", path_, toc_.size());
  return true;
}

std::vector<std::string> PakFile::ListFiles() const {
  std::vector<std::string> names;
  names.reserve(toc_.size());
  for (const auto& [name, entry] : toc_) names.push_back(name);
  return names;
}

bool PakFile::Contains(std::string_view name) const { return toc_.find(name) != toc_.end(); }

const PakEntry* PakFile::Find(std::string_view name) const {
  auto it = toc_.find(name);
  return it == toc_.end() ? nullptr : &it->second;
}

std::optional<std::vector<std::uint8_t>> PakFile::Read(std::string_view name) const {
  const PakEntry* entry = Find(name);
  if (entry == nullptr) return std::nullopt;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::nullopt;
  // Sizes were checked against the file when it was opened; the file may have
  // shrunk since, which ReadExact reports as a short read.
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(entry->storedSize));
  if (!ReadExact(in, entry->offset, stored.data(), entry->storedSize)) {
    Log(LogLevel::Error, "Asset", "PakFile::Read: short read of entry '{}' in {}", entry->name, path_);
    return std::nullopt;
  }
  if (entry->storedSize == entry->originalSize) return stored;

  // LZ4 takes signed 32-bit sizes and expands a block at most ~255 times; an
  // original size beyond either is corrupt and must not drive the allocation.
  if (entry->storedSize > kMaxCompressedSize || entry->originalSize > kMaxCompressedSize ||
      entry->originalSize > entry->storedSize * kMaxExpansion + 64) {
    Log(LogLevel::Error, "Asset", "LZ4 decompress failed for entry '{}'", entry->name);
    return std::nullopt;
  }
  std::vector<std::uint8_t> original(static_cast<std::size_t>(entry->originalSize));
  const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data()),
                                         reinterpret_cast<char*>(original.data()),
                                         static_cast<int>(entry->storedSize), static_cast<int>(entry->originalSize));
  if (result < 0 || static_cast<std::uint64_t>(result) != entry->originalSize) {
    Log(LogLevel::Error, "Asset", "LZ4 decompress failed for entry '{}'", entry->name);
    return std::nullopt;
  }
  return original;
}

}  // namespace vexa::core
