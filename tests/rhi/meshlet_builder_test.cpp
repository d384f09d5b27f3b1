/*
 * Tests BuildMeshlets, which splits a MeshData into meshlets capped at kMeshletMaxVertices
 * vertices and kMeshletMaxTriangles triangles. Each meshlet holds a slice of global vertex
 * indices, a slice of byte-sized local corner numbers, box and sphere bounds, and a normal cone.
 * Small builders make grids, fans and repeated triangles whose shapes force a known cap to bind.
 * ExpectValidDecomposition checks that offsets run back to back, the caps hold, the bounds enclose
 * every vertex, and the meshlets rebuild each whole triangle exactly once. Further tests pin cap
 * filling, how repeated corners count, the cone arithmetic and growth along shared vertices.
 */
#include "engine/rhi/private/meshlet_builder.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace vexa::rhi {
namespace {

using Triangle = std::array<std::uint32_t, 3>;

// A flat grid of quads in the XZ plane, normals +Y, two triangles per quad.
MeshData MakeGrid(std::uint32_t quadsX, std::uint32_t quadsZ) {
  MeshData mesh;
  for (std::uint32_t z = 0; z <= quadsZ; ++z)
    for (std::uint32_t x = 0; x <= quadsX; ++x) {
      Vertex v;
      v.position = {static_cast<float>(x), 0.0f, static_cast<float>(z)};
      v.normal = {0.0f, 1.0f, 0.0f};
      // The uv divides by the quad counts, so both must be at least 1 for finite uvs.
      v.texCoord = {static_cast<float>(x) / quadsX, static_cast<float>(z) / quadsZ};
      mesh.vertices.push_back(v);
    }
  // Vertices are laid out row by row, so row is the index stride between neighbouring z rows.
  const std::uint32_t row = quadsX + 1;
  for (std::uint32_t z = 0; z < quadsZ; ++z)
    for (std::uint32_t x = 0; x < quadsX; ++x) {
      const std::uint32_t a = z * row + x;
      // For a 2x2 grid, row is 3, and the quad with corner a = 1 gives (1, 4, 2) and (2, 4, 5),
      // which share the diagonal 2–4.
      mesh.indices.insert(mesh.indices.end(), {a, a + row, a + 1, a + 1, a + row, a + row + 1});
    }
  return mesh;
}

// Triangle fan around vertex 0: triangle i is (0, i + 1, i + 2).
MeshData MakeFan(std::uint32_t triangles) {
  MeshData mesh;
  mesh.vertices.resize(triangles + 2);
  for (std::uint32_t i = 0; i < mesh.vertices.size(); ++i) {
    const float a = 0.05f * static_cast<float>(i);
    // Vertex 0 is the hub. The rim steps 0.05 rad, so even 100 triangles span about 5.05 rad and
    // never wrap onto themselves.
    mesh.vertices[i].position = i == 0 ? glm::vec3(0.0f) : glm::vec3(std::cos(a), 0.0f, std::sin(a));
    mesh.vertices[i].normal = {0.0f, 1.0f, 0.0f};
  }
  for (std::uint32_t t = 0; t < triangles; ++t) mesh.indices.insert(mesh.indices.end(), {0u, t + 1, t + 2});
  return mesh;
}

// Only the index pattern matters here; the vertices keep their default values.
MeshData Repeat(const Triangle& tri, std::uint32_t vertices, std::uint32_t times) {
  MeshData mesh;
  mesh.vertices.resize(vertices);
  for (std::uint32_t i = 0; i < times; ++i) mesh.indices.insert(mesh.indices.end(), tri.begin(), tri.end());
  return mesh;
}

// Checks everything that must hold for any input: layout, limits, bounds, and
// that the meshlets reproduce the mesh's whole triangles exactly once, corners
// in their original order.
void ExpectValidDecomposition(const MeshData& mesh, const MeshletSlotData& data) {
  // Integer division drops a trailing partial triangle, so meshes with stray indices are checked
  // against whole triangles only.
  const auto triangleCount = static_cast<std::uint32_t>(mesh.indices.size() / 3);
  // Every input vertex is copied to the output arrays, whether or not a triangle uses it.
  ASSERT_EQ(data.vertexCount, mesh.vertices.size());
  ASSERT_EQ(data.triangleCount, triangleCount);
  ASSERT_EQ(data.positions.size(), mesh.vertices.size());
  ASSERT_EQ(data.normals.size(), mesh.vertices.size());
  ASSERT_EQ(data.uvs.size(), mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    EXPECT_EQ(data.positions[i], mesh.vertices[i].position);
    EXPECT_EQ(data.normals[i], mesh.vertices[i].normal);
    EXPECT_EQ(data.uvs[i], mesh.vertices[i].texCoord);
  }

  // Multisets, so a triangle repeated N times in the mesh must come back exactly N times.
  std::multiset<Triangle> expected, rebuilt;
  for (std::uint32_t t = 0; t < triangleCount; ++t)
    expected.insert({mesh.indices[t * 3], mesh.indices[t * 3 + 1], mesh.indices[t * 3 + 2]});

  // Running offsets: meshlets must pack their vertex and triangle slices in order with no gaps or
  // overlaps.
  std::uint32_t nextVertex = 0, nextByte = 0;
  for (std::size_t mi = 0; mi < data.meshlets.size(); ++mi) {
    const Meshlet& m = data.meshlets[mi];
    SCOPED_TRACE("meshlet " + std::to_string(mi));
    EXPECT_EQ(m.vertexOffset, nextVertex);
    EXPECT_EQ(m.triangleOffset, nextByte);
    EXPECT_GE(m.triangleCount, 1u);
    EXPECT_LE(m.vertexCount, kMeshletMaxVertices);
    EXPECT_LE(m.triangleCount, kMeshletMaxTriangles);
    ASSERT_LE(std::size_t{m.vertexOffset} + m.vertexCount, data.vertexIndices.size());
    // Triangles are stored as three bytes each, so a meshlet's byte slice is 3 * triangleCount
    // long.
    ASSERT_LE(std::size_t{m.triangleOffset} + 3u * m.triangleCount, data.triangles.size());
    nextVertex += m.vertexCount;
    nextByte += 3 * m.triangleCount;

    const std::set<std::uint32_t> distinct(data.vertexIndices.begin() + m.vertexOffset,
                                           data.vertexIndices.begin() + m.vertexOffset + m.vertexCount);
    EXPECT_EQ(distinct.size(), m.vertexCount) << "a vertex is listed twice in one meshlet";
    for (std::uint32_t t = 0; t < m.triangleCount; ++t) {
      Triangle tri{};
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t local = data.triangles[m.triangleOffset + 3 * t + c];
        ASSERT_LT(local, m.vertexCount);
        // Corners are rebuilt in stored order, so a changed winding would not match the expected
        // triangle.
        tri[c] = data.vertexIndices[m.vertexOffset + local];
      }
      rebuilt.insert(tri);
    }
    const glm::vec3 centre(m.boundingSphere);
    for (std::uint32_t v = 0; v < m.vertexCount; ++v) {
      const glm::vec3 p = mesh.vertices[data.vertexIndices[m.vertexOffset + v]].position;
      EXPECT_TRUE(glm::all(glm::lessThanEqual(m.boundsMin, p)) && glm::all(glm::lessThanEqual(p, m.boundsMax)));
      // A relative and an absolute slack absorb float rounding in the radius.
      EXPECT_LE(glm::length(p - centre), m.boundingSphere.w * (1.0f + 1e-5f) + 1e-6f);
    }
    EXPECT_NEAR(glm::length(m.coneAxis), 1.0f, 1e-4f);
    EXPECT_GE(m.coneCutoff, 0.0f);
    EXPECT_LE(m.coneCutoff, 1.0f);
  }
  // The last offsets must reach the array ends, leaving no unreferenced data.
  EXPECT_EQ(nextVertex, data.vertexIndices.size());
  EXPECT_EQ(nextByte, data.triangles.size());
  EXPECT_EQ(rebuilt, expected);
}

