// Mesh upload into the fixed slot table and the bounds the culling reads.
#include "engine/core/log.h"
#include "engine/rhi/private/meshlet_builder.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

#include <glm/common.hpp>

#include <limits>
#include <utility>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

bool Renderer::UploadMesh(std::uint32_t slotIndex, const MeshData& mesh) {
  if (slotIndex >= kMeshSlotCount) {
    Log(LogLevel::Error, "Rendering", "UploadMesh: slot {} is out of range (0..{})", slotIndex, kMeshSlotCount - 1);
    return false;
  }
  if (!device) {
    Log(LogLevel::Error, "Rendering", "UploadMesh: no device");
    return false;
  }
  const std::uint64_t vertexCount = mesh.vertices.size();
  const std::uint64_t indexCount = mesh.indices.size();
  const std::uint64_t vertexBytes = vertexCount * sizeof(Vertex);
  const std::uint64_t indexBytes = indexCount * 4u;
  if (vertexCount == 0 || indexCount == 0) {
    Log(LogLevel::Error, "Rendering", "UploadMesh: mesh {} has {} vertices and {} indices", slotIndex, vertexCount,
        indexCount);
    return false;
  }
  if (vertexCount > std::numeric_limits<std::uint32_t>::max() || indexCount > std::numeric_limits<std::uint32_t>::max() ||
      (device->maxBufferSize != 0 && (vertexBytes > device->maxBufferSize || indexBytes > device->maxBufferSize))) {
    Log(LogLevel::Error, "Rendering", "UploadMesh: mesh {} is too large ({} vertices, {} indices)", slotIndex,
        vertexCount, indexCount);
    return false;
  }
  // An index past the vertex list would make the GPU read outside the buffer.
  for (std::uint64_t i = 0; i < indexCount; ++i) {
    if (mesh.indices[i] >= vertexCount) {
      Log(LogLevel::Error, "Rendering", "UploadMesh: mesh {} index {} = {} is not below its {} vertices", slotIndex, i,
          mesh.indices[i], vertexCount);
      return false;
    }
  }

  MeshSlot& slot = meshSlots[slotIndex];
  const auto V = static_cast<std::uint32_t>(vertexCount);
  const auto I = static_cast<std::uint32_t>(indexCount);
  const bool inPlace = skinnedSlots[slotIndex] && slot.inMegabuffer && V == slot.vertexCount && I == slot.indexCount;
  slot.vertexCount = V;
  slot.indexCount = I;
  slot.positions.clear();
  slot.texCoords.clear();
  slot.positions.reserve(V);
  slot.texCoords.reserve(V);
  slot.boundsMin = slot.boundsMax = mesh.vertices[0].position;
  slot.boundsValid = true;
  for (const Vertex& v : mesh.vertices) {
    slot.positions.push_back(v.position);
    slot.texCoords.push_back(v.texCoord);
    slot.boundsMin = glm::min(slot.boundsMin, v.position);
    slot.boundsMax = glm::max(slot.boundsMax, v.position);
  }
  slot.indices = mesh.indices;

  if (!inPlace) {
    // Frames in flight may still draw from the buffers being replaced.
    if (slot.vertexBuffer || slot.indexBuffer) device->WaitIdle();
    slot.vertexBuffer = device->CreateBuffer(BufferUsage::Vertex | BufferUsage::DeviceLocal, vertexBytes,
                                             mesh.vertices.data());
    if (!slot.vertexBuffer) {
      Log(LogLevel::Error, "Rendering", "Failed to create vertex buffer for mesh {}", slotIndex);
      return false;
    }
    slot.indexBuffer =
        device->CreateBuffer(BufferUsage::Index | BufferUsage::DeviceLocal, indexBytes, mesh.indices.data());
    if (!slot.indexBuffer) {
      Log(LogLevel::Error, "Rendering", "Failed to create index buffer for mesh {}", slotIndex);
      return false;
    }
  }

  if (vertexMegabuffer && indexMegabuffer) {
    if (inPlace) {
      vertexMegabuffer->UpdateData(mesh.vertices.data(), vertexBytes,
                                   static_cast<std::uint64_t>(slot.megabufferVertexBase) * sizeof(Vertex));
      indexMegabuffer->UpdateData(mesh.indices.data(), indexBytes, std::uint64_t{slot.megabufferFirstIndex} * 4u);
    } else if (megabufferVertexCursor + V > kMegabufferVertices || megabufferIndexCursor + I > kMegabufferIndices) {
      slot.inMegabuffer = false;
      slot.megabufferVertexBase = -1;
      slot.megabufferFirstIndex = 0;
      Log(LogLevel::Warning, "Rendering", "Megabuffer overflow on mesh {} — using legacy path", slotIndex);
    } else {
      slot.megabufferVertexBase = static_cast<std::int32_t>(megabufferVertexCursor);
      slot.megabufferFirstIndex = static_cast<std::uint32_t>(megabufferIndexCursor);
      slot.inMegabuffer = vertexMegabuffer->UpdateData(mesh.vertices.data(), vertexBytes,
                                                       megabufferVertexCursor * sizeof(Vertex)) &&
                          indexMegabuffer->UpdateData(mesh.indices.data(), indexBytes, megabufferIndexCursor * 4u);
      if (slot.inMegabuffer) {
        megabufferVertexCursor += V;
        megabufferIndexCursor += I;
      } else {
        slot.megabufferVertexBase = -1;
        slot.megabufferFirstIndex = 0;
      }
    }
  } else {
    slot.inMegabuffer = false;
    slot.megabufferVertexBase = -1;
    slot.megabufferFirstIndex = 0;
  }

  // Skinned meshes deform every frame, so static meshlet bounds would be wrong.
  if (skinnedSlots[slotIndex]) return true;
  if (I >= 3) {
    MeshletSlotData meshlets = BuildMeshlets(mesh);
    const std::size_t count = meshlets.meshlets.size();
    Log(LogLevel::Info, "Rendering", "Meshlet build: {} tris → {} meshlets (avg {:.1f} tris/meshlet)",
        meshlets.triangleCount, count,
        count == 0 ? 0.0 : static_cast<double>(meshlets.triangleCount) / static_cast<double>(count));
    meshletData[slotIndex] = std::move(meshlets);
  }
  return true;
}

void Renderer::GetMeshBounds(std::uint32_t slotIndex, glm::vec3& outMin, glm::vec3& outMax) const {
  static const glm::vec3 kBuiltinHalfExtents[kBuiltinMeshCount] = {
      {0.5f, 0.5f, 0.5f}, {0.5f, 0.01f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.9f, 1.5f, 0.9f},
      {4.5f, 2.5f, 4.5f}, {0.8f, 0.8f, 0.8f},  {1.8f, 2.8f, 1.8f}, {2.2f, 3.2f, 2.2f}};
  if (slotIndex < kBuiltinMeshCount) {
    outMin = -kBuiltinHalfExtents[slotIndex];
    outMax = kBuiltinHalfExtents[slotIndex];
    return;
  }
  if (slotIndex < kMeshSlotCount && meshSlots[slotIndex].boundsValid) {
    outMin = meshSlots[slotIndex].boundsMin;
    outMax = meshSlots[slotIndex].boundsMax;
    if (skinnedSlots[slotIndex]) {
      const glm::vec3 e = 0.5f + 0.5f * (outMax - outMin);
      outMin -= e;
      outMax += e;
    }
    return;
  }
  outMin = glm::vec3(-50.0f);
  outMax = glm::vec3(50.0f);
}

}  // namespace vexa::rhi
