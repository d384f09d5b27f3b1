// Descriptor pools and sets, per-frame scene buffers and the renderer's own
// graphics pipelines (scene, wireframe, sky, composite).
#include "engine/core/log.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/shaders/embedded_shaders.h"
#include "engine/rhi/private/vulkan/bindless_texture_registry.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <vector>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {

// Passed to VEXA_VK_CHECK with each checked Vulkan call in this file.
constexpr const char* kFile = "engine/rhi/private/renderer_resources.cpp";

// Byte sizes of the per-frame buffers, in PerFrameBuffer order.
constexpr std::uint64_t kPerFrameSizes[Renderer::kPerFrameBufferCount] = {
    sizeof(SceneUBO), 3072, 16384, 458752, 2048, 1536, 27648, 131072, 432, 11380, 589824};

// Stages of each scene-set binding, in binding order.
constexpr VkShaderStageFlags kSceneBindingStages[Renderer::kSceneSetBufferCount] = {
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_VERTEX_BIT,
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT};

// Used for the main pool and, through descriptorPoolMaxSets, for every overflow pool.
constexpr std::uint32_t kMainPoolMaxSets = 321;

// Only these two results make AllocateDescriptorSets try another pool; any other error is returned
// unchanged.
bool IsPoolExhausted(VkResult r) { return r == VK_ERROR_OUT_OF_POOL_MEMORY || r == VK_ERROR_FRAGMENTED_POOL; }

// Checks for the shader first so a missing one is logged by name; LoadEmbeddedShader itself
// returns null silently.
std::unique_ptr<IRHIShaderModule> LoadShader(vulkan::VulkanDevice& device, const char* name, ShaderStage stage) {
  if (!vulkan::FindEmbeddedShader(name).words) {
    Log(LogLevel::Error, "Rendering", "Embedded shader {} is missing", name);
    return nullptr;
  }
  return LoadEmbeddedShader(device, name, stage);
}

// The 100-byte vertex: binding 0, stride 100, attributes in location order
// (the colour sits at location 7 although it lies after the tangent). The
// classic shaders read neither the tangent (3) nor the lightmap coordinate
// (6); an attribute the shader does not consume draws a validation warning,
// so the classic pipeline leaves those two out while keeping the stride.
void FillSceneVertexLayout(GraphicsPipelineDesc& desc, bool allAttributes) {
  // One binding whose stride stays sizeof(Vertex) even when attributes are left out.
  desc.vertexBindings = {{0, sizeof(Vertex), false}};
  desc.vertexAttributes = {{0, 0, Format::RGB32F, 0}, {1, 0, Format::RGB32F, 12}, {2, 0, Format::RG32F, 24}};
  // Each attribute carries an explicit offset, so dropping locations 3 and 6 shifts none of the
  // others.
  if (allAttributes) desc.vertexAttributes.push_back({3, 0, Format::RGB32F, 32});
  desc.vertexAttributes.push_back({4, 0, Format::RGBA32_UINT, 60});
  desc.vertexAttributes.push_back({5, 0, Format::RGBA32F, 76});
  if (allAttributes) desc.vertexAttributes.push_back({6, 0, Format::RG32F, 92});
  // The offsets pack the vertex with no gaps: location 3 takes 12 bytes from 32, location 7 takes
  // 16 from 44, then come location 4 at 60 and location 5 at 76, and location 6 ends the vertex at
  // 92 + 8 = 100.
  desc.vertexAttributes.push_back({7, 0, Format::RGBA32F, 44});
}

}  // namespace

// Returns null without logging when no embedded shader has that name, otherwise whatever the
// device's module creation returns.
std::unique_ptr<IRHIShaderModule> LoadEmbeddedShader(vulkan::VulkanDevice& device, const char* name,
                                                     ShaderStage stage) {
  const vulkan::EmbeddedShader code = vulkan::FindEmbeddedShader(name);
  if (!code.words) return nullptr;
  return device.CreateShaderModule(stage, code.words, code.sizeBytes);
}

