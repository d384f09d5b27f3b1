#pragma once
// The CPU-side mesh record every renderer mesh slot is filled from: an
// interleaved list of 100-byte vertices and 32-bit triangle indices, plus the
// builders of the nine built-in shapes (cube, plane, sphere, cylinder, two
// grass meshes, rock and two tree parts).
//
// Winding: seen from outside, a triangle's corners run clockwise, so
// (p1 - p0) x (p2 - p0) points against the outward normal. The renderer's
// y-flipped projection turns that into counter-clockwise on screen, which is
// the scene pipeline's front face. Builders are pure and reentrant.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace vexa::rhi {

// Byte layout shared with the scene pipelines' vertex input and cooked files.
struct Vertex {
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f};
  glm::vec2 texCoord{0.0f};
  glm::vec3 tangent{0.0f};
  glm::vec4 color{1.0f};
  std::uint32_t boneIndices[4] = {0, 0, 0, 0};
  float boneWeights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glm::vec2 lightmapUV{0.0f};
};
static_assert(sizeof(Vertex) == 100, "the GPU vertex stride is 100 bytes");

struct MeshData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;

  std::uint64_t VertexCount() const { return vertices.size(); }

  static MeshData CreateCube(float size);
  static MeshData CreatePlane(float width, float depth);
  // segments or rings of 0 give an empty mesh (the angles would divide by zero).
  static MeshData CreateSphere(std::uint32_t segments, std::uint32_t rings, float radius);
  static MeshData CreateCylinder(float radius, float height);
  // A field of tapered blades, each a tube of `sides` faces and five segments,
  // grouped into clumps. The second parameter is unused (kept for callers).
  // sides 0 gives an empty mesh; clumpCount 0 counts as one clump.
  static MeshData CreateGrassBlades(std::uint32_t bladeCount, std::uint32_t unused, std::uint32_t sides,
                                    float spread, float height, float radius, std::uint32_t clumpCount,
                                    float bend, float leanX, float leanZ, float maskStrength);
  // A lumpy sphere; the second parameter is unused.
  static MeshData CreateRock(float radius, std::uint32_t unused, float roughness);
  // The branch structure (leaves false) or the leaf clusters at the branch
  // tips (leaves true) of one deterministic tree.
  static MeshData CreateTree(float height, float trunkRadius, std::uint32_t unused0, std::uint32_t unused1,
                             bool leaves, float leafSize);
};

}  // namespace vexa::rhi
