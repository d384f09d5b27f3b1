// Debug drawing of the renderer: the TAA jitter sequence, frustum and probe
// gizmo lines (CPU), and on one offscreen renderer with the validation layer
// the built-in pipelines, the debug-view commands, the spot-light test scene
// and debug lines that really reach the picture.
#include "engine/core/console_system.h"
#include "engine/core/world.h"
#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "tests/rhi/validation_counter.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vexa::rhi {
namespace {

// ---- CPU: jitter, frustum, gizmo -------------------------------------------

TEST(TaaJitterTest, HaltonPairsWrapAfterSixteenAndScaleToClipUnits) {
  EXPECT_FLOAT_EQ(TaaJitterPair(0).x, 0.5f);
  EXPECT_FLOAT_EQ(TaaJitterPair(0).y, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(TaaJitterPair(1).x, 0.25f);
  EXPECT_FLOAT_EQ(TaaJitterPair(1).y, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(TaaJitterPair(2).x, 0.75f);
  EXPECT_FLOAT_EQ(TaaJitterPair(2).y, 1.0f / 9.0f);

  std::uint32_t index = 0;
  const glm::vec2 first = NextTaaJitter(index, 1920, 1080);
  EXPECT_FLOAT_EQ(first.x, 0.0f);
  EXPECT_NEAR(first.y, -0.000309f, 5e-7f);
  EXPECT_EQ(index, 1u);

  // Sixteen distinct pairs inside the pixel, then the sequence starts over.
  std::vector<glm::vec2> seen{first};
  for (int i = 1; i < 16; ++i) seen.push_back(NextTaaJitter(index, 1920, 1080));
  EXPECT_EQ(index, 0u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_LT(std::abs(seen[i].x), 1.0f / 1920.0f);
    EXPECT_LT(std::abs(seen[i].y), 1.0f / 1080.0f);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " repeats " << j;
  }
  const glm::vec2 again = NextTaaJitter(index, 1920, 1080);
  EXPECT_EQ(again, first);

  // A zero-sized target gives no jitter instead of infinities; an index left
  // out of range by a caller still walks the table.
  std::uint32_t wild = 1000;
  EXPECT_EQ(NextTaaJitter(wild, 0, 1080), glm::vec2(0.0f));
  EXPECT_LT(wild, 16u);
}

// Every end point of the frustum lines projects back onto a corner of the
// clip volume, each corner ends three edges, and every edge runs along one
// clip axis.
void ExpectFrustumEdges(const glm::mat4& viewProj) {
  std::vector<DebugLine> lines(1);  // appended to, never cleared
  const glm::vec4 color(1.0f, 0.95f, 0.2f, 1.0f);
  AppendFrustumLines(lines, viewProj, color);
  ASSERT_EQ(lines.size(), 13u);
  std::map<std::tuple<int, int, int>, int> cornerUse;
  auto toClip = [&](const glm::vec3& p) {
    const glm::vec4 c = viewProj * glm::vec4(p, 1.0f);
    return glm::vec3(c) / c.w;
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].color, color);
    const glm::vec3 a = toClip(lines[i].a), b = toClip(lines[i].b);
    int differing = 0;
    for (const glm::vec3& c : {a, b}) {
      EXPECT_NEAR(std::abs(c.x), 1.0f, 1e-3f);
      EXPECT_NEAR(std::abs(c.y), 1.0f, 1e-3f);
      EXPECT_TRUE(std::abs(c.z) < 1e-3f || std::abs(c.z - 1.0f) < 1e-3f) << c.z;
      cornerUse[{c.x > 0 ? 1 : 0, c.y > 0 ? 1 : 0, c.z > 0.5f ? 1 : 0}]++;
    }
    differing += std::abs(a.x - b.x) > 0.5f;
    differing += std::abs(a.y - b.y) > 0.5f;
    differing += std::abs(a.z - b.z) > 0.5f;
    EXPECT_EQ(differing, 1) << "edge " << i;
  }
  EXPECT_EQ(cornerUse.size(), 8u);
  for (const auto& [corner, uses] : cornerUse) EXPECT_EQ(uses, 3);
}

TEST(DebugGeometryTest, FrustumGivesTwelveEdgesOfTheClipVolume) {
  // A box: x' = 2x + 1, y' = 3y + 1, z' = 4z + 1 in world space.
  const glm::mat4 box = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f)) * glm::scale(glm::mat4(1.0f), {2, 3, 4});
  ExpectFrustumEdges(glm::inverse(box));
  std::vector<DebugLine> lines;
  AppendFrustumLines(lines, glm::inverse(box), glm::vec4(1.0f));
  for (const DebugLine& l : lines) {
    const float length = glm::length(l.b - l.a);
    EXPECT_TRUE(std::abs(length - 4.0f) < 1e-4f || std::abs(length - 6.0f) < 1e-4f) << length;
  }
  // A real camera: perspective corners are divided by w.
  ExpectFrustumEdges(EngineProjection(60.0f, 16.0f / 9.0f) * EngineLookView({3, 2, -5}, 0.4f, 0.2f));

  // A singular matrix has no frustum: nothing is added, in particular no NaN.
  lines.clear();
  AppendFrustumLines(lines, glm::mat4(0.0f), glm::vec4(1.0f));
  glm::mat4 flat(1.0f);
  flat[2] = glm::vec4(0.0f);
  AppendFrustumLines(lines, flat, glm::vec4(1.0f));
  EXPECT_TRUE(lines.empty());
}

