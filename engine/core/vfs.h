#pragma once
// The virtual file system: the one place where game content is read by path.
//
// A path is answered from three sources, in this order: the delta overlay
// (DLC and patches), the mounted paks (first mounted first), and loose files on
// disk. Backslashes in a path are turned into forward slashes; nothing else is
// normalized and every comparison is byte for byte.
//
//   VFS::Get().MountPak("Game.pak");
//   auto bytes = VFS::Get().ReadFile("Scenes/Main.json");
//
// Process-wide instance, created on first use. No locks: mounting and overlay
// changes happen on the main thread, never concurrently with reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/pak_file.h"
#include "engine/core/vfs_overlay.h"

namespace vexa::core {

struct MountedPak {
  PakFile pak;
  std::int32_t priority = 0;  // higher is consulted first; MountPak gives 0
  std::string path;
};

class VFS {
 public:
  static VFS& Get();

  // Opens the pak and appends it to the mounts (stable by priority).
  bool MountPak(std::string_view path);
  // The whole file, or no value when no source has it or the deciding source
  // fails (a failing pak read does not fall back to later sources).
  std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view path) const;
  bool Exists(std::string_view path) const;
  // Handed to the DLC mount manager, which adds and removes its layers.
  VfsOverlay& GetOverlay() noexcept { return overlay_; }
  const std::vector<MountedPak>& Mounts() const noexcept { return mounts_; }

  VFS() = default;
  VFS(const VFS&) = delete;
  VFS& operator=(const VFS&) = delete;
  ~VFS();

  // Backslashes to forward slashes.
  static std::string NormalizePath(std::string_view path);

 private:
  std::vector<MountedPak> mounts_;
  VfsOverlay overlay_;
};

}  // namespace vexa::core
