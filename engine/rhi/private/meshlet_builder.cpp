/*
 * Builds the meshlet decomposition of one mesh. BuildMeshlets copies each vertex's position,
 * normal and UV, checks every index against the vertex count, and builds a table of the triangles
 * touching each vertex. It then grows meshlets one at a time from the lowest untaken triangle,
 * following shared vertices until a vertex or triangle limit stops it. ComputeBounds fills each
 * finished meshlet's box, sphere and normal cone from the copied per-vertex data, so it runs after
 * that meshlet's vertexIndices are written.
 */
#include "engine/rhi/private/meshlet_builder.h"

#include "engine/core/log.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace vexa::rhi {
namespace {

void ComputeBounds(const MeshletSlotData& data, Meshlet& m) {
  if (m.vertexCount == 0) return;
  const std::uint32_t* local = data.vertexIndices.data() + m.vertexOffset;
  // The box starts at the first vertex rather than at zero, so it does not have to include the
  // origin.
  m.boundsMin = m.boundsMax = data.positions[local[0]];
  for (std::uint32_t i = 1; i < m.vertexCount; ++i) {
    m.boundsMin = glm::min(m.boundsMin, data.positions[local[i]]);
    m.boundsMax = glm::max(m.boundsMax, data.positions[local[i]]);
  }
  const glm::vec3 centre = 0.5f * (m.boundsMin + m.boundsMax);
  float radius = 0.0f;
  glm::vec3 normalSum{0.0f};
  for (std::uint32_t i = 0; i < m.vertexCount; ++i) {
    radius = std::max(radius, glm::length(data.positions[local[i]] - centre));
    normalSum += data.normals[local[i]];
  }
  m.boundingSphere = glm::vec4(centre, radius);

  const float sumLength = glm::length(normalSum);
  if (sumLength < 0.001f) return;  // opposing normals: no useful cone
  m.coneAxis = normalSum / sumLength;
  float minDot = 1.0f;
  // minDot is the cosine of the widest angle between the axis and any vertex normal, and the
  // stored cutoff is its sine. Example: minDot 0.8 gives a cutoff of 0.6, and minDot 0.1 or lower
  // gives 1.
  for (std::uint32_t i = 0; i < m.vertexCount; ++i) minDot = std::min(minDot, glm::dot(m.coneAxis, data.normals[local[i]]));
  // A cone wider than ~84 degrees culls too little to be worth testing.
  m.coneCutoff = minDot > 0.1f ? std::sqrt(1.0f - minDot * minDot) : 1.0f;
}

}  // namespace

