// GPU tests of the renderer on one shared offscreen renderer (headless device,
// validation on; any validation message fails the test that caused it).
#include "engine/core/console_system.h"
#include "engine/core/world.h"
#include "engine/rhi/private/clustered_light_grid.h"
#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

namespace vexa::rhi {
namespace {

std::atomic<std::uint32_t> g_validation{0};
std::string g_lastValidation;

void CountValidation(core::LogLevel level, const char*, const std::string& message, void*) {
  if (level < core::LogLevel::Warning || message.rfind("Vulkan validation:", 0) != 0) return;
  g_validation.fetch_add(1);
  g_lastValidation = message;
}

constexpr std::uint32_t kWidth = 96;
constexpr std::uint32_t kHeight = 64;
std::unique_ptr<Renderer> g_renderer;

class RendererEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    test::LogCapture::StartProcessLogging();
    core::LogListener counter;
    counter.callback = &CountValidation;
    core::GetLogListeners().push_back(counter);
    g_renderer = std::make_unique<Renderer>();
    if (!g_renderer->InitializeOffscreen(kWidth, kHeight, true)) g_renderer.reset();
  }
  void TearDown() override { g_renderer.reset(); }
};
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new RendererEnvironment);

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = g_renderer.get();
    if (!r) GTEST_SKIP() << "no Vulkan device";
    before_ = g_validation.load();
    r->tonemapCurve = 0.0f;
    r->exposureStops = 0.0f;
    r->vignetteIntensity = 0.4f;
    r->ditherStrength = 1.0f / 255.0f;
    r->fxaaEnabled = true;
  }
  void TearDown() override {
    if (!r) return;
    r->device->WaitIdle();
    EXPECT_EQ(g_validation.load(), before_) << g_lastValidation;
  }

  // One frame of a tiny scene (a cube and a sphere on the ground), captured.
  std::vector<std::uint8_t> RenderFrame(std::uint32_t& w, std::uint32_t& h) {
    core::World world;
    for (std::uint32_t mesh : {0u, 2u}) {
      EntityID e = world.CreateEntity();
      Transform t;
      t.position = {mesh == 0 ? -1.5f : 1.5f, 0.5f, 0.0f};
      world.AddComponent(e, t);
      world.AddComponent(e, MeshComponent{mesh, 0, true, true});
      world.AddComponent(e, MaterialParams{});
    }
    r->view = EngineLookView({0.0f, 3.0f, -8.0f}, 0.0f, 0.15f);
    r->projection = EngineProjection(60.0f, static_cast<float>(kWidth) / kHeight);
    r->pointLights.clear();
    PointLight light;
    light.position = {0.0f, 2.0f, -1.0f};
    light.color = {1.0f, 0.6f, 0.3f};
    light.intensity = 4.0f;
    light.radius = 8.0f;
    r->pointLights.push_back(light);
    r->BeginFrame();
    EXPECT_TRUE(r->frameActive);
    r->DrawScene(world, r->projection * r->view, {0.0f, 3.0f, -8.0f}, kNullEntity);
    r->RequestFrameCapture();
    r->EndFrame();
    std::vector<std::uint8_t> pixels;
    EXPECT_TRUE(r->ReadCapturedPixels(pixels, w, h));
    return pixels;
  }

  Renderer* r = nullptr;

 private:
  std::uint32_t before_ = 0;
};

struct Stats {
  double r = 0, g = 0, b = 0;
};
Stats MeanOfRows(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t y0, std::uint32_t y1) {
  Stats s;
  double n = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      s.r += p[0];
      s.g += p[1];
      s.b += p[2];
      ++n;
    }
  }
  s.r /= n;
  s.g /= n;
  s.b /= n;
  return s;
}

TEST_F(RendererTest, BuiltinMeshesFillSlotsZeroToEight) {
  const std::uint32_t expected[][2] = {{24, 36}, {4, 6}, {561, 3072}, {134, 384}, {2304, 9600}};
  for (std::uint32_t slot = 0; slot < kBuiltinMeshCount; ++slot) {
    SCOPED_TRACE(slot);
    const MeshSlot& s = r->meshSlots[slot];
    EXPECT_TRUE(s.vertexBuffer && s.indexBuffer);
    EXPECT_GT(s.indexCount, 0u);
    EXPECT_EQ(s.vertexBuffer->GetSize(), std::uint64_t{s.vertexCount} * 100u);
    EXPECT_TRUE(s.inMegabuffer);
    if (slot < 5) {
      EXPECT_EQ(s.vertexCount, expected[slot][0]);
      EXPECT_EQ(s.indexCount, expected[slot][1]);
    }
  }
  EXPECT_FALSE(r->meshSlots[kBuiltinMeshCount].vertexBuffer);
  // Ranges are packed back to back in the megabuffers.
  EXPECT_EQ(r->meshSlots[1].megabufferVertexBase, 24);
  EXPECT_EQ(r->meshSlots[1].megabufferFirstIndex, 36u);
}

