// One frame: BeginFrame (fence, acquire, transitions, scene rendering begun),
// DrawScene (scene constants, meshes, sky, ground), EndFrame (composite,
// optional capture, present), and the scene constants and GPU timing scopes.
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/rhi/private/clustered_light_grid.h"
#include "engine/rhi/private/frustum.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/bindless_texture_registry.h"
#include "engine/rhi/private/vulkan/render_graph.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_fence.h"
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"
#include "engine/rhi/private/vulkan/vulkan_swapchain.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {
// Timeout shared by the frame-fence wait and swapchain image acquisition.
constexpr std::uint64_t kTwoSecondsNs = 2'000'000'000ull;

// Both helpers assume the Vulkan implementations behind the RHI interfaces.
VkCommandBuffer Handle(IRHICommandBuffer* cmd) {
  return static_cast<vulkan::VulkanCommandBuffer*>(cmd)->commandBuffer;
}
VkPipelineLayout LayoutOf(IRHIPipeline* p) { return static_cast<vulkan::VulkanPipelineBase*>(p)->pipelineLayout; }

// Smoothstep on t clamped to [0,1]. For example, 0.25 gives 0.0625 * 2.5 = 0.15625, and 0.5 gives
// 0.5.
float Smooth01(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
}  // namespace

// y is the sun's height, the y of the normalized sun direction. day ramps from 0 at y = -0.1 to 1
// at y = 0.3. The horizon tint rises over y -0.1..0.1 and fades over y 0..0.5, so it peaks near
// sunrise and sunset. At y = 0: day = Smooth01(0.25) = 0.15625 and horizon = 0.5 * (1 - 0) = 0.5.
// The ground colour scales from 0.2 at night to 1.0 at full day.
ProceduralSky EvaluateProceduralSky(float y) {
  ProceduralSky s;
  s.day = Smooth01((y + 0.1f) / 0.4f);
  s.night = 1.0f - s.day;
  const float horizon = Smooth01((y + 0.1f) / 0.2f) * (1.0f - Smooth01(2.0f * y));
  s.sky = s.day * glm::vec3(0.25f, 0.45f, 0.95f) + s.night * glm::vec3(0.02f, 0.03f, 0.06f) +
          horizon * glm::vec3(0.95f, 0.55f, 0.25f) * 0.4f;
  s.ground = (0.2f + 0.8f * s.day) * glm::vec3(0.10f, 0.08f, 0.06f);
  return s;
}

// Either the offscreen target or the swapchain image acquired in BeginFrame. It yields
// VK_NULL_HANDLE when there is no swapchain or the index is out of range.
VkImage Renderer::FinalImage() const {
  if (offscreen) return offscreenTarget.image;
  auto* sc = static_cast<vulkan::VulkanSwapchain*>(swapchain.get());
  return sc && acquiredImageIndex < sc->images.size() ? sc->images[acquiredImageIndex] : VK_NULL_HANDLE;
}
VkImageView Renderer::FinalImageView() const {
  if (offscreen) return offscreenTarget.view;
  auto* sc = static_cast<vulkan::VulkanSwapchain*>(swapchain.get());
  return sc && acquiredImageIndex < sc->imageViews.size() ? sc->imageViews[acquiredImageIndex] : VK_NULL_HANDLE;
}
VkFormat Renderer::FinalFormat() const {
  if (offscreen) return offscreenFormat;
  return swapchain ? static_cast<vulkan::VulkanSwapchain*>(swapchain.get())->format : VK_FORMAT_UNDEFINED;
}
// A zero swapchain dimension falls back to the display size, so the composite and capture never
// get a zero-sized area.
Extent2D Renderer::FinalExtent() const {
  if (offscreen) return {displayWidth, displayHeight};
  Extent2D e = swapchain ? swapchain->GetImageExtent() : Extent2D{};
  if (e.width == 0) e.width = displayWidth;
  if (e.height == 0) e.height = displayHeight;
  return e;
}

// Each scope uses two consecutive queries in this frame slot's range. Queries 0 and 1 are kept for
// the whole frame, which is why BeginFrame starts gpuNextQuery at 2. When the range is full the
// scope is not recorded. depth is the number of scopes still open, used for indenting the report.
// With frameIndex 1 and the first scope, the queries are base+2 and base+3, where base =
// kTimestampQueriesPerFrame.
void Renderer::BeginGpuScope(const char* name) {
  if (!timestampsSupported || !timestampPool || !frameActive) return;
  if (gpuNextQuery + 2 > kTimestampQueriesPerFrame) return;
  GpuScope scope;
  scope.name = name;
  scope.depth = static_cast<std::uint32_t>(gpuScopeStack.size());
  scope.beginQuery = frameIndex * kTimestampQueriesPerFrame + gpuNextQuery++;
  scope.endQuery = frameIndex * kTimestampQueriesPerFrame + gpuNextQuery++;
  vkCmdWriteTimestamp(Handle(commandBuffers[frameIndex].get()), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestampPool,
                      scope.beginQuery);
  // The stack holds indices into this frame's scope list, so EndGpuScope closes the innermost open
  // scope.
  gpuScopeStack.push_back(static_cast<std::uint32_t>(gpuScopes[frameIndex].size()));
  gpuScopes[frameIndex].push_back(scope);
}