struct ShapeCase {
  const char* name;
  MeshData mesh;
  // A lower bound; the exact count depends on how growth proceeds.
  std::size_t minMeshlets;
};

TEST(MeshletBuilderTest, EveryShapeSplitsIntoBoundedMeshletsCoveringEachTriangleOnce) {
  MeshData trailing = MakeGrid(3, 3);
  // Two stray indices after nine quads, which must be ignored rather than form a triangle.
  trailing.indices.insert(trailing.indices.end(), {0u, 1u});  // not a whole triangle
  MeshData twoIndices;
  twoIndices.vertices.resize(3);
  twoIndices.indices = {0, 1};
  const ShapeCase cases[] = {
      {"cube", MeshData::CreateCube(1.0f), 1},
      {"plane", MeshData::CreatePlane(1.0f, 1.0f), 1},
      {"sphere", MeshData::CreateSphere(32, 16, 0.5f), 1024 / kMeshletMaxTriangles + 1},
      {"cylinder", MeshData::CreateCylinder(0.5f, 1.0f), 2},
      {"grass", MeshData::CreateGrassBlades(64, 5, 5, 0.7f, 0.9f, 0.02f, 10, 0.12f, 0.0f, 0.0f, 0.0f), 2},
      {"grass field", MeshData::CreateGrassBlades(500, 5, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.55f, 0.25f, 0.8f), 2},
      {"rock", MeshData::CreateRock(0.5f, 0, 0.35f), 1},
      {"tree", MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f), 1},
      {"tree leaves", MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f), 1},
      {"grid of 200 triangles", MakeGrid(10, 10), 2},
      {"large grid", MakeGrid(64, 48), 6144 / kMeshletMaxTriangles},
      {"trailing indices", std::move(trailing), 1},
      {"two indices", std::move(twoIndices), 0},
      {"empty", MeshData{}, 0},
      {"degenerate triangles", Repeat({2, 2, 2}, 3, 5), 1},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshletSlotData data = BuildMeshlets(c.mesh);
    ExpectValidDecomposition(c.mesh, data);
    EXPECT_GE(data.meshlets.size(), c.minMeshlets);
    // Fewer than three indices form no triangle, so no meshlet may appear.
    if (c.mesh.indices.size() < 3) {
      EXPECT_TRUE(data.meshlets.empty());
    }
  }
}

