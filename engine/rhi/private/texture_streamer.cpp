/*
 * Keeps streaming state for mip levels of streamable texture files, reads single levels from disk
 * on job-system workers, and tracks GPU residency in a byte-budgeted recency list. Request folds
 * repeated calls into one pending entry per texture. PumpFrame picks the best entries, checks
 * residency again, and submits one job per pick; each job calls ReadStreamableMip and then the
 * registered callback. ReadStreamableMip reads only the header and level table, has
 * LocateStreamableMip check them, then seeks to one level and reads it. ResidentMip, fed by
 * MarkResident, decides which requests are already satisfied.
 */
#include "engine/rhi/private/texture_streamer.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>

#include "engine/core/job_system.h"

namespace vexa::rhi {

// ---------------------------------------------------------------------------
// Residency list

std::vector<std::uint32_t> TextureResidencyLru::Touch(std::uint32_t id, std::uint64_t bytes) {
  // The touched entry is unlinked first, so its old byte count drops out and it can never be
  // picked as a victim below.
  std::vector<std::uint32_t> evicted;
  if (auto it = index_.find(id); it != index_.end()) {
    usedBytes_ -= it->second->bytes;
    order_.erase(it->second);
    index_.erase(it);
  }
  // A zero budget means unlimited, so nothing is evicted. Otherwise the oldest entries leave from
  // the back until the new bytes fit. With budget 100, A=50 (oldest) and B=30 held, and C=40
  // touched: 80 > 60 evicts A, then 30 <= 60 stops, leaving 70 used. If bytes alone exceeds the
  // budget, every other entry is evicted and the total still ends above budget.
  if (budgetBytes_ != 0) {
    // Written so that usedBytes_ + bytes cannot wrap around.
    while (!order_.empty() && (bytes > budgetBytes_ || usedBytes_ > budgetBytes_ - bytes)) {
      const Item victim = order_.back();
      order_.pop_back();
      index_.erase(victim.id);
      usedBytes_ -= victim.bytes;
      evicted.push_back(victim.id);
    }
  }
  // The front of the list is the most recent entry; the index keeps the list iterator, so a later
  // touch or eviction finds the entry without a search.
  order_.push_front(Item{id, bytes});
  index_[id] = order_.begin();
  usedBytes_ += bytes;
  return evicted;
}

// ---------------------------------------------------------------------------
// Streamer

void TextureStreamer::Register(std::uint32_t id, std::string path, StreamedMipCallback onLoaded) {
  // Registering an id again replaces its path and callback; jobs already submitted keep their own
  // copies.
  registry_[id] = Registration{std::move(path), std::move(onLoaded)};
}

void TextureStreamer::Request(std::uint32_t id, std::uint32_t mip, float priority) {
  const std::uint32_t resident = ResidentMip(id);
  // Lower mip numbers are finer, so a resident level at or below the requested one already
  // satisfies the request, and any pending entry is dropped. With mip 2 resident, a request for 3
  // is dropped and a request for 1 goes ahead.
  if (resident != kNotResident && mip >= resident) {
    pending_.erase(id);
    return;
  }
  auto it = pending_.find(id);
  if (it == pending_.end()) {
    // seq is set only on the first request, so merged requests keep their original age for
    // tie-breaking.
    pending_.emplace(id, PendingTextureRequest{id, mip, priority, nextSeq_++});
    return;
  }
  PendingTextureRequest& existing = it->second;
  // A merge keeps the finest mip and, below, the higher priority.
  if (mip < existing.mip) existing.mip = mip;
  // A NaN never replaces the stored priority; a stored NaN gives way to a number.
  if (priority > existing.priority || (std::isnan(existing.priority) && !std::isnan(priority))) {
    existing.priority = priority;
  }
}

std::vector<std::shared_ptr<core::JobCounter>> TextureStreamer::PumpFrame(std::uint32_t maxJobs) {
  std::vector<std::shared_ptr<core::JobCounter>> counters;
  core::JobSystem& jobs = core::JobSystem::Get();
  if (maxJobs == 0 || !jobs.IsInitialized()) return counters;

  std::uint32_t used = 0;
  while (used < maxJobs && !pending_.empty()) {
    // Each pick is a linear scan over all pending entries, so k picks in a frame cost k passes.
    auto best = pending_.begin();
    for (auto it = std::next(pending_.begin()); it != pending_.end(); ++it) {
      const PendingTextureRequest& a = it->second;
      const PendingTextureRequest& b = best->second;
      // NaN priorities rank below every number.
      const bool aNan = std::isnan(a.priority);
      const bool bNan = std::isnan(b.priority);
      bool better;
      if (aNan != bNan) {
        // When exactly one of the two is NaN, the candidate wins only if the current best is the
        // NaN one.
        better = bNan;
      } else if (!aNan && a.priority != b.priority) {
        better = a.priority > b.priority;
      } else {
        // Equal priorities, or two NaNs, fall back to the older request.
        better = a.seq < b.seq;
      }
      if (better) best = it;
    }
    const PendingTextureRequest request = best->second;
    pending_.erase(best);

    // Residency is checked again because MarkResident may have recorded a finer level since the
    // request was made.
    const std::uint32_t resident = ResidentMip(request.textureId);
    if (resident != kNotResident && request.mip >= resident) continue;  // costs no job slot

    ++used;
    auto reg = registry_.find(request.textureId);
    // An unregistered id has already used up a job slot but submits nothing.
    if (reg == registry_.end()) continue;

    // The path and callback are copied into the job, so it never refers to the streamer's
    // registry.
    std::string path = reg->second.path;
    StreamedMipCallback onLoaded = reg->second.onLoaded;
    const std::uint32_t id = request.textureId;
    const std::uint32_t mip = request.mip;
    counters.push_back(jobs.Submit(
        [path = std::move(path), onLoaded = std::move(onLoaded), id, mip]() {
          StreamedMip result = ReadStreamableMip(path, id, mip);
          if (onLoaded) onLoaded(std::move(result));
        },
        nullptr));
  }
  return counters;
}

std::uint32_t TextureStreamer::ResidentMip(std::uint32_t id) const {
  auto it = resident_.find(id);
  return it == resident_.end() ? kNotResident : it->second;
}

void TextureStreamer::MarkResident(std::uint32_t id, std::uint32_t mip) {
  auto [it, inserted] = resident_.emplace(id, mip);
  if (!inserted && mip < it->second) it->second = mip;
}

const PendingTextureRequest* TextureStreamer::FindPending(std::uint32_t id) const {
  auto it = pending_.find(id);
  return it == pending_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// File reading
//
// Layout, little-endian u32s: "VTEX", version 1, width, height, mipCount,
// format (1..4), reserved, dataSize; then mipCount entries of {width, height,
// offset from the data section, size = width * height * 4}; then the data.

namespace {

// The header is eight u32 fields; each table entry is four u32 fields.
constexpr std::uint64_t kHeaderSize = 32;
constexpr std::uint64_t kEntrySize = 16;

// Builds the value the same way on any host byte order: bytes 01 02 00 00 give 0x201.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool LocateStreamableMip(const std::uint8_t* data, std::uint64_t length, std::uint64_t fileSize,
                         std::uint32_t mip, StreamableMipLocation& out) {
  if (data == nullptr || length < kHeaderSize) return false;
  if (data[0] != 'V' || data[1] != 'T' || data[2] != 'E' || data[3] != 'X') return false;
  const std::uint32_t version = ReadU32(data + 4);
  const std::uint32_t width = ReadU32(data + 8);
  const std::uint32_t height = ReadU32(data + 12);
  const std::uint32_t mipCount = ReadU32(data + 16);
  const std::uint32_t format = ReadU32(data + 20);
  // The reserved field at offset 24 is never read.
  const std::uint64_t dataSize = ReadU32(data + 28);
  if (version != 1 || width == 0 || height == 0 || mipCount == 0 || format < 1 || format > 4) return false;

  // With three levels, the data section starts at 32 + 48 = 80.
  const std::uint64_t dataStart = kHeaderSize + kEntrySize * mipCount;  // at most ~64 GiB: no wrap in 64 bits
  if (length < dataStart) return false;

  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < mipCount; ++i) {
    const std::uint8_t* e = data + kHeaderSize + kEntrySize * i;
    const std::uint64_t w = ReadU32(e);
    const std::uint64_t h = ReadU32(e + 4);
    const std::uint64_t offset = ReadU32(e + 8);
    const std::uint64_t size = ReadU32(e + 12);
    // Each level must use 4 bytes per texel and lie inside the declared data section; a 4x4 level
    // has size 64. The 64-bit values keep w*h*4 and offset+size from wrapping.
    if (size != w * h * 4 || offset + size > dataSize) return false;
    total += size;
    // out is written only for the requested level; if mip is out of range it stays untouched, and
    // the check below returns false before it is read.
    if (i == mip) out = StreamableMipLocation{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                              dataStart + offset, size};
  }
  // The level sizes must add up to exactly the declared dataSize.
  if (total != dataSize || mip >= mipCount) return false;
  // A truncated file would otherwise deliver made-up texels.
  return out.fileOffset + out.size <= fileSize;
}

StreamedMip ReadStreamableMip(const std::string& path, std::uint32_t textureId, std::uint32_t mip) {
  StreamedMip result;
  result.textureId = textureId;
  result.mip = mip;

  // Opening at the end lets tellg report the file size before the stream rewinds.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return result;
  const std::streamoff end = in.tellg();
  if (end < 0) return result;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(end);
  in.seekg(0);

  std::vector<std::uint8_t> head(kHeaderSize);
  if (fileSize < kHeaderSize || !in.read(reinterpret_cast<char*>(head.data()), kHeaderSize)) return result;
  // The level count is read unchecked from the header here, only to size the table read.
  const std::uint64_t tableEnd = kHeaderSize + kEntrySize * ReadU32(head.data() + 16);
  // The table must lie inside the file before it is allocated.
  if (tableEnd > fileSize) return result;
  head.resize(tableEnd);
  if (!in.read(reinterpret_cast<char*>(head.data() + kHeaderSize), static_cast<std::streamsize>(tableEnd - kHeaderSize))) {
    return result;
  }

  StreamableMipLocation where;
  // The magic, version and sizes are checked here on the header and table alone, before any buffer
  // for texel data is allocated.
  if (!LocateStreamableMip(head.data(), head.size(), fileSize, mip, where)) return result;
  in.seekg(static_cast<std::streamoff>(where.fileOffset));
  if (!in) return result;
  std::vector<std::uint8_t> bytes(where.size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(where.size))) return result;
  // On every earlier return, bytes stays empty and ok stays false.
  result.bytes = std::move(bytes);
  result.ok = true;
  return result;
}

}  // namespace vexa::rhi