void Renderer::EndGpuScope() {
  if (gpuScopeStack.empty() || !frameActive) return;
  const GpuScope& scope = gpuScopes[frameIndex][gpuScopeStack.back()];
  gpuScopeStack.pop_back();
  vkCmdWriteTimestamp(Handle(commandBuffers[frameIndex].get()), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestampPool,
                      scope.endQuery);
}

// Called from BeginFrame after the slot's fence has signalled, so its queries were submitted. They
// cover the frame-wide pair plus two per scope, all contiguous from the slot's base. No wait flag
// is passed: if results are not ready, the call fails and the previous timings are kept.
void Renderer::ReadGpuTimings(std::uint32_t slot) {
  if (!timestampsSupported || !timestampPool || !timestampSlotWritten[slot]) return;
  const std::uint32_t count = 2 + static_cast<std::uint32_t>(gpuScopes[slot].size()) * 2;
  std::vector<std::uint64_t> values(count, 0);
  if (vkGetQueryPoolResults(device->device, timestampPool, slot * kTimestampQueriesPerFrame, count,
                            values.size() * sizeof(std::uint64_t), values.data(), sizeof(std::uint64_t),
                            VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
    return;
  }
  // Tick difference times the device's nanoseconds-per-tick, over 1e6. For example, 2,000,000
  // ticks at 0.5 ns/tick give 1 ms. A non-increasing pair gives 0.
  auto ms = [&](std::uint64_t a, std::uint64_t b) {
    return b > a ? static_cast<double>(b - a) * timestampPeriodNs / 1e6 : 0.0;
  };
  gpuFrameMs = ms(values[0], values[1]);
  gpuLastTimings.clear();
  for (const GpuScope& s : gpuScopes[slot]) {
    const std::uint32_t base = slot * kTimestampQueriesPerFrame;
    GpuScopeTiming t{s.name, s.depth, ms(values[s.beginQuery - base], values[s.endQuery - base])};
    // History is keyed by scope name, keeping the last 60 samples. Scopes sharing a name share one
    // history and its min/avg/max.
    std::vector<double>& history = gpuScopeHistory[t.name];
    if (history.size() >= 60) history.erase(history.begin());
    history.push_back(t.milliseconds);
    t.minimumMs = *std::min_element(history.begin(), history.end());
    t.maximumMs = *std::max_element(history.begin(), history.end());
    t.averageMs = std::accumulate(history.begin(), history.end(), 0.0) / static_cast<double>(history.size());
    gpuLastTimings.push_back(std::move(t));
  }
}

// Builds one header line and one row per scope. Indentation is two spaces per nesting level,
// capped at 13 levels. The name column shrinks by the same amount, so the numbers stay aligned:
// depth 13 gives indent 26 and a zero-width name field.
std::string Renderer::FormatGpuProfileReport() const {
  if (!timestampsSupported) return "GPU timestamps unavailable on this device";
  if (gpuLastTimings.empty()) return "no GPU timings yet (render a frame first)";
  char line[160];
  std::snprintf(line, sizeof(line), "%-26s %8s %8s %8s %8s", "pass (ms)", "last", "avg", "min", "max");
  std::string out = line;
  for (const GpuScopeTiming& t : gpuLastTimings) {
    const int indent = static_cast<int>(std::min<std::uint32_t>(t.depth, 13) * 2);
    std::snprintf(line, sizeof(line), "\n%*s%-*s %8.3f %8.3f %8.3f %8.3f", indent, "", 26 - indent, t.name.c_str(),
                  t.milliseconds, t.averageMs, t.minimumMs, t.maximumMs);
    out += line;
  }
  return out;
}

void Renderer::BeginFrame() {
  // Stats are reset even when the frame is then skipped. frameActive stays false on every early
  // return, so draw calls until the next BeginFrame do nothing.
  drawStats = {};
  frameActive = false;
  if (!initialized) return;
  const std::uint32_t s = frameIndex;
  // A fence still pending after 2 s means the GPU may be using this slot's
  // resources: skip the frame rather than reset and overwrite them.
  if (!frameFences[s]->Wait(kTwoSecondsNs)) return;
  ReadGpuTimings(s);
  // A countdown: negative means off. It logs once, on the call that takes the value from 0 to -1.
  // A value of 2 logs on the third BeginFrame.
  if (gpuProfileAutoFrames >= 0 && --gpuProfileAutoFrames < 0) {
    Log(LogLevel::Info, "Rendering", "r.profilegpu report:\n{}", FormatGpuProfileReport());
  }

  if (!offscreen) {
    auto* sc = static_cast<vulkan::VulkanSwapchain*>(swapchain.get());
    sc->frameSlot = s;
    // A failed acquire rebuilds the swapchain and retries once. If that also fails, no submission
    // will signal the fence, so it is reset and handed to the device to signal when idle.
    // Otherwise the next Wait on this slot would time out.
    if (!swapchain->AcquireNextImage(kTwoSecondsNs)) {
      Resize(displayWidth, displayHeight);
      sc->frameSlot = s;
      if (!swapchain->AcquireNextImage(kTwoSecondsNs)) {
        if (frameFences[s]->Reset()) device->SignalFenceWhenIdle(frameFences[s].get());
        return;
      }
    }
    acquiredImageIndex = swapchain->GetCurrentImageIndex();
  }
  // The fence is reset only once an image is held, so the early returns above leave it signalled.
  if (!frameFences[s]->Reset()) return;
  // The fence is already reset here, so it must be signalled some other way or this slot would
  // block on its next wait.
  if (!commandBuffers[s]->Begin()) {
    device->SignalFenceWhenIdle(frameFences[s].get());
    return;
  }
  frameActive = true;
  // The cache in BindSceneSets must match this command buffer. Stale entries from the previous
  // recording would skip binds the new recording needs.
  for (VkDescriptorSet& set : boundGraphicsSets_) set = VK_NULL_HANDLE;  // a fresh recording binds nothing
  VkCommandBuffer cmd = Handle(commandBuffers[s].get());

  gpuScopes[s].clear();
  gpuScopeStack.clear();
  gpuNextQuery = 2;
  if (timestampsSupported && timestampPool) {
    vkCmdResetQueryPool(cmd, timestampPool, s * kTimestampQueriesPerFrame, kTimestampQueriesPerFrame);
    // Query 0 marks the frame start; EndFrame writes query 1 at the frame end. ReadGpuTimings uses
    // these for gpuFrameMs.
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestampPool, s * kTimestampQueriesPerFrame);
    timestampSlotWritten[s] = true;
  }

  // Each target is imported as UNDEFINED, so its previous contents may be discarded. This is fine
  // because BeginSceneRendering(true) clears them. The pass body is empty; it exists only so the
  // graph handles the listed accesses.
  vulkan::RenderGraph graph;
  vulkan::RGAccessList accesses;
  accesses.push_back({graph.ImportImage("frame.swapchain", FinalImage(), VK_IMAGE_ASPECT_COLOR_BIT,
                                        VK_IMAGE_LAYOUT_UNDEFINED, vulkan::RGAccess::Undefined),
                      vulkan::RGAccess::ColorAttachment});
  if (hdrTarget.image) {
    accesses.push_back({graph.ImportImage("frame.hdr", hdrTarget.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                          VK_IMAGE_LAYOUT_UNDEFINED, vulkan::RGAccess::Undefined),
                        vulkan::RGAccess::ColorAttachment});
  }
  if (normalGBuffer.image) {
    accesses.push_back({graph.ImportImage("frame.normal", normalGBuffer.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                          VK_IMAGE_LAYOUT_UNDEFINED, vulkan::RGAccess::Undefined),
                        vulkan::RGAccess::ColorAttachment});
  }
  if (depthTarget.image) {
    accesses.push_back({graph.ImportImage("frame.depth", depthTarget.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                                          VK_IMAGE_LAYOUT_UNDEFINED, vulkan::RGAccess::Undefined),
                        vulkan::RGAccess::DepthStencilWrite});
  }
  graph.AddPass("frame.beginTransitions", std::move(accesses), [](VkCommandBuffer) {});
  graph.Execute(cmd);
  // Recorded before rendering begins, because Vulkan allows no compute dispatch inside a
  // dynamic-rendering instance.
  BeginGpuScope("AtmosphereLUTs");
  DispatchSkyView(cmd);
  EndGpuScope();
  BeginSceneRendering(true);
}

