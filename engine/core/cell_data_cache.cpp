/*
 * Keeps built cell bytes in a hash map beside a list of keys, most recent first. lruIndex_ points
 * each key at its list node, so Touch and Erase need no list search. totalBytes_ sums the stored
 * sizes and is what EvictToBudget trims.
 */
#include "engine/core/cell_data_cache.h"

#include <utility>

namespace vexa::app {

std::optional<std::vector<std::uint8_t>> CellDataCache::Find(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    ++misses_;
    return std::nullopt;
  }
  ++hits_;
  Touch(key);
  // Returns a copy of the stored bytes; the entry stays cached.
  return it->second.bytes;
}

bool CellDataCache::Put(const std::string& key, std::vector<std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    totalBytes_ -= it->second.size;
    it->second.bytes = std::move(bytes);
    it->second.size = size;
    it->second.stamp = ++stampCounter_;
    totalBytes_ += size;
    Touch(key);
  } else {
    entries_.emplace(key, Entry{std::move(bytes), size, ++stampCounter_});
    totalBytes_ += size;
    lru_.push_front(key);
    lruIndex_[key] = lru_.begin();
  }
  EvictToBudget();
  return true;
}

void CellDataCache::Touch(const std::string& key) {
  auto it = lruIndex_.find(key);
  if (it == lruIndex_.end()) return;
  // splice keeps the node (and so the stored iterator) valid.
  lru_.splice(lru_.begin(), lru_, it->second);
}

void CellDataCache::Erase(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  totalBytes_ -= it->second.size;
  entries_.erase(it);
  auto pos = lruIndex_.find(key);
  if (pos != lruIndex_.end()) {
    lru_.erase(pos->second);
    lruIndex_.erase(pos);
  }
}

void CellDataCache::EvictToBudget() {
  if (budgetBytes_ == 0) return;
  // Put has already made the stored key the most recent, and the size check spares it, so one
  // entry larger than the budget survives alone.
  while (totalBytes_ > budgetBytes_ && lru_.size() > 1) {
    const std::string victim = lru_.back();
    Erase(victim);
  }
}

}  // namespace vexa::app
