/*
 * Builds and runs compute and graphics pipelines on the test device. RunScale wires a compute
 * module to one storage buffer through a hand-made descriptor set, pushes count, multiplier and
 * addend, dispatches, and reads the buffer back. ExpectScaled then checks the result, so the
 * embedded buffer_scale.comp and kScaleSource compiled at run time must give the same output.
 * Other tests refuse bad shader input, draw a full-screen triangle both plain and indexed into an
 * 8x8 image while checking every pixel, and build pipelines from unusual descriptions.
 */
#include "engine/rhi/private/vulkan/shaders/embedded_shaders.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_compute_pipeline.h"
#include "engine/rhi/private/vulkan/vulkan_pipeline.h"
#include "engine/rhi/shader_compiler.h"
#include "tests/rhi/rhi_test_env.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vexa::test {
namespace {

using rhi::Format;
using rhi::ShaderStage;
using rhi::vulkan::FindEmbeddedShader;
using rhi::vulkan::VulkanBuffer;
using rhi::vulkan::VulkanCommandBuffer;
using rhi::vulkan::VulkanPipelineBase;

// Its set 0, binding 0 buffer and its three-uint push block must match the layout and the 12
// pushed bytes that RunScale provides.
constexpr const char* kScaleSource = R"(#version 450
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Values { uint values[]; };
layout(push_constant) uniform Params { uint count; uint multiplier; uint addend; } params;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < params.count) values[i] = values[i] * params.multiplier + params.addend;
}
)";

class PipelineTest : public RhiGpuTest {
 protected:
  // A missing name yields null words. The failure is recorded but the call still goes on, and
  // CreateShaderModule returns null for null words.
  std::unique_ptr<rhi::IRHIShaderModule> Embedded(const char* name, ShaderStage stage) {
    const rhi::vulkan::EmbeddedShader shader = FindEmbeddedShader(name);
    EXPECT_NE(shader.words, nullptr) << name;
    return device->CreateShaderModule(stage, shader.words, shader.sizeBytes);
  }

  // Runs values[i] = values[i] * 3 + 7 over 1000 values with the given module
  // and returns the result.
  std::vector<std::uint32_t> RunScale(rhi::IRHIShaderModule* module) {
    constexpr std::uint32_t kCount = 1000;
    std::vector<std::uint32_t> input(kCount);
    // Input is 0, 1, ... 999, so element i should become i * 3 + 7.
    std::iota(input.begin(), input.end(), 0u);
    auto buffer = device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal,
                                       kCount * sizeof(std::uint32_t), input.data());
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return {};

