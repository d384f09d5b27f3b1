// The scene shaders' lighting code run on the device: a compute harness built
// from the same include files the scene modules use evaluates cluster lookup,
// stochastic light picks, attenuation and area lights against the CPU light
// grid and simple point-light equivalents. The bindless fragment shaders that
// own these paths never run on a device without descriptor indexing; their
// shared code runs here.

#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/clustered_light_grid.h"
#include "engine/rhi/private/scene_constants.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/shader_compiler.h"
#include "tests/rhi/rhi_test_env.h"
#include "tests/support/temp_dir.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

using rhi::ShaderStage;
using rhi::vulkan::VulkanBuffer;
using rhi::vulkan::VulkanCommandBuffer;

// One evaluation: three inputs, one vec4 result.
struct Case {
  // Three vec4 with no padding, 48 bytes, matching the GLSL Case struct and its std430 array
  // stride.
  glm::vec4 a{0.0f};
  glm::vec4 b{0.0f};
  glm::vec4 c{0.0f};
};

// The scene-set contents one harness run binds; empty lists are padded to one zeroed record when
// uploaded.
struct SceneInputs {
  rhi::SceneUBO ubo{};
  std::vector<rhi::PointLightData> points;
  std::vector<rhi::AreaLightData> areas;
  rhi::ClusterGrid grid;
};

// The include files in the order the fragment shaders include them.
std::string SceneIncludes() {
  // A newline after each file keeps a file that lacks a trailing newline from running into the
  // next one.
  std::string text;
  for (const char* name : {"scene_common.glsl", "scene_brdf.glsl", "scene_lights.glsl", "scene_clusters.glsl",
                           "scene_area_lights.glsl"}) {
    text += ReadFile(std::filesystem::path(VEXA_SCENE_SHADER_DIR) / name);
    text += "\n";
  }
  return text;
}

