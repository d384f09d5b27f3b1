#pragma once
// Reader of delta pak files ("VDPK"): DLC and patch layers that carry added or
// replaced files and deletions relative to the base content.
//
// Layout (little-endian): an 88-byte header {magic "VDPK", u32 version = 1,
// u32 entryCount, u32 tocOffset (>= 88, end of the payload), u32 tocSize,
// u32 reserved, 64-byte NUL-padded parentId}, the payload from byte 88 to
// tocOffset, and entryCount table entries from tocOffset, each {u32 nameLength,
// name bytes, u8 kind (2 = deleted), u64 file offset, u64 size}. Every read is
// bounded by the end of the file; a shortfall anywhere is Truncated and yields
// an empty layer. The result is a DeltaPak ready for DlcMountManager::Mount.

#include <cstdint>
#include <span>

#include "engine/core/vfs_overlay.h"

namespace vexa::core {

enum class DeltaPakStatus : std::uint8_t {
  Ok = 0,
  BadMagic = 1,
  BadVersion = 2,
  Truncated = 3,
  BadParentId = 4,
};

// "Ok", "BadMagic", "BadVersion", "Truncated", "BadParentId", or "?".
const char* DeltaPakStatusName(DeltaPakStatus status);

struct DeltaPakParseResult {
  DeltaPakStatus status = DeltaPakStatus::Ok;
  DeltaPak layer;  // empty unless status is Ok; entry offsets are payload-relative
};

DeltaPakParseResult ParseDeltaPak(std::span<const std::uint8_t> file);

// Reads a little-endian u64 at `position` and advances it; false (nothing
// changed) when fewer than 8 bytes remain.
bool ReadU64LE(std::span<const std::uint8_t> bytes, std::size_t& position, std::uint64_t& value);

}  // namespace vexa::core
