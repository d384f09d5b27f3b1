// Mesh upload into the fixed slot table and the bounds the culling reads.
#include "engine/core/log.h"
#include "engine/rhi/private/meshlet_builder.h"
#include "engine/rhi/private/meshlet_streams.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

#include <glm/common.hpp>

#include <limits>
#include <utility>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {

// Both device flags must be set; UploadMesh uses the result to add acceleration-structure input
// usage to the slot buffers and to decide whether a BLAS is attempted.
bool HasRayTracing(const vulkan::VulkanDevice& d) { return d.rayTracingSupported && d.accelerationStructureSupported; }

// True only when every KHR function pointer that BuildSlotBlas calls through is loaded, so a
// device that reports ray tracing but lacks one of them skips the BLAS.
bool HasBlasEntryPoints(const vulkan::VulkanDevice& d) {
  return d.vkGetAccelerationStructureBuildSizesKHR && d.vkCreateAccelerationStructureKHR &&
         d.vkCmdBuildAccelerationStructuresKHR && d.vkGetAccelerationStructureDeviceAddressKHR &&
         d.vkDestroyAccelerationStructureKHR;
}

}  // namespace

// Validates the mesh and copies its positions, texture coordinates and indices into the slot, then
// computes the slot's bounds. It then places the GPU data in per-slot buffers, a range in the
// shared megabuffers, or both. Non-skinned meshes with at least one triangle also get meshlets
// and, on ray-tracing devices, a BLAS. Returns false on any rejected input or failed buffer; a
// failure after the copies leaves the new counts and data in the slot.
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
  // Indices are 32-bit, matching the VK_INDEX_TYPE_UINT32 the BLAS build declares; 6 indices give
  // 24 bytes.
  const std::uint64_t indexBytes = indexCount * 4u;
  // Empty meshes are rejected before the bounds code below reads mesh.vertices[0].
  if (vertexCount == 0 || indexCount == 0) {
    Log(LogLevel::Error, "Rendering", "UploadMesh: mesh {} has {} vertices and {} indices", slotIndex, vertexCount,
        indexCount);
    return false;
  }
  // Counts must fit the 32-bit fields they are cast into below, and each buffer must fit the
  // device limit; a maxBufferSize of zero is treated as no limit.
  if (vertexCount > std::numeric_limits<std::uint32_t>::max() || indexCount > std::numeric_limits<std::uint32_t>::max() ||
      (device->maxBufferSize != 0 && (vertexBytes > device->maxBufferSize || indexBytes > device->maxBufferSize))) {
    Log(LogLevel::Error, "Rendering", "UploadMesh: mesh {} is too large ({} vertices, {} indices)", slotIndex,
        vertexCount, indexCount);
    return false;
  }
  // An index past the vertex list would make the GPU read outside the buffer.
  for (std::uint64_t i = 0; i < indexCount; ++i) {
    // Every index is checked before the slot is touched, so a rejected mesh leaves the slot as it
    // was.
    if (mesh.indices[i] >= vertexCount) {
      Log(LogLevel::Error, "Rendering", "UploadMesh: mesh {} index {} = {} is not below its {} vertices", slotIndex, i,
          mesh.indices[i], vertexCount);
      return false;
    }
  }

  MeshSlot& slot = meshSlots[slotIndex];
  const auto V = static_cast<std::uint32_t>(vertexCount);
  const auto I = static_cast<std::uint32_t>(indexCount);
  // inPlace holds only for a skinned slot already in the megabuffers with the same vertex and
  // index counts. Its data is rewritten at the old megabuffer offsets, and the per-slot buffers
  // and idle wait are skipped. Any other re-upload takes fresh per-slot buffers and, if
  // megabuffers exist, a fresh range past the cursors.
  const bool inPlace = skinnedSlots[slotIndex] && slot.inMegabuffer && V == slot.vertexCount && I == slot.indexCount;
  slot.vertexCount = V;
  slot.indexCount = I;
  slot.positions.clear();
  slot.texCoords.clear();
  slot.positions.reserve(V);
  slot.texCoords.reserve(V);
  // Seeding both corners from vertex 0 lets the loop use plain min and max; positions (1,0,2) and
  // (-1,3,0) give min (-1,0,0) and max (1,3,2).
  slot.boundsMin = slot.boundsMax = mesh.vertices[0].position;
  slot.boundsValid = true;
  for (const Vertex& v : mesh.vertices) {
    slot.positions.push_back(v.position);
    slot.texCoords.push_back(v.texCoord);
    slot.boundsMin = glm::min(slot.boundsMin, v.position);
    slot.boundsMax = glm::max(slot.boundsMax, v.position);
  }
  slot.indices = mesh.indices;

  // Ray-tracing devices read the slot's own buffers when building its BLAS.
  const bool rayTracing = HasRayTracing(*device);
  const std::uint32_t vertexUsage = rayTracing
                                        ? BufferUsage::Vertex | BufferUsage::AccelerationStructureInput |
                                              BufferUsage::DeviceLocal
                                        : BufferUsage::Vertex | BufferUsage::DeviceLocal;
  // On ray-tracing devices the index buffer also gets Storage usage, which the vertex buffer does
  // not.
  const std::uint32_t indexUsage = rayTracing ? BufferUsage::Index | BufferUsage::Storage |
                                                    BufferUsage::AccelerationStructureInput | BufferUsage::DeviceLocal
                                              : BufferUsage::Index | BufferUsage::DeviceLocal;

  if (!inPlace) {
    // Frames in flight may still draw from the buffers being replaced.
    if (slot.vertexBuffer || slot.indexBuffer) device->WaitIdle();
    // Assigning releases the previous buffer, which is why the idle wait comes first.
    slot.vertexBuffer = device->CreateBuffer(vertexUsage, vertexBytes, mesh.vertices.data());
    if (!slot.vertexBuffer) {
      Log(LogLevel::Error, "Rendering", "Failed to create vertex buffer for mesh {}", slotIndex);
      return false;
    }
    slot.indexBuffer = device->CreateBuffer(indexUsage, indexBytes, mesh.indices.data());
    if (!slot.indexBuffer) {
      Log(LogLevel::Error, "Rendering", "Failed to create index buffer for mesh {}", slotIndex);
      return false;
    }
  }

  if (vertexMegabuffer && indexMegabuffer) {
    if (inPlace) {
      // Byte offsets are element bases times element size: a vertex base of 1000 writes at 1000 *
      // sizeof(Vertex), a first index of 3000 at 12000 bytes.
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
      // The index write runs only if the vertex write succeeded, and the cursors advance only when
      // both did, so a failed write leaves the range for the next mesh.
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
    // Without both megabuffers the slot uses only its per-slot buffers; -1 and 0 are the same
    // not-in-megabuffer markers as in the overflow case.
    slot.inMegabuffer = false;
    slot.megabufferVertexBase = -1;
    slot.megabufferFirstIndex = 0;
  }

  // Skinned meshes deform every frame, so static meshlets and a BLAS would be
  // wrong. Fewer than one whole triangle keeps the slot's previous ones too.
  if (skinnedSlots[slotIndex] || I < 3) return true;
  // Meshlet data is stored before UploadMeshletStreams runs because that method packs
  // meshletData[slotIndex]; with zero meshlets the previous stream buffers are left untouched.
  MeshletSlotData meshlets = BuildMeshlets(mesh);
  const std::size_t count = meshlets.meshlets.size();
  Log(LogLevel::Info, "Rendering", "Meshlet build: {} tris → {} meshlets (avg {:.1f} tris/meshlet)",
      meshlets.triangleCount, count,
      count == 0 ? 0.0 : static_cast<double>(meshlets.triangleCount) / static_cast<double>(count));
  meshletData[slotIndex] = std::move(meshlets);
  if (count > 0) UploadMeshletStreams(slotIndex, mesh.vertices);

  // BuildSlotBlas assumes both slot buffers exist and every entry point is loaded, which this line
  // checks; skinned slots have already returned above.
  if (rayTracing && slot.vertexBuffer && slot.indexBuffer && HasBlasEntryPoints(*device)) BuildSlotBlas(slotIndex);
  return true;
}