// clear = false uses LOAD, so a caller can end rendering for other work and resume into the same
// targets. Colour goes to the HDR target when one exists, else straight to the final image. Depth
// clears to 1.0. The area is the render size, not the display size.
void Renderer::BeginSceneRendering(bool clear) {
  VkCommandBuffer cmd = Handle(commandBuffers[frameIndex].get());
  VkRenderingAttachmentInfo color[2]{};
  std::uint32_t colorCount = 1;
  color[0].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  color[0].imageView = hdrTarget.view ? hdrTarget.view : FinalImageView();
  color[0].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color[0].loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  color[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color[0].clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  if (normalGBuffer.view) {
    color[1] = color[0];
    color[1].imageView = normalGBuffer.view;
    // The normal target clears to zero in all four channels, alpha included.
    color[1].clearValue.color = {{0.0f, 0.0f, 0.0f, 0.0f}};
    colorCount = 2;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depth.imageView = depthTarget.view;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  depth.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth.clearValue.depthStencil = {1.0f, 0};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {renderWidth, renderHeight}};
  info.layerCount = 1;
  info.colorAttachmentCount = colorCount;
  info.pColorAttachments = color;
  info.pDepthAttachment = depthTarget.view ? &depth : nullptr;
  vkCmdBeginRendering(cmd, &info);
  IRHICommandBuffer* c = commandBuffers[frameIndex].get();
  c->SetViewport({0.0f, 0.0f, static_cast<float>(renderWidth), static_cast<float>(renderHeight), 0.0f, 1.0f});
  c->SetScissor({0, 0, renderWidth, renderHeight});
}

// Set 0 is the bindless table when available, else the white texture's own set. Set 1 is this
// frame's scene data, set 2 shadows, set 3 GI. If any set is missing, nothing is bound.
void Renderer::BindSceneSets(VkCommandBuffer cmd, IRHIPipeline* pipeline) {
  VkDescriptorSet textureSet = VK_NULL_HANDLE;
  if (bindlessAvailable) {
    textureSet = bindless->set;
  } else if (whiteTextureId < textures.size()) {
    textureSet = textures[whiteTextureId].descriptorSet;
  }
  const VkDescriptorSet sets[4] = {textureSet, sceneDescriptorSets[frameIndex], shadowDescriptorSet, giDescriptorSet};
  for (VkDescriptorSet set : sets) {
    if (!set) return;
  }
  // Bind only the sets that changed since the last draw: every scene pipeline
  // shares one layout, and lavapipe flushes its binned draws whenever the
  // storage-buffer set is bound again (milliseconds per draw otherwise).
  std::uint32_t first = 4, last = 0;
  // Finds the lowest and highest changed slots and rebinds everything between them in one call.
  // For example, bound {A,B,C,D} and wanted {A,B',C,D'} gives first 1, last 3, and three sets are
  // rebound, C included.
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (sets[i] == boundGraphicsSets_[i]) continue;
    first = std::min(first, i);
    last = i;
  }
  if (first == 4) return;
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(pipeline), first, last - first + 1,
                          sets + first, 0, nullptr);
  for (std::uint32_t i = first; i <= last; ++i) boundGraphicsSets_[i] = sets[i];
  ++sceneSetBindCount;
}

