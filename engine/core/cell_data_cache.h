#pragma once
// Content-addressed cache of built cell data.
//
// Keys are the 64-character digests made by `MakeCellCacheKey`; values are the
// built bytes. Entries are kept in least-recently-used order (a hit or a store
// makes a key the most recent) under an optional byte budget: with a budget set,
// storing evicts least recently used entries until the total fits, but never the
// most recently used one, so a single oversized entry still stays.
//
// Owned by the world-streaming subsystem; main thread only, no lock.

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexa::app {

class CellDataCache {
 public:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;  // stampCounter when last stored
  };

  // The entry's bytes (a hit, which also makes it most recent) or nothing (a miss).
  std::optional<std::vector<std::uint8_t>> Find(const std::string& key);
  // Stores or replaces the entry, then evicts to the budget. Always true.
  bool Put(const std::string& key, std::vector<std::uint8_t> bytes);
  void Touch(const std::string& key);
  void Erase(const std::string& key);
  void EvictToBudget();

  void SetBudgetBytes(std::uint64_t budget) { budgetBytes_ = budget; }  // 0 = unlimited
  std::uint64_t BudgetBytes() const { return budgetBytes_; }
  std::uint64_t TotalBytes() const { return totalBytes_; }
  std::uint64_t StampCounter() const { return stampCounter_; }
  std::uint64_t Hits() const { return hits_; }
  std::uint64_t Misses() const { return misses_; }
  std::size_t EntryCount() const { return entries_.size(); }
  bool Contains(const std::string& key) const { return entries_.count(key) != 0; }
  // Keys, most recently used first.
  const std::list<std::string>& LruOrder() const { return lru_; }

 private:
  std::list<std::string> lru_;
  std::unordered_map<std::string, std::list<std::string>::iterator> lruIndex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t budgetBytes_ = 0;
  std::uint64_t stampCounter_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
};

}  // namespace vexa::app