class SceneShaderLightingTest : public RhiGpuTest {
 protected:
  // Runs `vec4 Evaluate(vec4 a, vec4 b, vec4 c)` (GLSL, given) once per case.
  std::vector<glm::vec4> Run(const std::string& evaluate, const std::vector<Case>& cases, const SceneInputs& in) {
    // With a local size of one and one workgroup per case, gl_GlobalInvocationID.x is the case
    // index, so result i belongs to case i.
    const std::string source = "#version 450\nlayout(local_size_x = 1) in;\n" + SceneIncludes() +
                               "struct Case { vec4 a; vec4 b; vec4 c; };\n"
                               "layout(std430, set = 0, binding = 0) readonly buffer Cases { Case items[]; } cases;\n"
                               "layout(std430, set = 0, binding = 1) buffer Results { vec4 items[]; } results;\n" +
                               evaluate +
                               "\nvoid main() {\n  Case k = cases.items[gl_GlobalInvocationID.x];\n"
                               "  results.items[gl_GlobalInvocationID.x] = Evaluate(k.a, k.b, k.c);\n}\n";
    const rhi::CompiledShader compiled = rhi::ShaderCompiler().CompileGLSL(source, ShaderStage::Compute);
    EXPECT_FALSE(compiled.spirv.empty()) << "harness did not compile";
    // A compile failure returns no results, so the caller's size assertion fails instead of
    // reading garbage.
    if (compiled.spirv.empty()) return {};
    // The bytes are copied into a word vector so the module gets aligned words; the size passed on
    // is still in bytes.
    std::vector<std::uint32_t> words(compiled.spirv.size() / 4);
    std::memcpy(words.data(), compiled.spirv.data(), words.size() * 4);
    auto module = device->CreateShaderModule(ShaderStage::Compute, words.data(), compiled.spirv.size());

    // Storage buffers may not be empty: pad each list to one zeroed record.
    auto storage = [&](const void* data, std::size_t bytes, std::size_t minBytes) {
      std::vector<std::uint8_t> padded(std::max(bytes, minBytes), 0);
      if (bytes > 0) std::memcpy(padded.data(), data, bytes);
      return device->CreateBuffer(rhi::BufferUsage::Storage, padded.size(), padded.data());
    };
    auto caseBuffer = storage(cases.data(), cases.size() * sizeof(Case), sizeof(Case));
    // One vec4 per case and at least one, so an empty case list still gets a valid buffer.
    auto resultBuffer = storage(nullptr, 0, std::max<std::size_t>(cases.size(), 1) * sizeof(glm::vec4));
    auto uboBuffer = device->CreateBuffer(rhi::BufferUsage::Uniform, sizeof(rhi::SceneUBO), &in.ubo);
    auto pointBuffer = storage(in.points.data(), in.points.size() * sizeof(rhi::PointLightData),
                               sizeof(rhi::PointLightData));
    auto spotBuffer = storage(nullptr, 0, sizeof(rhi::SpotLightData));
    auto areaBuffer = storage(in.areas.data(), in.areas.size() * sizeof(rhi::AreaLightData),
                              sizeof(rhi::AreaLightData));
    // Eight bytes is one ClusterRange of two 4-byte words.
    auto rangeBuffer = storage(in.grid.ranges.data(), in.grid.ranges.size() * sizeof(rhi::ClusterRange), 8);
    auto indexBuffer = storage(in.grid.indices.data(), in.grid.indices.size() * 4, 4);
    auto activeBuffer = storage(in.grid.active.data(), in.grid.active.size() * 4, 4);

    // Set 0: cases and results. Set 1: the scene set's bindings this harness reads.
    struct Bound {
      std::uint32_t set, binding;
      VkDescriptorType type;
      rhi::IRHIBuffer* buffer;
    };
    // Set 1 mirrors the scene set's bindings 1.0, 1.1 and 1.4 to 1.8; the set layouts below
    // contain only these entries.
    const Bound bound[] = {{0, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, caseBuffer.get()},
                           {0, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, resultBuffer.get()},
                           {1, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uboBuffer.get()},
                           {1, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, pointBuffer.get()},
                           {1, 4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, spotBuffer.get()},
                           {1, 5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, areaBuffer.get()},
                           {1, 6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, rangeBuffer.get()},
                           {1, 7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, indexBuffer.get()},
                           {1, 8, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, activeBuffer.get()}};
    for (const Bound& b : bound) EXPECT_NE(b.buffer, nullptr);
    // Only the module and the result buffer decide the early return; other null buffers have
    // already failed the EXPECT above.
    if (!module || !resultBuffer) return {};

    const VkDevice dev = device->device;
    VkDescriptorSetLayout layouts[2] = {};
    // One layout per set, gathered from the table entries with that set number.
    for (std::uint32_t set = 0; set < 2; ++set) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (const Bound& b : bound) {
        if (b.set == set) bindings.push_back({b.binding, b.type, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
      }
      VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      info.bindingCount = static_cast<std::uint32_t>(bindings.size());
      info.pBindings = bindings.data();
      EXPECT_EQ(vkCreateDescriptorSetLayout(dev, &info, nullptr, &layouts[set]), VK_SUCCESS);
    }
    // The counts match the table: eight storage-buffer entries and one uniform buffer; adding a
    // binding to the table needs these raised too.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 8},
                                          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 2;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateDescriptorPool(dev, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 2;
    alloc.pSetLayouts = layouts;
    VkDescriptorSet sets[2] = {};
    EXPECT_EQ(vkAllocateDescriptorSets(dev, &alloc, sets), VK_SUCCESS);
    std::vector<VkDescriptorBufferInfo> infos;
    // Reserving first keeps infos from reallocating, so each write's pointer to infos.back() stays
    // valid until the update call.
    infos.reserve(std::size(bound));
    std::vector<VkWriteDescriptorSet> writes;
    for (const Bound& b : bound) {
      infos.push_back({static_cast<VulkanBuffer*>(b.buffer)->buffer, 0, VK_WHOLE_SIZE});
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = sets[b.set];
      write.dstBinding = b.binding;
      write.descriptorCount = 1;
      write.descriptorType = b.type;
      write.pBufferInfo = &infos.back();
      writes.push_back(write);
    }
    vkUpdateDescriptorSets(dev, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);

    rhi::ComputePipelineDesc desc;
    desc.shader = module.get();
    desc.setLayouts = {layouts[0], layouts[1]};
    auto pipeline = device->CreateComputePipeline(desc);
    EXPECT_NE(pipeline, nullptr);
    // Filled with -999 so results that were never read back stand out in the comparisons.
    std::vector<glm::vec4> results(cases.size(), glm::vec4(-999.0f));
    if (pipeline) {
      auto cmd = device->CreateCommandBuffer();
      auto fence = device->CreateFence(false);
      // The raw handle is taken for the host-read barrier below, which is recorded with Vulkan
      // directly.
      const VkCommandBuffer handle = static_cast<VulkanCommandBuffer*>(cmd.get())->commandBuffer;
      EXPECT_TRUE(cmd->Begin());
      cmd->BindComputePipeline(pipeline.get());
      cmd->BindComputeDescriptorSets(pipeline.get(), 0, sets[0]);
      cmd->BindComputeDescriptorSets(pipeline.get(), 1, sets[1]);
      cmd->Dispatch(static_cast<std::uint32_t>(cases.size()), 1, 1);
      // Orders the compute shader's writes before host reads, so the readback after the fence sees
      // them.
      VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(handle, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                           0, nullptr, 0, nullptr);
      cmd->End();
      EXPECT_TRUE(device->Submit(cmd.get(), fence.get()));
      // The timeout is in nanoseconds: five seconds.
      EXPECT_TRUE(fence->Wait(5'000'000'000ull));
      EXPECT_TRUE(static_cast<VulkanBuffer*>(resultBuffer.get())
                      ->ReadbackData(results.data(), results.size() * sizeof(glm::vec4), 0));
    }
    // The pipeline is released before the pool and the set layouts it was built from; buffers and
    // the module are freed when their owners go out of scope on return.
    pipeline.reset();
    vkDestroyDescriptorPool(dev, pool, nullptr);
    for (VkDescriptorSetLayout layout : layouts) vkDestroyDescriptorSetLayout(dev, layout, nullptr);
    return results;
  }
};

// A camera at the origin looking down +z, as the engine builds it.
SceneInputs CameraScene() {
  // 16 × 9 tiles and 24 depth slices, with clusterParams.w at 1 turning clustering on; the grid is
  // built with no lights until AddPointLights rebuilds it.
  SceneInputs in;
  const glm::mat4 view = rhi::EngineLookView(glm::vec3(0.0f), 0.0f, 0.0f);
  const glm::mat4 projection = rhi::EngineProjection(60.0f, 16.0f / 9.0f);
  in.ubo.viewProjection = projection * view;
  in.ubo.clusterParams = glm::vec4(16.0f, 9.0f, 24.0f, 1.0f);
  in.ubo.clusterDepth = glm::vec4(rhi::kClusterNear, rhi::kClusterFar, 0.0f, 0.0f);
  in.grid = rhi::BuildClusteredLightGrid(view, projection, {});
  return in;
}

// Each sphere is a light position in xyz and radius in w, with white colour and a third vec4 of
// (-1, 0, 0, 0). The camera must match CameraScene, or the grid would be built for a view other
// than the one in the UBO.
void AddPointLights(SceneInputs& in, const std::vector<glm::vec4>& spheres) {
  const glm::mat4 view = rhi::EngineLookView(glm::vec3(0.0f), 0.0f, 0.0f);
  const glm::mat4 projection = rhi::EngineProjection(60.0f, 16.0f / 9.0f);
  for (const glm::vec4& s : spheres) {
    in.points.push_back({s, glm::vec4(1.0f), glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f)});
  }
  in.ubo.pointLightCount = static_cast<std::int32_t>(in.points.size());
  in.grid = rhi::BuildClusteredLightGrid(view, projection, spheres);
}

// Bit i of the result's y set when point light i is in the list at a.xyz; x the list length.
constexpr const char* kGatherLights = R"(
vec4 Evaluate(vec4 a, vec4 b, vec4 c) {
  PointLightList list = GatherPointLights(a.xyz);
  uint found = 0u;
  for (uint k = 0u; k < list.count; ++k) {
    int index = PointLightIndex(list, k);
    if (index >= 0) found |= 1u << uint(index);
  }
  return vec4(float(list.count), float(found), 0.0, 0.0);
})";

// Light i is bit 1 << i of the mask: 1, 2 and 4 are lights 0, 1 and 2. Each position must find its
// own light and none of the other two.
TEST_F(SceneShaderLightingTest, ClusterLookupFindsTheLightsTheCpuGridAssigned) {
  SceneInputs in = CameraScene();
  // Left and up, right and down, and far away: a wrong tile axis or slice
  // formula would look in another cluster than the grid filled.
  const std::vector<glm::vec4> spheres = {{-3.0f, 2.0f, 10.0f, 1.0f}, {4.0f, -1.5f, 12.0f, 1.0f},
                                          {20.0f, 10.0f, 200.0f, 8.0f}};
  AddPointLights(in, spheres);
  struct Expect {
    glm::vec3 position;
    std::uint32_t mask;  // lights that must be found there
    std::uint32_t absent;
  };
  const Expect expectations[] = {
      {{-3.0f, 2.0f, 10.0f}, 1u, 2u | 4u},
      {{-3.4f, 2.5f, 10.6f}, 1u, 2u | 4u},
      {{4.0f, -1.5f, 12.0f}, 2u, 1u | 4u},
      {{4.5f, -1.0f, 11.5f}, 2u, 1u | 4u},
      {{20.0f, 10.0f, 200.0f}, 4u, 1u | 2u},
      {{25.0f, 13.0f, 196.0f}, 4u, 1u | 2u},
      {{-3.0f, 2.0f, 60.0f}, 0u, 1u | 2u | 4u},  // behind the first light, out of its reach
  };
  std::vector<Case> cases;
  // Only a is set: the position to look up, with w unused.
  for (const Expect& e : expectations) cases.push_back({glm::vec4(e.position, 0.0f)});
  const auto results = Run(kGatherLights, cases, in);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto found = static_cast<std::uint32_t>(results[i].y);
    EXPECT_EQ(found & expectations[i].mask, expectations[i].mask) << "case " << i;
    EXPECT_EQ(found & expectations[i].absent, 0u) << "case " << i;
  }

  // With clustering off every light of the frame is listed; a grid that still
  // names a light past this frame's count yields nothing for it.
  SceneInputs unclustered = in;
  // With w at 0 every point light is listed, so all three are found: count 3 and mask 1 | 2 | 4 =
  // 7.
  unclustered.ubo.clusterParams.w = 0.0f;
  SceneInputs stale = in;
  // The grid still names light 2 at its position, but a count of 2 must drop it, leaving mask 0
  // there.
  stale.ubo.pointLightCount = 2;
  // A range that claims more indices than the list holds is cut to the list.
  SceneInputs overrun = in;
  overrun.grid.indices = {0, 1, 2};
  // Every cluster is active and every range starts at entry 1 of a three-entry list while claiming
  // 100000 entries; cut to the list, that leaves entries 1 and 2, so count 2 and mask 2 | 4 = 6.
  for (rhi::ClusterRange& range : overrun.grid.ranges) range = {1, 100000};
  for (std::uint32_t& word : overrun.grid.active) word = ~0u;
  const auto all = Run(kGatherLights, {{glm::vec4(0.0f, 0.0f, 5.0f, 0.0f)}}, unclustered);
  const auto cut = Run(kGatherLights, {{glm::vec4(20.0f, 10.0f, 200.0f, 0.0f)}}, stale);
  const auto clamped = Run(kGatherLights, {{glm::vec4(1.0f, 1.0f, 30.0f, 0.0f)}}, overrun);
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(cut.size(), 1u);
  ASSERT_EQ(clamped.size(), 1u);
  EXPECT_EQ(all[0], glm::vec4(3.0f, 7.0f, 0.0f, 0.0f));
  EXPECT_EQ(static_cast<std::uint32_t>(cut[0].y), 0u);
  EXPECT_EQ(clamped[0], glm::vec4(2.0f, 6.0f, 0.0f, 0.0f));
}

// Each point lies on the view axis, so only its depth decides the slice; the cluster index divided
// by the 16 × 9 clusters of one slice gives the slice.
TEST_F(SceneShaderLightingTest, DepthSlicesFollowTheGridAndClampAtNearAndFar) {
  const SceneInputs in = CameraScene();
  struct Expect {
    float depth;
    int slice;
  };
  // Depths before the near plane clamp to slice 0 and depths at or past the far plane to slice 23,
  // the last of 24.
  std::vector<Expect> expectations = {{0.05f, 0}, {rhi::kClusterNear, 0}, {600.0f, 23}, {rhi::kClusterFar, 23}};
  for (std::uint32_t z : {1u, 7u, 12u, 20u}) {
    // Just past a slice's start depth must fall in that slice and just before it in the previous
    // one, which checks the slice boundaries on both sides.
    expectations.push_back({rhi::ClusterSliceDepth(z) * 1.01f, static_cast<int>(z)});
    expectations.push_back({rhi::ClusterSliceDepth(z) * 0.99f, static_cast<int>(z) - 1});
  }
  std::vector<Case> cases;
  for (const Expect& e : expectations) cases.push_back({glm::vec4(0.0f, 0.0f, e.depth, 0.0f)});
  const auto results = Run("vec4 Evaluate(vec4 a, vec4 b, vec4 c) { return vec4(float(ClusterIndex(a.xyz))); }",
                           cases, in);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<int>(results[i].x) / (16 * 9), expectations[i].slice) << "depth " << expectations[i].depth;
  }
}

