// Splits a triangle mesh into meshlets small enough for one mesh-shader
// workgroup: at most kMeshletMaxVertices distinct vertices and
// kMeshletMaxTriangles triangles, local vertex numbers one byte each.
//
// Usage: `MeshletSlotData data = BuildMeshlets(mesh);` — a pure CPU function
// with no device access, callable from any thread; the renderer calls it from
// mesh upload on the main thread and keeps the result per mesh slot.
#pragma once

#include "engine/rhi/private/mesh_data.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace vexa::rhi {

// These match the output array sizes of the meshlet shaders.
inline constexpr std::uint32_t kMeshletMaxVertices = 64;
inline constexpr std::uint32_t kMeshletMaxTriangles = 124;

struct Meshlet {
  std::uint32_t vertexOffset = 0;    // first entry in MeshletSlotData::vertexIndices
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleOffset = 0;  // byte offset into MeshletSlotData::triangles
  std::uint32_t triangleCount = 0;
  glm::vec4 boundingSphere{0.0f};    // centre xyz, radius w
  glm::vec3 boundsMin{0.0f};
  glm::vec3 boundsMax{0.0f};
  glm::vec3 coneAxis{0.0f, 0.0f, 1.0f};
  float coneCutoff = 1.0f;           // 1 disables cone culling
};

struct MeshletSlotData {
  std::vector<Meshlet> meshlets;
  std::vector<glm::vec3> positions;  // one per mesh vertex
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;
  std::vector<std::uint32_t> vertexIndices;  // mesh vertex indices, meshlet after meshlet
  std::vector<std::uint8_t> triangles;       // three local vertex numbers per triangle
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleCount = 0;
};

// Greedy depth-first growth over shared vertices. Indices past the last whole
// triangle are ignored; an index not below the vertex count yields no meshlets.
MeshletSlotData BuildMeshlets(const MeshData& mesh);

}  // namespace vexa::rhi
