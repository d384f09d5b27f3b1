#pragma once
// The engine camera's matrices: a left-handed look-at and a left-handed
// perspective with depth 0..1 and the y axis negated (Vulkan's framebuffer y
// points down), near 0.1 and far 500.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace vexa::rhi {

inline constexpr float kCameraNear = 0.1f;
inline constexpr float kCameraFar = 500.0f;

glm::mat4 EngineProjection(float fovDegrees, float aspect);
// View from position along (cos(pitch) sin(yaw), -sin(pitch), cos(pitch) cos(yaw)).
glm::mat4 EngineLookView(const glm::vec3& position, float yaw, float pitch);

}  // namespace vexa::rhi