TEST_F(SceneShaderLightingTest, StochasticPicksStayInTheListAndCoverIt) {
  // The seed whose mix is 0xFFFFFFFF turns into u = 1.0 after float rounding;
  // the modulo must fold it back to entry 0 instead of one past the end.
  std::uint32_t inverse = 1;  // of the odd multiplier, mod 2^32 (Newton's iteration)
  // Newton's step doubles the number of correct low bits of an odd number's inverse; starting from
  // 1, correct to one bit, five steps reach all 32.
  for (int i = 0; i < 5; ++i) inverse *= 2u - 0x9E3779B1u * inverse;
  // Multiplying this seed by the multiplier gives 0xFFFFFFFF mod 2^32, which the assertion
  // confirms.
  const std::uint32_t roundsUp = 0xFFFFFFFFu * inverse;
  ASSERT_EQ(roundsUp * 0x9E3779B1u, 0xFFFFFFFFu);

  // The integers travel in float lanes bit for bit and the shader recovers them with
  // floatBitsToUint; a numeric conversion would lose integers above 2^24.
  auto bits = [](std::uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  };
  std::vector<Case> cases;
  // The first argument is the list length: a length of 0 must pick entry 0.
  cases.push_back({glm::vec4(bits(0), bits(3), bits(77), 0.0f)});       // empty list
  cases.push_back({glm::vec4(bits(10), bits(0), bits(roundsUp), 0.0f)});
  // 200 seeds with four values of the second argument give 800 picks over a list of 10, all of
  // which must fall in [0, 10) and together hit all ten entries.
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    for (std::uint32_t k = 0; k < 4; ++k) cases.push_back({glm::vec4(bits(10), bits(k), bits(seed * 2654435761u), 0.0f)});
  }
  const auto results = Run(R"(
vec4 Evaluate(vec4 a, vec4 b, vec4 c) {
  return vec4(float(StochasticPickLightIndex(floatBitsToUint(a.x), floatBitsToUint(a.y), floatBitsToUint(a.z))));
})",
                           cases, CameraScene());
  ASSERT_EQ(results.size(), cases.size());
  EXPECT_EQ(results[0].x, 0.0f);
  EXPECT_EQ(results[1].x, 0.0f);
  std::set<int> picked;
  for (std::size_t i = 2; i < results.size(); ++i) {
    ASSERT_GE(results[i].x, 0.0f);
    ASSERT_LT(results[i].x, 10.0f);
    picked.insert(static_cast<int>(results[i].x));
  }
  EXPECT_EQ(picked.size(), 10u) << "some lights of a crowded cluster are never sampled";
}

