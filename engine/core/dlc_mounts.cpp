/*
 * Keeps mounts_ and deltas_ as parallel lists in mount order, with a retained copy of each delta
 * so the overlay can be rebuilt after any unmount. Mount appends to both lists and pushes one
 * layer. Unmount erases from both, rebuilds every layer, then notifies listeners.
 */
#include "engine/core/dlc_mounts.h"

#include <algorithm>

namespace vexa::core {

bool DlcMountManager::Mount(std::string label, DeltaPak delta) {
  if (overlay_ == nullptr || label.empty() || FindMount(label) >= 0) return false;
  mounts_.push_back(DlcMountRecord{label, 1});
  // A copy is kept here; the original is moved into the overlay.
  deltas_.push_back(delta);
  overlay_->AddLayer(label, std::move(delta));
  // The index is the new last position, for example 0 for the first mount.
  NotifyListeners(DlcMountEvent{DlcMountEvent::Mounted, std::move(label), std::int32_t(mounts_.size()) - 1, 1});
  return true;
}

bool DlcMountManager::Unmount(std::string_view label) {
  if (overlay_ == nullptr) return false;
  const std::int32_t index = FindMount(label);
  if (index < 0) return false;
  // Copied before erasing, since the event needs the label and flag.
  const DlcMountRecord removed = mounts_[std::size_t(index)];
  mounts_.erase(mounts_.begin() + index);
  deltas_.erase(deltas_.begin() + index);
  // Popping and re-adding all layers also takes out a layer from the middle of the stack.
  RebuildOverlay();
  NotifyListeners(DlcMountEvent{DlcMountEvent::Unmounted, removed.label, index, removed.flag});
  return true;
}

std::int32_t DlcMountManager::FindMount(std::string_view label) const {
  for (std::size_t i = 0; i < mounts_.size(); ++i) {
    if (mounts_[i].label == label) return std::int32_t(i);
  }
  return -1;
}

std::vector<std::string> DlcMountManager::ListMounted() const {
  std::vector<std::string> labels;
  labels.reserve(mounts_.size());
  for (const DlcMountRecord& m : mounts_) labels.push_back(m.label);
  return labels;
}

void DlcMountManager::RebuildOverlay() {
  if (overlay_ == nullptr) return;
  while (overlay_->LayerCount() > 0) overlay_->PopLayer();
  for (std::size_t i = 0; i < mounts_.size(); ++i) overlay_->AddLayer(mounts_[i].label, deltas_[i]);
}

void DlcMountManager::NotifyListeners(const DlcMountEvent& event) {
  const std::vector<DlcMountListener> snapshot = listeners_;
  for (const DlcMountListener& listener : snapshot) {
    if (listener.callback) listener.callback(event);
  }
}

void DlcMountManager::Shutdown() {
  if (overlay_ != nullptr) {
    while (overlay_->LayerCount() > 0) overlay_->PopLayer();
  }
  mounts_.clear();
  deltas_.clear();
  listeners_.clear();
}

std::uint32_t DlcMountManager::AddListener(std::function<void(const DlcMountEvent&)> callback) {
  // Ids start at 1 and only grow, so a removed id is not handed out again unless the counter
  // wraps.
  const std::uint32_t id = nextListenerId_++;
  listeners_.push_back(DlcMountListener{id, std::move(callback)});
  return id;
}

void DlcMountManager::RemoveListener(std::uint32_t id) {
  std::erase_if(listeners_, [id](const DlcMountListener& l) { return l.id == id; });
}

}  // namespace vexa::core
