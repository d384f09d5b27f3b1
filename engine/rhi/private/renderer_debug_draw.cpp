// The debug steps of scene drawing: debug lines (thin boxes of the cube mesh
// drawn with the wireframe pipeline), the frozen camera frustum,
// reflection-probe gizmos, the spot-light test scene, and the TAA jitter
// sequence DrawScene applies.
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {

constexpr float kTwoPi = 6.28318530718f;
constexpr std::uint32_t kGizmoSegments = 32;

// Radical inverse: the digits of index in the given base are mirrored behind the point. For index
// 3, base 2 (binary 11): fraction 0.5 adds 0.5, then fraction 0.25 adds 0.25, giving 0.75. Index 0
// gives 0.
float Halton(std::uint32_t index, std::uint32_t base) {
  float fraction = 1.0f;
  float result = 0.0f;
  while (index > 0) {
    fraction /= static_cast<float>(base);
    result += fraction * static_cast<float>(index % base);
    index /= base;
  }
  return result;
}

// Built once on first use, as a function-local static. Entries start at Halton index 1 because
// index 0 would give (0, 0). Entry 0 is (0.5, 1/3), entry 1 is (0.25, 2/3). Every value lies in
// [0, 1).
const std::array<glm::vec2, kTaaJitterCount>& JitterTable() {
  static const std::array<glm::vec2, kTaaJitterCount> table = [] {
    std::array<glm::vec2, kTaaJitterCount> t{};
    for (std::uint32_t k = 0; k < kTaaJitterCount; ++k) t[k] = {Halton(k + 1, 2), Halton(k + 1, 3)};
    return t;
  }();
  return table;
}

}  // namespace

// The index is wrapped modulo kTaaJitterCount, so any value reads a valid entry.
glm::vec2 TaaJitterPair(std::uint32_t index) { return JitterTable()[index % kTaaJitterCount]; }

// Reads the entry, then advances index with wrap-around. The index still advances on a zero-sized
// target, so the sequence does not stall. The [0,1) pair is recentred to [-0.5, 0.5) of a pixel
// and turned into NDC, where one pixel is 2/width. For example, pair.x 0.25 at width 1920 gives
// -0.25 * 2 / 1920 ≈ -0.00026, a quarter pixel left.
glm::vec2 NextTaaJitter(std::uint32_t& index, std::uint32_t width, std::uint32_t height) {
  const glm::vec2 pair = TaaJitterPair(index);
  index = (index % kTaaJitterCount + 1) % kTaaJitterCount;
  if (width == 0 || height == 0) return glm::vec2(0.0f);
  return {(pair.x - 0.5f) * 2.0f / static_cast<float>(width), (pair.y - 0.5f) * 2.0f / static_cast<float>(height)};
}

// Unprojects the eight NDC corners of the view volume and appends its twelve edges. Depth runs
// 0..1, the Vulkan clip range, so the near plane maps to z = 0.
void AppendFrustumLines(std::vector<DebugLine>& lines, const glm::mat4& viewProj, const glm::vec4& color) {
  // A singular matrix has no frustum to show; its "inverse" would only put
  // NaN and infinity into the vertex buffer.
  const float det = glm::determinant(viewProj);
  if (!std::isfinite(det) || det == 0.0f) return;
  const glm::mat4 inverse = glm::inverse(viewProj);
  // Corner i: bit 0 picks x, bit 1 y, bit 2 the depth (0 near, 1 far).
  glm::vec3 corners[8];
  for (std::uint32_t i = 0; i < 8; ++i) {
    const glm::vec4 clip((i & 1u) ? 1.0f : -1.0f, (i & 2u) ? 1.0f : -1.0f, (i & 4u) ? 1.0f : 0.0f, 1.0f);
    const glm::vec4 world = inverse * clip;
    // Perspective divide back to world space. For a perspective viewProj, w differs per corner.
    corners[i] = glm::vec3(world) / world.w;
  }
  // The twelve edges join corners that differ in exactly one bit.
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Only the corner whose bit is clear emits an edge, so each edge appears once. Corner 0 emits
    // edges to 1, 2 and 4; corner 7 emits none. Over all corners that totals 12 lines.
    for (std::uint32_t bit = 1; bit < 8; bit <<= 1) {
      if (i & bit) continue;
      lines.push_back({corners[i], corners[i | bit], color});
    }
  }
}

void AppendProbeGizmoLines(std::vector<DebugLine>& lines, const glm::vec3& center, float radius, bool enabled) {
  // A zero or negative radius is raised to 0.01, so a probe still shows a small gizmo.
  const float r = std::max(0.01f, radius);
  const glm::vec4 color = enabled ? glm::vec4(0.25f, 0.85f, 1.0f, 1.0f) : glm::vec4(0.45f, 0.45f, 0.45f, 1.0f);
  // Step kGizmoSegments gives angle 2π, the same point as step 0, so each ring closes on itself.
  // Three rings of 32 segments give 96 lines per probe.
  auto point = [&](std::uint32_t plane, std::uint32_t step) {
    const float a = kTwoPi * static_cast<float>(step) / static_cast<float>(kGizmoSegments);
    const float c = std::cos(a) * r, s = std::sin(a) * r;
    if (plane == 0) return center + glm::vec3(c, 0.0f, s);  // XZ
    if (plane == 1) return center + glm::vec3(c, s, 0.0f);  // XY
    return center + glm::vec3(0.0f, c, s);                  // YZ
  };
  for (std::uint32_t plane = 0; plane < 3; ++plane) {
    for (std::uint32_t i = 0; i < kGizmoSegments; ++i) lines.push_back({point(plane, i), point(plane, i + 1), color});
  }
}

