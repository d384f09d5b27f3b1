// Pipelines the renderer builds for itself without descriptor sets: the
// depth-only shadow caster pipeline and the face-mesh point cloud. Both
// draw from embedded SPIR-V; when a program is missing the pipeline is simply
// not attempted, and the feature that would use it stays off.
#include "engine/core/log.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

namespace vexa::rhi {

bool Renderer::CreateShadowPipeline() {
  shadowPipeline.reset();
  shadowVertexShader = LoadEmbeddedShader(*device, "shadow.vert", ShaderStage::Vertex);
  shadowFragmentShader = LoadEmbeddedShader(*device, "shadow.frag", ShaderStage::Fragment);
  if (!shadowVertexShader || !shadowFragmentShader) return false;
  GraphicsPipelineDesc desc;
  desc.vertexShader = shadowVertexShader.get();
  desc.fragmentShader = shadowFragmentShader.get();
  // Casters are drawn straight from the mesh buffers (100-byte vertices). The
  // program declares the format's position, normal, uv, tangent and bone
  // inputs (0..5) but, being depth only, reads just the position; the compiled
  // module keeps only what it reads, and describing attributes a module does
  // not consume only draws validation warnings. A program that starts reading
  // another input must add its attribute here (offsets: normal 12, uv 24,
  // tangent 32, bone indices 60, bone weights 76).
  desc.vertexBindings = {{0, sizeof(Vertex), false}};
  desc.vertexAttributes = {{0, 0, Format::RGB32F, 0}};
  desc.topology = 3;
  // Front faces culled: back faces land in the map, which keeps lit surfaces
  // clear of their own depth (less acne for the same bias).
  desc.cullMode = 1;
  desc.frontFace = 0;
  desc.depthTest = true;
  desc.depthWrite = true;
  desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  desc.colorFormats[0] = Format::Undefined;
  desc.colorFormats[1] = Format::Undefined;
  desc.colorFormats[2] = Format::Undefined;
  desc.depthFormat = Format::D32F;
  shadowPipeline = device->CreateGraphicsPipeline(desc);
  return shadowPipeline != nullptr;
}

bool Renderer::CreatePointCloudPipeline() {
  pointCloudPipeline.reset();
  pointCloudVertexShader = LoadEmbeddedShader(*device, "point_cloud.vert", ShaderStage::Vertex);
  pointCloudFragmentShader = LoadEmbeddedShader(*device, "point_cloud.frag", ShaderStage::Fragment);
  if (!pointCloudVertexShader || !pointCloudFragmentShader) return false;
  GraphicsPipelineDesc desc;
  desc.vertexShader = pointCloudVertexShader.get();
  desc.fragmentShader = pointCloudFragmentShader.get();
  desc.vertexBindings = {{0, 12, false}};
  desc.vertexAttributes = {{0, 0, Format::RGB32F, 0}};
  desc.topology = 0;
  desc.cullMode = 0;
  desc.depthTest = true;
  desc.depthWrite = true;
  desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
  SetSceneTargetFormats(desc);
  // Drawn inside scene rendering, which may carry a shading-rate attachment.
  desc.shadingRate = device->attachmentShadingRateSupported;
  pointCloudPipeline = device->CreateGraphicsPipeline(desc);
  return pointCloudPipeline != nullptr;
}

void Renderer::DestroyBuiltinPipelines() {
  pointCloudPipeline.reset();
  pointCloudFragmentShader.reset();
  pointCloudVertexShader.reset();
  shadowPipeline.reset();
  shadowFragmentShader.reset();
  shadowVertexShader.reset();
}

}  // namespace vexa::rhi
