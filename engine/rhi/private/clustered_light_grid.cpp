/*
 * Builds the per-frame clustered light list on the CPU. Tile-corner view rays are computed once
 * from the inverse projection, and each cluster's view-space box is bounded from its four corner
 * rays at its slice's two depths. Every light sphere, moved into view space, is tested against
 * every box. The per-cluster lists are then packed into one capped index array, with a range per
 * cluster and an active bit for each non-empty one.
 */
#include "engine/rhi/private/clustered_light_grid.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace vexa::rhi {

float ClusterSliceDepth(std::uint32_t z) {
  // Slices grow exponentially: z = 0 gives 0.1, z = 12 gives 0.1·5000^0.5 ≈ 7.07, and z = 24 gives
  // 500.
  return kClusterNear * std::pow(kClusterFar / kClusterNear, static_cast<float>(z) / kClusterSlices);
}

ClusterGrid BuildClusteredLightGrid(const glm::mat4& view, const glm::mat4& projection,
                                    const std::vector<glm::vec4>& spheres, std::uint32_t maxIndices) {
  ClusterGrid grid;
  grid.ranges.assign(kClusterCount, {});
  grid.active.assign(kClusterActiveWords, 0u);

  // Direction of the view ray through each tile corner, scaled so that its
  // depth component is 1: corner point at depth d is dir * d. Works for left-
  // and right-handed views alike (the sign of the forward axis is kept).
  const glm::mat4 invProj = glm::inverse(projection);
  std::vector<glm::vec3> cornerDirs((kClusterTilesX + 1) * (kClusterTilesY + 1));
  for (std::uint32_t y = 0; y <= kClusterTilesY; ++y) {
    for (std::uint32_t x = 0; x <= kClusterTilesX; ++x) {
      float nx = -1.0f + 2.0f * static_cast<float>(x) / kClusterTilesX;
      float ny = -1.0f + 2.0f * static_cast<float>(y) / kClusterTilesY;
      // Unprojecting at NDC depth 0.5 gives one point on the corner ray; only its direction
      // matters once it is divided by |z|.
      glm::vec4 p = invProj * glm::vec4(nx, ny, 0.5f, 1.0f);
      glm::vec3 v = glm::vec3(p) / p.w;
      float depth = std::fabs(v.z) > 1e-12f ? std::fabs(v.z) : 1.0f;
      cornerDirs[y * (kClusterTilesX + 1) + x] = v / depth;
    }
  }

  std::vector<glm::vec4> viewSpheres;
  viewSpheres.reserve(spheres.size());
  for (const glm::vec4& s : spheres) {
    glm::vec4 c = view * glm::vec4(glm::vec3(s), 1.0f);
    viewSpheres.push_back({glm::vec3(c), s.w});
  }

  std::vector<std::vector<std::uint32_t>> lists(kClusterCount);
  for (std::uint32_t z = 0; z < kClusterSlices; ++z) {
    const float d0 = ClusterSliceDepth(z), d1 = ClusterSliceDepth(z + 1);
    for (std::uint32_t y = 0; y < kClusterTilesY; ++y) {
      for (std::uint32_t x = 0; x < kClusterTilesX; ++x) {
        // The box bounds eight points, four corner rays at two depths, so it holds the cluster's
        // frustum piece and may be larger than it.
        glm::vec3 lo(INFINITY), hi(-INFINITY);
        for (std::uint32_t c = 0; c < 4; ++c) {
          const glm::vec3& dir = cornerDirs[(y + (c >> 1)) * (kClusterTilesX + 1) + x + (c & 1)];
          for (float d : {d0, d1}) {
            lo = glm::min(lo, dir * d);
            hi = glm::max(hi, dir * d);
          }
        }
        const std::uint32_t cluster = (z * kClusterTilesY + y) * kClusterTilesX + x;
        for (std::uint32_t i = 0; i < viewSpheres.size(); ++i) {
          const glm::vec4& s = viewSpheres[i];
          // This is the closest point of the box to the centre; a centre inside the box gives zero
          // distance and always counts.
          const glm::vec3 closest = glm::clamp(glm::vec3(s), lo, hi);
          const glm::vec3 delta = glm::vec3(s) - closest;
          if (glm::dot(delta, delta) <= s.w * s.w) lists[cluster].push_back(i);
        }
      }
    }
  }

  std::uint32_t total = 0;
  for (std::uint32_t c = 0; c < kClusterCount; ++c) {
    // Clamp to what the capped index list really holds.
    const std::uint32_t first = std::min(total, maxIndices);
    const auto wanted = static_cast<std::uint32_t>(lists[c].size());
    const std::uint32_t count = std::min(wanted, maxIndices - first);
    grid.ranges[c] = {first, count};
    grid.indices.insert(grid.indices.end(), lists[c].begin(), lists[c].begin() + count);
    // Bit c % 32 of word c / 32; the 3456 clusters fill exactly 108 words.
    if (count > 0) grid.active[c / 32] |= 1u << (c % 32);
    total = first + count;
  }
  return grid;
}

}  // namespace vexa::rhi
