/*
 * Keeps the overlay's layer stack and finds, for a path, the topmost layer entry that decides it.
 */
#include "engine/core/vfs_overlay.h"

#include <utility>

namespace vexa::core {

void VfsOverlay::AddLayer(std::string label, DeltaPak delta) {
  layers_.push_back(OverlayLayer{std::move(label), std::move(delta)});
}

void VfsOverlay::PopLayer() {
  if (!layers_.empty()) layers_.pop_back();
}

OverlayLookup VfsOverlay::Lookup(std::string_view path) const {
  // i counts down from the size, so the last pushed layer is searched first. The post-decrement
  // test stops after index 0 without wrapping.
  for (std::size_t i = layers_.size(); i-- > 0;) {
    for (const DeltaEntry& entry : layers_[i].delta.entries) {
      if (entry.path != path) continue;
      OverlayLookup result;
      result.layer = static_cast<std::uint32_t>(i);
      if (entry.kind == DeltaEntry::kDeleted) {
        result.kind = OverlayLookup::Kind::Deleted;
      } else {
        result.kind = OverlayLookup::Kind::InLayer;
        result.offset = entry.offset;
        result.size = entry.size;
      }
      return result;
    }
  }
  // Default-constructed, so the result is Kind::NotFound.
  return {};
}

}  // namespace vexa::core
