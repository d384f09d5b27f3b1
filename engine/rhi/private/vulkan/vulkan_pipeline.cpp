/*
 * Builds Vulkan graphics pipelines for dynamic rendering (no render pass) from RHI descriptions.
 * Small mapping helpers turn the RHI's numeric codes into Vulkan enums and fall back to a default
 * for unknown values. VulkanGraphicsPipeline::Initialize takes its state from a
 * GraphicsPipelineDesc, while VulkanMeshShaderPipeline::Initialize uses fixed raster and depth
 * state. Each creates the layout first and then the pipeline. Both keep viewport and scissor
 * dynamic, so recorded commands must set them before drawing. The base destructor frees whichever
 * handles exist, which also cleans up after a failed Initialize.
 */
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_shader_module.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <algorithm>

namespace vexa::rhi::vulkan {

namespace {
constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_pipeline.cpp";
using core::Log;
using core::LogLevel;

// Both pipelines declare viewport and scissor as dynamic, so the state structs below give only
// counts of one each and no rectangles.
constexpr VkDynamicState kDynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
}  // namespace

// Only codes 0, 1, 2 and 4 have their own case; 3 and every other value fall to the default, e.g.
// topology 7 gives a triangle list.
VkPrimitiveTopology ToVkTopology(std::uint32_t topology) {
  switch (topology) {
    case 0: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case 1: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case 2: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case 4: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

// 0 and any value above 3 give no culling.
VkCullModeFlags ToVkCullMode(std::uint32_t cullMode) {
  switch (cullMode) {
    case 1: return VK_CULL_MODE_FRONT_BIT;
    case 2: return VK_CULL_MODE_BACK_BIT;
    case 3: return VK_CULL_MODE_FRONT_AND_BACK;
    default: return VK_CULL_MODE_NONE;
  }
}

// Only 1 selects clockwise; every other value, including 0, gives counter-clockwise.
VkFrontFace ToVkFrontFace(std::uint32_t frontFace) {
  return frontFace == 1 ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
}

// Values 0 to 7 are cast directly, so the RHI codes follow VkCompareOp's order from NEVER (0) to
// ALWAYS (7); e.g. 9 falls back to LESS.
VkCompareOp ToVkCompareOp(std::uint32_t compare) {
  return compare <= 7 ? static_cast<VkCompareOp>(compare) : VK_COMPARE_OP_LESS;
}

// 0 to 9 are cast onto VkBlendFactor's order from ZERO to ONE_MINUS_DST_ALPHA; anything larger
// becomes ONE.
VkBlendFactor ToVkBlendFactor(std::uint32_t factor) {
  return factor <= 9 ? static_cast<VkBlendFactor>(factor) : VK_BLEND_FACTOR_ONE;
}

// 0 to 4 map onto ADD, SUBTRACT, REVERSE_SUBTRACT, MIN and MAX in that order; other values give
// ADD.
VkBlendOp ToVkBlendOp(std::uint32_t op) { return op <= 4 ? static_cast<VkBlendOp>(op) : VK_BLEND_OP_ADD; }

// The count comes from which slots are set, checked from the last: an undefined slot 0 gives 0
// whatever follows, and a set slot 2 gives 3 even when slot 1 is undefined, e.g. {RGBA8,
// Undefined, RGBA8} counts 3.
std::uint32_t ColorAttachmentCount(const GraphicsPipelineDesc& desc) {
  if (desc.colorFormats[0] == Format::Undefined) return 0;
  if (desc.colorFormats[2] != Format::Undefined) return 3;
  if (desc.colorFormats[1] != Format::Undefined) return 2;
  return 1;
}

// A null device means Initialize never got far enough to create anything. Each handle is checked
// separately, so a pipeline whose layout was made but whose pipeline failed frees just the layout.
VulkanPipelineBase::~VulkanPipelineBase() {
  if (!device) return;
  if (pipeline) vkDestroyPipeline(device->device, pipeline, nullptr);
  if (pipelineLayout) vkDestroyPipelineLayout(device->device, pipelineLayout, nullptr);
}

// When Initialize fails, the unique_ptr going out of scope runs the destructor, which frees any
// layout already created before null is returned.
std::unique_ptr<IRHIPipeline> VulkanDevice::CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) {
  auto pipeline = std::make_unique<VulkanGraphicsPipeline>();
  if (!pipeline->Initialize(this, desc)) return nullptr;
  return pipeline;
}

// device is set before any Vulkan call so that the destructor can release partial state after a
// failure.
bool VulkanGraphicsPipeline::Initialize(VulkanDevice* owner, const GraphicsPipelineDesc& desc) {
  if (!owner) return false;
  device = owner;

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  // Only vertex and fragment stages are considered and a null module is skipped, so a desc without
  // a fragment shader yields a single vertex stage. Both use the entry point "main".
  for (auto [module, stage] : {std::pair{desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT},
                               std::pair{desc.fragmentShader, VK_SHADER_STAGE_FRAGMENT_BIT}}) {
    if (!module) continue;
    VkPipelineShaderStageCreateInfo s{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    s.stage = stage;
    s.module = ShaderModuleHandle(module);
    s.pName = "main";
    stages.push_back(s);
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  // Bindings and attributes are copied one to one in the given order.
  for (const VertexBinding& b : desc.vertexBindings) {
    bindings.push_back({b.binding, b.stride, b.perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
  }
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (const VertexAttribute& a : desc.vertexAttributes) {
    attributes.push_back({a.location, a.binding, ToVkFormat(a.format), a.offset});
  }
  // The create info points into the local vectors, which stay alive until
  // vkCreateGraphicsPipelines returns.
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertexInput.pVertexBindingDescriptions = bindings.data();
  vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = ToVkTopology(desc.topology);

  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // A wireframe request quietly falls back to filled polygons on devices without fillModeNonSolid,
  // so pipeline creation still succeeds there.
  raster.polygonMode = (desc.wireframe && device->fillModeNonSolid) ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  raster.cullMode = ToVkCullMode(desc.cullMode);
  raster.frontFace = ToVkFrontFace(desc.frontFace);
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = desc.depthTest;
  depth.depthWriteEnable = desc.depthWrite;
  depth.depthCompareOp = ToVkCompareOp(desc.depthCompare);

  const std::uint32_t colorCount = ColorAttachmentCount(desc);
  // One blend state is copied to all three slots; Vulkan reads only the first colorCount of them.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = desc.blendEnable;
  blend.srcColorBlendFactor = ToVkBlendFactor(desc.srcColorBlend);
  blend.dstColorBlendFactor = ToVkBlendFactor(desc.dstColorBlend);
  blend.colorBlendOp = ToVkBlendOp(desc.colorBlendOp);
  blend.srcAlphaBlendFactor = ToVkBlendFactor(desc.srcAlphaBlend);
  blend.dstAlphaBlendFactor = ToVkBlendFactor(desc.dstAlphaBlend);
  blend.alphaBlendOp = ToVkBlendOp(desc.alphaBlendOp);
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  const VkPipelineColorBlendAttachmentState blends[3] = {blend, blend, blend};
  VkPipelineColorBlendStateCreateInfo colorBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  colorBlend.attachmentCount = colorCount;
  colorBlend.pAttachments = blends;

  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = kDynamicStates;

  // The push block is capped by the device (128 bytes on some), so layouts
  // never declare more than it allows.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, device->maxPushConstantsSize};
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = static_cast<std::uint32_t>(desc.setLayouts.size());
  layoutInfo.pSetLayouts = desc.setLayouts.data();
  // The range spans both stages and covers the device's full push-constant budget no matter what
  // the shaders declare. A budget of 0 declares no range at all.
  layoutInfo.pushConstantRangeCount = push.size > 0 ? 1 : 0;
  layoutInfo.pPushConstantRanges = &push;
  // The handle is cleared on failure so the destructor does not destroy an unset value.
  if (!VEXA_VK_CHECK(vkCreatePipelineLayout(device->device, &layoutInfo, nullptr, &pipelineLayout), kFile)) {
    pipelineLayout = VK_NULL_HANDLE;
    return false;
  }

  // All three formats are converted even when fewer are used; colorAttachmentCount limits what
  // Vulkan reads.
  VkFormat colorFormats[3];
  for (std::uint32_t i = 0; i < 3; ++i) colorFormats[i] = ToVkFormat(desc.colorFormats[i]);
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = colorCount;
  rendering.pColorAttachmentFormats = colorFormats;
  rendering.depthAttachmentFormat = ToVkFormat(desc.depthFormat);

  // Combiner 0 keeps the pipeline's 1x1 rate against the per-primitive rate, and combiner 1
  // replaces that with the attachment's rate. The result is that the rate bound at render time
  // decides shading.
  VkPipelineFragmentShadingRateStateCreateInfoKHR shadingRate{
      VK_STRUCTURE_TYPE_PIPELINE_FRAGMENT_SHADING_RATE_STATE_CREATE_INFO_KHR};
  shadingRate.fragmentSize = {1, 1};
  shadingRate.combinerOps[0] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR;
  shadingRate.combinerOps[1] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_REPLACE_KHR;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // The chain becomes info, shadingRate, rendering only when the desc asks for shading rate and
  // the device supports attachments; otherwise info points straight at rendering.
  if (desc.shadingRate && device->attachmentShadingRateSupported) {
    info.pNext = &shadingRate;
    shadingRate.pNext = &rendering;
  } else {
    info.pNext = &rendering;
  }
  // The flag is set on every pipeline whenever the device supports shading-rate attachments, not
  // only on those asking for shading rate, so any of them can draw inside rendering that binds
  // such an attachment.
  if (device->attachmentShadingRateSupported)
    info.flags = VK_PIPELINE_CREATE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &colorBlend;
  info.pDynamicState = &dynamic;
  info.layout = pipelineLayout;
  // No pipeline cache is used. On failure only pipeline is cleared; the layout stays for the
  // destructor to free.
  const VkResult result = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  if (result != VK_SUCCESS) {
    pipeline = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "Failed to create graphics pipeline ({})", static_cast<int>(result));
    return false;
  }
  Log(LogLevel::Info, "Rendering", "Graphics pipeline created successfully");
  return true;
}

bool VulkanMeshShaderPipeline::Initialize(VulkanDevice* owner, IRHIShaderModule* mesh, IRHIShaderModule* fragment,
                                          IRHIShaderModule* task,
                                          const std::vector<VkDescriptorSetLayout>& setLayouts,
                                          std::uint32_t pushConstantBytes, Format firstColorFormat,
                                          Format secondColorFormat) {
  // Mesh and fragment modules are required; task is optional.
  if (!owner || !mesh || !fragment) return false;
  // Mesh shading exists only where the device offers it.
  if (!owner->meshShaderSupported || (task && !owner->taskShaderSupported)) return false;
  // device is assigned only after the capability checks, so an early false leaves a wrapper whose
  // destructor does nothing.
  device = owner;

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  auto addStage = [&stages](IRHIShaderModule* module, VkShaderStageFlagBits stage) {
    VkPipelineShaderStageCreateInfo s{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    s.stage = stage;
    s.module = ShaderModuleHandle(module);
    s.pName = "main";
    stages.push_back(s);
  };
  // Stages are added in pipeline order: optional task, then mesh, then fragment.
  if (task) addStage(task, VK_SHADER_STAGE_TASK_BIT_EXT);
  addStage(mesh, VK_SHADER_STAGE_MESH_BIT_EXT);
  addStage(fragment, VK_SHADER_STAGE_FRAGMENT_BIT);

  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  // Raster state is fixed here: filled, back-face culled, counter-clockwise front faces, with
  // depth test and write using LESS.
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_BACK_BIT;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = VK_TRUE;
  depth.depthCompareOp = VK_COMPARE_OP_LESS;

  // The count depends only on the second format; the first is counted even when it is Undefined,
  // e.g. (RGBA8, Undefined) gives 1.
  const std::uint32_t colorCount = secondColorFormat != Format::Undefined ? 2 : 1;
  // Zero initialisation leaves blending disabled, so fragments overwrite the attachment.
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  const VkPipelineColorBlendAttachmentState blends[2] = {blend, blend};
  VkPipelineColorBlendStateCreateInfo colorBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  colorBlend.attachmentCount = colorCount;
  colorBlend.pAttachments = blends;
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = kDynamicStates;

  VkPushConstantRange push{};
  push.stageFlags = VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if (task) push.stageFlags |= VK_SHADER_STAGE_TASK_BIT_EXT;
  // A larger request is clamped to the device's budget, e.g. 256 requested against a budget of 128
  // gives 128.
  push.size = std::min(pushConstantBytes, device->maxPushConstantsSize);
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = static_cast<std::uint32_t>(setLayouts.size());
  layoutInfo.pSetLayouts = setLayouts.data();
  layoutInfo.pushConstantRangeCount = push.size > 0 ? 1 : 0;
  layoutInfo.pPushConstantRanges = &push;
  if (vkCreatePipelineLayout(device->device, &layoutInfo, nullptr, &pipelineLayout) != VK_SUCCESS) {
    pipelineLayout = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "VulkanMeshShaderPipeline: vkCreatePipelineLayout failed");
    return false;
  }

  const VkFormat colorFormats[2] = {ToVkFormat(firstColorFormat), ToVkFormat(secondColorFormat)};
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = colorCount;
  rendering.pColorAttachmentFormats = colorFormats;
  // The depth format is fixed, so the rendering this pipeline draws into must use a D32_SFLOAT
  // depth attachment.
  rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &colorBlend;
  info.pDynamicState = &dynamic;
  info.layout = pipelineLayout;
  const VkResult result = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  if (result != VK_SUCCESS) {
    pipeline = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "VulkanMeshShaderPipeline: vkCreateGraphicsPipelines failed ({})",
        static_cast<int>(result));
    // This path destroys the layout itself and clears the handle, so the destructor will not free
    // it a second time.
    vkDestroyPipelineLayout(device->device, pipelineLayout, nullptr);
    pipelineLayout = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

}  // namespace vexa::rhi::vulkan
