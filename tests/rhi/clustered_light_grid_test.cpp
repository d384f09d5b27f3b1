#include "engine/rhi/private/clustered_light_grid.h"
#include "engine/rhi/private/frustum.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace vexa::rhi {
namespace {

// The engine's camera: left-handed, depth 0..1, y negated.
glm::mat4 Projection() {
  glm::mat4 p = glm::perspectiveLH_ZO(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 500.0f);
  p[1][1] = -p[1][1];
  return p;
}

std::uint32_t ClusterOf(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (z * kClusterTilesY + y) * kClusterTilesX + x;
}

std::uint32_t SliceOf(float depth) {
  for (std::uint32_t z = 0; z < kClusterSlices; ++z)
    if (depth < ClusterSliceDepth(z + 1)) return z;
  return kClusterSlices - 1;
}

TEST(ClusteredLightGridTest, SmallLightLandsOnlyInClustersAroundIt) {
  const glm::mat4 view(1.0f);  // camera at the origin looking down +z
  const float depth = 20.0f;
  const ClusterGrid grid = BuildClusteredLightGrid(view, Projection(), {glm::vec4(0.0f, 0.0f, depth, 0.5f)});
  ASSERT_EQ(grid.ranges.size(), kClusterCount);
  ASSERT_EQ(grid.active.size(), kClusterActiveWords);

  // The centre of the screen is between tiles 7/8 across and at tile 4 down.
  const std::uint32_t z = SliceOf(depth);
  const std::uint32_t centre = ClusterOf(8, 4, z);
  EXPECT_EQ(grid.ranges[centre].count, 1u);
  EXPECT_TRUE(grid.active[centre / 32] & (1u << (centre % 32)));
  EXPECT_EQ(grid.indices[grid.ranges[centre].first], 0u);
  // Far corners of the screen and distant slices do not see it.
  for (std::uint32_t c : {ClusterOf(0, 0, z), ClusterOf(15, 8, z), ClusterOf(8, 4, 0), ClusterOf(8, 4, 23)}) {
    EXPECT_EQ(grid.ranges[c].count, 0u);
    EXPECT_FALSE(grid.active[c / 32] & (1u << (c % 32)));
  }
}

TEST(ClusteredLightGridTest, NoLightsGiveEmptyRangesAndNoActiveBits) {
  const ClusterGrid grid = BuildClusteredLightGrid(glm::mat4(1.0f), Projection(), {});
  EXPECT_TRUE(grid.indices.empty());
  for (const ClusterRange& r : grid.ranges) EXPECT_EQ(r.count, 0u);
  for (std::uint32_t w : grid.active) EXPECT_EQ(w, 0u);
}

// Lights whose spheres cover the whole frustum: 3456 x 16 entries overflow the cap.
TEST(ClusteredLightGridTest, IndexCapClampsEveryRangeToTheKeptIndices) {
  std::vector<glm::vec4> lights(16, glm::vec4(0.0f, 0.0f, 5.0f, 2000.0f));
  const std::uint32_t cap = 1000;
  const ClusterGrid grid = BuildClusteredLightGrid(glm::mat4(1.0f), Projection(), lights, cap);
  EXPECT_EQ(grid.indices.size(), cap);
  std::uint32_t nonEmpty = 0;
  for (std::uint32_t c = 0; c < kClusterCount; ++c) {
    const ClusterRange& r = grid.ranges[c];
    ASSERT_LE(std::uint64_t{r.first} + r.count, grid.indices.size()) << "cluster " << c;
    const bool active = grid.active[c / 32] & (1u << (c % 32));
    EXPECT_EQ(active, r.count > 0);
    nonEmpty += r.count > 0;
  }
  EXPECT_EQ(nonEmpty, (cap + 15) / 16);
}

TEST(FrustumTest, BoxesInFrontAreKeptAndBehindOrBeyondAreDropped) {
  const glm::mat4 vp = Projection();
  const Frustum f = Frustum::FromViewProjection(vp);
  EXPECT_TRUE(f.Intersects({{-1, -1, 9}, {1, 1, 11}}));
  EXPECT_FALSE(f.Intersects({{-1, -1, -11}, {1, 1, -9}}));   // behind the camera
  EXPECT_FALSE(f.Intersects({{-1, -1, 600}, {1, 1, 602}}));  // past the far plane
  EXPECT_FALSE(f.Intersects({{200, -1, 9}, {202, 1, 11}}));  // far off to the side
  EXPECT_TRUE(f.Intersects(AABB{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}.Transformed(
      glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 50)))));
}

}  // namespace
}  // namespace vexa::rhi