    // A single storage-buffer binding at 0, visible to compute, matching the shader's declaration.
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateDescriptorSetLayout(device->device, &layoutInfo, nullptr, &setLayout), VK_SUCCESS);
    // The pool holds exactly the one set allocated below; destroying the pool at the end frees
    // that set too.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateDescriptorSets(device->device, &alloc, &set), VK_SUCCESS);
    // VK_WHOLE_SIZE binds all 4000 bytes of the buffer.
    VkDescriptorBufferInfo bufferInfo{static_cast<VulkanBuffer*>(buffer.get())->buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &bufferInfo;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);

    rhi::ComputePipelineDesc desc;
    desc.shader = module;
    // Only the set layout is given; the pushes below rely on the resulting pipeline layout
    // accepting 12 compute bytes at offset 0.
    desc.setLayouts = {setLayout};
    auto pipeline = device->CreateComputePipeline(desc);
    EXPECT_NE(pipeline, nullptr);
    // Stays all zero if the pipeline fails, so ExpectScaled then stops at index 0, where it
    // expects 7.
    std::vector<std::uint32_t> result(kCount, 0);
    if (pipeline) {
      auto cmd = device->CreateCommandBuffer();
      auto fence = device->CreateFence(false);
      const VkCommandBuffer handle = static_cast<VulkanCommandBuffer*>(cmd.get())->commandBuffer;
      EXPECT_TRUE(cmd->Begin());
      // The staged initial write is ordered before this by queue order and its barrier.
      cmd->BindComputePipeline(pipeline.get());
      cmd->BindComputeDescriptorSets(pipeline.get(), 0, set);
      // The order matches the shader's Params block: count, multiplier, addend.
      const std::uint32_t params[3] = {kCount, 3, 7};
      vkCmdPushConstants(handle, static_cast<VulkanPipelineBase*>(pipeline.get())->pipelineLayout,
                         VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(params), params);
      // (1000 + 63) / 64 = 16 groups of 64 give 1024 invocations; the i < count check in the
      // shader leaves the last 24 idle.
      cmd->Dispatch((kCount + 63) / 64, 1, 1);
      // Makes the shader's writes visible to the readback, whether that is a transfer or a host
      // read.
      VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(handle, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0,
                           nullptr);
      cmd->End();
      EXPECT_TRUE(device->Submit(cmd.get(), fence.get()));
      EXPECT_TRUE(fence->Wait(5'000'000'000ull));
      // Reads 1000 words, 4000 bytes, from offset 0, once the fence shows the dispatch has
      // finished.
      EXPECT_TRUE(static_cast<VulkanBuffer*>(buffer.get())->ReadbackData(result.data(), kCount * 4, 0));
    }
    // The pipeline is released before the set layout it was built with is destroyed.
    pipeline.reset();
    vkDestroyDescriptorPool(device->device, pool, nullptr);
    vkDestroyDescriptorSetLayout(device->device, setLayout, nullptr);
    return result;
  }
};

void ExpectScaled(const std::vector<std::uint32_t>& values) {
  ASSERT_EQ(values.size(), 1000u);
  // For example, index 999 must hold 3004; the first mismatch stops the check.
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 3 + 7) << "at " << i;
}

TEST_F(PipelineTest, ComputePipelineRunsAndItsResultReadsBack) {
  auto module = Embedded("buffer_scale.comp", ShaderStage::Compute);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetStage(), ShaderStage::Compute);
  ExpectScaled(RunScale(module.get()));
}

TEST_F(PipelineTest, ShaderCompiledAtRunTimeRunsLikeTheBuiltInOne) {
  // The compiled bytes are copied into 32-bit words so the module gets word-aligned SPIR-V, while
  // the size passed stays in bytes.
  const rhi::CompiledShader compiled = rhi::ShaderCompiler().CompileGLSL(kScaleSource, ShaderStage::Compute);
  ASSERT_FALSE(compiled.spirv.empty());
  std::vector<std::uint32_t> words(compiled.spirv.size() / 4);
  std::memcpy(words.data(), compiled.spirv.data(), words.size() * 4);
  auto module = device->CreateShaderModule(ShaderStage::Compute, words.data(), compiled.spirv.size());
  ASSERT_NE(module, nullptr);
  ExpectScaled(RunScale(module.get()));
}

TEST_F(PipelineTest, ComputePipelineWithoutShaderIsRefused) {
  EXPECT_EQ(device->CreateComputePipeline(rhi::ComputePipelineDesc{}), nullptr);
}

TEST_F(PipelineTest, ShaderModulesRejectWhatIsNotSpirv) {
  // Only the first word is set, and it is not the SPIR-V magic number.
  const std::uint32_t notSpirv[8] = {0x12345678u};
  const rhi::vulkan::EmbeddedShader good = FindEmbeddedShader("solid_color.frag");
  ASSERT_NE(good.words, nullptr);
  EXPECT_EQ(device->CreateShaderModule(ShaderStage::Fragment, notSpirv, sizeof(notSpirv)), nullptr);
  // Two bytes short leaves a size that is not a whole number of 32-bit words.
  EXPECT_EQ(device->CreateShaderModule(ShaderStage::Fragment, good.words, good.sizeBytes - 2), nullptr);
  EXPECT_EQ(device->CreateShaderModule(ShaderStage::Fragment, nullptr, 64), nullptr);
  EXPECT_TRUE(log.Contains("Failed to create shader module"));
  // Looking up an unknown embedded name gives null words rather than failing.
  EXPECT_EQ(FindEmbeddedShader("missing.frag").words, nullptr);
}