// Does nothing outside an active frame, for an out-of-range slot, or for an empty mesh. The
// triangle count assumes triangle lists.
void Renderer::DrawMesh(std::uint32_t meshSlot, const glm::mat4& model, const glm::vec4& tint) {
  if (!frameActive || meshSlot >= kMeshSlotCount || !scenePipeline) return;
  MeshSlot& slot = meshSlots[meshSlot];
  if (!slot.vertexBuffer || !slot.indexBuffer || slot.indexCount == 0) return;
  IRHICommandBuffer* c = commandBuffers[frameIndex].get();
  VkCommandBuffer cmd = Handle(c);
  c->BindPipeline(scenePipeline.get());
  BindSceneSets(cmd, scenePipeline.get());
  c->BindVertexBuffer(0, slot.vertexBuffer.get(), 0);
  c->BindIndexBuffer(slot.indexBuffer.get(), 0, IndexType::UInt32);
  ScenePushConstants pc{};
  pc.model = model;
  pc.objectColor = tint;
  pc.textureSlot = WhiteTextureSlot();
  pc.metallic = 0.0f;
  pc.roughness = 0.5f;
  pc.lightmapSlot = kNoTexture;
  vkCmdPushConstants(cmd, LayoutOf(scenePipeline.get()), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                     0, sizeof(pc), &pc);
  c->DrawIndexed(slot.indexCount, 1, 0, 0, 0);
  drawStats.drawCount++;
  drawStats.triangleCount += slot.indexCount / 3;
  drawStats.vertexCount += slot.vertexCount;
}

void Renderer::DrawWorldMeshes(core::World& world) {
  // viewProjection was set by UpdateSceneConstants in DrawScene, so culling uses the same
  // (possibly jittered) matrix the draws use.
  const Frustum frustum = Frustum::FromViewProjection(viewProjection);
  world.Each<Transform, MeshComponent>([&](EntityID id, Transform& t, MeshComponent& m) {
    if (!m.visible || m.meshID >= kMeshSlotCount) return;
    const glm::mat4 model = t.ToMatrix();
    AABB box;
    GetMeshBounds(m.meshID, box.min, box.max);
    // Tests the mesh bounds after transforming them to world space. Culled meshes count only in
    // culledCount.
    if (!frustum.Intersects(box.Transformed(model))) {
      drawStats.culledCount++;
      return;
    }
    glm::vec4 color(1.0f);
    // Entities without MaterialParams are drawn untinted white.
    if (world.HasComponent<MaterialParams>(id)) color = world.GetComponent<MaterialParams>(id).baseColor;
    DrawMesh(m.meshID, model, color);
  });
}

// Draws one triangle of three vertices with no vertex buffer.
void Renderer::DrawSky() {
  if (!skyPipeline || !skyEnabled) return;
  IRHICommandBuffer* c = commandBuffers[frameIndex].get();
  c->BindPipeline(skyPipeline.get());
  if (skySampleSet) {
    c->BindDescriptorSets(skyPipeline.get(), 0, skySampleSet);
    // The sky's set 0 is laid out like the classic texture set, so the scene
    // sets above it stay bound; the bindless texture set is not, and binding
    // over it disturbs every set above.
    if (bindlessAvailable) {
      for (VkDescriptorSet& set : boundGraphicsSets_) set = VK_NULL_HANDLE;
    } else {
      boundGraphicsSets_[0] = skySampleSet;
    }
  }
  SkyPushConstants pc{};
  pc.inverseVP = glm::inverse(viewProjection);
  const glm::vec3 sun = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection) : glm::vec3(0, 1, 0);
  pc.sunDirIntensity = glm::vec4(sun, sunIntensity * 6.0f);
  pc.cameraPosAndPad = glm::vec4(cameraPosition, 0.0f);
  vkCmdPushConstants(Handle(c), LayoutOf(skyPipeline.get()), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                     0, sizeof(pc), &pc);
  c->Draw(3, 1, 0, 0);
}

