#pragma once
// Archetype storage: every entity that has exactly one set of component types
// lives in that set's archetype, one tightly packed byte column per type.
//
// Row r of column c holds the component of `entities[r]` at byte r * size.
// Rows are dense and unordered: removing a row moves the last row into the gap.
// Components are trivially copyable records; they are created zero-filled and
// moved with byte copies, never constructed or destroyed individually.
// Archetypes are created and owned by `vexa::core::World`; other code reads them
// (queries, renderer bridges, statistics) and never changes their shape.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/entity.h"

namespace vexa::core {

// One entry of an archetype signature.
struct ComponentInfo {
  std::uint32_t typeId = 0;
  std::uint64_t size = 0;
  std::uint64_t alignment = 0;  // carried with the signature; columns do not use it
};

namespace detail {
// Component records are small; a call into the C library per element costs
// more than the copy itself, so the common sizes are copied inline.
inline void CopyElement(std::uint8_t* to, const std::uint8_t* from, std::size_t size) noexcept {
  if (size <= 16) {
    if (size >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + size - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + size - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + size - 4, &tail, 4);
    } else {
      for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    }
    return;
  }
  std::memcpy(to, from, size);
}
inline void ZeroElement(std::uint8_t* to, std::size_t size) noexcept {
  if (size >= 8 && size <= 16) {
    const std::uint64_t zero = 0;
    std::memcpy(to, &zero, 8);
    std::memcpy(to + size - 8, &zero, 8);
  } else if (size >= 4 && size < 8) {
    const std::uint32_t zero = 0;
    std::memcpy(to, &zero, 4);
    std::memcpy(to + size - 4, &zero, 4);
  } else if (size == 1) {
    *to = 0;  // tags
  } else {
    std::memset(to, 0, size);
  }
}
}  // namespace detail

// A growable byte buffer for one component column. Unlike a byte vector it can
// grow without zero-filling, so rows that are about to be copied into are not
// written twice.
class ColumnBuffer {
 public:
  ColumnBuffer() = default;
  ColumnBuffer(ColumnBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
  }
  ColumnBuffer& operator=(ColumnBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
    return *this;
  }

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Appends `bytes` bytes whose content the caller writes.
  void GrowUninitialized(std::size_t bytes) {
    if (capacity_ - size_ < bytes) Reserve(size_ + bytes);
    size_ += bytes;
  }
  void Shrink(std::size_t bytes) noexcept { size_ -= bytes; }

 private:
  void Reserve(std::size_t minimum) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity < minimum) capacity = minimum;
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Archetype {
 public:
  explicit Archetype(std::vector<ComponentInfo> sortedSignature);

  // Position of the first signature entry with this type id, or -1.
  std::int32_t FindColumn(std::uint32_t typeId) const noexcept {
    for (std::size_t i = 0; i < signature.size(); ++i) {
      if (signature[i].typeId == typeId) return static_cast<std::int32_t>(i);
    }
    return -1;
  }
  bool Has(std::uint32_t typeId) const noexcept { return FindColumn(typeId) >= 0; }

  // Appends a zero-filled row for `entity`; returns its row number.
  std::uint32_t AddRow(EntityID entity);
  // Removes `row` by moving the last row into it. Returns the entity that moved,
  // or the null entity when the removed row was the last one. The caller fixes
  // the moved entity's location.
  EntityID RemoveRow(std::uint32_t row);

  std::uint32_t RowCount() const noexcept { return static_cast<std::uint32_t>(entities.size()); }
  // Start of row `row` in column `column`.
  std::uint8_t* Element(std::size_t column, std::uint32_t row) noexcept {
    return columns[column].data() + static_cast<std::size_t>(row) * signature[column].size;
  }
  const std::uint8_t* Element(std::size_t column, std::uint32_t row) const noexcept {
    return columns[column].data() + static_cast<std::size_t>(row) * signature[column].size;
  }

  std::vector<ComponentInfo> signature;            // ascending typeId, never empty
  std::vector<ColumnBuffer> columns;               // one per signature entry
  std::vector<EntityID> entities;                  // one per row

 private:
  friend class World;
  // A row whose every element the caller is about to write (World moves).
  std::uint32_t AddRowUninitialized(EntityID entity);

  // Cached structural moves: the archetype reached by adding or removing one
  // type id (indexed by type id). Purely a lookup shortcut, rebuilt on demand.
  std::vector<Archetype*> addEdges_;
  std::vector<Archetype*> removeEdges_;
};

}  // namespace vexa::core