TEST_F(RendererTest, WhiteAndGeneratedTexturesTakeTheFirstIds) {
  EXPECT_EQ(r->whiteTextureId, 0u);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r->generatedTextureIds[i], i + 1);
  ASSERT_GE(r->textures.size(), 7u);
  EXPECT_EQ(r->textures[5].texture->GetWidth(), 1u);   // hair gradient 1x64
  EXPECT_EQ(r->textures[6].texture->GetWidth(), 8u);   // grass gradient 8x64
  EXPECT_EQ(r->textures[0].texture->GetFormat(), Format::RGBA8_SRGB);
  EXPECT_EQ(r->textures[2].texture->GetFormat(), Format::RGBA8_UNORM);
  EXPECT_EQ(r->GetBindlessIndex(static_cast<std::uint32_t>(r->textures.size())), kNoTexture);
}

TEST_F(RendererTest, UploadMeshRefusesBadSlotsAndIndices) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  MeshData cube = MeshData::CreateCube(1.0f);
  EXPECT_FALSE(r->UploadMesh(kMeshSlotCount, cube));
  EXPECT_FALSE(r->UploadMesh(0xFFFFFFFFu, cube));

  MeshData bad = cube;
  bad.indices[5] = static_cast<std::uint32_t>(bad.vertices.size());  // one past the end
  const auto cursorBefore = r->megabufferVertexCursor;
  EXPECT_FALSE(r->UploadMesh(100, bad));
  EXPECT_FALSE(r->meshSlots[100].vertexBuffer);
  EXPECT_EQ(r->megabufferVertexCursor, cursorBefore);
  EXPECT_TRUE(log.Contains("is not below its 24 vertices"));

  EXPECT_FALSE(r->UploadMesh(101, MeshData{}));

  ASSERT_TRUE(r->UploadMesh(102, cube));
  EXPECT_EQ(r->meshSlots[102].indexCount, 36u);
  glm::vec3 lo, hi;
  r->GetMeshBounds(102, lo, hi);
  EXPECT_FLOAT_EQ(lo.x, -0.5f);
  EXPECT_FLOAT_EQ(hi.y, 0.5f);
  r->GetMeshBounds(600, lo, hi);
  EXPECT_FLOAT_EQ(hi.z, 50.0f);
}

TEST_F(RendererTest, FrameShowsSkyAboveAndLitGroundBelow) {
  std::uint32_t w = 0, h = 0;
  const auto px = RenderFrame(w, h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  ASSERT_EQ(px.size(), std::size_t{w} * h * 4);
  const Stats sky = MeanOfRows(px, w, 0, h / 6);
  const Stats ground = MeanOfRows(px, w, h - h / 6, h);
  // Sky: bright and blue-dominant. Ground: lit (not black), grey, no blue cast.
  EXPECT_GT(sky.b, sky.r + 20.0);
  EXPECT_GT(sky.b, 120.0);
  EXPECT_GT(ground.r, 60.0);
  EXPECT_LT(std::abs(ground.r - ground.b), 40.0);
  EXPECT_NE(static_cast<int>(sky.b), static_cast<int>(ground.b));
  // Alpha is opaque everywhere.
  for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255);
}