TEST(DebugGeometryTest, ProbeGizmoIsThreeClosedCirclesColouredByEnabled) {
  struct Case {
    glm::vec3 center;
    float radius;
    bool enabled;
    float expectedRadius;
    glm::vec4 color;
  };
  const Case cases[] = {
      {{1, 2, 3}, 5.0f, true, 5.0f, {0.25f, 0.85f, 1.0f, 1.0f}},
      {{-4, 0, 7}, 0.5f, false, 0.5f, {0.45f, 0.45f, 0.45f, 1.0f}},
      {{0, 0, 0}, 0.0f, true, 0.01f, {0.25f, 0.85f, 1.0f, 1.0f}},    // radius floored
      {{0, 1, 0}, -3.0f, false, 0.01f, {0.45f, 0.45f, 0.45f, 1.0f}},  // negative too
  };
  for (const Case& c : cases) {
    std::vector<DebugLine> lines;
    AppendProbeGizmoLines(lines, c.center, c.radius, c.enabled);
    ASSERT_EQ(lines.size(), 96u);
    for (std::size_t circle = 0; circle < 3; ++circle) {
      // The plane each circle lies in: XZ keeps y, XY keeps z, YZ keeps x.
      const int fixedAxis = circle == 0 ? 1 : circle == 1 ? 2 : 0;
      for (std::size_t i = 0; i < 32; ++i) {
        const DebugLine& l = lines[circle * 32 + i];
        EXPECT_EQ(l.color, c.color);
        EXPECT_NEAR(glm::length(l.a - c.center), c.expectedRadius, 1e-4f);
        EXPECT_NEAR(l.a[fixedAxis], c.center[fixedAxis], 1e-5f);
        EXPECT_NEAR(l.b[fixedAxis], c.center[fixedAxis], 1e-5f);
        // Segments join up, and the last one closes the circle.
        const DebugLine& next = lines[circle * 32 + (i + 1) % 32];
        EXPECT_NEAR(glm::length(l.b - next.a), 0.0f, 1e-4f);
      }
    }
  }
}

// ---- GPU: one offscreen renderer -------------------------------------------

constexpr std::uint32_t kWidth = 96;
constexpr std::uint32_t kHeight = 64;
std::unique_ptr<Renderer> g_renderer;
std::vector<std::string> g_startupMessages;

class DebugDrawEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::ValidationCounter::Enable();
    test::LogCapture startup(test::LogCapture::kForTheProcess);
    g_renderer = std::make_unique<Renderer>();
    if (!g_renderer->InitializeOffscreen(kWidth, kHeight, true)) g_renderer.reset();
    g_startupMessages = startup.Messages();
  }
  void TearDown() override { g_renderer.reset(); }
};
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new DebugDrawEnvironment);

class DebugDrawGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = g_renderer.get();
    if (!r) GTEST_SKIP() << "no Vulkan device";
    before_ = test::ValidationCounter::Messages();
    // A black, untouched background: only what a test draws shows up.
    r->skyEnabled = false;
    r->groundPlane = false;
    r->debugGround = false;
    r->fxaaEnabled = false;
    r->compositeToggles = Renderer::CompositeToggles{false, false, false, false, false, false, false};
    r->aerialEnabled = false;
    r->vignetteIntensity = 0.0f;
    r->ditherStrength = 0.0f;
    r->lensFlareStrength = 0.0f;
    r->spotlightTestEnabled = false;
    r->debugFrustumEnabled = false;
    r->reflectionProbeGizmoEnabled = false;
    r->debugLines.clear();
  }
  void TearDown() override {
    if (!r) return;
    r->device->WaitIdle();
    EXPECT_EQ(test::ValidationCounter::Messages(), before_) << test::ValidationCounter::Last();
  }

  // One frame with an identity view-projection (world = clip space); `record`
  // runs between DrawScene and EndFrame.
  template <typename F>
  std::vector<std::uint8_t> Render(core::World& world, F&& record) {
    r->BeginFrame();
    EXPECT_TRUE(r->frameActive);
    r->DrawScene(world, glm::mat4(1.0f), glm::vec3(0.0f), kNullEntity);
    record();
    r->RequestFrameCapture();
    r->EndFrame();
    std::vector<std::uint8_t> pixels;
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(r->ReadCapturedPixels(pixels, w, h));
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    return pixels;
  }
  std::vector<std::uint8_t> Render(core::World& world) {
    return Render(world, [] {});
  }

  // Brightest value of one channel in a band of rows around a clip-space y.
  static int BandMax(const std::vector<std::uint8_t>& px, float clipY, int channel) {
    const int row = static_cast<int>((clipY + 1.0f) * 0.5f * kHeight);
    int best = 0;
    for (int y = std::max(0, row - 2); y <= std::min<int>(kHeight - 1, row + 2); ++y) {
      for (std::uint32_t x = 8; x < kWidth - 8; ++x) best = std::max<int>(best, px[(y * kWidth + x) * 4 + channel]);
    }
    return best;
  }

  static DebugLine Horizontal(float y, glm::vec4 color) { return {{-1.0f, y, 0.5f}, {1.0f, y, 0.5f}, color}; }

  Renderer* r = nullptr;

 private:
  std::uint32_t before_ = 0;
};

TEST(DebugViewCommandsTest, LeaveTheConsoleWithTheirRenderer) {
  // The handlers hold the renderer: once it unregisters, none may stay behind.
  auto& console = core::ConsoleSystem::Get();
  const char* names[] = {"r.debug.frustum", "r.spotlight.test", "r.reflection.probe.gizmo"};
  {
    Renderer renderer;  // no device: commands only touch settings
    renderer.RegisterConsoleCommands();
    for (const char* name : names) EXPECT_TRUE(console.HasCommand(name)) << name;
    EXPECT_EQ(console.Execute("r.spotlight.test off"), "r.spotlight.test = 1");  // only "0" is off
    EXPECT_EQ(console.Execute("r.reflection.probe.gizmo"), "r.reflection.probe.gizmo = 0");
    renderer.UnregisterConsoleCommands();
  }
  for (const char* name : names) EXPECT_FALSE(console.HasCommand(name)) << name;
  if (g_renderer) g_renderer->RegisterConsoleCommands();  // the shared renderer's own again
}

TEST_F(DebugDrawGpuTest, BuiltinPipelinesAreCreatedAtStartup) {
  auto logged = [](const char* text) {
    return std::find(g_startupMessages.begin(), g_startupMessages.end(), text) != g_startupMessages.end();
  };
  EXPECT_TRUE(logged("Persona point-cloud pipeline created"));
  EXPECT_TRUE(logged("Shadow pipeline created successfully"));
  EXPECT_NE(r->pointCloudPipeline, nullptr);
  EXPECT_NE(r->shadowPipeline, nullptr);
  EXPECT_NE(r->wireframePipeline, nullptr);  // what debug lines are drawn with
  // Creating them drew no validation message (an attribute the shadow program
  // does not read, for one, would).
  for (const std::string& m : g_startupMessages) EXPECT_EQ(m.rfind("Vulkan validation:", 0), std::string::npos) << m;
  // Both pipelines come before the first texture; the order the engine relies on.
  const auto at = [](const char* text) {
    return std::find(g_startupMessages.begin(), g_startupMessages.end(), text) - g_startupMessages.begin();
  };
  EXPECT_LT(at("Persona point-cloud pipeline created"), at("Sky pipeline created successfully"));
  EXPECT_LT(at("Sky pipeline created successfully"), at("Shadow pipeline created successfully"));
}