TEST_F(SceneShaderLightingTest, DistanceAttenuationCutsAtTheRangeAndRadiusZeroIsUnbounded) {
  struct Expect {
    float distance, range, attenuation;
  };
  // With range 0 the expected value is 1 / (d² + 1), so 1 / 10001 at distance 100; at 2.5 of a 5
  // range it is 1 / (2.5² + 1) = 1 / 7.25 scaled by 0.25; at or past the range it is 0.
  const Expect expectations[] = {{100.0f, 0.0f, 1.0f / 10001.0f},
                                 {0.0f, 5.0f, 1.0f},
                                 {2.5f, 5.0f, 0.25f / 7.25f},
                                 {5.0f, 5.0f, 0.0f},
                                 {9.0f, 5.0f, 0.0f}};
  std::vector<Case> cases;
  for (const Expect& e : expectations) cases.push_back({glm::vec4(e.distance, e.range, 0.0f, 0.0f)});
  const auto results =
      Run("vec4 Evaluate(vec4 a, vec4 b, vec4 c) { return vec4(DistanceAttenuation(a.x, a.y)); }", cases,
          CameraScene());
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_NEAR(results[i].x, expectations[i].attenuation, 1e-6f);
}

// The basis is fixed: right along +x, up along +y, forward along +z, with colour (1, 0.8, 0.6),
// intensity 5, falloff 1 and the two-sided flag in z. Shapes 0 to 3 are rectangle, disc, sphere
// and tube, as the cases below use them.
rhi::AreaLightData AreaLight(int shape, glm::vec3 centre, float width, float height, float radius, float range,
                             bool twoSided) {
  rhi::AreaLightData light{};
  light.positionAndShape = glm::vec4(centre, static_cast<float>(shape));
  light.rightAndWidth = glm::vec4(1.0f, 0.0f, 0.0f, width);
  light.upAndHeight = glm::vec4(0.0f, 1.0f, 0.0f, height);
  light.forwardAndRadius = glm::vec4(0.0f, 0.0f, 1.0f, radius);
  light.colorAndIntensity = glm::vec4(1.0f, 0.8f, 0.6f, 5.0f);
  light.rangeFalloffTwoSided = glm::vec4(range, 1.0f, twoSided ? 1.0f : 0.0f, 0.0f);
  return light;
}

