/*
 * Answers content reads by path from three sources in a fixed order: the delta overlay, then the
 * mounted paks, then loose files on disk, after turning backslashes into forward slashes. ReadFile
 * and Exists walk the same order, and the first source that knows the path decides. A deletion
 * entry in the overlay hides the path from both paks and disk.
 */
#include "engine/core/vfs.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/platform.h"

namespace vexa::core {

VFS& VFS::Get() {
  static VFS instance;
  return instance;
}

VFS::~VFS() = default;

// Only backslashes change; case, "./" and doubled slashes pass through, so "a//b" and "a/b" stay
// different keys.
std::string VFS::NormalizePath(std::string_view path) {
  std::string normalized(path);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  return normalized;
}

// A failed open returns false and leaves the mounts unchanged. stable_sort keeps equal priorities
// in mount order, and since nothing here sets a priority, the first pak mounted is consulted
// first.
bool VFS::MountPak(std::string_view path) {
  MountedPak mount;
  mount.path = std::string(path);
  if (!mount.pak.Open(path)) return false;
  mounts_.push_back(std::move(mount));
  std::stable_sort(mounts_.begin(), mounts_.end(),
                   [](const MountedPak& a, const MountedPak& b) { return a.priority > b.priority; });
  return true;
}

std::optional<std::vector<std::uint8_t>> VFS::ReadFile(std::string_view path) const {
  const std::string normalized = NormalizePath(path);

  const OverlayLookup hit = overlay_.Lookup(normalized);
  if (hit.kind == OverlayLookup::Kind::Deleted) return std::nullopt;
  if (hit.kind == OverlayLookup::Kind::InLayer) {
    const std::vector<std::uint8_t>& payload = overlay_.Layers()[hit.layer].delta.payload;
    // Written so that offset + size cannot overflow.
    if (hit.offset > payload.size() || hit.size > payload.size() - hit.offset) {
      // Example: with a 100-byte payload, offset 90 and size 20 fail because 20 > 100 - 90. The
      // read then gives no value instead of trying the paks or disk.
      Log(LogLevel::Warning, "Asset", "VFS: delta entry '{}' has out-of-range payload range", normalized);
      return std::nullopt;
    }
    // A size of 0 yields an empty vector that still has a value.
    const auto first = payload.begin() + static_cast<std::ptrdiff_t>(hit.offset);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(hit.size));
  }

  // The first pak that lists the path decides, whatever the outcome.
  for (const MountedPak& mount : mounts_) {
    // If Read fails, its empty result is returned as is.
    if (mount.pak.Contains(normalized)) return mount.pak.Read(normalized);
  }

  // The loose read comes back as a string, and its bytes are copied into the vector.
  std::optional<std::string> loose = pal::ReadFile(normalized);
  if (!loose) return std::nullopt;
  return std::vector<std::uint8_t>(loose->begin(), loose->end());
}

bool VFS::Exists(std::string_view path) const {
  const std::string normalized = NormalizePath(path);
  const OverlayLookup hit = overlay_.Lookup(normalized);
  if (hit.kind == OverlayLookup::Kind::Deleted) return false;
  if (hit.kind == OverlayLookup::Kind::InLayer) return true;
  for (const MountedPak& mount : mounts_) {
    // Only the listing is checked here. The overlay's payload range is not validated and the pak
    // is not read.
    if (mount.pak.Contains(normalized)) return true;
  }
  return pal::FileExists(normalized);
}

}  // namespace vexa::core