TEST_F(DebugDrawGpuTest, DebugLinesReachThePictureAndAreConsumed) {
  core::World world;
  const std::vector<std::uint8_t> empty = Render(world);
  EXPECT_LT(BandMax(empty, 0.1f, 1), 8);

  r->debugLines.push_back(Horizontal(0.1f, {0.0f, 1.0f, 0.0f, 1.0f}));
  const std::vector<std::uint8_t> lined = Render(world);
  EXPECT_TRUE(r->debugLines.empty());
  EXPECT_GT(BandMax(lined, 0.1f, 1), 150);  // green where the line runs
  EXPECT_LT(BandMax(lined, 0.1f, 0), 40);   // and only green
  EXPECT_LT(BandMax(lined, -0.6f, 1), 8);   // nowhere else

  // The list was emptied: the next frame is black again.
  EXPECT_LT(BandMax(Render(world), 0.1f, 1), 8);
}

TEST_F(DebugDrawGpuTest, SeveralDrawsInOneFrameKeepTheirOwnVertices) {
  core::World world;
  const DebugLine red = Horizontal(-0.5f, {1.0f, 0.0f, 0.0f, 1.0f});
  const DebugLine blue = Horizontal(0.5f, {0.0f, 0.0f, 1.0f, 1.0f});
  // Written back to back into one frame's buffer: a second write over the
  // first would make both draws show the blue line.
  const auto px = Render(world, [&] {
    r->DrawDebugLines(&red, 1);
    r->DrawDebugLines(&blue, 1);
    r->DrawDebugLines(nullptr, 5);  // nothing
    r->DrawDebugLines(&red, 0);     // nothing
  });
  // Lines are shaded like any surface, so only the hue is certain.
  EXPECT_GT(BandMax(px, -0.5f, 0), 80);
  EXPECT_LT(BandMax(px, -0.5f, 2), 40);
  EXPECT_GT(BandMax(px, 0.5f, 2), 80);
  EXPECT_LT(BandMax(px, 0.5f, 0), 40);
}

