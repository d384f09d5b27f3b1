// Scene sets 2 (shadow maps) and 3 (sky view, probes, BRDF table, GI and
// ray-traced images). Both exist from start-up with every binding filled, so
// the scene shaders never sample an unwritten descriptor; each feature
// overwrites its own binding once its image exists. The composite sets' look-up
// table bindings get the same treatment, and the writers that put the
// atmosphere tables into them live here too.
#include "engine/core/log.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {

constexpr const char* kFile = "engine/rhi/private/renderer_scene_inputs.cpp";
constexpr std::uint32_t kPlaceholderLayers = 6;  // one cube

// What each GI-set binding holds while its feature is off: the sky view,
// probes, BRDF table, indirect light, reflections and GI read as black; the
// ambient-occlusion and shadow images read as 1 (unoccluded, lit).
enum class Stand { Black, White, BlackCube };
constexpr Stand kGIStandIns[8] = {Stand::Black, Stand::BlackCube, Stand::Black, Stand::Black,
                                  Stand::White, Stand::Black,     Stand::White, Stand::Black};

}  // namespace

bool Renderer::CreateSceneInputSets() {
  VkDevice dev = device->device;
  VkPhysicalDeviceFeatures features{};
  vkGetPhysicalDeviceFeatures(device->physicalDevice, &features);
  const bool cubeArrays = features.imageCubeArray == VK_TRUE;

  // volume: a 1x1x2 3-D image in place of a cube-compatible 2-D one.
  auto makePlaceholder = [&](float value, const char* name, PlaceholderImage& out, bool volume) {
    const std::uint32_t layers = volume ? 1 : kPlaceholderLayers;
    ImageBundle& b = out.image;
    if (!CreateImage(1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT, name, b, volume ? 2 : 1, layers,
                     volume ? 0 : VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT)) {
      return false;
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = b.image;
    view.format = VK_FORMAT_R16G16B16A16_SFLOAT;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (cubeArrays && !volume) {
      view.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      view.subresourceRange.layerCount = kPlaceholderLayers;
      if (!VEXA_VK_CHECK(vkCreateImageView(dev, &view, nullptr, &out.cubeArrayView), kFile)) {
        out.cubeArrayView = VK_NULL_HANDLE;
        return false;
      }
    }
    return device->ExecuteOneShot([&](VkCommandBuffer cmd) {
      const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = b.image;
      barrier.subresourceRange = all;
      barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &barrier);
      const VkClearColorValue color{{value, value, value, value}};
      vkCmdClearColorImage(cmd, b.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &all);
      barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr,
                           0, nullptr, 1, &barrier);
    });
  };

  VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  s.magFilter = s.minFilter = VK_FILTER_LINEAR;
  s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (!VEXA_VK_CHECK(vkCreateSampler(dev, &s, nullptr, &sceneInputSampler), kFile)) {
    sceneInputSampler = VK_NULL_HANDLE;
    return false;
  }
  if (!makePlaceholder(1.0f, "SceneInputWhite", placeholderWhite, false) ||
      !makePlaceholder(0.0f, "SceneInputBlack", placeholderBlack, false) ||
      !makePlaceholder(0.0f, "SceneInputBlackVolume", placeholderBlackVolume, true)) {
    return false;
  }
  if (!AllocateDescriptorSets(shadowSetLayout, 1, &shadowDescriptorSet) ||
      !AllocateDescriptorSets(giSetLayout, 1, &giDescriptorSet)) {
    return false;
  }

  // Without cube-array views the cube bindings stay unwritten; only the
  // bindless shaders read them, and those need a device that has cube arrays.
  VkDescriptorImageInfo infos[15];
  VkWriteDescriptorSet writes[15];
  std::uint32_t n = 0;
  auto add = [&](VkDescriptorSet set, std::uint32_t binding, VkImageView view) {
    if (!view) return;
    infos[n] = {sceneInputSampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writes[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[n].dstSet = set;
    writes[n].dstBinding = binding;
    writes[n].descriptorCount = 1;
    writes[n].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[n].pImageInfo = &infos[n];
    ++n;
  };
  // Shadow maps at 1 everywhere: every fragment passes the depth compare.
  for (std::uint32_t b = 0; b < 6; ++b) add(shadowDescriptorSet, b, placeholderWhite.image.view);
  add(shadowDescriptorSet, 6, placeholderWhite.cubeArrayView);
  for (std::uint32_t b = 0; b < 8; ++b) {
    switch (kGIStandIns[b]) {
      case Stand::Black: add(giDescriptorSet, b, placeholderBlack.image.view); break;
      case Stand::White: add(giDescriptorSet, b, placeholderWhite.image.view); break;
      case Stand::BlackCube: add(giDescriptorSet, b, placeholderBlack.cubeArrayView); break;
    }
  }
  vkUpdateDescriptorSets(dev, n, writes, 0, nullptr);
  return true;
}

void Renderer::WriteImageDescriptor(VkDescriptorSet set, std::uint32_t binding, VkImageView view, VkSampler sampler) {
  const VkDescriptorImageInfo info{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &info;
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void Renderer::WriteGISetImage(std::uint32_t binding, VkImageView view, VkSampler sampler) {
  if (!device || !giDescriptorSet || !view || !sampler) return;
  WriteImageDescriptor(giDescriptorSet, binding, view, sampler);
}

void Renderer::BindSkyViewLUT() {
  if (!device || !skyViewLUT.view || !lutSampler) return;
  for (VkDescriptorSet set : compositeDescriptorSets) {
    if (set) WriteImageDescriptor(set, 2, skyViewLUT.view, lutSampler);
  }
}

void Renderer::BindAerialLUT() {
  if (!device || !aerialLUT.view || !aerialLUT.sampler) return;
  for (VkDescriptorSet set : compositeDescriptorSets) {
    if (set) WriteImageDescriptor(set, 3, aerialLUT.view, aerialLUT.sampler);
  }
}

void Renderer::DestroySceneInputSets() {
  if (!device) return;
  VkDevice dev = device->device;
  FreeDescriptorSet(shadowDescriptorSet);
  FreeDescriptorSet(giDescriptorSet);
  for (PlaceholderImage* p : {&placeholderWhite, &placeholderBlack, &placeholderBlackVolume}) {
    if (p->cubeArrayView) vkDestroyImageView(dev, p->cubeArrayView, nullptr);
    p->cubeArrayView = VK_NULL_HANDLE;
    DestroyImage(p->image);
  }
  if (sceneInputSampler) vkDestroySampler(dev, sceneInputSampler, nullptr);
  sceneInputSampler = VK_NULL_HANDLE;
}

}  // namespace vexa::rhi
