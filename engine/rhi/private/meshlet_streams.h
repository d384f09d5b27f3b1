// The eight GPU streams that the meshlet pipelines read for one mesh slot,
// packed on the CPU from the slot's meshlet decomposition and its vertices.
//
// Usage: `MeshletStreams s = PackMeshletStreams(BuildMeshlets(mesh), mesh.vertices);`
// then create one storage buffer per stream from `StreamBytes(s, i)`, i in
// 0..kMeshletStreamCount-1, bound as storage buffers 0..7 in that order. Pure
// CPU code, no device access, callable from any thread.
#pragma once

#include "engine/rhi/private/mesh_data.h"
#include "engine/rhi/private/meshlet_builder.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::rhi {

// std430 element of the `Meshlets` stream.
struct GPUMeshletDesc {
  std::uint32_t vertexOffset = 0;    // first entry in the VertIdx stream
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleOffset = 0;  // in triangles: first entry in the PrimIdx stream
  std::uint32_t triangleCount = 0;
  glm::vec4 boundingSphere{0.0f};    // centre xyz, radius w
  glm::vec4 cone{0.0f, 0.0f, 1.0f, 1.0f};  // axis xyz, cutoff w
};
static_assert(sizeof(GPUMeshletDesc) == 48, "the shaders read 48-byte meshlet records");
static_assert(offsetof(GPUMeshletDesc, triangleOffset) == 8 && offsetof(GPUMeshletDesc, boundingSphere) == 16 &&
                  offsetof(GPUMeshletDesc, cone) == 32,
              "GPUMeshletDesc must match the std430 block layout");

// Binding numbers of the streams in the meshlet descriptor set.
enum MeshletStream : std::uint32_t {
  kMeshletPositions = 0,  // vec4, w = 0
  kMeshletDescs,          // GPUMeshletDesc
  kMeshletVertexIndices,  // u32 mesh vertex index
  kMeshletPrimitives,     // u32: local corners in bits 0-7, 8-15, 16-23
  kMeshletUVs,            // vec2
  kMeshletNormals,        // vec4, w = vertex colour red
  kMeshletTangents,       // vec4, w = 0
  kMeshletColors,         // vec4 RGBA
  kMeshletStreamCount
};

struct MeshletStreams {
  std::vector<glm::vec4> positions;
  std::vector<GPUMeshletDesc> meshlets;
  std::vector<std::uint32_t> vertexIndices;
  std::vector<std::uint32_t> primitives;
  std::vector<glm::vec2> uvs;
  std::vector<glm::vec4> normals;
  std::vector<glm::vec4> tangents;
  std::vector<glm::vec4> colors;
};

struct StreamView {
  const void* data = nullptr;
  std::uint64_t bytes = 0;
};

// Positions, normals and UVs come from the decomposition's per-vertex copies,
// tangents and colours from vertices. Empty streams (logged) when vertices does
// not hold the decomposition's vertex count.
MeshletStreams PackMeshletStreams(const MeshletSlotData& data, const std::vector<Vertex>& vertices);

// The bytes of one stream; an empty view for a stream number out of range.
StreamView StreamBytes(const MeshletStreams& streams, std::uint32_t stream);

}  // namespace vexa::rhi
