#pragma once
// Mounted DLC and patch deltas, projected into the VFS's delta overlay.
//
// The engine creates one manager during start-up over VFS::GetOverlay(), and
// at shut-down calls Shutdown() (which empties the overlay) before destroying
// it. Mounts keep their mount order; the newest lies on top of the overlay, so
// its files win. Unmounting rebuilds the overlay from the remaining mounts.
// The manager writes no log lines: its callers (the dlc.* console commands)
// report. Main thread only; no locks.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/vfs_overlay.h"

namespace vexa::core {

struct DlcMountRecord {
  std::string label;  // unique, never empty
  std::int32_t flag = 1;
};

struct DlcMountEvent {
  enum Kind : std::uint8_t { Mounted = 0, Unmounted = 1 };
  std::uint8_t kind = Mounted;
  std::string label;
  std::int32_t index = 0;  // new position (Mounted) or position before removal (Unmounted)
  std::int32_t flag = 1;
};

struct DlcMountListener {
  std::uint32_t id = 0;
  std::function<void(const DlcMountEvent&)> callback;
};

class DlcMountManager {
 public:
  // Without an overlay every mount and unmount is refused.
  explicit DlcMountManager(VfsOverlay* overlay) : overlay_(overlay) {}

  // False for a missing overlay, an empty label or a label already mounted.
  bool Mount(std::string label, DeltaPak delta);
  // False for a missing overlay or a label that is not mounted.
  bool Unmount(std::string_view label);
  std::int32_t FindMount(std::string_view label) const;  // -1 when absent
  std::vector<std::string> ListMounted() const;
  // Drops every overlay layer and adds the mounts again, in mount order.
  void RebuildOverlay();
  // Delivers to a copy of the listener list, so changes during delivery apply later.
  void NotifyListeners(const DlcMountEvent& event);
  // Empties the overlay and the manager; sends no events.
  void Shutdown();

  std::uint32_t AddListener(std::function<void(const DlcMountEvent&)> callback);
  void RemoveListener(std::uint32_t id);

  const std::vector<DlcMountRecord>& Mounts() const { return mounts_; }

 private:
  VfsOverlay* overlay_ = nullptr;
  std::vector<DlcMountRecord> mounts_;
  std::vector<DeltaPak> deltas_;  // deltas_[i] belongs to mounts_[i]
  std::vector<DlcMountListener> listeners_;
  std::uint32_t nextListenerId_ = 1;
};

}  // namespace vexa::core