MeshletSlotData BuildMeshlets(const MeshData& mesh) {
  MeshletSlotData data;
  const auto vertexCount = static_cast<std::uint32_t>(mesh.vertices.size());
  const auto triangleCount = static_cast<std::uint32_t>(mesh.indices.size() / 3);
  data.vertexCount = vertexCount;
  data.triangleCount = triangleCount;
  data.positions.reserve(vertexCount);
  data.normals.reserve(vertexCount);
  data.uvs.reserve(vertexCount);
  for (const Vertex& v : mesh.vertices) {
    data.positions.push_back(v.position);
    data.normals.push_back(v.normal);
    data.uvs.push_back(v.texCoord);
  }
  if (vertexCount == 0 || triangleCount == 0) return data;
  const std::uint32_t* idx = mesh.indices.data();
  // The adjacency table is indexed by vertex: an index past the end would write out of bounds.
  for (std::uint64_t i = 0; i < std::uint64_t{triangleCount} * 3; ++i) {
    if (idx[i] >= vertexCount) {
      core::Log(core::LogLevel::Error, "Rendering", "BuildMeshlets: index {} = {} is not below {} vertices", i, idx[i],
                vertexCount);
      return data;
    }
  }

  // Vertex-to-triangle adjacency in compressed rows, triangles ascending.
  std::vector<std::uint32_t> adjacencyStart(std::size_t{vertexCount} + 1, 0);
  // Each vertex's triangle count is stored one slot later, so the running sum below turns
  // adjacencyStart[v] into the start of v's row. Example: counts 2, 1, 3 give starts 0, 2, 3, 6.
  for (std::uint64_t i = 0; i < std::uint64_t{triangleCount} * 3; ++i) ++adjacencyStart[idx[i] + 1];
  for (std::uint32_t v = 0; v < vertexCount; ++v) adjacencyStart[v + 1] += adjacencyStart[v];
  std::vector<std::uint32_t> adjacency(std::size_t{triangleCount} * 3);
  {
    // fill holds the next free slot of each row. Triangles are visited in ascending order, so each
    // row stays sorted.
    std::vector<std::uint32_t> fill(adjacencyStart.begin(), adjacencyStart.end() - 1);
    for (std::uint32_t t = 0; t < triangleCount; ++t)
      for (int c = 0; c < 3; ++c) adjacency[fill[idx[t * 3 + c]]++] = t;
  }

  std::vector<bool> taken(triangleCount, false);
  // Local number of each mesh vertex in the meshlet being grown; only the
  // entries a meshlet touched are reset, so each meshlet costs its own size.
  constexpr std::int32_t kAbsent = -1;
  std::vector<std::int32_t> localOf(vertexCount, kAbsent);
  std::vector<std::uint32_t> stack;

  // Every untaken seed starts a meshlet and is always taken itself, since an empty meshlet has
  // room for its three vertices. So each triangle lands in exactly one meshlet, and no meshlet is
  // empty.
  for (std::uint32_t seed = 0; seed < triangleCount; ++seed) {
    if (taken[seed]) continue;
    Meshlet m;
    m.vertexOffset = static_cast<std::uint32_t>(data.vertexIndices.size());
    m.triangleOffset = static_cast<std::uint32_t>(data.triangles.size());
    std::uint32_t n = 0;
    std::uint32_t k = 0;
    // Triangles left on the stack when the previous meshlet filled are dropped here. They stay
    // untaken and are reached again as seeds or neighbours.
    stack.clear();
    stack.push_back(seed);
    // Depth-first: the last pushed neighbour is tried next, so growth follows one run of connected
    // triangles before backtracking.
    while (!stack.empty() && k < kMeshletMaxTriangles) {
      const std::uint32_t c = stack.back();
      stack.pop_back();
      // A triangle can be pushed once per shared vertex, so stale entries are skipped here.
      if (taken[c]) continue;
      const std::uint32_t* corner = idx + std::size_t{c} * 3;
      std::uint32_t newVertices = 0;
      for (int i = 0; i < 3; ++i) newVertices += localOf[corner[i]] == kAbsent ? 1u : 0u;
      if (n + newVertices > kMeshletMaxVertices) continue;  // left free for a later meshlet
      taken[c] = true;
      for (int i = 0; i < 3; ++i) {
        std::int32_t& local = localOf[corner[i]];
        if (local == kAbsent) {
          local = static_cast<std::int32_t>(n++);
          data.vertexIndices.push_back(corner[i]);
        }
        // Local numbers stay below kMeshletMaxVertices (64), so they fit in one byte.
        data.triangles.push_back(static_cast<std::uint8_t>(local));
      }
      ++k;
      for (int i = 0; i < 3; ++i)
        for (std::uint32_t a = adjacencyStart[corner[i]]; a < adjacencyStart[corner[i] + 1]; ++a)
          if (!taken[adjacency[a]]) stack.push_back(adjacency[a]);
    }
    m.vertexCount = n;
    m.triangleCount = k;
    for (std::uint32_t i = 0; i < n; ++i) localOf[data.vertexIndices[m.vertexOffset + i]] = kAbsent;
    ComputeBounds(data, m);
    data.meshlets.push_back(m);
  }
  return data;
}

}  // namespace vexa::rhi
