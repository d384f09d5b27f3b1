#pragma once
// Release records of entities that cell unloading destroyed, held back for a
// few ticks before they count as released (so anything still referring to the
// entity this frame has time to let go).
//
// `Add` in a tick, `Advance` once per tick, `TakeReady` to collect the records
// that matured. Main thread only.

#include <cstdint>
#include <vector>

namespace vexa::app {

struct DeferredRelease {
  std::uint64_t ticket = 0;
  std::uint8_t kind = 0;    // 2: an entity destroyed by a cell unload
  std::uint32_t value = 0;  // 20 for cell unloads
};

class DeferredReleaseList {
 public:
  static constexpr std::uint32_t kDefaultDelayTicks = 3;

  void Add(const DeferredRelease& record);
  // Counts every waiting record down by one; those reaching 0 become ready.
  void Advance();
  std::vector<DeferredRelease> TakeReady();
  // Back to the default delay with both lists empty.
  void Reset();

  std::uint32_t delayTicks = kDefaultDelayTicks;

  std::size_t PendingCount() const { return pending_.size(); }
  std::size_t ReadyCount() const { return ready_.size(); }

 private:
  struct Item {
    DeferredRelease record;
    std::uint32_t ticksLeft = 0;
  };
  std::vector<Item> pending_;
  std::vector<DeferredRelease> ready_;
};

}  // namespace vexa::app
