#include "engine/rhi/private/mesh_data.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cstddef>

namespace vexa::rhi {
namespace {

TEST(MeshDataTest, VertexFieldsSitAtTheirGpuOffsets) {
  EXPECT_EQ(sizeof(Vertex), 100u);
  EXPECT_EQ(offsetof(Vertex, normal), 12u);
  EXPECT_EQ(offsetof(Vertex, texCoord), 24u);
  EXPECT_EQ(offsetof(Vertex, tangent), 32u);
  EXPECT_EQ(offsetof(Vertex, color), 44u);
  EXPECT_EQ(offsetof(Vertex, boneIndices), 60u);
  EXPECT_EQ(offsetof(Vertex, boneWeights), 76u);
  EXPECT_EQ(offsetof(Vertex, lightmapUV), 92u);
}

struct ShapeCase {
  const char* name;
  MeshData mesh;
  std::size_t vertices;
  std::size_t indices;
};

TEST(MeshDataTest, BuiltinShapesHaveTheirSizesAndValidIndices) {
  const ShapeCase cases[] = {
      {"cube", MeshData::CreateCube(1.0f), 24, 36},
      {"plane", MeshData::CreatePlane(1.0f, 1.0f), 4, 6},
      {"sphere", MeshData::CreateSphere(32, 16, 0.5f), 561, 3072},
      {"cylinder", MeshData::CreateCylinder(0.5f, 1.0f), 134, 384},
      {"grass tuft", MeshData::CreateGrassBlades(64, 5, 5, 0.7f, 0.9f, 0.02f, 10, 0.12f, 0, 0, 0), 2304, 9600},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.vertices.size(), c.vertices);
    EXPECT_EQ(c.mesh.indices.size(), c.indices);
    for (std::uint32_t index : c.mesh.indices) ASSERT_LT(index, c.mesh.vertices.size());
  }
  for (const MeshData& m : {MeshData::CreateGrassBlades(500, 5, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.55f, 0.25f, 0.8f),
                            MeshData::CreateRock(0.5f, 0, 0.35f), MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f),
                            MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f)}) {
    EXPECT_FALSE(m.vertices.empty());
    EXPECT_EQ(m.indices.size() % 3, 0u);
    for (std::uint32_t index : m.indices) ASSERT_LT(index, m.vertices.size());
  }
}

// Clockwise from outside: the triangle normal points against the surface normal.
TEST(MeshDataTest, ClosedShapesWindClockwiseSeenFromOutside) {
  for (float size : {1.0f, -1.0f}) {
    MeshData cube = MeshData::CreateCube(size);
    for (std::size_t t = 0; t < cube.indices.size(); t += 3) {
      const Vertex& a = cube.vertices[cube.indices[t]];
      const Vertex& b = cube.vertices[cube.indices[t + 1]];
      const Vertex& c = cube.vertices[cube.indices[t + 2]];
      EXPECT_LT(glm::dot(glm::cross(b.position - a.position, c.position - a.position), a.normal), 0.0f);
    }
  }
  MeshData plane = MeshData::CreatePlane(2.0f, 4.0f);
  const glm::vec3 n = glm::cross(plane.vertices[1].position - plane.vertices[0].position,
                                 plane.vertices[2].position - plane.vertices[0].position);
  EXPECT_LT(n.y, 0.0f);
  EXPECT_FLOAT_EQ(plane.vertices[0].position.x, -1.0f);
  EXPECT_FLOAT_EQ(plane.vertices[3].position.z, 2.0f);

  // Tube-built meshes follow the same rule: check the tree's trunk.
  MeshData tree = MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f);
  const Vertex& a = tree.vertices[tree.indices[0]];
  const Vertex& b = tree.vertices[tree.indices[1]];
  const Vertex& c = tree.vertices[tree.indices[2]];
  EXPECT_LT(glm::dot(glm::cross(b.position - a.position, c.position - a.position), a.normal), 0.0f);
}

TEST(MeshDataTest, DegenerateSphereIsEmptyAndMovedMeshLeavesSourceEmpty) {
  EXPECT_EQ(MeshData::CreateSphere(0, 16, 1.0f).VertexCount(), 0u);
  MeshData source = MeshData::CreateCube(1.0f);
  MeshData target = std::move(source);
  EXPECT_EQ(target.VertexCount(), 24u);
  EXPECT_TRUE(source.vertices.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.indices.empty());   // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vexa::rhi