// Bindings are numbered densely, all with the same stage mask. With storageFirst, a storage image
// takes binding 0 and samplers follow from 1, so two samplers land at 1 and 2; without it, seven
// samplers take 0 to 6. Returns VK_NULL_HANDLE on failure.
VkDescriptorSetLayout MakeImageSetLayout(VkDevice dev, std::uint32_t samplers, VkShaderStageFlags stages,
                                         bool storageFirst) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  if (storageFirst) bindings.push_back({0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, stages, nullptr});
  for (std::uint32_t i = 0; i < samplers; ++i) {
    bindings.push_back(
        {(storageFirst ? 1u : 0u) + i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, stages, nullptr});
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (!VEXA_VK_CHECK(vkCreateDescriptorSetLayout(dev, &info, nullptr, &layout), kFile)) return VK_NULL_HANDLE;
  return layout;
}

// Used by both the scene and sky pipelines so they are built for the same attachments: an RGBA16F
// and an RGBA8 colour target and a D32F depth target.
void SetSceneTargetFormats(GraphicsPipelineDesc& desc) {
  desc.colorFormats[0] = Format::RGBA16F;
  desc.colorFormats[1] = Format::RGBA8_UNORM;
  desc.colorFormats[2] = Format::Undefined;
  desc.depthFormat = Format::D32F;
}

// Creates the texture, scene, shadow and GI set layouts, the main descriptor pool and the bindless
// registry. It returns true even when steps fail, so later users must check the handles. The pool
// sizes and set cap are kept in members because AllocateDescriptorSets builds overflow pools from
// them.
bool Renderer::CreateDescriptorInfrastructure() {
  VkDevice dev = device->device;
  // A failed step is logged and leaves a null handle; whoever needs it later
  // fails in turn and says so.
  textureSetLayout = MakeImageSetLayout(dev, 1, VK_SHADER_STAGE_FRAGMENT_BIT, false);
  VkDescriptorSetLayoutBinding sceneBindings[kSceneSetBufferCount];
  for (std::uint32_t i = 0; i < kSceneSetBufferCount; ++i) {
    // Binding 0 is a uniform buffer and every later binding a storage buffer, the same split
    // CreateSceneBuffers uses when writing them.
    sceneBindings[i] = {i, i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                        kSceneBindingStages[i], nullptr};
  }
  VkDescriptorSetLayoutCreateInfo sceneInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  sceneInfo.bindingCount = kSceneSetBufferCount;
  sceneInfo.pBindings = sceneBindings;
  if (!VEXA_VK_CHECK(vkCreateDescriptorSetLayout(dev, &sceneInfo, nullptr, &sceneSetLayout), kFile)) {
    sceneSetLayout = VK_NULL_HANDLE;
  }
  // Two scene-constant blocks plus the composite pass's two parameter blocks,
  // which are uniform buffers here because push constants stop at 128 bytes.
  descriptorPoolSizes = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3239},
                         {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4},
                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 6285},
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 41}};
  // The acceleration-structure type is only valid with the extension enabled.
  if (device->accelerationStructureSupported) {
    // Overflow pools copy this list, so they carry the same acceleration-structure descriptors.
    descriptorPoolSizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 3});
  }
  descriptorPoolMaxSets = kMainPoolMaxSets;
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Individual frees let a resize hand back the sets it replaces.
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  poolInfo.maxSets = descriptorPoolMaxSets;
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(descriptorPoolSizes.size());
  poolInfo.pPoolSizes = descriptorPoolSizes.data();
  if (!VEXA_VK_CHECK(vkCreateDescriptorPool(dev, &poolInfo, nullptr, &mainDescriptorPool), kFile)) {
    mainDescriptorPool = VK_NULL_HANDLE;
  }
  shadowSetLayout = MakeImageSetLayout(dev, 7, VK_SHADER_STAGE_FRAGMENT_BIT, false);
  VkShaderStageFlags giStages = VK_SHADER_STAGE_FRAGMENT_BIT;
  // The GI samplers are visible to closest-hit shaders only on ray-tracing devices.
  if (device->rayTracingSupported) giStages |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
  giSetLayout = MakeImageSetLayout(dev, 8, giStages, false);
  Log(LogLevel::Info, "Rendering", "Descriptor infrastructure created (PBR pipeline)");
  bindless = std::make_unique<vulkan::BindlessTextureRegistry>();
  // A registry that fails to initialise is dropped, so later code sees a null bindless pointer.
  if (!bindless->Initialize(device.get())) bindless.reset();
  // Bindless counts as available only with both a registry and its set; CreateScenePipeline
  // recomputes this the same way.
  bindlessAvailable = bindless && bindless->set;
  return true;
}

