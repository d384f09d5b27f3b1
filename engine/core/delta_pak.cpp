/*
 * Parses a delta pak byte buffer into a DeltaPak layer. It checks magic, version and header size
 * before reading further, then copies the payload and walks the table of entries with reads
 * bounded by the file size. Each failure returns a result from Fail with only a status set, so a
 * partially filled layer never reaches the caller. ReadU64LE is the bounded reader the entry loop
 * uses for its two u64 fields.
 */
#include "engine/core/delta_pak.h"

#include <algorithm>
#include <cstring>

#include "engine/core/little_endian.h"

namespace vexa::core {
namespace {

// The header ends where the parentId ends: 24 + 64 = 88.
constexpr std::uint64_t kHeaderSize = 88;
constexpr std::uint64_t kParentIdOffset = 24;
constexpr std::uint64_t kParentIdSize = 64;
// The smallest possible entry is a length word, an empty name, a kind byte and two u64 fields: 21
// bytes.
constexpr std::uint64_t kMinEntrySize = 4 + 1 + 8 + 8;

std::uint32_t U32At(std::span<const std::uint8_t> b, std::size_t at) { return LoadLE<std::uint32_t>(b.data() + at); }

DeltaPakParseResult Fail(DeltaPakStatus status) {
  DeltaPakParseResult result;
  result.status = status;
  return result;
}

}  // namespace

const char* DeltaPakStatusName(DeltaPakStatus status) {
  switch (status) {
    case DeltaPakStatus::Ok: return "Ok";
    case DeltaPakStatus::BadMagic: return "BadMagic";
    case DeltaPakStatus::BadVersion: return "BadVersion";
    case DeltaPakStatus::Truncated: return "Truncated";
    case DeltaPakStatus::BadParentId: return "BadParentId";
  }
  return "?";
}

bool ReadU64LE(std::span<const std::uint8_t> bytes, std::size_t& position, std::uint64_t& value) {
  // Position is tested first so that a position past the end cannot make the subtraction wrap.
  if (position > bytes.size() || bytes.size() - position < 8) return false;
  value = LoadLE<std::uint64_t>(bytes.data() + position);
  position += 8;
  return true;
}

DeltaPakParseResult ParseDeltaPak(std::span<const std::uint8_t> file) {
  const std::uint64_t size = file.size();
  if (size < 4) return Fail(DeltaPakStatus::Truncated);
  if (std::memcmp(file.data(), "VDPK", 4) != 0) return Fail(DeltaPakStatus::BadMagic);
  if (size < 8) return Fail(DeltaPakStatus::Truncated);
  if (U32At(file, 4) != 1) return Fail(DeltaPakStatus::BadVersion);
  if (size < kHeaderSize) return Fail(DeltaPakStatus::Truncated);

  const std::uint32_t entryCount = U32At(file, 8);
  const std::uint64_t tocOffset = U32At(file, 12);
  const std::uint64_t tocSize = U32At(file, 16);
  if (tocOffset < kHeaderSize) return Fail(DeltaPakStatus::Truncated);
  if (tocOffset + tocSize > size) return Fail(DeltaPakStatus::Truncated);  // both below 2^32: no overflow

  DeltaPakParseResult result;
  const auto* parentId = file.data() + kParentIdOffset;
  std::size_t idLength = kParentIdSize;
  while (idLength > 0 && parentId[idLength - 1] == 0) --idLength;
  result.layer.parentId.assign(reinterpret_cast<const char*>(parentId), idLength);
  // The payload spans from byte 88 up to tocOffset; both bounds were already checked to lie inside
  // the file.
  result.layer.payload.assign(file.begin() + kHeaderSize, file.begin() + std::ptrdiff_t(tocOffset));
  if (entryCount == 0) return result;

  // entryCount is untrusted: reserve only what the remaining bytes could hold.
  result.layer.entries.reserve(std::size_t(std::min<std::uint64_t>(entryCount, (size - tocOffset) / kMinEntrySize)));
  std::size_t cursor = std::size_t(tocOffset);
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    // The cursor never passes size, so size - cursor cannot wrap here or below.
    if (size - cursor < 4) return Fail(DeltaPakStatus::Truncated);
    const std::uint64_t nameLength = U32At(file, cursor);
    cursor += 4;
    if (size - cursor < nameLength) return Fail(DeltaPakStatus::Truncated);
    DeltaEntry entry;
    entry.path.assign(reinterpret_cast<const char*>(file.data() + cursor), std::size_t(nameLength));
    cursor += std::size_t(nameLength);
    if (size - cursor < 1) return Fail(DeltaPakStatus::Truncated);
    entry.kind = file[cursor++];
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (!ReadU64LE(file, cursor, offset) || !ReadU64LE(file, cursor, length)) {
      return Fail(DeltaPakStatus::Truncated);
    }
    // Deleted entries skip the range check and do not take the offset and size read from the file.
    if (entry.kind != DeltaEntry::kDeleted) {
      // offset + length must end inside the payload, checked without overflow.
      if (offset < kHeaderSize || offset > tocOffset || length > tocOffset - offset) {
        return Fail(DeltaPakStatus::Truncated);
      }
      // Stored relative to the payload, so a file offset of 88 becomes 0.
      entry.offset = offset - kHeaderSize;
      entry.size = length;
    }
    result.layer.entries.push_back(std::move(entry));
  }
  return result;
}

}  // namespace vexa::core