// What the shaders read: counts capped, the sky-driven ambient, cluster data
// in range of the uploaded indices.
TEST_F(RendererTest, SceneConstantsCapLightListsAndCarryTheSun) {
  core::World world;
  r->view = EngineLookView({0.0f, 3.0f, -8.0f}, 0.0f, 0.15f);
  r->projection = EngineProjection(60.0f, static_cast<float>(kWidth) / kHeight);
  r->pointLights.assign(70, PointLight{});
  for (std::size_t i = 0; i < r->pointLights.size(); ++i) {
    r->pointLights[i].position = {static_cast<float>(i % 7) - 3.0f, 1.0f, static_cast<float>(i / 7)};
    r->pointLights[i].radius = 50.0f;
    r->pointLights[i].castShadows = true;
  }
  r->spotLights.assign(40, SpotLight{});
  r->sunDirection = {0.0f, 2.0f, 0.0f};
  const std::uint32_t slot = r->frameIndex;
  r->BeginFrame();
  r->DrawScene(world, r->projection * r->view, {0, 3, -8}, kNullEntity);
  r->EndFrame();
  r->device->WaitIdle();

  SceneUBO ubo;
  std::memcpy(&ubo, r->perFrameBuffers[Renderer::kSceneUBO][slot]->Map(), sizeof(ubo));
  EXPECT_EQ(ubo.pointLightCount, 64);
  EXPECT_EQ(ubo.spotLightCount, 32);
  EXPECT_EQ(ubo.areaLightCount, 0);
  EXPECT_FLOAT_EQ(ubo.sunDirection.y, 1.0f);  // normalised
  // Sun overhead: the sky term is (0.25, 0.45, 0.95), the ground (0.1, 0.08, 0.06).
  EXPECT_NEAR(ubo.shCoefficients[0].b, 0.886227f * (0.95f + 0.06f) * 0.5f, 1e-4f);
  EXPECT_NEAR(ubo.shCoefficients[1].r, 1.02333f * (0.25f - 0.10f) * 0.5f, 1e-4f);
  EXPECT_EQ(ubo.clusterParams, glm::vec4(16, 9, 24, 1));

  PointLightData lights[64];
  std::memcpy(lights, r->perFrameBuffers[Renderer::kPointLightBuffer][slot]->Map(), sizeof(lights));
  EXPECT_FLOAT_EQ(lights[3].shadowParams.x, 3.0f);
  EXPECT_FLOAT_EQ(lights[4].shadowParams.x, -1.0f);  // only four shadow slots

  std::vector<ClusterRange> ranges(kClusterCount);
  std::memcpy(ranges.data(), r->perFrameBuffers[Renderer::kClusterRangeBuffer][slot]->Map(),
              ranges.size() * sizeof(ClusterRange));
  std::uint64_t listed = 0;
  for (const ClusterRange& c : ranges) {
    ASSERT_LE(std::uint64_t{c.first} + c.count, kMaxClusterLightIndices);
    listed += c.count;
  }
  EXPECT_GT(listed, 0u);
  r->pointLights.clear();
  r->spotLights.clear();
  r->sunDirection = {0.3f, 1.0f, 0.5f};
}

TEST_F(RendererTest, SkyViewTableRefreshesOnlyWhenTheSunChanges) {
  auto& console = core::ConsoleSystem::Get();
  auto frame = [&] {
    r->BeginFrame();
    r->EndFrame();
  };
  frame();
  const std::uint32_t base = r->skyViewDispatchCount;
  EXPECT_EQ(console.Execute("r.sun.elevation 30"), "r.sun.elevation = 30.000000");
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 1);
  console.Execute("r.sun.elevation 30");
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 1);  // same sun: cached
  r->sunIntensity *= 1.005f;                      // within 1 %
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 1);
  r->sunIntensity *= 1.5f;
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 2);
  EXPECT_EQ(console.Execute("r.sun.reset"), "r.sun.reset = ok (TimeOfDay back in control)");
  EXPECT_FALSE(r->sunManualControl);
  r->sunIntensity = 3.0f;
  r->sunDirection = {0.3f, 1.0f, 0.5f};
}