// Tries the pool in info first. On exhaustion, and only for the main pool or one of its overflow
// pools, it retries the newest overflow pool, then creates a new overflow pool with the stored
// sizes and set cap. For example, a full main pool and one full overflow pool lead to overflow
// pool #2; older overflow pools are not retried. info.descriptorPool is left naming the pool last
// tried.
VkResult Renderer::AllocateDescriptorSets(VkDescriptorSetAllocateInfo& info, VkDescriptorSet* out) {
  VkResult result = allocateDescriptorSetsFn(device->device, &info, out);
  if (!IsPoolExhausted(result)) return result;
  const bool ours = info.descriptorPool == mainDescriptorPool ||
                    std::find(overflowDescriptorPools.begin(), overflowDescriptorPools.end(), info.descriptorPool) !=
                        overflowDescriptorPools.end();
  // Pools the renderer did not create are not extended, and without stored sizes no overflow pool
  // can be built.
  if (!ours || descriptorPoolSizes.empty()) return result;
  if (!overflowDescriptorPools.empty()) {
    info.descriptorPool = overflowDescriptorPools.back();
    result = allocateDescriptorSetsFn(device->device, &info, out);
    if (!IsPoolExhausted(result)) return result;
  }
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  poolInfo.maxSets = descriptorPoolMaxSets;
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(descriptorPoolSizes.size());
  poolInfo.pPoolSizes = descriptorPoolSizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  const VkResult created = vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &pool);
  // On failure the original exhaustion result is returned, so the caller reports that error.
  if (created != VK_SUCCESS) {
    Log(LogLevel::Error, "Rendering", "Descriptor pool exhausted and the overflow pool failed ({})",
        static_cast<int>(created));
    return result;
  }
  overflowDescriptorPools.push_back(pool);
  Log(LogLevel::Info, "Rendering", "Descriptor pool exhausted (strict driver); overflow pool #{} created ({} sets)",
      overflowDescriptorPools.size(), descriptorPoolMaxSets);
  info.descriptorPool = pool;
  return allocateDescriptorSetsFn(device->device, &info, out);
}

// Allocates count sets of one layout from the main pool, spilling into overflow pools as above. On
// failure every output is nulled; on success each set is mapped to the pool that served it.
bool Renderer::AllocateDescriptorSets(VkDescriptorSetLayout layout, std::uint32_t count, VkDescriptorSet* out) {
  if (!device || !layout || !mainDescriptorPool || count == 0) return false;
  std::vector<VkDescriptorSetLayout> layouts(count, layout);
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = mainDescriptorPool;
  info.descriptorSetCount = count;
  info.pSetLayouts = layouts.data();
  const VkResult r = AllocateDescriptorSets(info, out);
  if (!VEXA_VK_CHECK(r, kFile)) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = VK_NULL_HANDLE;
    return false;
  }
  // info.descriptorPool now names the serving pool, which FreeDescriptorSet needs because
  // vkFreeDescriptorSets must name the set's own pool.
  for (std::uint32_t i = 0; i < count; ++i) descriptorSetPools_[out[i]] = info.descriptorPool;
  return true;
}

// Frees only sets recorded by AllocateDescriptorSets; any other handle is just cleared. The
// caller's handle is always nulled, so a second call does nothing.
void Renderer::FreeDescriptorSet(VkDescriptorSet& set) {
  if (!set || !device) return;
  auto it = descriptorSetPools_.find(set);
  if (it != descriptorSetPools_.end()) {
    vkFreeDescriptorSets(device->device, it->second, 1, &set);
    descriptorSetPools_.erase(it);
  }
  set = VK_NULL_HANDLE;
}

