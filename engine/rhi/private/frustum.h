#pragma once
// View-frustum planes taken from a view-projection matrix (depth 0..1) and the
// box test the scene gathering uses to skip meshes outside the view.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vexa::rhi {

struct AABB {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};

  // The box around this one after transforming it by m (all eight corners).
  AABB Transformed(const glm::mat4& m) const;
};

class Frustum {
 public:
  // Planes (xyz normal pointing inside, w distance), normalised: left, right,
  // bottom, top, near, far.
  static Frustum FromViewProjection(const glm::mat4& viewProj);

  // False only when the box lies wholly outside one plane (conservative).
  bool Intersects(const AABB& box) const;

  glm::vec4 planes[6];
};

}  // namespace vexa::rhi