// Packs the slot's meshlets with the given vertices into kMeshletStreamCount byte streams and
// replaces each stream buffer; it must run after meshletData[slotIndex] is set.
void Renderer::UploadMeshletStreams(std::uint32_t slotIndex, const std::vector<Vertex>& vertices) {
  const MeshletStreams packed = PackMeshletStreams(meshletData[slotIndex], vertices);
  MeshletSlotBuffers& target = meshletBuffers[slotIndex];
  // Frames in flight may still read the streams being replaced.
  bool replacing = false;
  // Any non-null old stream forces one idle wait before the loop releases them by assignment.
  for (const auto& stream : target.streams) replacing = replacing || stream != nullptr;
  if (replacing) device->WaitIdle();

  bool complete = true;
  for (std::uint32_t i = 0; i < kMeshletStreamCount; ++i) {
    const StreamView view = StreamBytes(packed, i);
    // A failed stream does not stop the loop; the remaining streams are still created, and the
    // count below records the failure.
    target.streams[i] = device->CreateBuffer(BufferUsage::DeviceLocal | BufferUsage::Storage, view.bytes, view.data);
    complete = complete && target.streams[i] != nullptr;
  }
  // A count over missing streams would have the meshlet pipelines bind nothing.
  target.meshletCount = complete ? static_cast<std::uint32_t>(packed.meshlets.size()) : 0;
  // The meshlet pipelines bind these streams through WriteMeshletDescriptors(slot)
  // once they and their meshlet descriptor set exist; until then nothing reads them.
}

