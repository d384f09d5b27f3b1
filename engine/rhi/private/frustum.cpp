/*
 * Provides axis-aligned boxes and a six-plane frustum taken from a view-projection matrix. The box
 * test rejects a box only when it lies wholly behind one plane, so some boxes outside near the
 * frustum's edges still pass.
 */
#include "engine/rhi/private/frustum.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace vexa::rhi {

AABB AABB::Transformed(const glm::mat4& m) const {
  AABB out{glm::vec3(INFINITY), glm::vec3(-INFINITY)};
  // Bits 0, 1 and 2 of i pick max or min for x, y and z, covering all eight corners.
  for (int i = 0; i < 8; ++i) {
    glm::vec3 c((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
    glm::vec3 p = glm::vec3(m * glm::vec4(c, 1.0f));
    out.min = glm::min(out.min, p);
    out.max = glm::max(out.max, p);
  }
  return out;
}

Frustum Frustum::FromViewProjection(const glm::mat4& vp) {
  // Rows of the matrix (GLM is column-major: vp[col][row]).
  auto row = [&](int r) { return glm::vec4(vp[0][r], vp[1][r], vp[2][r], vp[3][r]); };
  Frustum f;
  f.planes[0] = row(3) + row(0);
  f.planes[1] = row(3) - row(0);
  f.planes[2] = row(3) + row(1);
  f.planes[3] = row(3) - row(1);
  f.planes[4] = row(2);  // depth 0..1: near is z >= 0
  f.planes[5] = row(3) - row(2);
  // Unit normals make the plane value a true distance; a zero-length normal is left as it is.
  for (glm::vec4& p : f.planes) {
    float len = glm::length(glm::vec3(p));
    if (len > 0.0f) p /= len;
  }
  return f;
}

bool Frustum::Intersects(const AABB& box) const {
  for (const glm::vec4& p : planes) {
    // The box corner furthest along the plane normal.
    glm::vec3 v(p.x >= 0.0f ? box.max.x : box.min.x, p.y >= 0.0f ? box.max.y : box.min.y,
                p.z >= 0.0f ? box.max.z : box.min.z);
    // If even the furthest corner is behind this plane, the whole box is outside.
    if (glm::dot(glm::vec3(p), v) + p.w < 0.0f) return false;
  }
  return true;
}

}  // namespace vexa::rhi
