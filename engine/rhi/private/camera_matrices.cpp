/*
 * Builds the engine camera's left-handed perspective and look-at view matrices.
 */
#include "engine/rhi/private/camera_matrices.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace vexa::rhi {

glm::mat4 EngineProjection(float fovDegrees, float aspect) {
  const float f = std::tan(fovDegrees * 0.0174532924f * 0.5f);
  glm::mat4 p(0.0f);
  p[0][0] = 1.0f / (f * aspect);
  p[1][1] = -1.0f / f;
  // Depth runs 0..1 with w = z: z = 0.1 gives (500·0.1 − 0.1·500)/499.9 = 0, and z = 500 gives
  // 500/500 = 1.
  p[2][2] = kCameraFar / (kCameraFar - kCameraNear);
  p[2][3] = 1.0f;
  p[3][2] = -kCameraNear * kCameraFar / (kCameraFar - kCameraNear);
  return p;
}

glm::mat4 EngineLookView(const glm::vec3& position, float yaw, float pitch) {
  const glm::vec3 forward(std::cos(pitch) * std::sin(yaw), -std::sin(pitch), std::cos(pitch) * std::cos(yaw));
  return glm::lookAtLH(position, position + forward, glm::vec3(0.0f, 1.0f, 0.0f));
}

}  // namespace vexa::rhi
