/*
 * Packs one mesh slot's meshlet decomposition and vertex list into the flat arrays the meshlet
 * shaders read, and exposes each array as raw bytes. PackMeshletStreams widens per-vertex data to
 * vec4, converts each Meshlet to its 48-byte GPU record, and packs each triangle's three local
 * numbers into one word. StreamBytes points into the vectors of the MeshletStreams passed in, so a
 * view is usable only while that object lives and its vectors are unchanged.
 */
#include "engine/rhi/private/meshlet_streams.h"

#include "engine/core/log.h"

namespace vexa::rhi {

MeshletStreams PackMeshletStreams(const MeshletSlotData& data, const std::vector<Vertex>& vertices) {
  MeshletStreams s;
  const std::size_t vertexCount = data.positions.size();
  if (vertices.size() != vertexCount || data.normals.size() != vertexCount || data.uvs.size() != vertexCount) {
    core::Log(core::LogLevel::Error, "Rendering", "PackMeshletStreams: {} vertices for a decomposition of {}",
              vertices.size(), vertexCount);
    // A mismatch returns every stream empty, the meshlet descriptors included.
    return s;
  }

  s.positions.reserve(vertexCount);
  s.uvs = data.uvs;
  s.normals.reserve(vertexCount);
  s.tangents.reserve(vertexCount);
  s.colors.reserve(vertexCount);
  for (std::size_t i = 0; i < vertexCount; ++i) {
    s.positions.emplace_back(data.positions[i], 0.0f);
    s.normals.emplace_back(data.normals[i], vertices[i].color.r);
    s.tangents.emplace_back(vertices[i].tangent, 0.0f);
    s.colors.push_back(vertices[i].color);
  }

  s.meshlets.reserve(data.meshlets.size());
  for (const Meshlet& m : data.meshlets) {
    GPUMeshletDesc d;
    d.vertexOffset = m.vertexOffset;
    d.vertexCount = m.vertexCount;
    d.triangleOffset = m.triangleOffset / 3;  // the shaders index PrimIdx, one entry per triangle
    d.triangleCount = m.triangleCount;
    d.boundingSphere = m.boundingSphere;
    d.cone = glm::vec4(m.coneAxis, m.coneCutoff);
    s.meshlets.push_back(d);
  }

  s.vertexIndices = data.vertexIndices;
  const std::size_t triangleCount = data.triangles.size() / 3;
  s.primitives.reserve(triangleCount);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const std::uint8_t* c = data.triangles.data() + t * 3;
    // Example: corners 5, 6 and 7 pack to 5 + 6 x 256 + 7 x 65536 = 460293, and the top byte stays
    // 0.
    s.primitives.push_back(std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16);
  }
  return s;
}

StreamView StreamBytes(const MeshletStreams& s, std::uint32_t stream) {
  auto view = [](const auto& v) {
    // Byte size is element count times element size; for example, 10 positions of 16 bytes give
    // 160.
    return StreamView{v.data(), std::uint64_t{v.size()} * sizeof(v[0])};
  };
  switch (stream) {
    case kMeshletPositions: return view(s.positions);
    case kMeshletDescs: return view(s.meshlets);
    case kMeshletVertexIndices: return view(s.vertexIndices);
    case kMeshletPrimitives: return view(s.primitives);
    case kMeshletUVs: return view(s.uvs);
    case kMeshletNormals: return view(s.normals);
    case kMeshletTangents: return view(s.tangents);
    case kMeshletColors: return view(s.colors);
    default: return {};
  }
}

}  // namespace vexa::rhi
