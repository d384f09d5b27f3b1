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

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {

constexpr const char* kFile = "engine/rhi/private/renderer_resources.cpp";

// Byte sizes of the per-frame buffers, in PerFrameBuffer order.
constexpr std::uint64_t kPerFrameSizes[Renderer::kPerFrameBufferCount] = {
    sizeof(SceneUBO), 3072, 2048, 1536, 16384, 458752, 27648, 131072, 432};

std::unique_ptr<IRHIShaderModule> LoadShader(vulkan::VulkanDevice& device, const char* name, ShaderStage stage) {
  vulkan::EmbeddedShader code = vulkan::FindEmbeddedShader(name);
  if (!code.words) {
    Log(LogLevel::Error, "Rendering", "Embedded shader {} is missing", name);
    return nullptr;
  }
  return device.CreateShaderModule(stage, code.words, code.sizeBytes);
}

// The 100-byte vertex: binding 0, stride 100. The classic shaders read neither
// the tangent (location 3) nor the lightmap coordinate (location 6); declaring
// attributes a shader does not consume only draws validation warnings, so
// those two are left out while the stride and offsets stay the format's.
void FillSceneVertexLayout(GraphicsPipelineDesc& desc) {
  desc.vertexBindings = {{0, sizeof(Vertex), false}};
  desc.vertexAttributes = {
      {0, 0, Format::RGB32F, 0},       {1, 0, Format::RGB32F, 12},  {2, 0, Format::RG32F, 24},
      {4, 0, Format::RGBA32_UINT, 60}, {5, 0, Format::RGBA32F, 76}, {7, 0, Format::RGBA32F, 44},
  };
}

}  // namespace

bool Renderer::CreateDescriptorInfrastructure() {
  VkDevice dev = device->device;
  VkDescriptorSetLayoutBinding texBinding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                          VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo texInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  texInfo.bindingCount = 1;
  texInfo.pBindings = &texBinding;
  if (!VEXA_VK_CHECK(vkCreateDescriptorSetLayout(dev, &texInfo, nullptr, &textureSetLayout), kFile)) {
    textureSetLayout = VK_NULL_HANDLE;
    return false;
  }
  VkDescriptorSetLayoutBinding sceneBindings[9];
  for (std::uint32_t i = 0; i < 9; ++i) {
    sceneBindings[i] = {i, i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  }
  VkDescriptorSetLayoutCreateInfo sceneInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  sceneInfo.bindingCount = 9;
  sceneInfo.pBindings = sceneBindings;
  if (!VEXA_VK_CHECK(vkCreateDescriptorSetLayout(dev, &sceneInfo, nullptr, &sceneSetLayout), kFile)) {
    sceneSetLayout = VK_NULL_HANDLE;
    return false;
  }
  descriptorPoolSizes = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1024},
                         {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 64},
                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 128},
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 32}};
  descriptorPoolMaxSets = 1024;
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Individual frees let a resize hand back the sets it replaces.
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  poolInfo.maxSets = descriptorPoolMaxSets;
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(descriptorPoolSizes.size());
  poolInfo.pPoolSizes = descriptorPoolSizes.data();
  if (!VEXA_VK_CHECK(vkCreateDescriptorPool(dev, &poolInfo, nullptr, &mainDescriptorPool), kFile)) {
    mainDescriptorPool = VK_NULL_HANDLE;
    return false;
  }
  bindless = std::make_unique<vulkan::BindlessTextureRegistry>();
  if (!bindless->Initialize(device.get())) bindless.reset();
  bindlessAvailable = bindless && bindless->set;
  return true;
}