bool Renderer::CreateSceneBuffers() {
  // Bone palettes start as identity so a skinned draw before any pose is harmless.
  const std::vector<glm::mat4> identity(256, glm::mat4(1.0f));
  // For each frame, creates every per-frame buffer, then binds the first kSceneSetBufferCount of
  // them to the scene set's bindings in order. The PerFrameBuffer order must therefore match the
  // scene bindings.
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    for (std::uint32_t b = 0; b < kPerFrameBufferCount; ++b) {
      // The scene UBO is the only uniform buffer, and the draw-command buffer also gets indirect
      // usage; only the bone buffer receives initial contents.
      std::uint32_t usage = b == kSceneUBO ? BufferUsage::Uniform : BufferUsage::Storage;
      if (b == kDrawCommandBuffer) usage |= BufferUsage::Indirect;
      perFrameBuffers[b][f] =
          device->CreateBuffer(usage, kPerFrameSizes[b], b == kBoneMatrixBuffer ? identity.data() : nullptr);
      // A failed buffer aborts and leaves earlier buffers in place; DestroySceneBuffers releases
      // them.
      if (!perFrameBuffers[b][f]) return false;
    }
    // A frame without a scene set keeps its buffers and a null set instead of failing creation.
    if (!AllocateDescriptorSets(sceneSetLayout, 1, &sceneDescriptorSets[f])) continue;
    VkDescriptorBufferInfo infos[kSceneSetBufferCount];
    VkWriteDescriptorSet writes[kSceneSetBufferCount];
    for (std::uint32_t b = 0; b < kSceneSetBufferCount; ++b) {
      auto* buffer = static_cast<vulkan::VulkanBuffer*>(perFrameBuffers[b][f].get());
      // Each descriptor covers its whole buffer, from offset 0 to its size in kPerFrameSizes.
      infos[b] = {buffer->buffer, 0, kPerFrameSizes[b]};
      writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[b].dstSet = sceneDescriptorSets[f];
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = b == kSceneUBO ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[b].pBufferInfo = &infos[b];
    }
    vkUpdateDescriptorSets(device->device, kSceneSetBufferCount, writes, 0, nullptr);
  }
  Log(LogLevel::Info, "Rendering", "Scene UBOs, light SSBOs, and bone SSBOs created");
  return true;
}

// Releases the buffers, then every descriptor pool, the bindless registry and finally the layouts.
// Destroying a pool frees its sets, so the set-to-pool map is cleared and the scene sets are
// nulled without individual frees.
void Renderer::DestroySceneBuffers() {
  if (!device) return;
  VkDevice dev = device->device;
  for (auto& group : perFrameBuffers)
    for (auto& b : group) b.reset();
  for (VkDescriptorPool pool : overflowDescriptorPools) vkDestroyDescriptorPool(dev, pool, nullptr);
  overflowDescriptorPools.clear();
  if (mainDescriptorPool) vkDestroyDescriptorPool(dev, mainDescriptorPool, nullptr);
  mainDescriptorPool = VK_NULL_HANDLE;
  descriptorSetPools_.clear();
  for (auto& s : sceneDescriptorSets) s = VK_NULL_HANDLE;
  bindless.reset();
  // Layouts go after the pools whose sets used them and are nulled, so a second call skips them.
  for (VkDescriptorSetLayout* layout : {&textureSetLayout, &sceneSetLayout, &shadowSetLayout, &giSetLayout}) {
    if (*layout) vkDestroyDescriptorSetLayout(dev, *layout, nullptr);
    *layout = VK_NULL_HANDLE;
  }
}

