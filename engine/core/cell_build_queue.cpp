/*
 * Turns build requests into content-addressed keys and runs them through the cache and a
 * caller-supplied builder. ProcessPending takes requests one at a time in arrival order. It adds
 * each to the batch with AddToBatch and drains that batch at once with ProcessBatch, which answers
 * from the cache or calls the builder and stores successful builds.
 */
#include "engine/core/cell_build_queue.h"

#include "engine/core/cell_data_cache.h"
#include "engine/core/sha256.h"

namespace vexa::app {

std::string MakeCellCacheKey(const CellBuildRequest& request) {
  using vexa::core::Sha256;
  // Hashing the input first keeps the keyed text short whatever the payload size: kind 2, version
  // "v1" and empty extra give "2|v1||" followed by the 64-character input digest, and that text is
  // hashed again.
  const std::string inputDigest = Sha256::ToHex(Sha256::Hash(request.bytes.data(), request.bytes.size()));
  std::string text;
  text.reserve(8 + request.version.size() + request.extra.size() + inputDigest.size());
  // Kinds above 9 give the same non-digit characters the key always used.
  text.push_back(static_cast<char>(48 + request.kind));
  text += '|';
  text += request.version;
  text += '|';
  text += request.extra;
  text += '|';
  text += inputDigest;
  return Sha256::ToHex(Sha256::Hash(text.data(), text.size()));
}

void CellBuildQueue::Enqueue(CellBuildRequest request, CellBuildCallback onComplete) {
  queue_.emplace_back(std::move(request), std::move(onComplete));
}

std::uint32_t CellBuildQueue::ProcessPending(const CellBuilder& builder, std::uint32_t maxCount) {
  std::uint32_t completed = 0;
  while (completed < maxCount && !queue_.empty()) {
    auto [request, onComplete] = std::move(queue_.front());
    queue_.pop_front();

    AddToBatch(request);
    const std::vector<CellBuildResult> results = ProcessBatch(builder);
    const std::string key = MakeCellCacheKey(request);
    // Only the result whose key matches this request is counted and handed to the callback. The
    // request counts as completed even without a callback.
    for (const CellBuildResult& result : results) {
      if (result.key != key) continue;
      if (result.ok) {
        ++succeeded_;
      } else {
        ++failed_;
      }
      if (onComplete) onComplete(result);
      break;
    }
    ++completed;
  }
  return completed;
}

std::string CellBuildQueue::AddToBatch(const CellBuildRequest& request) {
  ++batched_;
  std::string key = MakeCellCacheKey(request);
  for (const auto& entry : batch_) {
    if (entry.first == key) return key;
  }
  batch_.emplace_back(key, request);
  return key;
}

std::vector<CellBuildResult> CellBuildQueue::ProcessBatch(const CellBuilder& builder) {
  // Moving out and then clearing leaves batch_ empty, since a moved-from vector's contents are
  // unspecified.
  std::vector<std::pair<std::string, CellBuildRequest>> batch = std::move(batch_);
  batch_.clear();
  std::vector<CellBuildResult> results;
  results.reserve(batch.size());
  for (auto& [key, request] : batch) {
    if (cache_ != nullptr) {
      if (auto cached = cache_->Find(key)) {
        results.push_back(CellBuildResult{key, std::move(*cached), true, true, {}});
        ++servedFromCache_;
        continue;
      }
    }
    CellBuildResult result;
    // With an empty builder the default result keeps ok == false. It is still counted in built_
    // but is never stored.
    if (builder) result = builder(request);
    result.key = key;
    result.fromCache = false;
    ++built_;
    if (result.ok && cache_ != nullptr) cache_->Put(key, result.bytes);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace vexa::app
