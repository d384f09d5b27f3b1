#include "engine/rhi/private/mesh_data.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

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
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.vertices.size(), c.vertices);
    EXPECT_EQ(c.mesh.indices.size(), c.indices);
    for (std::uint32_t index : c.mesh.indices) ASSERT_LT(index, c.mesh.vertices.size());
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
}

TEST(MeshDataTest, DegenerateSphereIsEmptyAndMovedMeshLeavesSourceEmpty) {
  EXPECT_EQ(MeshData::CreateSphere(0, 16, 1.0f).VertexCount(), 0u);
  MeshData source = MeshData::CreateCube(1.0f);
  MeshData target = std::move(source);
  EXPECT_EQ(target.VertexCount(), 24u);
  EXPECT_TRUE(source.vertices.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.indices.empty());   // NOLINT(bugprone-use-after-move)
}

// ---- Procedural grass, rock and tree ----------------------------------------
// Expected figures below come from an independent evaluation of the hash and
// stream formulas, not from this engine's code.

MeshData GrassTuft() { return MeshData::CreateGrassBlades(64, 5, 5, 0.7f, 0.9f, 0.02f, 10, 0.12f, 0.0f, 0.0f, 0.0f); }
MeshData GrassField() {
  return MeshData::CreateGrassBlades(500, 5, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.55f, 0.25f, 0.8f);
}
MeshData Rock() { return MeshData::CreateRock(0.5f, 0, 0.35f); }
MeshData TreeBranches() { return MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f); }
MeshData TreeLeaves() { return MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f); }

bool Finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Mean of `count` consecutive vertex positions: the centre of a ring whose
// seam duplicate is left out.
glm::vec3 RingCentre(const MeshData& mesh, std::size_t first, std::size_t count) {
  glm::vec3 sum(0.0f);
  for (std::size_t i = first; i < first + count; ++i) sum += mesh.vertices[i].position;
  return sum / static_cast<float>(count);
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(ProceduralMeshTest, BuiltinSlotsHaveTheirSizesAndSoundVertices) {
  // Slot 5 keeps 317 of its 500 blades under the density pattern; the tree
  // stream with seed 2025 grows 54 branches with 31 tips.
  const ShapeCase cases[] = {
      {"slot 4 grass tuft", GrassTuft(), 64 * 36, 64 * 150},
      {"slot 5 grass field", GrassField(), 317 * 30, 317 * 120},
      {"slot 6 rock", Rock(), 1225, 6912},
      {"slot 7 tree branches", TreeBranches(), 54 * 12, 54 * 30},
      {"slot 8 tree leaves", TreeLeaves(), 31 * 54, 31 * 240},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.vertices.size(), c.vertices);
    EXPECT_EQ(c.mesh.indices.size(), c.indices);
    for (std::uint32_t index : c.mesh.indices) ASSERT_LT(index, c.mesh.vertices.size());
    for (const Vertex& v : c.mesh.vertices) {
      ASSERT_TRUE(Finite(v.position) && Finite(v.normal) && Finite(v.tangent));
      ASSERT_NEAR(glm::length(v.normal), 1.0f, 1e-4f);
      ASSERT_EQ(v.color.a, 1.0f);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(v.boneIndices[k], 0u);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(v.boneWeights[k], 0.0f);
      ASSERT_EQ(v.lightmapUV, glm::vec2(0.0f));
    }
  }
}

TEST(ProceduralMeshTest, TwoCallsGiveByteIdenticalMeshes) {
  using Builder = MeshData (*)();
  for (Builder build : {GrassTuft, GrassField, Rock, TreeBranches, TreeLeaves}) {
    const MeshData a = build();
    const MeshData b = build();
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(Vertex)), 0);
    EXPECT_EQ(a.indices, b.indices);
  }
}

