// Atmosphere look-up tables: transmittance and multi-scattering computed once
// at start-up, the sky-view table recomputed when the sun moves; the sky pass
// samples the sky-view table.
#include "engine/core/log.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/render_graph.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {

constexpr const char* kFile = "engine/rhi/private/renderer_atmosphere.cpp";

// The pipelines passed here come from device->CreateComputePipeline; the cast reaches their raw
// Vulkan layout and pipeline handles for the vkCmd calls.
VkPipelineLayout LayoutOf(IRHIPipeline* p) { return static_cast<vulkan::VulkanPipelineBase*>(p)->pipelineLayout; }
VkPipeline PipelineOf(IRHIPipeline* p) { return static_cast<vulkan::VulkanPipelineBase*>(p)->pipeline; }

// Binding 0 = storage view (general), then sampled views (shader-read-only).
void WriteSet(VkDevice dev, VkDescriptorSet set, VkImageView storage, std::initializer_list<VkImageView> sampled,
              VkSampler sampler) {
  // The reserve is required, not just an optimisation: each write keeps &infos.back(), so a
  // reallocation during a later push_back would leave earlier writes pointing at freed memory. 1 +
  // sampled.size() covers every push.
  std::vector<VkDescriptorImageInfo> infos;
  infos.reserve(1 + sampled.size());
  std::vector<VkWriteDescriptorSet> writes;
  // Bindings count up from 0. A null storage view therefore moves the sampled views down to
  // binding 0, which suits the sky pass's set (storageFirst false). With storage S and sampled {T,
  // MS}, the result is 0 = S, 1 = T, 2 = MS.
  std::uint32_t binding = 0;
  if (storage) {
    infos.push_back({VK_NULL_HANDLE, storage, VK_IMAGE_LAYOUT_GENERAL});
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = binding++;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w.pImageInfo = &infos.back();
    writes.push_back(w);
  }
  for (VkImageView view : sampled) {
    infos.push_back({sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = binding++;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &infos.back();
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(dev, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// Records one compute pass that writes image in storage layout and leaves it
// readable by later compute and fragment shaders.
void RecordLutPass(VkCommandBuffer cmd, const char* name, VkImage image, IRHIPipeline* pipeline, VkDescriptorSet set,
                   std::uint32_t groupsX, std::uint32_t groupsY) {
  // Each call uses a fresh graph and imports the image as Undefined. Its old contents are
  // discarded, which is fine because the dispatch overwrites the whole table.
  vulkan::RenderGraph graph;
  const std::uint32_t lut = graph.ImportImage(name, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                              vulkan::RGAccess::Undefined);
  graph.AddPass(std::string(name) + ".toStorage", {{lut, vulkan::RGAccess::ComputeStorageImage}},
                [&](VkCommandBuffer c) {
                  vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
                  vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 1, &set, 0, nullptr);
                  vkCmdDispatch(c, groupsX, groupsY, 1);
                });
  // The empty pass records nothing of its own; it exists so the graph emits the storage-to-sampled
  // transition after the dispatch.
  graph.AddPass(std::string(name) + ".toSampled", {{lut, vulkan::RGAccess::ComputeSampled}}, [](VkCommandBuffer) {});
  // After this the image is shader-read-only for compute only. The same-layout barrier that
  // follows only widens the visibility of the writes to fragment shaders.
  graph.Execute(cmd);
  // The fragment stage reads these tables too (the sky pass).
  Renderer::TransitionImageLayout(cmd, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

}  // namespace

// Builds the four atmosphere tables in one fixed order: images, samplers, shaders, set layouts,
// pipelines and sets, then the start-up fill of the transmittance and multi-scattering tables,
// then the sky pass's set and the bindings other passes read. Any failure returns false and leaves
// what was already made in the members, where DestroyAtmosphereLUT finds it. All four tables are
// R16G16B16A16 with storage and sampled usage. The aerial table's extra argument 32 is its depth,
// which makes it a 3-D image of 32x32x32.
bool Renderer::CreateAtmosphereLUT() {
  VkDevice dev = device->device;
  const VkImageUsageFlags usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (!CreateImage(256, 64, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT, "AtmoTransmittance",
                   transmittanceLUT) ||
      !CreateImage(32, 32, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT, "AtmoMultiScatter",
                   multiScatterLUT) ||
      !CreateImage(192, 108, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT, "AtmoSkyView",
                   skyViewLUT) ||
      !CreateImage(32, 32, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT, "AtmoAerial", aerialLUT,
                   32)) {
    return false;
  }
  // One linear sampler serves the 2-D tables, where W is ignored. The 3-D aerial table gets its
  // own sampler below.
  VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  s.magFilter = s.minFilter = VK_FILTER_LINEAR;
  s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  s.addressModeU = s.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  s.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  // The handle is reset to null on failure so that destruction skips it.
  if (!VEXA_VK_CHECK(vkCreateSampler(dev, &s, nullptr, &lutSampler), kFile)) {
    lutSampler = VK_NULL_HANDLE;
    return false;
  }
  // The far distance slice must not wrap round to the nearest one.
  s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (!VEXA_VK_CHECK(vkCreateSampler(dev, &s, nullptr, &aerialLUT.sampler), kFile)) {
    aerialLUT.sampler = VK_NULL_HANDLE;
    return false;
  }

  // The transmittance and multi-scattering shaders are locals because they run once here. The
  // sky-view and aerial shaders are members because they are dispatched again each frame.
  auto transmittanceShader = LoadEmbeddedShader(*device, "atmosphere_transmittance.comp", ShaderStage::Compute);
  auto multiScatterShader = LoadEmbeddedShader(*device, "atmosphere_multiscatter.comp", ShaderStage::Compute);
  skyViewShader = LoadEmbeddedShader(*device, "atmosphere_skyview.comp", ShaderStage::Compute);
  aerialShader = LoadEmbeddedShader(*device, "atmosphere_aerial.comp", ShaderStage::Compute);
  if (!transmittanceShader || !multiScatterShader || !skyViewShader || !aerialShader) return false;

  // The sampled counts follow what each table reads: transmittance reads nothing, multi-scattering
  // reads T, sky view reads T and MS, and aerial reads T. These match the WriteSet calls below.
  VkDescriptorSetLayout tLayout = MakeImageSetLayout(dev, 0, VK_SHADER_STAGE_COMPUTE_BIT, true);
  VkDescriptorSetLayout msLayout = MakeImageSetLayout(dev, 1, VK_SHADER_STAGE_COMPUTE_BIT, true);
  skyViewSetLayout = MakeImageSetLayout(dev, 2, VK_SHADER_STAGE_COMPUTE_BIT, true);
  aerialSetLayout = MakeImageSetLayout(dev, 1, VK_SHADER_STAGE_COMPUTE_BIT, true);
  bool ok = tLayout && msLayout && skyViewSetLayout && aerialSetLayout;
  std::unique_ptr<IRHIPipeline> tPipeline, msPipeline;
  VkDescriptorSet tSet = VK_NULL_HANDLE, msSet = VK_NULL_HANDLE;
  if (ok) {
    tPipeline = device->CreateComputePipeline({transmittanceShader.get(), {tLayout}});
    msPipeline = device->CreateComputePipeline({multiScatterShader.get(), {msLayout}});
    skyViewPipeline = device->CreateComputePipeline({skyViewShader.get(), {skyViewSetLayout}});
    aerialPipeline = device->CreateComputePipeline({aerialShader.get(), {aerialSetLayout}});
    // The && chain stops at the first failure, so any later set stays VK_NULL_HANDLE.
    ok = tPipeline && msPipeline && skyViewPipeline && aerialPipeline && AllocateDescriptorSets(tLayout, 1, &tSet) &&
         AllocateDescriptorSets(msLayout, 1, &msSet) && AllocateDescriptorSets(skyViewSetLayout, 1, &skyViewSet) &&
         AllocateDescriptorSets(aerialSetLayout, 1, &aerialSet);
  }
  if (ok) {
    WriteSet(dev, tSet, transmittanceLUT.view, {}, lutSampler);
    WriteSet(dev, msSet, multiScatterLUT.view, {transmittanceLUT.view}, lutSampler);
    WriteSet(dev, skyViewSet, skyViewLUT.view, {transmittanceLUT.view, multiScatterLUT.view}, lutSampler);
    WriteSet(dev, aerialSet, aerialLUT.view, {transmittanceLUT.view}, lutSampler);
    // Both passes share one command buffer. Multi-scattering samples transmittance, so it must
    // follow it, and RecordLutPass's closing barrier makes T's writes visible to it. The group
    // counts are each size divided by 8: 256/8 = 32 and 64/8 = 8, then 32/8 = 4.
    ok = device->ExecuteOneShot([&](VkCommandBuffer cmd) {
      RecordLutPass(cmd, "atmoLUT", transmittanceLUT.image, tPipeline.get(), tSet, 32, 8);
      RecordLutPass(cmd, "atmoMSLUT", multiScatterLUT.image, msPipeline.get(), msSet, 4, 4);
    });
  }
  // The one-shot work has finished: its sets, layouts and pipelines can go.
  FreeDescriptorSet(tSet);
  FreeDescriptorSet(msSet);
  tPipeline.reset();
  msPipeline.reset();
  if (tLayout) vkDestroyDescriptorSetLayout(dev, tLayout, nullptr);
  if (msLayout) vkDestroyDescriptorSetLayout(dev, msLayout, nullptr);
  // Returning here comes after the one-shot objects are released, so a failure leaks none of them.
  if (!ok) return false;

  // The sky pass only samples the sky view from its fragment shader, so its set has no storage
  // binding and the sky view lands at binding 0.
  skySampleSetLayout = MakeImageSetLayout(dev, 1, VK_SHADER_STAGE_FRAGMENT_BIT, false);
  if (!skySampleSetLayout || !AllocateDescriptorSets(skySampleSetLayout, 1, &skySampleSet)) return false;
  WriteSet(dev, skySampleSet, VK_NULL_HANDLE, {skyViewLUT.view}, lutSampler);
  // The tables are new and have never been written, so the next dispatches must import them from
  // UNDEFINED rather than shader-read-only.
  skyViewFirstUse = true;
  aerialFirstUse = true;
  // The scene shaders' specular environment falls back to the sky view.
  WriteGISetImage(0, skyViewLUT.view, lutSampler);
  // Both tables exist now, so these calls fill binding 2 and binding 3 of every composite set.
  BindSkyViewLUT();
  BindAerialLUT();
  Log(LogLevel::Info, "Rendering",
      "Atmosphere LUTs ready (T 256x64 + MS 32x32 + sky-view 192x108 + aerial 32x32x32 R16G16B16A16)");
  return true;
}

// Recomputes the sky-view table only when the sun changes. A direction change must bring the
// cosine below 0.99999 (about 0.26 degrees), or the strength must move by more than 1% of the
// cached value (0.01 absolute below 1). For example, with a cached strength of 18 (intensity 3),
// intensity 3.02 gives 18.12, a difference of 0.12, which is within 0.18 and is skipped. Intensity
// 3.05 gives 18.3, which redispatches.
void Renderer::DispatchSkyView(VkCommandBuffer cmd) {
  if (!skyViewPipeline || !skyViewLUT.image || !skyViewSet) return;
  // A zero-length sunDirection falls back to straight up instead of normalising a zero vector.
  const glm::vec3 sun = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection) : glm::vec3(0, 1, 0);
  // The factor 6 is also applied to the aerial push constant, so both tables see the same sun
  // strength.
  const float strength = sunIntensity * 6.0f;
  if (!skyViewFirstUse && glm::dot(sun, skyViewCachedSun) >= 0.99999f &&
      std::fabs(strength - skyViewCachedStrength) <= 0.01f * std::max(std::fabs(skyViewCachedStrength), 1.0f)) {
    return;
  }
  skyViewCachedSun = sun;
  skyViewCachedStrength = strength;
  vulkan::RenderGraph graph;
  // After the first use, the table is imported in the state the previous toSampled pass left it
  // in: shader-read-only with fragment-sampled access.
  const std::uint32_t lut = graph.ImportImage(
      "skyView.toStorage", skyViewLUT.image, VK_IMAGE_ASPECT_COLOR_BIT,
      skyViewFirstUse ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
      skyViewFirstUse ? vulkan::RGAccess::Undefined : vulkan::RGAccess::FragmentSampled);
  // This is cleared only after the import has chosen its starting layout.
  skyViewFirstUse = false;
  IRHIPipeline* pipeline = skyViewPipeline.get();
  graph.AddPass("skyView.toStorage", {{lut, vulkan::RGAccess::ComputeStorageImage}}, [&](VkCommandBuffer c) {
    const glm::vec4 push(sun, strength);
    vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
    vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 1, &skyViewSet, 0, nullptr);
    vkCmdPushConstants(c, LayoutOf(pipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // These counts fit the 192 x 108 table split into 8 x 8 tiles: 24 across, and 13.5 rounded up
    // to 14 down.
    vkCmdDispatch(c, 24, 14, 1);
  });
  graph.AddPass("skyView.toSampled", {{lut, vulkan::RGAccess::FragmentSampled}}, [](VkCommandBuffer) {});
  graph.Execute(cmd);
  ++skyViewDispatchCount;
}

// Runs on every call with no cache, because the table depends on the camera. It reads the
// viewProjection and cameraPosition members, so these must already hold this frame's camera.
void Renderer::DispatchAerial(VkCommandBuffer cmd) {
  if (!aerialPipeline || !aerialLUT.image || !aerialSet) return;
  vulkan::RenderGraph graph;
  const std::uint32_t lut = graph.ImportImage(
      "aerial.toStorage", aerialLUT.image, VK_IMAGE_ASPECT_COLOR_BIT,
      aerialFirstUse ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
      aerialFirstUse ? vulkan::RGAccess::Undefined : vulkan::RGAccess::FragmentSampled);
  aerialFirstUse = false;
  struct {
    glm::mat4 invViewProj;
    glm::vec4 cameraWorldPos;
    glm::vec4 sunDirIntensity;
    glm::vec4 params;
  } push;
  // 64 + 3 x 16 = 112 bytes with no padding, so the block matches the shader's push-constant
  // layout byte for byte.
  static_assert(sizeof(push) == 112);
  push.invViewProj = glm::inverse(viewProjection);
  push.cameraWorldPos = glm::vec4(cameraPosition, 1.0f);
  const glm::vec3 sun = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection) : glm::vec3(0, 1, 0);
  push.sunDirIntensity = glm::vec4(sun, sunIntensity * 6.0f);
  // x is the maximum distance, y is the density, and z and w are unused zeros.
  push.params = glm::vec4(aerialMaxDistance, aerialDensity, 0.0f, 0.0f);
  IRHIPipeline* pipeline = aerialPipeline.get();
  graph.AddPass("aerial.toStorage", {{lut, vulkan::RGAccess::ComputeStorageImage}}, [&](VkCommandBuffer c) {
    vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
    vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 1, &aerialSet, 0, nullptr);
    vkCmdPushConstants(c, LayoutOf(pipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // 4 x 4 groups cover the 32 x 32 slice at 8 x 8 texels each; z gives one group per depth
    // slice, 32 in all.
    vkCmdDispatch(c, 4, 4, 32);
  });
  graph.AddPass("aerial.toSampled", {{lut, vulkan::RGAccess::FragmentSampled}}, [](VkCommandBuffer) {});
  graph.Execute(cmd);
  ++aerialDispatchCount;
}

// Does nothing without a device. It releases pipelines and shaders first, then sets, layouts, the
// shared sampler and the images. The first-use flags are reset so a later CreateAtmosphereLUT
// starts the tables from UNDEFINED.
void Renderer::DestroyAtmosphereLUT() {
  if (!device) return;
  VkDevice dev = device->device;
  skyViewPipeline.reset();
  skyViewShader.reset();
  aerialPipeline.reset();
  aerialShader.reset();
  FreeDescriptorSet(aerialSet);
  if (aerialSetLayout) vkDestroyDescriptorSetLayout(dev, aerialSetLayout, nullptr);
  aerialSetLayout = VK_NULL_HANDLE;
  DestroyImage(aerialLUT);
  aerialFirstUse = true;
  FreeDescriptorSet(skyViewSet);
  FreeDescriptorSet(skySampleSet);
  if (skyViewSetLayout) vkDestroyDescriptorSetLayout(dev, skyViewSetLayout, nullptr);
  if (skySampleSetLayout) vkDestroyDescriptorSetLayout(dev, skySampleSetLayout, nullptr);
  // The handles are set to null so a second call, or a partial create, skips what is already gone.
  skyViewSetLayout = skySampleSetLayout = VK_NULL_HANDLE;
  if (lutSampler) vkDestroySampler(dev, lutSampler, nullptr);
  lutSampler = VK_NULL_HANDLE;
  DestroyImage(transmittanceLUT);
  DestroyImage(multiScatterLUT);
  DestroyImage(skyViewLUT);
  skyViewFirstUse = true;
}

}  // namespace vexa::rhi
