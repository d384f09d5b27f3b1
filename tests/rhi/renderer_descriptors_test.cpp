// The renderer's descriptor pools and scene sets on an offscreen lavapipe
// renderer: overflow pools on a strict driver, per-frame scene sets, and the
// scene-set bindings the shaders read (a spot light must reach the picture).
#include "engine/core/world.h"
#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "tests/rhi/validation_counter.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace vexa::rhi {
namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;

// A driver that enforces a pool size of `g_poolCapacity` sets per pool.
std::uint32_t g_poolCapacity = 0;
std::unordered_map<VkDescriptorPool, std::uint32_t> g_used;
VKAPI_ATTR VkResult VKAPI_CALL StrictAllocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                              VkDescriptorSet* out) {
  std::uint32_t& used = g_used[info->descriptorPool];
  if (used + info->descriptorSetCount > g_poolCapacity) return VK_ERROR_OUT_OF_POOL_MEMORY;
  const VkResult r = vkAllocateDescriptorSets(device, info, out);
  if (r == VK_SUCCESS) used += info->descriptorSetCount;
  return r;
}

class RendererDescriptorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::ValidationCounter::Enable();
    renderer_ = std::make_unique<Renderer>();
    if (!renderer_->InitializeOffscreen(kWidth, kHeight, true)) renderer_.reset();
  }
  static void TearDownTestSuite() { renderer_.reset(); }
  void SetUp() override {
    r = renderer_.get();
    if (!r) GTEST_SKIP() << "no Vulkan device";
    validationBefore_ = test::ValidationCounter::Messages();
  }
  void TearDown() override {
    if (r) {
      EXPECT_EQ(test::ValidationCounter::Messages(), validationBefore_) << test::ValidationCounter::Last();
    }
  }

  // Mean brightness of the lower third (the ground) of one frame.
  double GroundBrightness(core::World& world) {
    r->view = EngineLookView({0.0f, 4.0f, -8.0f}, 0.0f, 0.45f);
    r->projection = EngineProjection(60.0f, static_cast<float>(kWidth) / kHeight);
    r->BeginFrame();
    EXPECT_TRUE(r->frameActive);
    r->DrawScene(world, r->projection * r->view, {0.0f, 4.0f, -8.0f}, kNullEntity);
    r->RequestFrameCapture();
    r->EndFrame();
    std::vector<std::uint8_t> px;
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(r->ReadCapturedPixels(px, w, h));
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = h - h / 3; y < h; ++y) {
      for (std::uint32_t x = w / 4; x < w - w / 4; ++x) {
        const std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
        sum += p[0] + p[1] + p[2];
        ++n;
      }
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
  }

  Renderer* r = nullptr;
  std::uint32_t validationBefore_ = 0;
  static std::unique_ptr<Renderer> renderer_;
};
std::unique_ptr<Renderer> RendererDescriptorsTest::renderer_;

TEST_F(RendererDescriptorsTest, StrictPoolsOverflowIntoNewPoolsOfTheSameShape) {
  test::LogCapture log;
  g_used.clear();
  g_poolCapacity = 2;
  r->allocateDescriptorSetsFn = &StrictAllocate;
  // The main pool counts as full from here on: its first two sets go to the
  // fake driver's count before anything else.
  g_used[r->mainDescriptorPool] = g_poolCapacity;
  VkDescriptorSet sets[5] = {};
  for (VkDescriptorSet& set : sets) ASSERT_TRUE(r->AllocateDescriptorSets(r->giSetLayout, 1, &set));
  r->allocateDescriptorSetsFn = vkAllocateDescriptorSets;

  // Five sets at two per pool: overflow pools #1, #2 and #3, each made only
  // when the newest one is full; older pools are not tried again.
  EXPECT_EQ(r->overflowDescriptorPools.size(), 3u);
  EXPECT_TRUE(log.Contains("Descriptor pool exhausted (strict driver); overflow pool #1 created (321 sets)"));
  EXPECT_TRUE(log.Contains("Descriptor pool exhausted (strict driver); overflow pool #3 created (321 sets)"));
  EXPECT_FALSE(log.Contains("overflow pool #4"));
  EXPECT_EQ(g_used[r->overflowDescriptorPools[0]], 2u);
  EXPECT_EQ(g_used[r->overflowDescriptorPools[2]], 1u);

  // A pool the renderer does not own gets the driver's answer unchanged.
  VkDescriptorSetLayout layout = r->giSetLayout;
  VkDescriptorSetAllocateInfo foreign{};
  foreign.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &size;
  ASSERT_EQ(vkCreateDescriptorPool(r->device->device, &poolInfo, nullptr, &pool), VK_SUCCESS);
  foreign.descriptorPool = pool;
  foreign.descriptorSetCount = 1;
  foreign.pSetLayouts = &layout;
  g_used[pool] = g_poolCapacity;
  r->allocateDescriptorSetsFn = &StrictAllocate;
  VkDescriptorSet set = VK_NULL_HANDLE;
  EXPECT_EQ(r->AllocateDescriptorSets(foreign, &set), VK_ERROR_OUT_OF_POOL_MEMORY);
  EXPECT_EQ(foreign.descriptorPool, pool);
  r->allocateDescriptorSetsFn = vkAllocateDescriptorSets;
  EXPECT_EQ(r->overflowDescriptorPools.size(), 3u);
  vkDestroyDescriptorPool(r->device->device, pool, nullptr);
  for (VkDescriptorSet& s : sets) r->FreeDescriptorSet(s);
}

