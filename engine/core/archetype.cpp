/*
 * Stores entities of one component signature as parallel arrays: the entity list and one byte
 * column per signature entry, all indexed by row. Adding appends a row to every column. Removal
 * moves the last row into the gap, so rows stay dense.
 */
#include "engine/core/archetype.h"

#include <cstring>
#include <utility>

namespace vexa::core {

// columns is sized from the already-moved signature, so signature must be declared before columns.
Archetype::Archetype(std::vector<ComponentInfo> sortedSignature)
    : signature(std::move(sortedSignature)), columns(signature.size()) {}

std::uint32_t Archetype::AddRowUninitialized(EntityID entity) {
  const auto row = static_cast<std::uint32_t>(entities.size());
  entities.push_back(entity);
  for (std::size_t c = 0; c < columns.size(); ++c) columns[c].GrowUninitialized(signature[c].size);
  return row;
}

std::uint32_t Archetype::AddRow(EntityID entity) {
  const std::uint32_t row = AddRowUninitialized(entity);
  // Rows from AddRowUninitialized hold unset bytes until the caller writes them.
  for (std::size_t c = 0; c < columns.size(); ++c) detail::ZeroElement(Element(c, row), signature[c].size);
  return row;
}

EntityID Archetype::RemoveRow(std::uint32_t row) {
  // row must be an existing row. With 3 rows, removing row 0 copies row 2 into it and returns that
  // entity so the caller can update its row; removing the last row returns kNullEntity.
  const std::size_t last = entities.size() - 1;
  EntityID moved = kNullEntity;
  if (row != last) {
    moved = entities[last];
    entities[row] = moved;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::size_t size = signature[c].size;
      detail::CopyElement(columns[c].data() + row * size, columns[c].data() + last * size, size);
    }
  }
  entities.pop_back();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    columns[c].Shrink(signature[c].size);
  }
  return moved;
}

}  // namespace vexa::core