// Clockwise from outside: each non-degenerate triangle faces against the mean
// of its vertex normals.
TEST(ProceduralMeshTest, TrianglesWindClockwiseSeenFromOutside) {
  const std::pair<const char*, MeshData (*)()> builders[] = {
      {"grass tuft", GrassTuft}, {"grass field", GrassField}, {"rock", Rock},
      {"tree", TreeBranches},    {"leaves", TreeLeaves},
  };
  for (const auto& [name, build] : builders) {
    SCOPED_TRACE(name);
    const MeshData mesh = build();
    std::size_t wrong = 0, checked = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
      const Vertex& a = mesh.vertices[mesh.indices[t]];
      const Vertex& b = mesh.vertices[mesh.indices[t + 1]];
      const Vertex& c = mesh.vertices[mesh.indices[t + 2]];
      const glm::vec3 face = glm::cross(b.position - a.position, c.position - a.position);
      // The spheres' pole triangles have (next to) no area and no facing.
      if (glm::length(face) < 1e-6f) continue;
      ++checked;
      if (glm::dot(face, a.normal + b.normal + c.normal) >= 0.0f) ++wrong;
    }
    EXPECT_GT(checked, mesh.indices.size() / 3 / 2);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(ProceduralMeshTest, GrassTuftFirstBladeFollowsItsHashes) {
  const MeshData grass = GrassTuft();
  ASSERT_EQ(grass.vertices.size(), 2304u);
  // Blade 0, clump 0: root from rnd(0) and rnd(1); height 1.1843913 from
  // rnd(3); grey level rnd(7) * 0.5 + 0.5; u = rnd(11), with
  // rnd(k) = (hash32(k) & 0xFFFFFF) / 16777215.
  const glm::vec3 root(-0.40533984f, 0.0f, 0.030291062f);
  ExpectNear(RingCentre(grass, 0, 5), root, 1e-6f);
  // The tip: curl from the twist and phase hashes, lean along the facing.
  ExpectNear(RingCentre(grass, 30, 5), {0.19271197f, 1.1843913f, 0.16577971f}, 1e-5f);

  const Vertex& first = grass.vertices[0];
  const glm::vec3 offset = first.position - root;
  EXPECT_NEAR(glm::length(offset), 0.02f, 1e-6f);
  EXPECT_NEAR(glm::dot(offset, first.tangent), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::length(first.tangent), 1.0f, 1e-6f);
  EXPECT_EQ(first.position, grass.vertices[5].position);  // the seam repeats the first vertex
  for (std::size_t i = 0; i < 36; ++i) {
    const Vertex& v = grass.vertices[i];
    // Exact: no transcendental function lies between the hash and these.
    EXPECT_EQ(v.color, glm::vec4(0.772719622f, 0.772719622f, 0.772719622f, 1.0f));
    EXPECT_EQ(v.texCoord.x, 0.160064414f);
    EXPECT_FLOAT_EQ(v.texCoord.y, static_cast<float>(i / 6) / 5.0f);
  }
  // The ring radius tapers to 15 % at the tip.
  EXPECT_NEAR(glm::length(grass.vertices[30].position - RingCentre(grass, 30, 5)), 0.003f, 1e-5f);
  const std::vector<std::uint32_t> firstQuad = {0, 6, 1, 6, 7, 1};
  EXPECT_EQ(std::vector<std::uint32_t>(grass.indices.begin(), grass.indices.begin() + 6), firstQuad);
}

// The density pattern drops blades 0 and 3 of the field and shortens the kept
// ones by keep * 0.5 + 0.5; the wind (0.55, 0.25) bends their tips.
TEST(ProceduralMeshTest, GrassFieldKeepsBladesByTheDensityPattern) {
  const MeshData grass = GrassField();
  struct Blade {
    glm::vec3 root, tip;
  };
  const Blade expected[] = {
      {{-1.0482057f, 0.0f, 0.66465265f}, {-0.58452359f, 1.0259676f, 0.75250327f}},
      {{1.3739966f, 0.0f, 0.9215638f}, {1.9119609f, 1.2997184f, 0.71320453f}},
      {{3.0253148f, 0.0f, -0.043926589f}, {3.3626663f, 1.2141969f, 0.35720124f}},
  };
  ASSERT_GE(grass.vertices.size(), 90u);
  for (std::size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    ExpectNear(RingCentre(grass, b * 30, 4), expected[b].root, 1e-5f);
    ExpectNear(RingCentre(grass, b * 30 + 25, 4), expected[b].tip, 1e-5f);
  }
}

TEST(ProceduralMeshTest, GrassEdgeArguments) {
  struct Case {
    const char* name;
    MeshData mesh;
    std::size_t blades;
    std::uint32_t sides;
  };
  const Case cases[] = {
      {"mask strength 0 keeps every blade",
       MeshData::CreateGrassBlades(37, 0, 3, 6.0f, 1.4f, 0.03f, 7, 0.06f, 0.55f, 0.25f, 0.0f), 37, 3},
      {"no blades", MeshData::CreateGrassBlades(0, 0, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.0f, 0.0f, 0.8f), 0, 4},
      {"no sides", MeshData::CreateGrassBlades(10, 0, 0, 1.0f, 1.0f, 0.03f, 3, 0.06f, 0.0f, 0.0f, 0.0f), 0, 0},
      {"no clumps is one clump",
       MeshData::CreateGrassBlades(10, 0, 4, 1.0f, 1.0f, 0.03f, 0, 0.06f, 0.0f, 0.0f, 0.0f), 10, 4},
      {"zero height", MeshData::CreateGrassBlades(10, 0, 4, 1.0f, 0.0f, 0.03f, 3, 0.06f, 0.0f, 0.0f, 0.0f), 10, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.vertices.size(), c.blades * 6 * (c.sides + 1));
    EXPECT_EQ(c.mesh.indices.size(), c.blades * 30 * c.sides);
    for (std::uint32_t index : c.mesh.indices) ASSERT_LT(index, c.mesh.vertices.size());
    for (const Vertex& v : c.mesh.vertices) ASSERT_TRUE(Finite(v.position) && Finite(v.normal) && Finite(v.tangent));
  }
}

// Without curl the blade's tip sits at root + lean direction * 0.4 * height,
// so the tip-over-root direction is the lean direction.
TEST(ProceduralMeshTest, GrassLeansAlongTheWindOnlyWhenItIsFull) {
  auto leanDirections = [](float leanX, float leanZ) {
    const MeshData grass = MeshData::CreateGrassBlades(20, 0, 4, 3.0f, 1.0f, 0.03f, 5, 0.0f, leanX, leanZ, 0.0f);
    std::vector<glm::vec2> dirs;
    for (std::size_t base = 0; base < grass.vertices.size(); base += 30) {
      const glm::vec3 d = RingCentre(grass, base + 25, 4) - RingCentre(grass, base, 4);
      dirs.push_back(glm::normalize(glm::vec2(d.x, d.z)));
    }
    return dirs;
  };
  for (const glm::vec2& d : leanDirections(3.0f, 4.0f)) {
    EXPECT_NEAR(d.x, 0.6f, 1e-5f);
    EXPECT_NEAR(d.y, 0.8f, 1e-5f);
  }
  // No wind: each blade leans along its own facing, so they disagree.
  const std::vector<glm::vec2> calm = leanDirections(0.0f, 0.0f);
  float spread = 0.0f;
  for (const glm::vec2& d : calm) spread = std::fmax(spread, glm::length(d - calm[0]));
  EXPECT_GT(spread, 0.5f);
}

TEST(ProceduralMeshTest, RockIsTheSphereDisplacedByValueNoise) {
  const MeshData rock = Rock();
  const MeshData sphere = MeshData::CreateSphere(48, 24, 0.5f);
  ASSERT_EQ(rock.vertices.size(), 1225u);
  EXPECT_EQ(rock.indices, sphere.indices);
  for (std::size_t i = 0; i < rock.vertices.size(); ++i) {
    ASSERT_EQ(rock.vertices[i].texCoord, sphere.vertices[i].texCoord);
    ASSERT_EQ(rock.vertices[i].tangent, sphere.vertices[i].tangent);
    ASSERT_EQ(rock.vertices[i].color, glm::vec4(1.0f));
    // Displacement is radial and within roughness * radius.
    const glm::vec3 p = rock.vertices[i].position;
    ASSERT_NEAR(glm::length(glm::cross(p, sphere.vertices[i].normal)), 0.0f, 1e-5f);
    ASSERT_LE(std::fabs(glm::length(p) - 0.5f), 0.35f * 0.5f + 1e-6f);
  }
  // Radii from the three-octave noise with seed 1337 at the poles and at
  // (1, 0, 0), the first vertex of the equator ring.
  for (std::size_t i = 0; i < 49; ++i) {
    ExpectNear(rock.vertices[i].position, {0.0f, 0.53332518f, 0.0f}, 1e-6f);
    ExpectNear(rock.vertices[1176 + i].position, {0.0f, -0.45929679f, 0.0f}, 1e-5f);
  }
  EXPECT_NEAR(glm::length(rock.vertices[12 * 49].position), 0.53777714f, 1e-5f);
  // Pole normals are summed per vertex, not welded, yet all point outward.
  EXPECT_GT(rock.vertices[0].normal.y, 0.0f);
  EXPECT_LT(rock.vertices[1176].normal.y, 0.0f);
}

TEST(ProceduralMeshTest, RockOfZeroRadiusHasNoNaN) {
  const MeshData rock = MeshData::CreateRock(0.0f, 0, 0.35f);
  ASSERT_EQ(rock.vertices.size(), 1225u);
  for (const Vertex& v : rock.vertices) {
    ASSERT_EQ(v.position, glm::vec3(0.0f));
    ASSERT_EQ(v.normal, glm::vec3(0.0f, 1.0f, 0.0f));  // no face has an area
  }
}

TEST(ProceduralMeshTest, TreeFollowsItsRandomStream) {
  const MeshData tree = TreeBranches();
  ASSERT_GE(tree.vertices.size(), 24u);
  // The trunk: 1.3 long, radius 0.13 tapering to 0.0936.
  ExpectNear(RingCentre(tree, 0, 5), glm::vec3(0.0f), 1e-6f);
  ExpectNear(RingCentre(tree, 6, 5), {0.0f, 1.3f, 0.0f}, 1e-6f);
  EXPECT_NEAR(glm::length(tree.vertices[0].position), 0.13f, 1e-6f);
  EXPECT_NEAR(glm::length(tree.vertices[6].position - glm::vec3(0.0f, 1.3f, 0.0f)), 0.0936f, 1e-6f);
  EXPECT_EQ(tree.vertices[0].tangent, glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(tree.vertices[7].texCoord, glm::vec2(0.2f, 1.0f));
  // Its first child from the stream's draws 0.2190316 (two children),
  // 0.4350299, 0.0847225, 0.5716323 and 0.5799798.
  ExpectNear(RingCentre(tree, 12, 5), {0.0f, 1.3f, 0.0f}, 1e-6f);
  ExpectNear(RingCentre(tree, 18, 5), {0.12732464f, 2.1688185f, -0.34025062f}, 1e-5f);
  EXPECT_NEAR(glm::length(tree.vertices[18].position - RingCentre(tree, 18, 5)), 0.0936f * 0.72f, 1e-6f);
  const std::vector<std::uint32_t> firstQuad = {0, 6, 1, 6, 7, 1};
  EXPECT_EQ(std::vector<std::uint32_t>(tree.indices.begin(), tree.indices.begin() + 6), firstQuad);
}

TEST(ProceduralMeshTest, LeafClustersSitOnTheBranchTipsInOrder) {
  const MeshData branches = TreeBranches();
  const MeshData leaves = TreeLeaves();
  std::vector<glm::vec3> starts, ends;
  for (std::size_t b = 0; b < branches.vertices.size(); b += 12) {
    starts.push_back(RingCentre(branches, b, 5));
    ends.push_back(RingCentre(branches, b + 6, 5));
  }
  // Tips are the branch ends no other branch grows from, in generation order.
  std::vector<glm::vec3> tips;
  for (const glm::vec3& e : ends) {
    bool grows = false;
    for (const glm::vec3& s : starts) grows = grows || glm::length(s - e) < 1e-6f;
    if (!grows) tips.push_back(e);
  }
  ASSERT_EQ(tips.size(), 31u);
  ASSERT_EQ(leaves.vertices.size(), tips.size() * 54);
  const MeshData leaf = MeshData::CreateSphere(8, 5, 0.34f);
  for (std::size_t t = 0; t < tips.size(); ++t) {
    SCOPED_TRACE(t);
    ExpectNear(leaves.vertices[t * 54].position - leaf.vertices[0].position, tips[t], 1e-5f);
    for (std::size_t i = 0; i < 54; ++i) {
      ASSERT_EQ(leaves.vertices[t * 54 + i].normal, leaf.vertices[i].normal);
      ASSERT_EQ(leaves.vertices[t * 54 + i].texCoord, leaf.vertices[i].texCoord);
    }
    for (std::size_t i = 0; i < 240; ++i) {
      ASSERT_EQ(leaves.indices[t * 240 + i], leaf.indices[i] + t * 54);
    }
  }
}

TEST(ProceduralMeshTest, FlatTreeDrawsNoBranchesButKeepsItsLeaves) {
  EXPECT_TRUE(MeshData::CreateTree(0.0f, 0.13f, 0, 0, false, 0.34f).vertices.empty());
  const MeshData leaves = MeshData::CreateTree(0.0f, 0.13f, 0, 0, true, 0.34f);
  EXPECT_EQ(leaves.vertices.size(), 31u * 54u);  // the structure does not depend on the size
}

}  // namespace
}  // namespace vexa::rhi
