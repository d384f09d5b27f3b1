/*
 * Add files a record as ready at once when delayTicks is 0, else as pending with that many ticks.
 * Advance matures pending records, and TakeReady hands the ready list over.
 */
#include "engine/core/deferred_release_list.h"

#include <utility>

namespace vexa::app {

void DeferredReleaseList::Add(const DeferredRelease& record) {
  if (delayTicks == 0) {
    ready_.push_back(record);
  } else {
    pending_.push_back(Item{record, delayTicks});
  }
}

void DeferredReleaseList::Advance() {
  std::size_t kept = 0;
  for (Item& item : pending_) {
    if (item.ticksLeft > 0) --item.ticksLeft;
    if (item.ticksLeft == 0) {
      ready_.push_back(item.record);
    } else {
      // Compacts the survivors in place, keeping their order; the resize below drops the rest.
      pending_[kept++] = item;
    }
  }
  pending_.resize(kept);
}

std::vector<DeferredRelease> DeferredReleaseList::TakeReady() {
  std::vector<DeferredRelease> out = std::move(ready_);
  ready_.clear();
  return out;
}

void DeferredReleaseList::Reset() {
  delayTicks = kDefaultDelayTicks;
  pending_.clear();
  ready_.clear();
}

}  // namespace vexa::app
