#pragma once
// Per-frame scratch arena: one block handed out front to back, taken back all
// at once by Reset. Nothing is freed individually.
//
// The engine fills the process-wide slot during start-up with
//   FrameAllocator::Create(FrameAllocator::Instance(), kDefaultCapacity);
// the frame loop calls Reset once per frame, and shut-down empties the slot.
// Main thread only: no lock. Every pointer handed out becomes invalid at the
// next Reset.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexa::core {

class FrameAllocator {
 public:
  static constexpr std::uint64_t kDefaultCapacity = 16ull * 1024 * 1024;

  // When the block cannot be obtained the capacity is 0, so every Allocate
  // fails cleanly instead of handing out addresses past a null base.
  explicit FrameAllocator(std::uint64_t capacity);
  virtual ~FrameAllocator();
  FrameAllocator(const FrameAllocator&) = delete;
  FrameAllocator& operator=(const FrameAllocator&) = delete;

  // `size` bytes at `alignment` (a power of two) from the offset within the
  // block; null, with nothing changed, when they do not fit.
  virtual void* Allocate(std::size_t size, std::size_t alignment);
  virtual void Free(void* pointer);
  virtual void Reset();
  virtual std::size_t GetUsedBytes() const;

  std::uint64_t GetCapacity() const { return capacity_; }
  std::uint64_t GetPeakBytes() const { return peak_; }
  const void* GetBase() const { return base_; }

  // The process-wide slot; empty until the engine creates the allocator.
  static std::unique_ptr<FrameAllocator>& Instance();
  // Puts a new allocator of `capacity` bytes into `slot`, deleting the old one.
  static void Create(std::unique_ptr<FrameAllocator>& slot, std::uint64_t capacity);

 private:
  std::uint8_t* base_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t peak_ = 0;
};

}  // namespace vexa::core
