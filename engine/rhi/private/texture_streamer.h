#pragma once
// Mip streaming of streamable texture files (.vexatex) over the job system.
//
// Usage, all on the main thread:
//   streamer.Register(id, path, onLoaded);   // once per texture
//   streamer.Request(id, mip, priority);     // any number of times per frame
//   auto jobs = streamer.PumpFrame(4);       // once per frame
// `Request` keeps at most one pending request per texture (a repeat merges to
// the finer mip and the higher priority). `PumpFrame` starts up to the given
// number of jobs, highest priority first (ties: the older request); each job
// reads one level from disk on a worker and hands a `StreamedMip` to the
// registration's callback on that worker thread. The returned counters may be
// dropped at once; a job owns copies of the path and callback, so it does not
// depend on the streamer staying alive. With the job system not running,
// nothing is submitted and requests wait.
//
// `TextureResidencyLru` counts the bytes of streamed textures on the GPU and,
// under a byte budget, names the least recently used ones to give up.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexa::core {
struct JobCounter;
}

namespace vexa::rhi {

struct StreamedMip {
  std::uint32_t textureId = 0;
  std::uint32_t mip = 0;
  bool ok = false;
  std::vector<std::uint8_t> bytes;  // width * height * 4; empty when !ok
};

using StreamedMipCallback = std::function<void(StreamedMip&&)>;

struct PendingTextureRequest {
  std::uint32_t textureId = 0;
  std::uint32_t mip = 0;  // 0 = full size
  float priority = 0.0f;  // larger first
  std::uint64_t seq = 0;  // order of first request
};

class TextureResidencyLru {
 public:
  // Marks `id` most recently used with `bytes`, replacing its earlier count, and
  // returns the ids evicted (least recently used first) to stay within budget.
  // The touched entry itself always stays.
  std::vector<std::uint32_t> Touch(std::uint32_t id, std::uint64_t bytes);

  void SetBudgetBytes(std::uint64_t budget) { budgetBytes_ = budget; }  // 0 = unlimited
  std::uint64_t BudgetBytes() const { return budgetBytes_; }
  std::uint64_t UsedBytes() const { return usedBytes_; }
  std::size_t Count() const { return order_.size(); }

 private:
  struct Item {
    std::uint32_t id;
    std::uint64_t bytes;
  };
  std::uint64_t budgetBytes_ = 0;
  std::uint64_t usedBytes_ = 0;
  std::list<Item> order_;  // most recently touched first
  std::unordered_map<std::uint32_t, std::list<Item>::iterator> index_;
};

class TextureStreamer {
 public:
  static constexpr std::uint32_t kNotResident = 0xFFFFFFFFu;

  void Register(std::uint32_t id, std::string path, StreamedMipCallback onLoaded);
  void Request(std::uint32_t id, std::uint32_t mip, float priority);
  std::vector<std::shared_ptr<core::JobCounter>> PumpFrame(std::uint32_t maxJobs);

  // Finest mip recorded as on the GPU, or kNotResident.
  std::uint32_t ResidentMip(std::uint32_t id) const;
  // Records that `mip` of `id` is on the GPU; a coarser mip never replaces a
  // finer one already recorded.
  void MarkResident(std::uint32_t id, std::uint32_t mip);

  bool IsRegistered(std::uint32_t id) const { return registry_.count(id) != 0; }
  std::size_t PendingCount() const { return pending_.size(); }
  // The pending request of `id`, or null.
  const PendingTextureRequest* FindPending(std::uint32_t id) const;
  TextureResidencyLru& Lru() { return lru_; }
  const TextureResidencyLru& Lru() const { return lru_; }

 private:
  struct Registration {
    std::string path;
    StreamedMipCallback onLoaded;
  };
  std::unordered_map<std::uint32_t, Registration> registry_;
  std::unordered_map<std::uint32_t, PendingTextureRequest> pending_;
  std::unordered_map<std::uint32_t, std::uint32_t> resident_;
  std::uint64_t nextSeq_ = 1;
  TextureResidencyLru lru_;
};

// Where one level lies in a streamable texture file.
struct StreamableMipLocation {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t fileOffset = 0;  // from the start of the file
  std::uint64_t size = 0;
};

// Checks the 32-byte header and the level table in `data` (header followed by
// at least the table) and locates level `mip`. `fileSize` is the whole file's
// length; a level that does not lie wholly inside the file is refused.
bool LocateStreamableMip(const std::uint8_t* data, std::uint64_t length, std::uint64_t fileSize,
                         std::uint32_t mip, StreamableMipLocation& out);

// The job body: reads level `mip` of the file at `path`. Never throws; any
// failure gives ok = false with no bytes.
StreamedMip ReadStreamableMip(const std::string& path, std::uint32_t textureId, std::uint32_t mip);

}  // namespace vexa::rhi