TEST_F(RendererDescriptorsTest, EachFrameSlotHasItsOwnBuffersAndSets) {
  EXPECT_NE(r->sceneDescriptorSets[0], VK_NULL_HANDLE);
  EXPECT_NE(r->sceneDescriptorSets[1], VK_NULL_HANDLE);
  EXPECT_NE(r->sceneDescriptorSets[0], r->sceneDescriptorSets[1]);
  std::set<IRHIBuffer*> buffers;
  for (auto& group : r->perFrameBuffers) {
    for (auto& b : group) {
      ASSERT_NE(b, nullptr);
      buffers.insert(b.get());
    }
  }
  EXPECT_EQ(buffers.size(), std::size_t{Renderer::kPerFrameBufferCount} * kFramesInFlight);
  EXPECT_EQ(r->perFrameBuffers[Renderer::kDrawCommandBuffer][0]->GetSize(), 11380u);
  EXPECT_EQ(r->perFrameBuffers[Renderer::kBoneMatrixBuffer][1]->GetSize(), 16384u);
  // Sets 2 and 3 of the scene pipeline exist from start-up.
  EXPECT_NE(r->shadowDescriptorSet, VK_NULL_HANDLE);
  EXPECT_NE(r->giDescriptorSet, VK_NULL_HANDLE);
}

// Each light list must land at the binding its shader block reads: a spot
// light aimed at the ground brightens it, and one aimed away does not.
TEST_F(RendererDescriptorsTest, SpotLightsReachTheSceneShader) {
  core::World world;
  r->pointLights.clear();
  r->spotLights.clear();
  r->sunIntensity = 0.0f;  // only the spot light and the ambient term remain
  const double dark = GroundBrightness(world);
  SpotLight spot;
  spot.position = {0.0f, 6.0f, 0.0f};
  spot.direction = {0.0f, -1.0f, 0.0f};
  spot.color = {1.0f, 1.0f, 1.0f};
  spot.intensity = 60.0f;
  spot.range = 30.0f;
  spot.innerConeAngle = 30.0f;
  spot.outerConeAngle = 45.0f;
  r->spotLights.push_back(spot);
  const double lit = GroundBrightness(world);
  r->spotLights[0].direction = {0.0f, 1.0f, 0.0f};
  const double away = GroundBrightness(world);
  r->spotLights.clear();
  r->sunIntensity = 3.0f;
  EXPECT_GT(lit, dark + 20.0);
  EXPECT_NEAR(away, dark, 2.0);
}

// Rebinding the storage-buffer set makes lavapipe flush its binned draws, so
// the scene sets are bound once and draws only rebind what changed: here the
// first draw's bind and, after the sky's own set 0, the texture set again.
TEST_F(RendererDescriptorsTest, DrawsOfOneFrameDoNotRebindTheSceneSets) {
  core::World world;
  for (int i = 0; i < 12; ++i) {
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = {-3.0f + 0.6f * static_cast<float>(i), 0.5f, 2.0f};
    world.AddComponent(e, t);
    world.AddComponent(e, MeshComponent{static_cast<std::uint32_t>(i % 3), 0, true, true});
  }
  const std::uint64_t before = r->sceneSetBindCount;
  GroundBrightness(world);
  EXPECT_EQ(r->drawStats.drawCount, 13u);  // twelve meshes and the ground plane
  EXPECT_LE(r->sceneSetBindCount - before, 2u);
}

}  // namespace
}  // namespace vexa::rhi