bool Renderer::AllocateDescriptorSets(VkDescriptorSetLayout layout, std::uint32_t count, VkDescriptorSet* out) {
  if (!device || !layout || count == 0) return false;
  std::vector<VkDescriptorSetLayout> layouts(count, layout);
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorSetCount = count;
  info.pSetLayouts = layouts.data();
  std::vector<VkDescriptorPool> pools;
  pools.push_back(mainDescriptorPool);
  pools.insert(pools.end(), overflowDescriptorPools.begin(), overflowDescriptorPools.end());
  for (VkDescriptorPool pool : pools) {
    if (!pool) continue;
    info.descriptorPool = pool;
    if (vkAllocateDescriptorSets(device->device, &info, out) == VK_SUCCESS) {
      for (std::uint32_t i = 0; i < count; ++i) descriptorSetPools_[out[i]] = pool;
      return true;
    }
  }
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  poolInfo.maxSets = descriptorPoolMaxSets;
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(descriptorPoolSizes.size());
  poolInfo.pPoolSizes = descriptorPoolSizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (!VEXA_VK_CHECK(vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &pool), kFile)) return false;
  overflowDescriptorPools.push_back(pool);
  Log(LogLevel::Info, "Rendering", "Descriptor overflow pool {} created", overflowDescriptorPools.size());
  info.descriptorPool = pool;
  if (!VEXA_VK_CHECK(vkAllocateDescriptorSets(device->device, &info, out), kFile)) {
    Log(LogLevel::Error, "Rendering", "Renderer::AllocateDescriptorSets: allocation failed");
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) descriptorSetPools_[out[i]] = pool;
  return true;
}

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
  for (std::uint32_t b = 0; b < kPerFrameBufferCount; ++b) {
    for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
      const std::uint32_t usage = b == kSceneUBO ? BufferUsage::Uniform : BufferUsage::Storage;
      perFrameBuffers[b][f] = device->CreateBuffer(usage, kPerFrameSizes[b]);
      if (!perFrameBuffers[b][f]) return false;
    }
  }
  // Bone palettes start as identity so an unskinned read is harmless.
  std::vector<glm::mat4> identity(256, glm::mat4(1.0f));
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    perFrameBuffers[kBoneMatrixBuffer][f]->UpdateData(identity.data(), identity.size() * sizeof(glm::mat4), 0);
  }
  if (!AllocateDescriptorSets(sceneSetLayout, kFramesInFlight, sceneDescriptorSets)) return false;
  for (std::uint32_t f = 0; f < kFramesInFlight; ++f) {
    VkDescriptorBufferInfo infos[kPerFrameBufferCount];
    VkWriteDescriptorSet writes[kPerFrameBufferCount];
    for (std::uint32_t b = 0; b < kPerFrameBufferCount; ++b) {
      auto* buffer = static_cast<vulkan::VulkanBuffer*>(perFrameBuffers[b][f].get());
      infos[b] = {buffer->buffer, 0, VK_WHOLE_SIZE};
      writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[b].dstSet = sceneDescriptorSets[f];
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = b == kSceneUBO ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[b].pBufferInfo = &infos[b];
    }
    vkUpdateDescriptorSets(device->device, kPerFrameBufferCount, writes, 0, nullptr);
  }
  return true;
}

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
  if (textureSetLayout) vkDestroyDescriptorSetLayout(dev, textureSetLayout, nullptr);
  if (sceneSetLayout) vkDestroyDescriptorSetLayout(dev, sceneSetLayout, nullptr);
  textureSetLayout = sceneSetLayout = VK_NULL_HANDLE;
}

bool Renderer::CreateScenePipeline() {
  if (liteSceneShader && !bindlessAvailable) {
    Log(LogLevel::Warning, "Rendering",
        "Lite scene shader requested but bindless texturing is unavailable; using the full shader");
  }
  wireframePipeline.reset();
  scenePipeline.reset();
  sceneFragmentShader.reset();
  sceneVertexShader.reset();
  sceneVertexShader = LoadShader(*device, "scene_classic.vert", ShaderStage::Vertex);
  sceneFragmentShader = LoadShader(*device, "scene_classic.frag", ShaderStage::Fragment);
  if (!sceneVertexShader || !sceneFragmentShader) {
    Log(LogLevel::Error, "Rendering", "Failed to create shaders");
    return false;
  }
  GraphicsPipelineDesc desc;
  desc.vertexShader = sceneVertexShader.get();
  desc.fragmentShader = sceneFragmentShader.get();
  FillSceneVertexLayout(desc);
  desc.topology = 3;
  desc.cullMode = 2;
  desc.frontFace = 0;
  desc.depthTest = true;
  desc.depthWrite = true;
  desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  desc.colorFormats[0] = Format::RGBA16F;
  desc.colorFormats[1] = Format::RGBA8_UNORM;
  desc.colorFormats[2] = Format::Undefined;
  desc.depthFormat = Format::D32F;
  desc.shadingRate = device->attachmentShadingRateSupported;
  desc.setLayouts = {textureSetLayout, sceneSetLayout};
  scenePipeline = device->CreateGraphicsPipeline(desc);
  if (!scenePipeline) {
    Log(LogLevel::Error, "Rendering", "Failed to create graphics pipeline");
    return false;
  }
  if (device->fillModeNonSolid) {
    GraphicsPipelineDesc wire = desc;
    wire.wireframe = true;
    wire.depthWrite = false;
    wireframePipeline = device->CreateGraphicsPipeline(wire);
    if (wireframePipeline) Log(LogLevel::Info, "Rendering", "Wireframe debug pipeline created");
  }
  return true;
}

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
  desc.colorFormats[0] = Format::RGBA16F;
  desc.colorFormats[1] = Format::RGBA8_UNORM;
  desc.depthFormat = Format::D32F;
  if (skySampleSet) desc.setLayouts = {skySampleSetLayout};
  skyPipeline = device->CreateGraphicsPipeline(desc);
  return skyPipeline != nullptr;
}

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
