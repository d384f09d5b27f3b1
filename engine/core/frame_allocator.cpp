/*
 * Implements the bump arena. The constructor takes one malloc block, Allocate moves a single
 * offset forward, and Reset moves the offset back to zero while the block stays until destruction.
 * Peak usage survives Reset.
 */
#include "engine/core/frame_allocator.h"

#include <cstdlib>
#include <limits>

#include "engine/core/log.h"

namespace vexa::core {

FrameAllocator::FrameAllocator(std::uint64_t capacity) {
  if (capacity == 0) return;
  // This can only happen where size_t is narrower than 64 bits; the allocator is then left empty
  // with capacity 0.
  if (capacity > std::numeric_limits<std::size_t>::max()) {
    Log(LogLevel::Error, "Core", "FrameAllocator: capacity {} bytes cannot be allocated", capacity);
    return;
  }
  base_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity)));
  if (base_ == nullptr) {
    Log(LogLevel::Error, "Core", "FrameAllocator: failed to allocate {} bytes", capacity);
    return;
  }
  capacity_ = capacity;
}

FrameAllocator::~FrameAllocator() { std::free(base_); }

void* FrameAllocator::Allocate(std::size_t size, std::size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  const std::uint64_t align = alignment;
  // Every sum is checked: a huge size or alignment must fail, not wrap round
  // to an address inside the block.
  if (offset_ > std::numeric_limits<std::uint64_t>::max() - (align - 1)) return nullptr;
  // Rounds the offset up to the alignment. Example: offset 5 with alignment 8 gives start 8; a
  // 16-byte request then ends at 24, which becomes the new offset.
  const std::uint64_t start = (offset_ + align - 1) & ~(align - 1);
  if (size > std::numeric_limits<std::uint64_t>::max() - start) return nullptr;
  const std::uint64_t end = start + size;
  if (end > capacity_) return nullptr;
  offset_ = end;
  if (end > peak_) peak_ = end;
  return base_ + start;
}

// Individual frees are ignored; memory comes back only at Reset.
void FrameAllocator::Free(void*) {}

void FrameAllocator::Reset() { offset_ = 0; }

std::size_t FrameAllocator::GetUsedBytes() const { return static_cast<std::size_t>(offset_); }

std::unique_ptr<FrameAllocator>& FrameAllocator::Instance() {
  static std::unique_ptr<FrameAllocator> slot;
  return slot;
}

void FrameAllocator::Create(std::unique_ptr<FrameAllocator>& slot, std::uint64_t capacity) {
  slot = std::make_unique<FrameAllocator>(capacity);
}

}  // namespace vexa::core