TEST_F(PipelineTest, TriangleDrawnThroughTheInterfaceCoversTheTarget) {
  constexpr std::uint32_t kSize = 8;
  auto vert = Embedded("fullscreen_triangle.vert", ShaderStage::Vertex);
  auto frag = Embedded("solid_color.frag", ShaderStage::Fragment);
  ASSERT_TRUE(vert && frag);
  rhi::GraphicsPipelineDesc desc;
  desc.vertexShader = vert.get();
  desc.fragmentShader = frag.get();
  // Culling is off so the triangle is drawn whichever way its winding faces.
  desc.cullMode = 0;
  desc.colorFormats[0] = Format::RGBA8_UNORM;
  auto pipeline = device->CreateGraphicsPipeline(desc);
  ASSERT_NE(pipeline, nullptr);
  // Six bytes: three 16-bit indices. Read as 32-bit they would overrun the buffer.
  const std::uint16_t indices[3] = {0, 1, 2};
  auto indexBuffer = device->CreateBuffer(rhi::BufferUsage::Index, sizeof(indices), indices);
  ASSERT_NE(indexBuffer, nullptr);

  // Each pass uses a fresh target, readback buffer, command buffer and fence, so the indexed draw
  // cannot pass on pixels left by the plain one.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    TestImage target(device, kSize, kSize, VK_FORMAT_R8G8B8A8_UNORM);
    auto readback = device->CreateBuffer(rhi::BufferUsage::Storage | rhi::BufferUsage::DeviceLocal, kSize * kSize * 4);
    auto cmd = device->CreateCommandBuffer();
    auto fence = device->CreateFence(false);
    const VkCommandBuffer handle = static_cast<VulkanCommandBuffer*>(cmd.get())->commandBuffer;

    ASSERT_TRUE(cmd->Begin());
    // Starting from undefined discards any old contents before the clear and the draw write the
    // attachment.
    rhi::ImageBarrierDesc toColor;
    toColor.image = target.image;
    toColor.oldLayout = rhi::ImageLayout::Undefined;
    toColor.newLayout = rhi::ImageLayout::ColorAttachment;
    toColor.srcStage = rhi::PipelineStage::TopOfPipe;
    toColor.dstStage = rhi::PipelineStage::ColorAttachmentOutput;
    toColor.dstAccess = rhi::Access::ColorAttachmentWrite;
    cmd->ImageBarrier(toColor);
    rhi::ColorAttachmentDesc color;
    color.view = target.view;
    color.loadOp = rhi::LoadOp::Clear;
    cmd->BeginRendering(color, {kSize, kSize});
    cmd->BindPipeline(pipeline.get());
    cmd->SetViewport({0, 0, float(kSize), float(kSize), 0, 1});
    cmd->SetScissor({0, 0, kSize, kSize});
    // Sixteen bytes of colour (red 1, green 0.5, blue 0, alpha 1), pushed at offset 0 to both
    // stages.
    const float rgba[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    vkCmdPushConstants(handle, static_cast<VulkanPipelineBase*>(pipeline.get())->pipelineLayout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(rgba), rgba);
    if (indexed) {
      cmd->BindIndexBuffer(indexBuffer.get(), 0, rhi::IndexType::UInt16);
      // Three indices from index 0 with vertex offset 0 select the same three vertices that the
      // plain draw uses.
      cmd->DrawIndexed(3, 1, 0, 0, 0);
    } else {
      cmd->Draw(3, 1, 0, 0);
    }
    cmd->EndRendering();
    // Moves the image to transfer-source layout once the colour writes finish, ready for the copy.
    rhi::ImageBarrierDesc toCopy;
    toCopy.image = target.image;
    toCopy.oldLayout = rhi::ImageLayout::ColorAttachment;
    toCopy.newLayout = rhi::ImageLayout::TransferSrc;
    toCopy.srcStage = rhi::PipelineStage::ColorAttachmentOutput;
    toCopy.dstStage = rhi::PipelineStage::Transfer;
    toCopy.srcAccess = rhi::Access::ColorAttachmentWrite;
    toCopy.dstAccess = rhi::Access::MemoryRead;
    cmd->ImageBarrier(toCopy);
    // Copies the 8x8 image into the 256-byte (8 * 8 * 4) readback buffer.
    RecordCopyImageToBuffer(handle, target.image, 0, kSize, kSize, static_cast<VulkanBuffer*>(readback.get())->buffer);
    cmd->End();
    ASSERT_TRUE(device->Submit(cmd.get(), fence.get()));
    ASSERT_TRUE(fence->Wait(5'000'000'000ull));

    const std::vector<std::uint8_t> pixels = ReadBufferBytes(*readback);
    for (std::uint32_t i = 0; i < kSize * kSize; ++i) {
      // Green 0.5 becomes 127.5 in UNORM8, so 127 or 128 is accepted. Red and blue must be exact,
      // and alpha is not checked.
      ASSERT_EQ(pixels[i * 4 + 0], 255) << i;
      ASSERT_NEAR(pixels[i * 4 + 1], 128, 1) << i;
      ASSERT_EQ(pixels[i * 4 + 2], 0) << i;
    }
  }
}

TEST_F(PipelineTest, DescriptionVariantsBuildOnThisDevice) {
  auto vert = Embedded("fullscreen_triangle.vert", ShaderStage::Vertex);
  auto frag = Embedded("solid_color.frag", ShaderStage::Fragment);
  ASSERT_TRUE(vert && frag);

  // Vertex shader only, with no colour attachment, and depth test and write on a D32F attachment.
  rhi::GraphicsPipelineDesc depthOnly;
  depthOnly.vertexShader = vert.get();
  depthOnly.colorFormats[0] = Format::Undefined;
  depthOnly.depthFormat = Format::D32F;
  depthOnly.depthTest = depthOnly.depthWrite = true;
  EXPECT_NE(device->CreateGraphicsPipeline(depthOnly), nullptr);

  rhi::GraphicsPipelineDesc gap;  // three attachments, the middle one unused
  gap.vertexShader = vert.get();
  gap.fragmentShader = frag.get();
  gap.colorFormats[0] = Format::RGBA16F;
  gap.colorFormats[2] = Format::RGBA8_UNORM;
  EXPECT_NE(device->CreateGraphicsPipeline(gap), nullptr);

  rhi::GraphicsPipelineDesc odd = gap;  // out-of-range fields fall back instead of failing
  odd.wireframe = true;
  odd.cullMode = 7;
  odd.depthCompare = 9;
  odd.srcColorBlend = 12;
  odd.blendEnable = true;
  odd.topology = 42;
  EXPECT_NE(device->CreateGraphicsPipeline(odd), nullptr);

  // Mesh shading is gated on the device.
  rhi::vulkan::VulkanMeshShaderPipeline mesh;
  // Checked only where mesh shading is missing; on a supporting device the outcome of this call is
  // left open.
  if (!device->meshShaderSupported) {
    EXPECT_FALSE(mesh.Initialize(device, vert.get(), frag.get(), nullptr, {}, 80, Format::RGBA16F, Format::Undefined));
  }
  // A null first shader is refused on every device.
  EXPECT_FALSE(mesh.Initialize(device, nullptr, frag.get(), nullptr, {}, 0, Format::RGBA16F, Format::Undefined));
}

}  // namespace
}  // namespace vexa::test