// Draws each segment as mesh slot 0 (the cube), stretched into a thin box with the wireframe
// pipeline. There is one push-constant update and one indexed draw per line. The call does nothing
// outside an active frame. The overflow warning flag is never cleared here, so it fires once per
// renderer.
void Renderer::DrawDebugLines(const DebugLine* lines, std::uint32_t count) {
  if (!lines || count == 0 || !frameActive || !wireframePipeline) return;
  MeshSlot& cube = meshSlots[0];
  if (!cube.vertexBuffer || !cube.indexBuffer) return;
  const std::uint32_t n = std::min(count, kMaxDebugLinesPerCall);
  if (n < count && !debugLineOverflowWarned) {
    debugLineOverflowWarned = true;
    Log(LogLevel::Warning, "Rendering",
        "Renderer::DrawDebugLines: {} lines in one call, only the first {} are drawn (further overflows are not "
        "logged)",
        count, kMaxDebugLinesPerCall);
  }
  // The casts assume the command buffer and pipeline come from the Vulkan backend.
  IRHICommandBuffer* c = commandBuffers[frameIndex].get();
  VkCommandBuffer cmd = static_cast<vulkan::VulkanCommandBuffer*>(c)->commandBuffer;
  const VkPipelineLayout layout = static_cast<vulkan::VulkanPipelineBase*>(wireframePipeline.get())->pipelineLayout;
  c->BindPipeline(wireframePipeline.get());
  c->BindVertexBuffer(0, cube.vertexBuffer.get(), 0);
  c->BindIndexBuffer(cube.indexBuffer.get(), 0, IndexType::UInt32);
  BindSceneSets(cmd, wireframePipeline.get());
  ScenePushConstants pc{};
  pc.textureSlot = WhiteTextureSlot();
  pc.metallic = 0.0f;
  pc.roughness = 0.5f;
  pc.lightmapSlot = kNoTexture;
  for (std::uint32_t i = 0; i < n; ++i) {
    const DebugLine& line = lines[i];
    const glm::vec3 d = line.b - line.a;
    const float len = glm::length(d);
    // Segments shorter than 1 mm would make d / len blow up.
    if (!(len >= 0.001f)) continue;  // also skips NaN ends
    const glm::vec3 dir = d / len;
    // The helper axis must not be parallel to dir, or the cross product would vanish. For dir =
    // (0,1,0), |y| = 1 ≥ 0.99, so X is used: side = normalize(cross(Y, X)) = (0,0,-1), and up =
    // cross(side, dir) = (1,0,0).
    const glm::vec3 ref = std::fabs(dir.y) < 0.99f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 side = glm::normalize(glm::cross(dir, ref));
    const glm::vec3 up = glm::cross(side, dir);
    // The unit cube spans -0.5..0.5: the box covers the whole segment, so
    // chained segments (trails, circles) meet end to end.
    pc.model = glm::mat4(glm::vec4(side * 0.02f, 0.0f), glm::vec4(up * 0.02f, 0.0f), glm::vec4(dir * len, 0.0f),
                         glm::vec4((line.a + line.b) * 0.5f, 1.0f));
    pc.objectColor = line.color;
    vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
    c->DrawIndexed(cube.indexCount, 1, 0, 0, 0);
  }
}

// The ground and caster entities are created once per renderer and stay in the world. The light is
// rebuilt on every call. assign(1, …) replaces every spot light already in spotLights with this
// single one.
void Renderer::ApplySpotlightTest(core::World& world) {
  if (!spotlightTestEnabled) return;
  if (!spotlightTestSpawned) {
    Transform groundTransform;
    groundTransform.scale = {20.0f, 1.0f, 20.0f};
    const EntityID ground = world.CreateEntity();
    world.AddComponent(ground, groundTransform);
    // Mesh slot 1 is the same slot DrawScene scales into its ground plane; slot 0 is the cube used
    // for the caster and for debug lines.
    world.AddComponent(ground, MeshComponent{1, 0, true, true});
    Transform casterTransform;
    casterTransform.position = {0.0f, 1.0f, 0.0f};
    const EntityID caster = world.CreateEntity();
    world.AddComponent(caster, casterTransform);
    world.AddComponent(caster, MeshComponent{0, 0, true, true});
    spotlightTestSpawned = true;
    Log(LogLevel::Info, "Rendering", "r.spotlight.test - spawned ground + cube caster");
  }
  SpotLight light;
  light.position = {3.0f, 7.0f, 3.0f};
  // Aimed from (3,7,3) straight at the world origin, where the caster stands.
  light.direction = glm::normalize(glm::vec3(-3.0f, -7.0f, -3.0f));
  light.color = {1.0f, 1.0f, 1.0f};
  light.intensity = 8.0f;
  light.innerConeAngle = 25.0f;
  light.outerConeAngle = 42.0f;
  light.range = 50.0f;
  light.castShadows = true;
  spotLights.assign(1, light);
}

// Appends to debugLines, which DrawScene draws and then clears each frame. The frustum uses
// debugFrustumViewProj rather than the current camera, so it can show a camera other than the one
// rendering.
void Renderer::AppendDebugViewLines(core::World& world) {
  if (debugFrustumEnabled) AppendFrustumLines(debugLines, debugFrustumViewProj, {1.0f, 0.95f, 0.2f, 1.0f});
  if (reflectionProbeGizmoEnabled) {
    world.Each<Transform, ReflectionProbe>([&](EntityID, Transform& t, ReflectionProbe& probe) {
      AppendProbeGizmoLines(debugLines, t.position, probe.influenceRadius, probe.enabled);
    });
  }
}

}  // namespace vexa::rhi