TEST_F(RendererTest, TwoRendersAreByteIdentical) {
  std::uint32_t w = 0, h = 0;
  const auto first = RenderFrame(w, h);
  const auto second = RenderFrame(w, h);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

// Halving the linear exposure must scale encoded values by about 0.5^(1/2.2)
// (0.73); a second gamma would give about 0.87, none about 0.5.
TEST_F(RendererTest, CompositeEncodesGammaOnceOnSrgbOutput) {
  r->tonemapCurve = 4.0f;
  r->vignetteIntensity = 0.0f;
  r->ditherStrength = 0.0f;
  r->fxaaEnabled = false;
  std::uint32_t w = 0, h = 0;
  r->exposureStops = -1.0f;
  const auto bright = RenderFrame(w, h);
  r->exposureStops = -2.0f;
  const auto dim = RenderFrame(w, h);
  const Stats a = MeanOfRows(bright, w, 0, h / 6);
  const Stats b = MeanOfRows(dim, w, 0, h / 6);
  ASSERT_GT(a.b, 60.0);
  ASSERT_LT(a.b, 250.0);
  const double ratio = b.b / a.b;
  EXPECT_GT(ratio, 0.66);
  EXPECT_LT(ratio, 0.80);
}

TEST_F(RendererTest, ResizeRebuildsTargetsWithoutGrowingDescriptorUse) {
  std::uint32_t w = 0, h = 0;
  RenderFrame(w, h);
  const std::size_t setsBefore = r->LiveDescriptorSetCount();
  const std::size_t poolsBefore = r->overflowDescriptorPools.size();
  for (int i = 0; i < 40; ++i) r->Resize(i % 2 ? 80 : 64, i % 2 ? 48 : 40);
  EXPECT_EQ(r->LiveDescriptorSetCount(), setsBefore);
  EXPECT_EQ(r->overflowDescriptorPools.size(), poolsBefore);
  r->Resize(0, 600);  // ignored
  EXPECT_EQ(r->displayWidth, 80u);
  r->renderScale = 0.5f;
  r->Resize(kWidth, kHeight);
  EXPECT_EQ(r->renderWidth, kWidth / 2);
  r->renderScale = 1.0f;
  r->Resize(kWidth, kHeight);
  const auto px = RenderFrame(w, h);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(px.size(), std::size_t{kWidth} * kHeight * 4);
}

TEST_F(RendererTest, CaptureWithoutRequestFailsAndDoesNotWriteStaleImage) {
  core::World world;
  r->BeginFrame();
  r->DrawScene(world, r->projection * r->view, {0, 3, -8}, kNullEntity);
  r->EndFrame();
  std::vector<std::uint8_t> px;
  std::uint32_t w = 0, h = 0;
  EXPECT_FALSE(r->ReadCapturedPixels(px, w, h));
}

// A final image that is not 8-bit RGBA/BGRA is refused with a log line rather
// than written out with the wrong byte layout.
TEST_F(RendererTest, CaptureRefusesFinalImagesThatAreNotEightBitRgba) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Renderer wide;
  wide.offscreenFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
  ASSERT_TRUE(wide.InitializeOffscreen(32, 32, true));
  core::World world;
  wide.BeginFrame();
  wide.DrawScene(world, glm::mat4(1.0f), glm::vec3(0.0f), kNullEntity);
  wide.RequestFrameCapture();
  wide.EndFrame();
  std::vector<std::uint8_t> px;
  std::uint32_t w = 0, h = 0;
  EXPECT_FALSE(wide.ReadCapturedPixels(px, w, h));
  EXPECT_TRUE(px.empty());
  EXPECT_TRUE(log.Contains("is not 8-bit RGBA/BGRA"));
  wide.Shutdown();
  // The shared renderer's commands were replaced by this one's and are gone
  // with it: register them again for the tests that follow.
  r->RegisterConsoleCommands();
}

TEST_F(RendererTest, ConsoleSettingsReplyAndValidate) {
  auto& console = core::ConsoleSystem::Get();
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"r.tonemap agx", "r.tonemap = agx"},
      {"r.tonemap pbr-neutral", "r.tonemap = pbrneutral"},
      {"r.tonemap foo", "usage: r.tonemap aces|reinhard|agx|pbrneutral|linear"},
      {"r.tonemap", "r.tonemap = pbrneutral"},
      {"r.exposure -1.5", "r.exposure = -1.500000"},
      {"r.exposure x", "usage: r.exposure <stops>"},
      {"r.vignette -2", "r.vignette = 0.000000"},
      {"r.ambient.mesh 0.2", "r.ambient.mesh = 0.200000 0.200000 0.200000 (x1.000000)"},
      {"r.ambient.mesh 1 2", "usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]"},
      {"r.fxaa 0", "r.fxaa = 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(console.Execute(c.line), c.reply) << c.line;
  EXPECT_FLOAT_EQ(r->tonemapCurve, 3.0f);
  EXPECT_FLOAT_EQ(r->exposureStops, -1.5f);
  EXPECT_FALSE(r->fxaaEnabled);
  r->ambientMesh = glm::vec4(0.0f);
}

}  // namespace
}  // namespace vexa::rhi