// Each case compares ShadeAreaLight with ShadePointLight for a point light placed at the expected
// closest point, with the area light's range and colour; both are summed over RGB. Worked
// examples: the 2 × 1 rectangle has half extents 1 and 0.5, so a surface at (5, 3, 2) is lit from
// the corner (1, 0.5, 0); the tube of length 4 at x = 30 ends at 32, which lights a surface at x =
// 35.
TEST_F(SceneShaderLightingTest, AreaLightsShineFromTheirClosestPointAndSkipWhatTheyCannotReach) {
  SceneInputs in = CameraScene();
  in.ubo.cameraPos = glm::vec3(0.0f, 5.0f, 50.0f);
  in.areas = {AreaLight(0, {0, 0, 0}, 2.0f, 1.0f, 0.0f, 10.0f, false),    // 0 one-sided rectangle
              AreaLight(0, {0, 0, 0}, 2.0f, 1.0f, 0.0f, 10.0f, true),     // 1 two-sided rectangle
              AreaLight(1, {10, 0, 0}, 0.0f, 1.0f, 0.0f, 10.0f, false),   // 2 disc, radius 1 (height)
              AreaLight(2, {20, 0, 0}, 0.0f, 0.0f, 0.5f, 10.0f, false),   // 3 sphere, radius 0.5
              AreaLight(3, {30, 0, 0}, 4.0f, 0.0f, 0.0f, 10.0f, false)};  // 4 tube, length 4
  in.ubo.areaLightCount = static_cast<std::int32_t>(in.areas.size());
  // a: surface position and light index; b: surface normal; c: the point the
  // light should shine from (w 1), or w 0 when it must contribute nothing.
  const std::vector<Case> cases = {
      {{0.5f, 0.2f, 3.0f, 0}, {0, 0, -1, 0}, {0.5f, 0.2f, 0.0f, 1}},   // in front: straight across
      {{5.0f, 3.0f, 2.0f, 0}, {0, 0, -1, 0}, {1.0f, 0.5f, 0.0f, 1}},   // off to the side: the corner
      {{0.0f, 0.0f, -3.0f, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},            // behind a one-sided light
      {{0.0f, 0.0f, -3.0f, 1}, {0, 0, 1, 0}, {0.0f, 0.0f, 0.0f, 1}},   // behind a two-sided one
      {{13.0f, 0.0f, 2.0f, 2}, {0, 0, -1, 0}, {11.0f, 0.0f, 0.0f, 1}}, // disc rim
      {{20.0f, 0.0f, 3.0f, 3}, {0, 0, -1, 0}, {20.0f, 0.0f, 0.5f, 1}}, // sphere surface
      {{20.0f, 0.0f, 0.2f, 3}, {0, 0, -1, 0}, {0, 0, 0, 0}},           // inside the sphere
      {{35.0f, 0.0f, 2.0f, 4}, {0, 0, -1, 0}, {32.0f, 0.0f, 0.0f, 1}}, // tube end
      {{0.0f, 0.0f, 12.0f, 0}, {0, 0, -1, 0}, {0, 0, 0, 0}},           // beyond the range
  };
  const auto results = Run(R"(
vec4 Evaluate(vec4 a, vec4 b, vec4 c) {
  Surface s = MakeSurface(a.xyz, b.xyz, vec3(0.8), 0.0, 0.5);
  AreaLightData area = areaLights.items[int(a.w)];
  vec3 lit = ShadeAreaLight(s, area);
  PointLightData point;
  point.positionAndRadius = vec4(c.xyz, area.rangeFalloffTwoSided.x);
  point.colorAndIntensity = area.colorAndIntensity;
  point.shadowParams = vec4(-1.0);
  vec3 reference = c.w > 0.5 ? ShadePointLight(s, point) : vec3(0.0);
  return vec4(dot(lit, vec3(1.0)), dot(reference, vec3(1.0)), 0.0, 0.0);
})",
                           cases, in);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The tolerance is relative, 1e-4 of the reference, so the reference must be positive for the
    // comparison to mean anything.
    if (cases[i].c.w > 0.5f) {
      EXPECT_GT(results[i].y, 0.0f);
      EXPECT_NEAR(results[i].x, results[i].y, 1e-4f * results[i].y);
    } else {
      // Cases with c.w 0, behind a one-sided light, inside the sphere or beyond the range, must
      // give exactly zero.
      EXPECT_EQ(results[i].x, 0.0f);
    }
  }
}

}  // namespace
}  // namespace vexa::test