// Leaves the entry empty in every case, destroying the handle before releasing the storage buffer
// the structure lives in.
void Renderer::DestroySlotBlas(BlasEntry& blas) {
  if (blas.handle && device && device->vkDestroyAccelerationStructureKHR)
    device->vkDestroyAccelerationStructureKHR(device->device, blas.handle, nullptr);
  blas.handle = VK_NULL_HANDLE;
  blas.deviceAddress = 0;
  blas.buffer.reset();
}

// Builds one bottom-level structure over the slot's per-slot vertex and index buffers. It queries
// sizes, replaces any old structure, then allocates storage, creates the structure and allocates
// scratch. The build is recorded in a one-shot submission, after which the structure's device
// address is fetched. A failure at any step leaves the entry with a null handle and address 0.
void Renderer::BuildSlotBlas(std::uint32_t slotIndex) {
  vulkan::VulkanDevice& d = *device;
  const MeshSlot& slot = meshSlots[slotIndex];
  // For example, 10 indices give 3 triangles and the tenth index is ignored.
  const std::uint32_t primitiveCount = slot.indexCount / 3;  // trailing indices are no triangle

  VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
  geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
  geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
  VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
  triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
  triangles.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;  // the position opens each vertex
  triangles.vertexData.deviceAddress = static_cast<vulkan::VulkanBuffer*>(slot.vertexBuffer.get())->deviceAddress;
  triangles.vertexStride = sizeof(Vertex);
  // UploadMesh rejected any index at or above vertexCount and any zero vertexCount, so this is the
  // true highest index and never wraps.
  triangles.maxVertex = slot.vertexCount - 1;
  triangles.indexType = VK_INDEX_TYPE_UINT32;
  triangles.indexData.deviceAddress = static_cast<vulkan::VulkanBuffer*>(slot.indexBuffer.get())->deviceAddress;

  VkAccelerationStructureBuildGeometryInfoKHR build{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
  build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  build.geometryCount = 1;
  build.pGeometries = &geometry;

  VkAccelerationStructureBuildSizesInfoKHR sizes{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
  // Sizes are queried from the same build info and primitive count that are submitted later,
  // before the old structure is torn down.
  d.vkGetAccelerationStructureBuildSizesKHR(d.device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                            &primitiveCount, &sizes);

  BlasEntry& blas = slotBlas[slotIndex];
  if (blas.handle || blas.buffer) {
    d.WaitIdle();  // the top-level structure of a frame in flight may still reference it
    DestroySlotBlas(blas);
  }
  blas.buffer = d.CreateBuffer(BufferUsage::AccelerationStructureStorage, sizes.accelerationStructureSize);
  if (!blas.buffer) {
    Log(LogLevel::Error, "Rendering", "BLAS storage buffer create failed for mesh {}", slotIndex);
    return;
  }
  VkAccelerationStructureCreateInfoKHR createInfo{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
  createInfo.buffer = static_cast<vulkan::VulkanBuffer*>(blas.buffer.get())->buffer;
  createInfo.offset = 0;
  createInfo.size = sizes.accelerationStructureSize;
  createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  // On failure the storage buffer is dropped directly, since no handle exists to destroy.
  if (d.vkCreateAccelerationStructureKHR(d.device, &createInfo, nullptr, &blas.handle) != VK_SUCCESS) {
    Log(LogLevel::Error, "Rendering", "vkCreateAccelerationStructureKHR failed for mesh {}", slotIndex);
    blas.handle = VK_NULL_HANDLE;
    blas.buffer.reset();
    return;
  }

  // The scratch buffer is local and is released when this function returns.
  std::unique_ptr<IRHIBuffer> scratch =
      d.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceAddress, sizes.buildScratchSize);
  // Building with no scratch memory would write through a null device address.
  if (!scratch) {
    DestroySlotBlas(blas);
    return;
  }
  build.dstAccelerationStructure = blas.handle;
  build.scratchData.deviceAddress = static_cast<vulkan::VulkanBuffer*>(scratch.get())->deviceAddress;
  VkAccelerationStructureBuildRangeInfoKHR range{};
  range.primitiveCount = primitiveCount;
  // The build call takes one pointer to a range array per build info; this single pointer serves
  // the single build.
  const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;

  const bool built = d.ExecuteOneShot([&](VkCommandBuffer cmd) {
    // The slot's vertex and index data arrive through staged copies submitted
    // earlier on this queue; make those writes visible to the build.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0,
                         1, &barrier, 0, nullptr, 0, nullptr);
    d.vkCmdBuildAccelerationStructuresKHR(cmd, 1, &build, &ranges);
  });
  if (!built) {
    // An unbuilt structure must not reach the top-level build.
    DestroySlotBlas(blas);
    return;
  }

  VkAccelerationStructureDeviceAddressInfoKHR addressInfo{
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR};
  addressInfo.accelerationStructure = blas.handle;
  // Only a fully built structure gets a non-zero address; the failure paths above leave it 0.
  blas.deviceAddress = d.vkGetAccelerationStructureDeviceAddressKHR(d.device, &addressInfo);
  Log(LogLevel::Info, "Rendering", "BLAS built for mesh {} ({} prims, {} B)", slotIndex, primitiveCount,
      sizes.accelerationStructureSize);
}

// Returns an object-space box. Built-in slots get fixed symmetric boxes, and other uploaded slots
// their computed bounds, padded when skinned. Slots that are out of range or never uploaded get a
// ±50 cube.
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
      // Each side grows by half a unit plus half the extent: bounds (-1,0,-1) to (1,2,1) have
      // extent 2, so e is 1.5 and the box becomes (-2.5,-1.5,-2.5) to (2.5,3.5,2.5).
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