// Order matters. The spot test and debug lines are set up before the scene constants are uploaded,
// and the constants before any draw reads them. taaJitter is reset every frame, so a frame without
// TAA never keeps the previous offset.
void Renderer::DrawScene(core::World& world, const glm::mat4& viewProj, const glm::vec3& cameraPos,
                         EntityID highlight) {
  if (!frameActive) return;
  ApplySpotlightTest(world);
  AppendDebugViewLines(world);
  // Sub-pixel jitter only while TAA can resolve it; otherwise the camera's
  // matrix is used unchanged.
  glm::mat4 sceneViewProj = viewProj;
  taaJitter = glm::vec2(0.0f);
  if (taaEnabled && taaTargetsReady && renderWidth > 0 && renderHeight > 0) {
    taaJitter = NextTaaJitter(taaJitterIndex, renderWidth, renderHeight);
    glm::mat4 jitter(1.0f);
    jitter[2] = glm::vec4(taaJitter.x, taaJitter.y, 1.0f, 0.0f);
    sceneViewProj = jitter * viewProj;
  }
  UpdateSceneConstants(sceneViewProj, cameraPos);
  // Clears even when nothing was drawn, so lines appended this frame never carry into the next
  // one. The size is clamped to fit DrawDebugLines' 32-bit count.
  const auto drawDebugLines = [this] {
    if (!debugLines.empty()) {
      DrawDebugLines(debugLines.data(),
                     static_cast<std::uint32_t>(std::min<std::size_t>(debugLines.size(), UINT32_MAX)));
    }
    debugLines.clear();
  };
  // Preview mode draws only the mesh at the origin plus debug lines. World meshes, sky, ground,
  // wireframe and GPU scopes are skipped.
  if (meshPreview.requested) {
    if (meshPreview.meshSlot < kMeshSlotCount) DrawMesh(meshPreview.meshSlot, glm::mat4(1.0f), meshPreview.tint);
    drawDebugLines();
    return;
  }
  // "Scene" stays open until the last EndGpuScope. "Sky+Ground" and "Decals+Debug" nest inside it.
  BeginGpuScope("Scene");
  DrawWorldMeshes(world);
  BeginGpuScope("Sky+Ground");
  DrawSky();
  if (groundPlane) {
    // 2 cm below y = 0, so a scene's own ground whose top is at 0 does not
    // z-fight with it.
    DrawMesh(1,
             glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.02f, 0.0f)), glm::vec3(100.0f, 1.0f, 100.0f)),
             {0.55f, 0.55f, 0.58f, 1.0f});
  }
  // Sits 1 cm above the origin.
  if (debugGround) {
    DrawMesh(1,
             glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.01f, 0.0f)), glm::vec3(50.0f, 1.0f, 50.0f)),
             {0.75f, 0.78f, 0.82f, 1.0f});
  }
  EndGpuScope();
  BeginGpuScope("Decals+Debug");
  // The highlight is drawn only for a live entity that has both a transform and a mesh and is
  // visible.
  if (highlight != kNullEntity && world.IsAlive(highlight) && world.HasComponent<Transform>(highlight) &&
      world.HasComponent<MeshComponent>(highlight)) {
    const MeshComponent& m = world.GetComponent<MeshComponent>(highlight);
    if (m.visible) {
      glm::mat4 model = world.GetComponent<Transform>(highlight).ToMatrix();
      // Scales the three axis columns by 5% and leaves the translation. The outline grows around
      // the entity's origin, not around its bounds centre.
      for (int i = 0; i < 3; ++i) model[i] *= 1.05f;
      DrawMesh(m.meshID, model, {0.2f, 0.8f, 1.0f, 1.0f});
    }
  }
  drawDebugLines();
  // The green overlay draws every visible mesh again with the wireframe pipeline. Unlike
  // DrawWorldMeshes it does no frustum culling and adds nothing to drawStats.
  if (wireframe && wireframePipeline) {
    IRHICommandBuffer* c = commandBuffers[frameIndex].get();
    VkCommandBuffer cmd = Handle(c);
    world.Each<Transform, MeshComponent>([&](EntityID, Transform& t, MeshComponent& m) {
      if (!m.visible || m.meshID >= kMeshSlotCount) return;
      MeshSlot& slot = meshSlots[m.meshID];
      if (!slot.vertexBuffer || !slot.indexBuffer) return;
      c->BindPipeline(wireframePipeline.get());
      BindSceneSets(cmd, wireframePipeline.get());
      c->BindVertexBuffer(0, slot.vertexBuffer.get(), 0);
      c->BindIndexBuffer(slot.indexBuffer.get(), 0, IndexType::UInt32);
      ScenePushConstants pc{};
      pc.model = t.ToMatrix();
      pc.objectColor = {0.0f, 1.0f, 0.0f, 1.0f};
      pc.textureSlot = WhiteTextureSlot();
      pc.roughness = 0.5f;
      pc.lightmapSlot = kNoTexture;
      vkCmdPushConstants(cmd, LayoutOf(wireframePipeline.get()),
                         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
      c->DrawIndexed(slot.indexCount, 1, 0, 0, 0);
    });
  }
  // These two calls close "Decals+Debug", then "Scene".
  EndGpuScope();
  EndGpuScope();
}