TEST(MeshletBuilderTest, IndexPastTheVerticesYieldsNoMeshlets) {
  MeshData mesh = MakeGrid(2, 2);
  // Index 4 is the middle corner of the second triangle. Setting it one past the last vertex makes
  // the whole build come back empty, not partly built.
  mesh.indices[4] = static_cast<std::uint32_t>(mesh.vertices.size());
  const MeshletSlotData data = BuildMeshlets(mesh);
  EXPECT_TRUE(data.meshlets.empty());
  EXPECT_TRUE(data.vertexIndices.empty());
  EXPECT_TRUE(data.triangles.empty());
}

// The caps are hit exactly, not undershot: a fan adds one vertex per triangle
// so the vertex cap binds; a repeated triangle adds none so the triangle cap
// binds.
TEST(MeshletBuilderTest, MeshletsFillUpToEachCap) {
  const MeshletSlotData fan = BuildMeshlets(MakeFan(100));
  ASSERT_EQ(fan.meshlets.size(), 2u);
  // Each fan triangle after the first adds one new rim vertex. With a 64-vertex cap, the first
  // meshlet ends at 64 vertices and 62 triangles, leaving 38 triangles on 40 vertices.
  EXPECT_EQ(fan.meshlets[0].vertexCount, kMeshletMaxVertices);
  EXPECT_EQ(fan.meshlets[0].triangleCount, kMeshletMaxVertices - 2);
  EXPECT_EQ(fan.meshlets[1].triangleCount, 100 - (kMeshletMaxVertices - 2));
  EXPECT_EQ(fan.meshlets[1].vertexCount, fan.meshlets[1].triangleCount + 2);

  const MeshletSlotData repeated = BuildMeshlets(Repeat({0, 1, 2}, 3, 300));
  ASSERT_EQ(repeated.meshlets.size(), 3u);
  EXPECT_EQ(repeated.meshlets[0].triangleCount, kMeshletMaxTriangles);
  EXPECT_EQ(repeated.meshlets[1].triangleCount, kMeshletMaxTriangles);
  // The three shared vertices never fill, so 300 copies split by the triangle cap alone.
  EXPECT_EQ(repeated.meshlets[2].triangleCount, 300 - 2 * kMeshletMaxTriangles);
  for (const Meshlet& m : repeated.meshlets) EXPECT_EQ(m.vertexCount, 3u);
}

// A triangle whose new corners would overflow the vertex budget stays free
// and seeds a later meshlet, even when it repeats one vertex.
TEST(MeshletBuilderTest, DuplicateCornersCountTowardTheVertexBudget) {
  MeshData mesh = MakeFan(61);  // 63 vertices: room for exactly one more
  const auto extra = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.resize(extra + 1);
  // Shares vertex 0 and needs one new vertex, but counted twice: 63 + 2 > 64.
  mesh.indices.insert(mesh.indices.end(), {0u, extra, extra});
  const MeshletSlotData data = BuildMeshlets(mesh);
  ExpectValidDecomposition(mesh, data);
  ASSERT_EQ(data.meshlets.size(), 2u);
  EXPECT_EQ(data.meshlets[0].triangleCount, 61u);
  EXPECT_EQ(data.meshlets[0].vertexCount, 63u);
  EXPECT_EQ(data.meshlets[1].triangleCount, 1u);
  // The second meshlet lists vertices 0 and extra once each, although the triangle names extra
  // twice.
  EXPECT_EQ(data.meshlets[1].vertexCount, 2u);
}