TEST_F(DebugDrawGpuTest, LinesBeyondTheCallCapAreDroppedWithOneWarning) {
  test::LogCapture log(test::LogCapture::kForTheProcess);
  core::World world;
  const std::uint32_t cap = Renderer::kMaxDebugLinesPerCall;
  r->debugLineOverflowWarned = false;
  // The first `cap` lines are far off screen; the dropped tail is a visible
  // green line, which must not appear.
  for (int frame = 0; frame < 2; ++frame) {
    r->debugLines.assign(cap, Horizontal(5.0f, {1.0f, 0.0f, 0.0f, 1.0f}));
    r->debugLines.push_back(Horizontal(0.1f, {0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_LT(BandMax(Render(world), 0.1f, 1), 8);
  }
  EXPECT_EQ(log.Count("Renderer::DrawDebugLines: 2049 lines in one call, only the first 2048 are drawn"), 1u);
  // Within the cap again, lines draw as usual.
  r->debugLines.push_back(Horizontal(0.1f, {0.0f, 1.0f, 0.0f, 1.0f}));
  EXPECT_GT(BandMax(Render(world), 0.1f, 1), 150);
}

TEST_F(DebugDrawGpuTest, ShortLinesAreSkippedAndVerticalOnesDrawn) {
  core::World world;
  const DebugLine tiny{{0.0f, 0.1f, 0.5f}, {0.0005f, 0.1f, 0.5f}, {0.0f, 1.0f, 0.0f, 1.0f}};
  EXPECT_LT(BandMax(Render(world, [&] { r->DrawDebugLines(&tiny, 1); }), 0.1f, 1), 8);
  // Straight up: the box needs another reference axis than y.
  const DebugLine up{{0.0f, -0.9f, 0.5f}, {0.0f, 0.9f, 0.5f}, {0.0f, 1.0f, 0.0f, 1.0f}};
  EXPECT_GT(BandMax(Render(world, [&] { r->DrawDebugLines(&up, 1); }), 0.0f, 1), 150);
}

TEST_F(DebugDrawGpuTest, MeshPreviewStillDrawsAndClearsTheLines) {
  core::World world;
  r->meshPreview = {true, 600, glm::vec4(1.0f)};  // no such slot: nothing of it is drawn
  r->debugLines.push_back(Horizontal(0.1f, {0.0f, 1.0f, 0.0f, 1.0f}));
  const auto px = Render(world);
  r->meshPreview = {};
  EXPECT_TRUE(r->debugLines.empty());
  EXPECT_GT(BandMax(px, 0.1f, 1), 150);
  EXPECT_LT(BandMax(px, -0.6f, 1), 8);
}

TEST_F(DebugDrawGpuTest, JitterMovesTheSceneMatrixOnlyWhileTaaCanResolveIt) {
  core::World world;
  // No TAA targets here: the camera's matrix is used as is.
  r->taaJitterIndex = 0;
  Render(world);
  EXPECT_EQ(r->viewProjection, glm::mat4(1.0f));
  EXPECT_EQ(r->taaJitter, glm::vec2(0.0f));
  EXPECT_EQ(r->taaJitterIndex, 0u);

  // With targets (stood in for by the ready flag), pair 0 then pair 1 shift
  // the third column of the matrix by their clip offsets.
  r->taaTargetsReady = true;
  for (std::uint32_t k = 0; k < 2; ++k) {
    Render(world);
    const glm::vec2 pair = TaaJitterPair(k);
    const glm::vec2 expected((pair.x - 0.5f) * 2.0f / kWidth, (pair.y - 0.5f) * 2.0f / kHeight);
    EXPECT_EQ(r->taaJitter, expected);
    EXPECT_EQ(r->viewProjection[2], glm::vec4(expected, 1.0f, 0.0f));
    EXPECT_EQ(r->viewProjection[0], glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(r->taaJitterIndex, k + 1);
  }
  r->taaEnabled = false;  // "r.taa 0"
  Render(world);
  EXPECT_EQ(r->viewProjection, glm::mat4(1.0f));
  EXPECT_EQ(r->taaJitterIndex, 2u);
  r->taaEnabled = true;
  r->taaTargetsReady = false;
}

TEST_F(DebugDrawGpuTest, FrustumCommandCapturesOnlyWhenSwitchedOn) {
  core::ConsoleSystem& console = core::ConsoleSystem::Get();
  core::World world;
  const glm::mat4 first = EngineProjection(60.0f, 1.5f) * EngineLookView({0, 2, -6}, 0.0f, 0.1f);
  const glm::mat4 second = EngineProjection(60.0f, 1.5f) * EngineLookView({5, 2, -6}, 0.7f, 0.1f);
  r->viewProjection = first;
  EXPECT_EQ(console.Execute("r.debug.frustum"), "r.debug.frustum = 0");
  EXPECT_EQ(console.Execute("r.debug.frustum 1"), "r.debug.frustum = 1");
  EXPECT_EQ(r->debugFrustumViewProj, first);
  r->viewProjection = second;
  EXPECT_EQ(console.Execute("r.debug.frustum on"), "r.debug.frustum = 1");
  EXPECT_EQ(r->debugFrustumViewProj, first);  // already on: the first capture stays
  EXPECT_EQ(console.Execute("r.debug.frustum 0"), "r.debug.frustum = 0");
  EXPECT_EQ(console.Execute("r.debug.frustum 1"), "r.debug.frustum = 1");
  EXPECT_EQ(r->debugFrustumViewProj, second);

  // Drawn as part of the frame: looking straight at the captured frustum from
  // inside it with an identity camera, its edges cross the picture.
  r->debugFrustumViewProj = glm::inverse(glm::scale(glm::mat4(1.0f), {0.5f, 0.5f, 0.5f}));
  const auto px = Render(world);
  int yellow = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) yellow += px[i] > 60 && px[i + 1] > 60 && px[i + 2] + 30 < px[i];
  EXPECT_GT(yellow, 20);
  r->debugFrustumEnabled = false;
  EXPECT_EQ(console.Execute("r.debug.frustum"), "r.debug.frustum = 0");
}

TEST_F(DebugDrawGpuTest, ProbeGizmoDrawsForEachProbeWhileOn) {
  core::ConsoleSystem& console = core::ConsoleSystem::Get();
  core::World world;
  const EntityID probe = world.CreateEntity();
  Transform t;
  t.position = {0.0f, 0.0f, 0.5f};
  world.AddComponent(probe, t);
  world.AddComponent(probe, ReflectionProbe{true, 0.6f, 0});
  auto cyan = [](const std::vector<std::uint8_t>& px) {
    int n = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) n += px[i] + 40 < px[i + 2] && px[i + 1] > 150 && px[i + 2] > 150;
    return n;
  };
  EXPECT_EQ(cyan(Render(world)), 0);
  EXPECT_EQ(console.Execute("r.reflection.probe.gizmo 1"), "r.reflection.probe.gizmo = 1");
  EXPECT_GT(cyan(Render(world)), 20);
  EXPECT_EQ(console.Execute("r.reflection.probe.gizmo 0"), "r.reflection.probe.gizmo = 0");
  EXPECT_EQ(cyan(Render(world)), 0);
}

TEST_F(DebugDrawGpuTest, SpotlightTestSpawnsOnceAndOwnsTheSpotList) {
  core::ConsoleSystem& console = core::ConsoleSystem::Get();
  core::World world;
  auto meshEntities = [&] {
    int n = 0;
    world.Each<Transform, MeshComponent>([&](EntityID, Transform&, MeshComponent&) { ++n; });
    return n;
  };
  r->spotlightTestSpawned = false;  // as on a fresh renderer (the flag lives as long as it)
  EXPECT_EQ(console.Execute("r.spotlight.test 1"), "r.spotlight.test = 1");

  // An inactive frame (no BeginFrame) records nothing and spawns nothing.
  r->DrawScene(world, glm::mat4(1.0f), glm::vec3(0.0f), kNullEntity);
  EXPECT_EQ(meshEntities(), 0);

  for (int frame = 0; frame < 3; ++frame) {
    r->spotLights.assign(3, SpotLight{});
    Render(world);
    ASSERT_EQ(r->spotLights.size(), 1u);
    const SpotLight& l = r->spotLights[0];
    EXPECT_EQ(l.position, glm::vec3(3.0f, 7.0f, 3.0f));
    EXPECT_NEAR(glm::length(l.direction - glm::normalize(glm::vec3(-3, -7, -3))), 0.0f, 1e-6f);
    EXPECT_EQ(l.intensity, 8.0f);
    EXPECT_EQ(l.innerConeAngle, 25.0f);
    EXPECT_EQ(l.outerConeAngle, 42.0f);
    EXPECT_EQ(l.range, 50.0f);
    EXPECT_TRUE(l.castShadows);
  }
  EXPECT_EQ(meshEntities(), 2);
  bool ground = false, caster = false;
  world.Each<Transform, MeshComponent>([&](EntityID, Transform& t, MeshComponent& m) {
    ground |= m.meshID == 1 && t.scale == glm::vec3(20.0f, 1.0f, 20.0f) && t.position == glm::vec3(0.0f);
    caster |= m.meshID == 0 && t.position == glm::vec3(0.0f, 1.0f, 0.0f) && t.scale == glm::vec3(1.0f);
  });
  EXPECT_TRUE(ground);
  EXPECT_TRUE(caster);

  // Off: the frame leaves the caller's lights alone. On again: no second spawn.
  EXPECT_EQ(console.Execute("r.spotlight.test 0"), "r.spotlight.test = 0");
  r->spotLights.assign(2, SpotLight{});
  Render(world);
  EXPECT_EQ(r->spotLights.size(), 2u);
  EXPECT_EQ(console.Execute("r.spotlight.test 1"), "r.spotlight.test = 1");
  Render(world);
  EXPECT_EQ(r->spotLights.size(), 1u);
  EXPECT_EQ(meshEntities(), 2);
  r->spotLights.clear();
}

}  // namespace
}  // namespace vexa::rhi