// Stores the matrix and camera that DrawWorldMeshes, DrawSky and the composite read later. It then
// fills and uploads this frame slot's scene, light and cluster buffers.
void Renderer::UpdateSceneConstants(const glm::mat4& viewProj, const glm::vec3& cameraPos) {
  viewProjection = viewProj;
  cameraPosition = cameraPos;
  const std::uint32_t s = frameIndex;

  // A spin of 0 marks the timestamp invalid. When spinning resumes, the first call only records
  // the time, so the sun does not jump by the whole paused interval.
  if (sunSpinDegreesPerSecond == 0.0f) {
    sunSpinValid = false;
  } else {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    if (sunSpinValid && glm::length(sunDirection) > 0.0f) {
      glm::vec3 d = glm::normalize(sunDirection);
      float elevation = std::asin(std::clamp(d.y, -1.0f, 1.0f));
      // Rotates about Y and keeps the elevation. For example, at 10 degrees per second and 0.5 s
      // elapsed, azimuth grows by 5 degrees (≈0.0873 rad).
      float azimuth = std::atan2(d.z, d.x) +
                      static_cast<float>(static_cast<double>(now - sunSpinLastNs) / 1e9) * sunSpinDegreesPerSecond *
                          3.14159265f / 180.0f;
      sunDirection = {std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                      std::cos(elevation) * std::sin(azimuth)};
    }
    sunSpinLastNs = now;
    sunSpinValid = true;
  }

  SceneUBO ubo;
  // Zeroes padding and every field not set below, so the shader never reads stale bytes.
  std::memset(&ubo, 0, sizeof(ubo));
  ubo.viewProjection = viewProj;
  ubo.cameraPos = cameraPos;
  const glm::vec3 sun = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection) : glm::vec3(0, 1, 0);
  ubo.sunDirection = sun;
  ubo.sunColor = sunColor;
  ubo.sunIntensity = sunIntensity;
  ubo.ambientColor = glm::vec4(ambientColor, ambientIntensity);

  const auto pointCount = static_cast<std::uint32_t>(std::min<std::size_t>(pointLights.size(), kMaxPointLights));
  std::vector<glm::vec4> spheres;
  if (pointCount > 0) {
    std::vector<PointLightData> packed(pointCount);
    std::int32_t shadowSlots = 0;
    for (std::uint32_t i = 0; i < pointCount; ++i) {
      const PointLight& l = pointLights[i];
      float slot = -1.0f;
      // The first four shadow-casting lights in list order get shadow slots 0..3. Later casters
      // get -1 and are lit without shadows.
      if (l.castShadows && shadowSlots < 4) slot = static_cast<float>(shadowSlots++);
      packed[i] = {glm::vec4(l.position, l.radius), glm::vec4(l.color, l.intensity), glm::vec4(slot, 0, 0, 0)};
      spheres.push_back(glm::vec4(l.position, l.radius));
    }
    // With no lights the buffer is left as is. Only the zero count tells the shader to ignore it.
    perFrameBuffers[kPointLightBuffer][s]->UpdateData(packed.data(), pointCount * sizeof(PointLightData), 0);
  }
  ubo.pointLightCount = static_cast<std::int32_t>(pointCount);

  const auto spotCount = static_cast<std::uint32_t>(std::min<std::size_t>(spotLights.size(), kMaxSpotLights));
  if (spotCount > 0) {
    std::vector<SpotLightData> packed(spotCount);
    for (std::uint32_t i = 0; i < spotCount; ++i) {
      const SpotLight& l = spotLights[i];
      // A near-zero direction is passed through unnormalized, so normalize never divides by zero.
      glm::vec3 dir = glm::length(l.direction) > 1e-5f ? glm::normalize(l.direction) : l.direction;
      // Cone angles are in degrees and are stored as cosines for the shader.
      packed[i] = {glm::vec4(l.position, l.range),
                   glm::vec4(dir, std::cos(glm::radians(l.innerConeAngle))),
                   glm::vec4(l.color, l.intensity),
                   glm::vec4(std::cos(glm::radians(l.outerConeAngle)), -1.0f, 0.0f, 0.0f)};
    }
    perFrameBuffers[kSpotLightBuffer][s]->UpdateData(packed.data(), spotCount * sizeof(SpotLightData), 0);
  }
  ubo.spotLightCount = static_cast<std::int32_t>(spotCount);

  const auto areaCount = static_cast<std::uint32_t>(std::min<std::size_t>(areaLights.size(), kMaxAreaLights));
  if (areaCount > 0) {
    // areaLights is filled by SubmitAreaLight. Entries beyond kMaxAreaLights are not uploaded.
    perFrameBuffers[kAreaLightBuffer][s]->UpdateData(areaLights.data(), areaCount * sizeof(AreaLightData), 0);
  }
  ubo.areaLightCount = static_cast<std::int32_t>(areaCount);

  // Only the point-light spheres go into the grid. It is built from the view and projection
  // members, not from the viewProj argument.
  const ClusterGrid grid = BuildClusteredLightGrid(view, projection, spheres);
  perFrameBuffers[kClusterRangeBuffer][s]->UpdateData(grid.ranges.data(), grid.ranges.size() * sizeof(ClusterRange), 0);
  if (!grid.indices.empty()) {
    perFrameBuffers[kLightIndexBuffer][s]->UpdateData(grid.indices.data(), grid.indices.size() * 4u, 0);
  }
  perFrameBuffers[kClusterActiveBuffer][s]->UpdateData(grid.active.data(), grid.active.size() * 4u, 0);

  const ProceduralSky sky = EvaluateProceduralSky(sun.y);
  // The first term uses the mean of sky and ground colour. The second uses half their difference,
  // so the diffuse lighting moves from ground colour below to sky colour above.
  ubo.shCoefficients[0] = glm::vec4(0.886227f * iblDiffuseScale * (sky.sky + sky.ground) * 0.5f, 0.0f);
  ubo.shCoefficients[1] = glm::vec4(1.02333f * iblDiffuseScale * (sky.sky - sky.ground) * 0.5f, 0.0f);
  ubo.iblSpecular = glm::vec4(0.6f * sky.sky, (0.5f * sky.day + 0.05f * sky.night) * iblSpecularScale);
  ubo.reflectionProbeMode = glm::vec4(0.0f, 6.0f, 1.0f, 0.0f);
  ubo.vsmLevelExtents = glm::vec4(25.0f, 50.0f, 100.0f, 200.0f);
  ubo.rtReflections = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
  ubo.rtGI = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
  ubo.clusterParams = glm::vec4(16.0f, 9.0f, 24.0f, 1.0f);
  ubo.clusterDepth = glm::vec4(kClusterNear, kClusterFar, 0.0f, 0.0f);
  ubo.clusterStochastic = glm::vec4(8.0f, 0.0f, 0.0f, 0.0f);
  ubo.meshAmbient = ambientMesh;
  perFrameBuffers[kSceneUBO][s]->UpdateData(&ubo, sizeof(ubo), 0);
}