// Rebuilds the scene pipeline and, where the device allows, a wireframe copy. With bindless, it
// uses the bindless shaders, all eight vertex attributes and the registry's layout as set 0.
// Otherwise it uses the classic shaders, six attributes and textureSetLayout. The lite fragment
// shader also needs bindless.
bool Renderer::CreateScenePipeline() {
  bindlessAvailable = bindless && bindless->set;
  const bool lite = liteSceneShader && bindlessAvailable;
  if (liteSceneShader && !bindlessAvailable) {
    Log(LogLevel::Warning, "Rendering",
        "Lite scene shader requested but bindless texturing is unavailable; using the full shader");
  }
  // Pipelines are released before the shaders they were built from.
  wireframePipeline.reset();
  scenePipeline.reset();
  sceneFragmentShader.reset();
  sceneVertexShader.reset();
  if (bindlessAvailable) {
    sceneVertexShader = LoadShader(*device, "scene_bindless.vert", ShaderStage::Vertex);
    sceneFragmentShader = LoadShader(*device, lite ? "scene_bindless_lite.frag" : "scene_bindless_full.frag",
                                     ShaderStage::Fragment);
    Log(LogLevel::Info, "Rendering", "Scene shader: {} (bindless)", lite ? "lite" : "full");
  } else {
    sceneVertexShader = LoadShader(*device, "scene_classic.vert", ShaderStage::Vertex);
    sceneFragmentShader = LoadShader(*device, "scene_classic.frag", ShaderStage::Fragment);
  }
  if (!sceneVertexShader || !sceneFragmentShader) {
    Log(LogLevel::Error, "Rendering", "Failed to create shaders");
    return false;
  }
  GraphicsPipelineDesc desc;
  desc.vertexShader = sceneVertexShader.get();
  desc.fragmentShader = sceneFragmentShader.get();
  // The attribute set follows the shader variant: the classic shaders get the reduced layout
  // without locations 3 and 6.
  FillSceneVertexLayout(desc, bindlessAvailable);
  desc.topology = 3;
  desc.cullMode = 2;
  desc.frontFace = 0;
  desc.depthTest = true;
  desc.depthWrite = true;
  desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  SetSceneTargetFormats(desc);
  desc.shadingRate = device->attachmentShadingRateSupported;
  // Set order is fixed: textures, scene, shadow, GI.
  desc.setLayouts = {bindlessAvailable ? bindless->layout : textureSetLayout, sceneSetLayout, shadowSetLayout,
                     giSetLayout};
  scenePipeline = device->CreateGraphicsPipeline(desc);
  if (!scenePipeline) {
    Log(LogLevel::Error, "Rendering", "Failed to create graphics pipeline");
    return false;
  }
  if (device->fillModeNonSolid) {
    // Copies the whole description, shaders and layouts included, changing only fill mode and
    // depth writes; a failure here is not an error and leaves the wireframe pipeline null.
    GraphicsPipelineDesc wire = desc;
    wire.wireframe = true;
    wire.depthWrite = false;
    wireframePipeline = device->CreateGraphicsPipeline(wire);
    if (wireframePipeline) Log(LogLevel::Info, "Rendering", "Wireframe debug pipeline created");
  }
  return true;
}

// The fragment shader and set layout follow skySampleSet at call time, so the pipeline must be
// rebuilt when that changes. Depth is tested but not written, and no face is culled.
bool Renderer::CreateSkyPipeline() {
  skyVertexShader = LoadShader(*device, "sky.vert", ShaderStage::Vertex);
  // With the atmosphere tables the sky samples the sky-view table; without
  // them it evaluates the analytic sky the scene's reflections use.
  skyFragmentShader =
      LoadShader(*device, skySampleSet ? "sky_atmosphere.frag" : "sky.frag", ShaderStage::Fragment);
  if (!skyVertexShader || !skyFragmentShader) return false;
  GraphicsPipelineDesc desc;
  desc.vertexShader = skyVertexShader.get();
  desc.fragmentShader = skyFragmentShader.get();
  desc.cullMode = 0;
  desc.depthTest = true;
  desc.depthWrite = false;
  desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  SetSceneTargetFormats(desc);
  // Without the sample set the pipeline has no set layouts at all.
  if (skySampleSet) desc.setLayouts = {skySampleSetLayout};
  skyPipeline = device->CreateGraphicsPipeline(desc);
  return skyPipeline != nullptr;
}

// Needs compositeSetLayout to exist already. The single colour target takes the format
// FinalFormat() reports at this call, and no depth format is set.
bool Renderer::CreateCompositePipeline() {
  compositeVertexShader = LoadShader(*device, "composite.vert", ShaderStage::Vertex);
  compositeFragmentShader = LoadShader(*device, "composite.frag", ShaderStage::Fragment);
  if (!compositeVertexShader || !compositeFragmentShader || !compositeSetLayout) return false;
  GraphicsPipelineDesc desc;
  desc.vertexShader = compositeVertexShader.get();
  desc.fragmentShader = compositeFragmentShader.get();
  desc.cullMode = 0;
  desc.colorFormats[0] = vulkan::FromVkFormat(FinalFormat());
  desc.setLayouts = {compositeSetLayout};
  compositePipeline = device->CreateGraphicsPipeline(desc);
  return compositePipeline != nullptr;
}

}  // namespace vexa::rhi
