#pragma once
// The virtual file system's delta overlay: a stack of layers, each one parsed
// DLC or patch delta pak with the files it carries and the files it deletes.
// The topmost layer that lists a path decides. The VFS owns the overlay and
// only reads it; the DLC mount manager adds and removes its layers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::core {

struct DeltaEntry {
  static constexpr std::uint8_t kDeleted = 2;

  std::string path;        // exactly as stored in the delta pak
  std::uint8_t kind = 0;   // kDeleted marks a deletion; anything else carries bytes
  std::uint64_t offset = 0;  // into DeltaPak::payload
  std::uint64_t size = 0;
};

struct DeltaPak {
  std::string parentId;
  std::vector<DeltaEntry> entries;  // in the file's TOC order
  std::vector<std::uint8_t> payload;
};

struct OverlayLayer {
  std::string label;
  DeltaPak delta;
};

struct OverlayLookup {
  enum class Kind : std::uint8_t { NotFound, Deleted, InLayer };
  Kind kind = Kind::NotFound;
  std::uint32_t layer = 0;   // the deciding layer (Deleted, InLayer)
  std::uint64_t offset = 0;  // the deciding entry's payload range (InLayer)
  std::uint64_t size = 0;
};

class VfsOverlay {
 public:
  // Puts a new layer on top.
  void AddLayer(std::string label, DeltaPak delta);
  // Removes the top layer; nothing happens when there is none.
  void PopLayer();
  std::uint32_t LayerCount() const noexcept { return static_cast<std::uint32_t>(layers_.size()); }
  // Top layer first; inside a layer the first entry for the path decides.
  // `path` is compared byte for byte (already normalized by the caller).
  OverlayLookup Lookup(std::string_view path) const;
  const std::vector<OverlayLayer>& Layers() const noexcept { return layers_; }

 private:
  std::vector<OverlayLayer> layers_;  // bottom first
};

}  // namespace vexa::core