// Packs the light into six vec4s, with its scalar parameters in the w components. The shape enum
// travels as a float.
void Renderer::SubmitAreaLight(const AreaLight& light, const glm::vec3& position, const glm::vec3& right,
                               const glm::vec3& up, const glm::vec3& forward) {
  AreaLightData d;
  d.positionAndShape = glm::vec4(position, static_cast<float>(light.shape));
  d.rightAndWidth = glm::vec4(right, light.width);
  d.upAndHeight = glm::vec4(up, light.height);
  d.forwardAndRadius = glm::vec4(forward, light.radius);
  d.colorAndIntensity = glm::vec4(light.color, light.intensity);
  d.rangeFalloffTwoSided = glm::vec4(light.range, light.falloffExponent, light.twoSided ? 1.0f : 0.0f, 0.0f);
  areaLights.push_back(d);
}

// Fills this frame's composite parameters, then draws one full-screen triangle from the HDR inputs
// into finalView.
void Renderer::CompositeToFinalImage(VkCommandBuffer cmd, VkImage, VkImageView finalView, VkFormat finalFormat,
                                     std::uint32_t width, std::uint32_t height) {
  CompositeParams p{};
  p.ssaoEnabled = compositeToggles.ssaoEnabled ? 1.0f : 0.0f;
  p.ssrEnabled = compositeToggles.ssrEnabled ? 1.0f : 0.0f;
  p.fogEnabled = compositeToggles.fogEnabled ? 1.0f : 0.0f;
  p.nearPlane = 0.1f;
  p.farPlane = 500.0f;
  p.ssaoRadius = 0.5f;
  p.ssaoBias = 0.025f;
  p.ssaoIntensity = 0.8f;
  p.ssrMaxDistance = ssrMaxDistance;
  p.lensFlareIntensity = lensFlareStrength;
  p.bloomThreshold = bloomThreshold;
  p.fogDensity = fogDensity;
  p.fogHeightFalloff = fogHeightFalloff;
  p.fogGodRayIntensity = fogGodrayIntensity;
  p.dofEnabled = compositeToggles.dofEnabled ? 1.0f : 0.0f;
  p.dofFocusDistance = 10.0f;
  p.dofFocusRange = 5.0f;
  p.dofBokehRadius = 4.0f;
  p.motionBlurEnabled = compositeToggles.motionBlurEnabled ? 1.0f : 0.0f;
  p.motionBlurIntensity = 1.0f;
  p.chromaticAberrationEnabled = compositeToggles.chromaticAberrationEnabled ? 1.0f : 0.0f;
  p.chromaticAberrationIntensity = 0.005f;
  p.contactShadowsEnabled = compositeToggles.contactShadowsEnabled ? 1.0f : 0.0f;
  p.contactShadowLength = 0.1f;
  p.aerialEnabled = aerialEnabled && aerialPipeline ? 1.0f : 0.0f;
  p.aerialMaxDistance = aerialMaxDistance;
  {
    const glm::vec3 d = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection) : glm::vec3(0, 1, 0);
    // Projects a point 100 km along the sun direction to find where the sun appears. A w near zero
    // or negative means it is behind the camera, so it keeps the centre placeholder and stays
    // marked off-screen.
    const glm::vec4 clip = viewProjection * glm::vec4(cameraPosition + d * 100000.0f, 1.0f);
    p.sunScreenPos[0] = p.sunScreenPos[1] = 0.5f;
    p.sunOnScreen = 0.0f;
    if (clip.w > 1e-4f) {
      // Maps NDC -1..1 to 0..1. For example, clip.x / clip.w = 0.2 gives u = 0.6. The sun counts
      // as on screen only above the horizon (d.y > 0) and inside the unit square.
      const float u = clip.x / clip.w * 0.5f + 0.5f, v = clip.y / clip.w * 0.5f + 0.5f;
      p.sunScreenPos[0] = u;
      p.sunScreenPos[1] = v;
      p.sunOnScreen = d.y > 0.0f && u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f ? 1.0f : 0.0f;
    }
  }
  p.colorSaturation = gradeSaturation;
  p.colorContrast = gradeContrast;
  p.tonemapMode = tonemapCurve;
  p.vignetteIntensity = vignetteIntensity;
  p.ditherStrength = ditherStrength;
  p.exposureStops = exposureStops;
  p.fxaaEnabled = fxaaEnabled ? 1.0f : 0.0f;
  p.renderScale = compositeEdgeAdaptiveUpscale ? renderScale : 1.0f;
  p.preRotation = swapchain ? static_cast<float>(swapchain->GetPreTransform()) : 0.0f;
  p.lucentCameraPos = glm::vec4(cameraPosition, 0.0f);
  p.lucentInvViewProj = glm::inverse(viewProjection);
  // Flags sRGB swapchain formats in output.x; other formats get 0.
  const bool srgbTarget = finalFormat == VK_FORMAT_B8G8R8A8_SRGB || finalFormat == VK_FORMAT_R8G8B8A8_SRGB ||
                          finalFormat == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
  p.output = glm::vec4(srgbTarget ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
  compositeParamBuffers[frameIndex]->UpdateData(&p, sizeof(p), 0);

  VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  color.imageView = finalView;
  color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.clearValue.color = {{0.0116f, 0.0116f, 0.0116f, 1.0f}};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {width, height}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &color;
  vkCmdBeginRendering(cmd, &info);
  IRHICommandBuffer* c = commandBuffers[frameIndex].get();
  c->SetViewport({0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f});
  c->SetScissor({0, 0, width, height});
  c->BindPipeline(compositePipeline.get());
  c->BindDescriptorSets(compositePipeline.get(), 0, compositeDescriptorSets[frameIndex]);
  for (VkDescriptorSet& set : boundGraphicsSets_) set = VK_NULL_HANDLE;  // its layout is not the scene's
  c->Draw(3, 1, 0, 0);
  vkCmdEndRendering(cmd);
}

