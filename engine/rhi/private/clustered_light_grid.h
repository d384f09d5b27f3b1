#pragma once
// The clustered light grid: the view frustum cut into 16 x 9 tiles on screen
// and 24 exponential depth slices, each cluster listing the point lights whose
// sphere touches its view-space box. Built on the CPU every frame and read by
// the scene shaders through three buffers (ranges, indices, active bits).

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace vexa::rhi {

inline constexpr std::uint32_t kClusterTilesX = 16;
inline constexpr std::uint32_t kClusterTilesY = 9;
inline constexpr std::uint32_t kClusterSlices = 24;
inline constexpr std::uint32_t kClusterCount = kClusterTilesX * kClusterTilesY * kClusterSlices;  // 3456
inline constexpr std::uint32_t kClusterActiveWords = kClusterCount / 32;                             // 108
inline constexpr std::uint32_t kMaxClusterLightIndices = 32768;
inline constexpr float kClusterNear = 0.1f;
inline constexpr float kClusterFar = 500.0f;

struct ClusterRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct ClusterGrid {
  std::vector<ClusterRange> ranges;   // kClusterCount, index (z * 9 + y) * 16 + x
  std::vector<std::uint32_t> indices; // at most kMaxClusterLightIndices
  std::vector<std::uint32_t> active;  // kClusterActiveWords
};

// spheres: xyz world position, w radius (a cluster is touched when its box
// lies within the radius of the centre, boundary included).
// The index list is cut at maxIndices and every range is clamped to what was
// kept, so a reader never runs past the list.
ClusterGrid BuildClusteredLightGrid(const glm::mat4& view, const glm::mat4& projection,
                                    const std::vector<glm::vec4>& spheres,
                                    std::uint32_t maxIndices = kMaxClusterLightIndices);

// View-space depth at which slice z begins (z = kClusterSlices gives far).
float ClusterSliceDepth(std::uint32_t z);

}  // namespace vexa::rhi