struct ConeCase {
  const char* name;
  std::array<glm::vec3, 3> normals;
  glm::vec3 axis;
  float cutoff;
};

TEST(MeshletBuilderTest, BoundsAndNormalCone) {
  const float s = std::sqrt(0.5f);
  const ConeCase cases[] = {
      {"parallel normals give the tightest cone", {{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}}, {0, 1, 0}, 0.0f},
      // Axis (0, 1, 0) after summing; the spread normals sit 45 degrees off it.
      {"spread normals", {{{s, s, 0}, {-s, s, 0}, {0, 1, 0}}}, {0, 1, 0}, s},
      {"opposing normals keep the default cone", {{{0, 1, 0}, {0, -1, 0}, {0, 0, 0}}}, {0, 0, 1}, 1.0f},
      {"a normal square to the axis disables culling", {{{0, 1, 0}, {0, 1, 0}, {1, -1, 0}}}, {s, s, 0}, 1.0f},
      // Normalizing first would give axis (1, 2, 0) / sqrt(5) instead.
      {"normals are summed as stored, not normalized", {{{3, 0, 0}, {0, 1, 0}, {0, 1, 0}}},
       glm::vec3(3, 2, 0) / std::sqrt(13.0f), std::sqrt(9.0f / 13.0f)},
  };
  for (const ConeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeshData mesh;
    mesh.vertices.resize(3);
    mesh.vertices[0].position = {1, 2, 3};
    mesh.vertices[1].position = {3, 2, 3};
    mesh.vertices[2].position = {1, 6, 7};
    for (int i = 0; i < 3; ++i) mesh.vertices[i].normal = c.normals[i];
    mesh.indices = {0, 1, 2};
    const MeshletSlotData data = BuildMeshlets(mesh);
    ASSERT_EQ(data.meshlets.size(), 1u);
    const Meshlet& m = data.meshlets[0];
    EXPECT_EQ(m.boundsMin, glm::vec3(1, 2, 3));
    EXPECT_EQ(m.boundsMax, glm::vec3(3, 6, 7));
    EXPECT_EQ(glm::vec3(m.boundingSphere), glm::vec3(2, 4, 5));
    // The sphere is centred on the box, and all three corners lie exactly 3 from it.
    EXPECT_FLOAT_EQ(m.boundingSphere.w, 3.0f);  // |(±1, -2, -2)| and |(-1, 2, 2)|
    EXPECT_NEAR(glm::distance(m.coneAxis, c.axis), 0.0f, 1e-5f);
    EXPECT_NEAR(m.coneCutoff, c.cutoff, 1e-5f);
  }
}

// Growth follows shared vertices, not index order: two interleaved quads
// that share nothing land in separate meshlets although one would fit both.
TEST(MeshletBuilderTest, GrowthFollowsSharedVertices) {
  MeshData mesh;
  mesh.vertices.resize(8);
  // The triangles are (0 1 2), (4 5 6), (2 1 3) and (6 5 7): two quads interleaved in index order.
  mesh.indices = {0, 1, 2, 4, 5, 6, 2, 1, 3, 6, 5, 7};
  const MeshletSlotData data = BuildMeshlets(mesh);
  ExpectValidDecomposition(mesh, data);
  ASSERT_EQ(data.meshlets.size(), 2u);
  const std::vector<std::uint32_t> firstVertices(data.vertexIndices.begin(), data.vertexIndices.begin() + 4);
  const std::vector<std::uint32_t> secondVertices(data.vertexIndices.begin() + 4, data.vertexIndices.end());
  EXPECT_EQ(firstVertices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(secondVertices, (std::vector<std::uint32_t>{4, 5, 6, 7}));
  // Local numbers, meshlet after meshlet: (0 1 2)(2 1 3) twice.
  EXPECT_EQ(data.triangles, (std::vector<std::uint8_t>{0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3}));
}

}  // namespace
}  // namespace vexa::rhi