void Renderer::EndFrame() {
  if (!frameActive) return;
  frameActive = false;
  const std::uint32_t s = frameIndex;
  IRHICommandBuffer* c = commandBuffers[s].get();
  VkCommandBuffer cmd = Handle(c);
  // Ends the scene rendering begun in BeginFrame. Work below records outside it.
  c->EndRendering();
  frameActive = true;  // scopes below still record into this frame

  // The aerial table is read only by the composite, so it is computed here
  // from this frame's camera; computed at BeginFrame it would lag one frame
  // behind and carry the previous camera across cuts.
  BeginGpuScope("AerialLUT");
  DispatchAerial(cmd);
  EndGpuScope();

  const Extent2D extent = FinalExtent();
  // Compositing needs the pipeline, an HDR target and this slot's descriptor set. Without them,
  // the final image keeps whatever was rendered straight into it.
  const bool composite = compositePipeline && hdrTarget.image && compositeDescriptorSets[s];
  if (composite) {
    vulkan::RenderGraph graph;
    // Moves the HDR colour (and depth, if present) from attachment use to fragment sampling before
    // the composite reads them.
    const std::uint32_t hdr = graph.ImportImage("frame.hdr", hdrTarget.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                                vulkan::RGAccess::ColorAttachment);
    vulkan::RGAccessList accesses{{hdr, vulkan::RGAccess::FragmentSampled}};
    if (depthTarget.image) {
      accesses.push_back({graph.ImportImage("frame.depth", depthTarget.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                            vulkan::RGAccess::DepthStencilWrite),
                          vulkan::RGAccess::FragmentDepthSampled});
    }
    graph.AddPass("Composite", std::move(accesses), [&](VkCommandBuffer pass) {
      BeginGpuScope("Composite");
      CompositeToFinalImage(pass, FinalImage(), FinalImageView(), FinalFormat(), extent.width, extent.height);
      EndGpuScope();
    });
    graph.Execute(cmd);
  }

  capture_.recorded = false;  // only this frame's copy may be read back
  if (capture_.requested) RecordCapture(cmd, FinalImage(), FinalFormat(), extent.width, extent.height);

  if (!offscreen) {
    vulkan::RenderGraph graph;
    // The swapchain image leaves TRANSFER_SRC when this frame's capture copied it, and
    // colour-attachment layout otherwise. The import must match, or the transition to present
    // would assume the wrong layout.
    const std::uint32_t img = graph.ImportImage(
        "frame.swapchain", FinalImage(), VK_IMAGE_ASPECT_COLOR_BIT,
        capture_.recorded ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        capture_.recorded ? vulkan::RGAccess::TransferSrc : vulkan::RGAccess::ColorAttachment);
    graph.AddPass("frame.toPresent", {{img, vulkan::RGAccess::Present}}, [](VkCommandBuffer) {});
    graph.Execute(cmd);
  }
  // Further scopes are refused from here on, so the frame-end timestamp below is the last query
  // this frame writes.
  frameActive = false;
  if (timestampsSupported && timestampPool) {
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestampPool, s * kTimestampQueriesPerFrame + 1);
  }
  c->End();
  if (offscreen) {
    if (!device->Submit(c, frameFences[s].get())) {
      Log(LogLevel::Error, "Rendering", "Renderer::EndFrame: submission failed");
    }
  } else {
    if (!device->SubmitFrame(c, frameFences[s].get(), s, acquiredImageIndex)) {
      Log(LogLevel::Error, "Rendering", "Renderer::EndFrame: submission failed");
    }
    // A failed present rebuilds the swapchain. The next BeginFrame then acquires from the new one.
    if (!swapchain->Present()) Resize(displayWidth, displayHeight);
  }
  // Kept as the previous frame's matrix, for per-pixel motion in the next frame.
  previousViewProjection = viewProjection;
  // Two frame slots alternate. Each slot's fence, command buffer, queries and per-frame buffers
  // are reused every other frame.
  frameIndex = 1 - frameIndex;
  ++sceneFrameCount;
}

void Renderer::ResetForRenderTest() {
  sceneFrameCount = 0;
  // No camera motion into the first frame.
  previousViewProjection = viewProjection;
  // The sky-view cache tolerates small sun changes, so a cached table could
  // carry a previous scenario's sun: recompute it on the next frame.
  skyViewCachedStrength = -1.0f;
  skyViewCachedSun = glm::vec3(0.0f);
}

}  // namespace vexa::rhi
