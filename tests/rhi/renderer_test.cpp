// GPU tests of the renderer on one shared offscreen renderer (headless device,
// validation on; any validation message fails the test that caused it).
#include "engine/app/engine_render.h"
#include "engine/core/console_system.h"
#include "engine/core/world.h"
#include "engine/rhi/private/clustered_light_grid.h"
#include "engine/rhi/private/camera_matrices.h"
#include "engine/rhi/private/meshlet_streams.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "tests/rhi/validation_counter.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

namespace vexa::rhi {
namespace {

// A small target keeps readback and the per-pixel loops cheap: 96 x 64 is 6144 pixels, 24576 bytes
// of RGBA.
constexpr std::uint32_t kWidth = 96;
constexpr std::uint32_t kHeight = 64;
// One renderer for every test in the binary. It is created before the first test and destroyed
// after the last, so each test must put back any setting that the shared baseline below does not
// reset.
std::unique_ptr<Renderer> g_renderer;

class RendererEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::ValidationCounter::Enable();
    g_renderer = std::make_unique<Renderer>();
    // With no usable Vulkan device the pointer is reset to null, and every RendererTest then skips
    // instead of failing.
    if (!g_renderer->InitializeOffscreen(kWidth, kHeight, true)) g_renderer.reset();
  }
  void TearDown() override { g_renderer.reset(); }
};
// Registered during static initialisation so the environment runs before any test; gtest takes
// ownership of it, and the returned pointer is not used.
[[maybe_unused]] auto* g_env = ::testing::AddGlobalTestEnvironment(new RendererEnvironment);

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = g_renderer.get();
    if (!r) GTEST_SKIP() << "no Vulkan device";
    // The validation count is sampled before the test and compared in TearDown, so a validation
    // message fails the test that caused it and not a later one.
    before_ = test::ValidationCounter::Messages();
    // The renderer is shared, so whatever the previous test left behind is reset here to the
    // baseline that the picture thresholds in these tests assume.
    r->tonemapCurve = 0.0f;
    r->exposureStops = 0.0f;
    r->vignetteIntensity = 0.4f;
    r->ditherStrength = 1.0f / 255.0f;
    r->fxaaEnabled = true;
    r->compositeToggles = Renderer::CompositeToggles{};
    r->fogDensity = 0.008f;
    r->fogHeightFalloff = 0.15f;
    r->fogGodrayIntensity = 0.0f;
    r->ssrMaxDistance = 50.0f;
    r->lensFlareStrength = 0.45f;
    r->bloomThreshold = 1.0f;
    r->aerialEnabled = true;
    r->aerialDensity = 1.0f;
  }
  void TearDown() override {
    if (!r) return;
    // Waiting for the device first means validation messages from this test's GPU work are counted
    // before the comparison and do not leak into the next test.
    r->device->WaitIdle();
    EXPECT_EQ(test::ValidationCounter::Messages(), before_) << test::ValidationCounter::Last();
  }

  // One frame of a tiny scene (a cube and a sphere on the ground), captured.
  std::vector<std::uint8_t> RenderFrame(std::uint32_t& w, std::uint32_t& h) {
    // A fresh world on every call, so two calls build identical scenes and any difference between
    // their pictures comes from state kept inside the renderer.
    core::World world;
    // Mesh slots 0 and 2 (24 and 561 vertices in the built-in table below), half a unit up at x =
    // -1.5 and x = +1.5.
    for (std::uint32_t mesh : {0u, 2u}) {
      EntityID e = world.CreateEntity();
      Transform t;
      t.position = {mesh == 0 ? -1.5f : 1.5f, 0.5f, 0.0f};
      world.AddComponent(e, t);
      world.AddComponent(e, MeshComponent{mesh, 0, true, true});
      world.AddComponent(e, MaterialParams{});
    }
    // The eye position here matches the camera position passed to DrawScene below.
    r->view = EngineLookView({0.0f, 3.0f, -8.0f}, 0.0f, 0.15f);
    r->projection = EngineProjection(60.0f, static_cast<float>(kWidth) / kHeight);
    // Cleared first because the light list lives on the shared renderer; without this, lights from
    // earlier tests would add to the picture.
    r->pointLights.clear();
    PointLight light;
    light.position = {0.0f, 2.0f, -1.0f};
    light.color = {1.0f, 0.6f, 0.3f};
    light.intensity = 4.0f;
    light.radius = 8.0f;
    r->pointLights.push_back(light);
    // Order matters: the capture must be requested before EndFrame, because ReadCapturedPixels
    // fails when no capture was requested, as a later test checks.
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

// Per-channel means as doubles, so differences smaller than one 8-bit level still show in
// comparisons.
struct Stats {
  double r = 0, g = 0, b = 0;
};
// Averages rows [y0, y1) across the full width of a tightly packed RGBA8 image; an empty range
// divides zero by zero and gives NaN, so every caller passes y1 > y0.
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

// Vertex and index counts for slots 0 to 4; the remaining built-in slots are only checked for
// buffers, a non-empty index count and the per-vertex size.
TEST_F(RendererTest, BuiltinMeshesFillSlotsZeroToEight) {
  const std::uint32_t expected[][2] = {{24, 36}, {4, 6}, {561, 3072}, {134, 384}, {2304, 9600}};
  for (std::uint32_t slot = 0; slot < kBuiltinMeshCount; ++slot) {
    SCOPED_TRACE(slot);
    const MeshSlot& s = r->meshSlots[slot];
    EXPECT_TRUE(s.vertexBuffer && s.indexBuffer);
    EXPECT_GT(s.indexCount, 0u);
    // Each vertex takes 100 bytes in a slot's own buffer: slot 0's 24 vertices make a 2400-byte
    // buffer.
    EXPECT_EQ(s.vertexBuffer->GetSize(), std::uint64_t{s.vertexCount} * 100u);
    EXPECT_TRUE(s.inMegabuffer);
    if (slot < 5) {
      EXPECT_EQ(s.vertexCount, expected[slot][0]);
      EXPECT_EQ(s.indexCount, expected[slot][1]);
    }
  }
  // The first slot after the built-ins is still empty, so the built-ins fill exactly slots 0 to
  // kBuiltinMeshCount - 1.
  EXPECT_FALSE(r->meshSlots[kBuiltinMeshCount].vertexBuffer);
  // Ranges are packed back to back in the megabuffers.
  EXPECT_EQ(r->meshSlots[1].megabufferVertexBase, 24);
  EXPECT_EQ(r->meshSlots[1].megabufferFirstIndex, 36u);
}

// Id 0 is the white texture and ids 1 to 6 are the generated ones, in the same order as the
// textures array, so generated id i is textures[i].
TEST_F(RendererTest, WhiteAndGeneratedTexturesTakeTheFirstIds) {
  EXPECT_EQ(r->whiteTextureId, 0u);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r->generatedTextureIds[i], i + 1);
  ASSERT_GE(r->textures.size(), 7u);
  EXPECT_EQ(r->textures[5].texture->GetWidth(), 1u);   // hair gradient 1x64
  EXPECT_EQ(r->textures[6].texture->GetWidth(), 8u);   // grass gradient 8x64
  EXPECT_EQ(r->textures[0].texture->GetFormat(), Format::RGBA8_SRGB);
  EXPECT_EQ(r->textures[2].texture->GetFormat(), Format::RGBA8_UNORM);
  // One past the last texture has no bindless index, so it maps to kNoTexture.
  EXPECT_EQ(r->GetBindlessIndex(static_cast<std::uint32_t>(r->textures.size())), kNoTexture);
}

TEST_F(RendererTest, UploadMeshRefusesBadSlotsAndIndices) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  MeshData cube = MeshData::CreateCube(1.0f);
  // kMeshSlotCount is one past the last valid slot; 0xFFFFFFFF checks that a huge slot is refused
  // too.
  EXPECT_FALSE(r->UploadMesh(kMeshSlotCount, cube));
  EXPECT_FALSE(r->UploadMesh(0xFFFFFFFFu, cube));

  MeshData bad = cube;
  // An index equal to the vertex count (24 for this cube) is out of range; the upload must be
  // refused before it reserves megabuffer space, so the cursor is unchanged and the slot stays
  // empty.
  bad.indices[5] = static_cast<std::uint32_t>(bad.vertices.size());  // one past the end
  const auto cursorBefore = r->megabufferVertexCursor;
  EXPECT_FALSE(r->UploadMesh(100, bad));
  EXPECT_FALSE(r->meshSlots[100].vertexBuffer);
  EXPECT_EQ(r->megabufferVertexCursor, cursorBefore);
  EXPECT_TRUE(log.Contains("is not below its 24 vertices"));

  // A mesh with no vertices or indices is refused as well.
  EXPECT_FALSE(r->UploadMesh(101, MeshData{}));

  ASSERT_TRUE(r->UploadMesh(102, cube));
  EXPECT_EQ(r->meshSlots[102].indexCount, 36u);
  glm::vec3 lo, hi;
  r->GetMeshBounds(102, lo, hi);
  EXPECT_FLOAT_EQ(lo.x, -0.5f);
  EXPECT_FLOAT_EQ(hi.y, 0.5f);
  // Slot 600 has no mesh uploaded, yet the call overwrites the outputs (hi.z was 0.5 from the
  // cube) with a default box whose hi.z is 50.
  r->GetMeshBounds(600, lo, hi);
  EXPECT_FLOAT_EQ(hi.z, 50.0f);
}

// Whole contents of a GPU buffer, read back through a staged copy.
std::vector<std::uint8_t> ReadWholeBuffer(IRHIBuffer* buffer) {
  // The cast assumes the Vulkan backend. If readback fails, the vector is cleared so the caller's
  // size assertion fails instead of comparing zeroed bytes.
  auto* vk = static_cast<vulkan::VulkanBuffer*>(buffer);
  std::vector<std::uint8_t> bytes(vk->GetSize());
  if (!vk->ReadbackData(bytes.data(), bytes.size(), 0)) bytes.clear();
  return bytes;
}

void ExpectStreamsMatch(Renderer* r, std::uint32_t slot, const MeshData& mesh) {
  // The CPU packing is rebuilt from the renderer's own meshlet data and the mesh's vertices, then
  // each GPU stream must match it in size and byte for byte.
  const MeshletStreams packed = PackMeshletStreams(r->meshletData[slot], mesh.vertices);
  const MeshletSlotBuffers& gpu = r->meshletBuffers[slot];
  EXPECT_EQ(gpu.meshletCount, r->meshletData[slot].meshlets.size());
  for (std::uint32_t i = 0; i < kMeshletStreamCount; ++i) {
    const StreamView cpu = StreamBytes(packed, i);
    ASSERT_TRUE(gpu.streams[i]) << "stream " << i;
    ASSERT_GT(cpu.bytes, 0u) << "stream " << i;
    const std::vector<std::uint8_t> bytes = ReadWholeBuffer(gpu.streams[i].get());
    ASSERT_EQ(bytes.size(), cpu.bytes) << "stream " << i;
    EXPECT_EQ(std::memcmp(bytes.data(), cpu.data, cpu.bytes), 0) << "stream " << i;
  }
}

TEST_F(RendererTest, UploadMeshCreatesMeshletStreamsMatchingTheCpuPacking) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  MeshData sphere = MeshData::CreateSphere(32, 16, 0.5f);
  for (std::size_t i = 0; i < sphere.vertices.size(); ++i)  // distinct reds, so Normals.w is checked
    sphere.vertices[i].color.r = static_cast<float>(i) / static_cast<float>(sphere.vertices.size());
  ASSERT_TRUE(r->UploadMesh(120, sphere));
  // More than one meshlet, so per-meshlet offsets in the streams are checked, not only a single
  // block.
  EXPECT_GT(r->meshletData[120].meshlets.size(), 1u);
  ExpectStreamsMatch(r, 120, sphere);

  // Re-uploading replaces the streams with the new mesh's.
  const MeshData cube = MeshData::CreateCube(2.0f);
  // Uploading over the same slot must replace the streams: the meshlet vertex count becomes the
  // cube's 24.
  ASSERT_TRUE(r->UploadMesh(120, cube));
  EXPECT_EQ(r->meshletData[120].vertexCount, cube.vertices.size());
  ExpectStreamsMatch(r, 120, cube);

  // lavapipe has no ray tracing: no BLAS and no build attempt.
  if (!r->device->rayTracingSupported) {
    EXPECT_FALSE(r->slotBlas[120].handle);
    EXPECT_FALSE(r->slotBlas[120].buffer);
    EXPECT_EQ(r->slotBlas[120].deviceAddress, 0u);
    EXPECT_FALSE(log.Contains("BLAS"));
  }
}

TEST_F(RendererTest, ShortOrSkinnedUploadsKeepThePreviousMeshlets) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  // Four vertices, two whole triangles and one trailing index.
  MeshData quad;
  // Seven indices: two whole triangles, with the last index left over and ignored by the meshlet
  // build.
  quad.vertices.resize(4);
  quad.vertices[1].position = {1, 0, 0};
  quad.vertices[2].position = {1, 0, 1};
  quad.vertices[3].position = {0, 0, 1};
  quad.indices = {0, 1, 2, 0, 2, 3, 1};
  ASSERT_TRUE(r->UploadMesh(121, quad));
  EXPECT_EQ(r->meshletData[121].triangleCount, 2u);
  ASSERT_TRUE(r->meshletBuffers[121].streams[kMeshletPrimitives]);
  // Two triangles in an 8-byte primitive stream: four bytes per triangle.
  EXPECT_EQ(r->meshletBuffers[121].streams[kMeshletPrimitives]->GetSize(), 8u);
  ExpectStreamsMatch(r, 121, quad);

  // Two indices into a fresh slot: own buffers and a megabuffer range, no meshlets.
  MeshData line = quad;
  // Two indices make no whole triangle, so the slot gets its own buffers and a megabuffer range
  // but no meshlets, and no meshlet build is logged.
  line.indices = {0, 1};
  log.Clear();
  ASSERT_TRUE(r->UploadMesh(122, line));
  EXPECT_TRUE(r->meshSlots[122].vertexBuffer);
  EXPECT_TRUE(r->meshSlots[122].indexBuffer);
  EXPECT_TRUE(r->meshSlots[122].inMegabuffer);
  EXPECT_TRUE(r->meshletData[122].meshlets.empty());
  EXPECT_EQ(r->meshletBuffers[122].meshletCount, 0u);
  for (const auto& stream : r->meshletBuffers[122].streams) EXPECT_FALSE(stream);
  EXPECT_FALSE(log.Contains("Meshlet build"));

  // The same over slot 121 keeps its earlier meshlets and streams.
  IRHIBuffer* const primitives = r->meshletBuffers[121].streams[kMeshletPrimitives].get();
  // The index count follows the new upload (2), while the meshlet data and the primitive stream
  // stay from the quad: an upload with no whole triangle keeps the previous meshlets.
  ASSERT_TRUE(r->UploadMesh(121, line));
  EXPECT_EQ(r->meshSlots[121].indexCount, 2u);
  EXPECT_EQ(r->meshletData[121].triangleCount, 2u);
  EXPECT_EQ(r->meshletBuffers[121].streams[kMeshletPrimitives].get(), primitives);

  // A skinned slot with unchanged counts is rewritten in place; meshlets stay.
  const MeshData sphere = MeshData::CreateSphere(8, 4, 0.5f);
  ASSERT_TRUE(r->UploadMesh(123, sphere));
  const MeshSlot& slot = r->meshSlots[123];
  ASSERT_TRUE(slot.inMegabuffer);
  IRHIBuffer* const ownVertices = slot.vertexBuffer.get();
  IRHIBuffer* const positions = r->meshletBuffers[123].streams[kMeshletPositions].get();
  const std::int32_t base = slot.megabufferVertexBase;
  const auto cursor = r->megabufferVertexCursor;
  // A skinned slot whose vertex and index counts do not change is rewritten in place: same buffer,
  // same megabuffer base, cursor not advanced, and the meshlet positions still come from the first
  // upload.
  r->skinnedSlots[123] = true;
  MeshData moved = sphere;
  for (Vertex& v : moved.vertices) v.position.y += 3.0f;
  ASSERT_TRUE(r->UploadMesh(123, moved));
  EXPECT_EQ(slot.vertexBuffer.get(), ownVertices);
  EXPECT_EQ(slot.megabufferVertexBase, base);
  EXPECT_EQ(r->megabufferVertexCursor, cursor);
  EXPECT_EQ(r->meshletBuffers[123].streams[kMeshletPositions].get(), positions);
  EXPECT_EQ(r->meshletData[123].positions[0], sphere.vertices[0].position);
  glm::vec3 written{0.0f};
  auto* mega = static_cast<vulkan::VulkanBuffer*>(r->vertexMegabuffer.get());
  // Reads the first 12 bytes of the slot's first vertex in the megabuffer, where its position
  // sits, to confirm that the rewrite reached the shared buffer.
  ASSERT_TRUE(mega->ReadbackData(&written, sizeof(written), std::uint64_t(base) * sizeof(Vertex)));
  EXPECT_EQ(written, moved.vertices[0].position);

  // Changed counts: new buffers and a new range, still no new meshlets.
  ASSERT_TRUE(r->UploadMesh(123, MeshData::CreateCube(1.0f)));
  EXPECT_NE(slot.megabufferVertexBase, base);
  EXPECT_EQ(r->meshletBuffers[123].streams[kMeshletPositions].get(), positions);
  // Put back, so later uploads into slot 123 are not treated as skinned.
  r->skinnedSlots[123] = false;
}

TEST_F(RendererTest, MegabufferTakesAnExactFitAndRefusesOneMore) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  const MeshData cube = MeshData::CreateCube(1.0f);  // 24 vertices, 36 indices
  const auto savedVertexCursor = r->megabufferVertexCursor;
  const auto savedIndexCursor = r->megabufferIndexCursor;
  struct Case {
    const char* name;
    std::uint64_t vertexCursor, indexCursor;
  };
  // Each case puts one cursor exactly one cube away from capacity: for example, a vertex cursor of
  // kMegabufferVertices - 24 leaves room for exactly 24 vertices.
  const Case cases[] = {
      {"vertices", kMegabufferVertices - cube.vertices.size(), savedIndexCursor},
      {"indices", savedVertexCursor, kMegabufferIndices - cube.indices.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r->megabufferVertexCursor = c.vertexCursor;
    r->megabufferIndexCursor = c.indexCursor;
    ASSERT_TRUE(r->UploadMesh(124, cube));
    EXPECT_TRUE(r->meshSlots[124].inMegabuffer);
    EXPECT_EQ(r->meshSlots[124].megabufferVertexBase, static_cast<std::int32_t>(c.vertexCursor));
    EXPECT_EQ(r->meshSlots[124].megabufferFirstIndex, c.indexCursor);
    const auto fullVertex = r->megabufferVertexCursor;
    const auto fullIndex = r->megabufferIndexCursor;
    // After the exact fit, one of the two cursors sits at capacity.
    EXPECT_TRUE(fullVertex == kMegabufferVertices || fullIndex == kMegabufferIndices);

    log.Clear();
    // The second cube no longer fits, so it takes the fallback path: own buffers, base -1, first
    // index 0, cursors unchanged, meshlets still built, and a warning that names the slot.
    ASSERT_TRUE(r->UploadMesh(125, cube));
    EXPECT_FALSE(r->meshSlots[125].inMegabuffer);
    EXPECT_EQ(r->meshSlots[125].megabufferVertexBase, -1);
    EXPECT_EQ(r->meshSlots[125].megabufferFirstIndex, 0u);
    EXPECT_TRUE(r->meshSlots[125].vertexBuffer);
    EXPECT_EQ(r->meshletBuffers[125].meshletCount, r->meshletData[125].meshlets.size());
    EXPECT_EQ(r->megabufferVertexCursor, fullVertex);
    EXPECT_EQ(r->megabufferIndexCursor, fullIndex);
    EXPECT_TRUE(log.Contains(core::LogLevel::Warning, "Rendering", "Megabuffer overflow on mesh 125 — using legacy path"));
  }
  // Slots 124 and 125 now point past the saved cursors; later uploads may reuse that space.
  r->megabufferVertexCursor = savedVertexCursor;
  r->megabufferIndexCursor = savedIndexCursor;
}

TEST_F(RendererTest, FrameShowsSkyAboveAndLitGroundBelow) {
  r->compositeToggles.fogEnabled = false;  // fog at the far plane turns the sky to its horizon colour
  std::uint32_t w = 0, h = 0;
  const auto px = RenderFrame(w, h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  // Four bytes per pixel with no row padding, which MeanOfRows relies on.
  ASSERT_EQ(px.size(), std::size_t{w} * h * 4);
  const Stats sky = MeanOfRows(px, w, 0, h / 6);
  const Stats ground = MeanOfRows(px, w, h - h / 6, h);
  // Sky: bright and blue-dominant. Ground: lit (not black), grey, no blue cast.
  EXPECT_GT(sky.b, sky.r + 20.0);
  EXPECT_GT(sky.b, 120.0);
  EXPECT_GT(ground.r, 60.0);
  EXPECT_LT(std::abs(ground.r - ground.b), 40.0);
  // Compares the integer parts so the sky and the ground differ by at least a whole level of blue.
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
  // 70 point and 40 spot lights, beyond the caps the shader counts show (64 and 32). Point lights
  // sit on a grid seven wide and ten deep, with a large radius so clusters receive them.
  r->pointLights.assign(70, PointLight{});
  for (std::size_t i = 0; i < r->pointLights.size(); ++i) {
    r->pointLights[i].position = {static_cast<float>(i % 7) - 3.0f, 1.0f, static_cast<float>(i / 7)};
    r->pointLights[i].radius = 50.0f;
    r->pointLights[i].castShadows = true;
  }
  r->spotLights.assign(40, SpotLight{});
  // Length 2 on purpose: the uploaded direction must come out with y = 1.
  r->sunDirection = {0.0f, 2.0f, 0.0f};
  // The per-frame slot this frame writes is read before BeginFrame; the buffers are read back
  // after WaitIdle.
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
  // Shadow slots are handed out in list order: the fourth caster gets slot 3, and the fifth gets
  // -1.
  EXPECT_FLOAT_EQ(lights[3].shadowParams.x, 3.0f);
  EXPECT_FLOAT_EQ(lights[4].shadowParams.x, -1.0f);  // only four shadow slots

  std::vector<ClusterRange> ranges(kClusterCount);
  std::memcpy(ranges.data(), r->perFrameBuffers[Renderer::kClusterRangeBuffer][slot]->Map(),
              ranges.size() * sizeof(ClusterRange));
  std::uint64_t listed = 0;
  for (const ClusterRange& c : ranges) {
    // Every cluster's range must end inside the light index buffer, and a non-zero total shows
    // that lights reached at least one cluster.
    ASSERT_LE(std::uint64_t{c.first} + c.count, kMaxClusterLightIndices);
    listed += c.count;
  }
  EXPECT_GT(listed, 0u);
  // Lights and the sun go back to the values the other tests expect.
  r->pointLights.clear();
  r->spotLights.clear();
  r->sunDirection = {0.3f, 1.0f, 0.5f};
}

TEST_F(RendererTest, SkyViewTableRefreshesOnlyWhenTheSunChanges) {
  auto& console = core::ConsoleSystem::Get();
  // A frame with no DrawScene is enough to run the sky-view update counted here.
  auto frame = [&] {
    r->BeginFrame();
    r->EndFrame();
  };
  frame();
  const std::uint32_t base = r->skyViewDispatchCount;
  // Setting the elevation changes the sun, so the next frame dispatches the table once.
  EXPECT_EQ(console.Execute("r.sun.elevation 30"), "r.sun.elevation = 30.000000");
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 1);
  console.Execute("r.sun.elevation 30");
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 1);  // same sun: cached
  // A 0.5 % change is inside the cache's 1 % tolerance and does not dispatch; multiplying by 1.5
  // does.
  r->sunIntensity *= 1.005f;                      // within 1 %
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 1);
  r->sunIntensity *= 1.5f;
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, base + 2);
  // Handing the sun back clears manual control; the intensity and direction are then restored by
  // hand because the reset does not put them back here.
  EXPECT_EQ(console.Execute("r.sun.reset"), "r.sun.reset = ok (TimeOfDay back in control)");
  EXPECT_FALSE(r->sunManualControl);
  r->sunIntensity = 3.0f;
  r->sunDirection = {0.3f, 1.0f, 0.5f};
}

TEST_F(RendererTest, TwoRendersAreByteIdentical) {
  std::uint32_t w = 0, h = 0;
  // RenderFrame builds the same world, camera and light each time, so a byte difference could only
  // come from state the renderer carries from frame to frame.
  const auto first = RenderFrame(w, h);
  const auto second = RenderFrame(w, h);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

// Halving the linear exposure must scale encoded values by about 0.5^(1/2.2)
// (0.73); a second gamma would give about 0.87, none about 0.5.
TEST_F(RendererTest, CompositeEncodesGammaOnceOnSrgbOutput) {
  // Curve 4 is the last name in the tonemap usage line; vignette, dither and FXAA are off, so only
  // the exposure differs between the two frames.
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
  // The bright sky mean must sit well inside 0 to 255, so neither clipping nor near-black
  // quantisation can distort the ratio.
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
  // Forty resizes alternating 64x40 and 80x48; the last one (i = 39, odd) is 80x48. Rebuilding
  // targets must free old descriptor sets instead of adding sets or overflow pools.
  for (int i = 0; i < 40; ++i) r->Resize(i % 2 ? 80 : 64, i % 2 ? 48 : 40);
  EXPECT_EQ(r->LiveDescriptorSetCount(), setsBefore);
  EXPECT_EQ(r->overflowDescriptorPools.size(), poolsBefore);
  // A zero width is ignored, so the display width stays 80 from the last resize.
  r->Resize(0, 600);  // ignored
  EXPECT_EQ(r->displayWidth, 80u);
  // At scale 0.5 the internal render width is half the display: 96 gives 48.
  r->renderScale = 0.5f;
  r->Resize(kWidth, kHeight);
  EXPECT_EQ(r->renderWidth, kWidth / 2);
  r->renderScale = 1.0f;
  // Back to full scale at 96x64, so the capture and the tests after this one see the normal size.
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
  // No capture was requested for this frame, so the read fails instead of returning an older
  // image.
  EXPECT_FALSE(r->ReadCapturedPixels(px, w, h));
}

// A final image that is not 8-bit RGBA/BGRA is refused with a log line rather
// than written out with the wrong byte layout.
TEST_F(RendererTest, CaptureRefusesFinalImagesThatAreNotEightBitRgba) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  Renderer wide;
  // Set before initialisation so the final image is created as 16-bit float, a layout the capture
  // must refuse.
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
  // Shut down explicitly before the test ends.
  wide.Shutdown();
  // The shared renderer's commands were replaced by this one's and are gone
  // with it: register them again for the tests that follow.
  r->RegisterConsoleCommands();
}

// Replies carry the normalised value: "pbr-neutral" reports as "pbrneutral", a rejected name gives
// usage and keeps the old curve, and the bare query then reports pbrneutral.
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
  // 3 is pbrneutral's position in the usage list, counting from zero; the later rejected "foo" did
  // not change it.
  EXPECT_FLOAT_EQ(r->tonemapCurve, 3.0f);
  EXPECT_FLOAT_EQ(r->exposureStops, -1.5f);
  EXPECT_FALSE(r->fxaaEnabled);
  // Zeroed so the grey ambient set above does not brighten later frames.
  r->ambientMesh = glm::vec4(0.0f);
}

TEST_F(RendererTest, FogAndAtmosphereCommandsFollowTheSettingForms) {
  auto& console = core::ConsoleSystem::Get();
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"r.fog", "r.fog = 1"},
      {"r.fog off", "r.fog = 1"},  // only the exact word "0" switches off
      {"r.fog 00", "r.fog = 1"},
      {"r.fog 0", "r.fog = 0"},
      {"r.fog.density 0.06", "r.fog.density = 0.060000"},
      {"r.fog.density -3", "r.fog.density = 0.000000"},
      {"r.fog.density 2.5abc", "r.fog.density = 2.500000"},  // trailing text ignored
      {"r.fog.density abc", "usage: r.fog.density <float>"},
      {"r.fog.density 1e39", "usage: r.fog.density <float>"},
      {"r.fog.density nan", "usage: r.fog.density <float>"},
      {"r.fog.height 0.3", "r.fog.height = 0.300000"},
      {"r.fog.godrays 0.5", "r.fog.godrays = 0.500000"},
      {"r.aerial 0", "r.aerial = 0"},
      {"r.aerial.maxdist 5", "r.aerial.maxdist = 100.000000"},
      {"r.aerial.density -1", "r.aerial.density = 0.000000"},
      {"r.ssr 0", "r.ssr = 0"},
      {"r.ssr.distance -4", "r.ssr.distance = 0.000000"},
      {"r.sun.elevation 400", "r.sun.elevation = 400.000000"},  // replies the value as read
      {"r.sun.azimuth 90", "r.sun.azimuth = 90.000000"},
      {"r.sun.spin x", "usage: r.sun.spin <deg/sec>"},
  };
  for (const Case& c : cases) EXPECT_EQ(console.Execute(c.line), c.reply) << c.line;
  EXPECT_FALSE(r->compositeToggles.fogEnabled);
  EXPECT_FALSE(r->compositeToggles.ssrEnabled);
  EXPECT_FALSE(r->aerialEnabled);
  // 2.5 comes from "2.5abc", the last line that was accepted; "abc", "1e39" and "nan" were
  // rejected and left it unchanged.
  EXPECT_FLOAT_EQ(r->fogDensity, 2.5f);
  // The requested 5 was raised to the 100 floor.
  EXPECT_FLOAT_EQ(r->aerialMaxDistance, 100.0f);
  // Setting elevation or azimuth by command hands the sun to manual control.
  EXPECT_TRUE(r->sunManualControl);
  // 400 degrees is 40 above the horizon; azimuth 90 points the sun along +Z.
  EXPECT_NEAR(r->sunDirection.y, std::sin(40.0f * 0.017453292f), 1e-4f);
  EXPECT_NEAR(r->sunDirection.x, 0.0f, 1e-4f);
  EXPECT_GT(r->sunDirection.z, 0.0f);
  // Return the sun and the atmosphere to the defaults the other tests assume.
  console.Execute("r.sun.reset");
  r->sunDirection = {0.3f, 1.0f, 0.5f};
  r->aerialEnabled = true;
  r->aerialMaxDistance = 32000.0f;
  r->aerialDensity = 1.0f;
}

// Each screen-space effect alone against a frame with all of them off.
TEST_F(RendererTest, ScreenSpaceEffectsChangeThePictureWhereTheyShould) {
  // Vignette and lens flare are off so the base frame differs from each single-effect frame only
  // by the effect that is toggled.
  r->vignetteIntensity = 0.0f;
  r->lensFlareStrength = 0.0f;
  auto allOff = [&] {
    r->compositeToggles = Renderer::CompositeToggles{false, false, false, false, false, false, false};
  };
  allOff();
  std::uint32_t w = 0, h = 0;
  const auto base = RenderFrame(w, h);
  ASSERT_EQ(base.size(), std::size_t{w} * h * 4);
  // Byte offset of the end of the top sixth of rows: 96 x 10 x 4 = 3840 bytes of sky.
  const std::size_t skyEnd = std::size_t{w} * (h / 6) * 4;
  // Takes a pointer to one toggle and renders with only that toggle on.
  auto render = [&](bool Renderer::CompositeToggles::*flag) {
    allOff();
    r->compositeToggles.*flag = true;
    return RenderFrame(w, h);
  };

  // Occlusion and contact shadows only darken, and never the sky. (The
  // occlusion term weighs screen offsets against metre depths, so on this
  // small open scene it finds nothing to darken; contact shadows do.)
  for (auto flag : {&Renderer::CompositeToggles::ssaoEnabled, &Renderer::CompositeToggles::contactShadowsEnabled}) {
    SCOPED_TRACE(flag == &Renderer::CompositeToggles::ssaoEnabled ? "ssao" : "contact");
    const auto px = render(flag);
    ASSERT_EQ(px.size(), base.size());
    EXPECT_TRUE(std::equal(px.begin(), px.begin() + skyEnd, base.begin()));
    std::size_t darker = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
      // One level of slack allows for rounding; anything brighter fails.
      ASSERT_LE(px[i], base[i] + 1) << i;
      if (px[i] + 1 < base[i]) ++darker;
    }
    if (flag == &Renderer::CompositeToggles::contactShadowsEnabled) {
      EXPECT_GT(darker, 0u);
    }
  }

  // Reflections leave the sky alone.
  {
    const auto px = render(&Renderer::CompositeToggles::ssrEnabled);
    EXPECT_TRUE(std::equal(px.begin(), px.begin() + skyEnd, base.begin()));
  }

  // Chromatic aberration moves only red and blue.
  {
    const auto px = render(&Renderer::CompositeToggles::chromaticAberrationEnabled);
    bool moved = false;
    for (std::size_t i = 0; i < px.size(); i += 4) {
      // Green must be bit-exact, while red and blue must move somewhere.
      ASSERT_EQ(px[i + 1], base[i + 1]) << i;
      moved = moved || px[i] != base[i] || px[i + 2] != base[i + 2];
    }
    EXPECT_TRUE(moved);
  }

  // Blur and depth of field change the picture but not its overall brightness.
  for (auto flag : {&Renderer::CompositeToggles::motionBlurEnabled, &Renderer::CompositeToggles::dofEnabled}) {
    SCOPED_TRACE(flag == &Renderer::CompositeToggles::dofEnabled ? "dof" : "motion blur");
    const auto px = render(flag);
    EXPECT_NE(px, base);
    const Stats a = MeanOfRows(px, w, 0, h), b = MeanOfRows(base, w, 0, h);
    // A mean green within 6 levels of the base shows a redistribution, not a brightening or
    // darkening.
    EXPECT_NEAR(a.g, b.g, 6.0);
  }

  // Fog thickens with distance: the sky (at the far plane) changes a lot, the
  // near ground at the bottom of the screen hardly; no density, no fog.
  {
    const auto px = render(&Renderer::CompositeToggles::fogEnabled);
    const Stats skyOn = MeanOfRows(px, w, 0, h / 6), skyOff = MeanOfRows(base, w, 0, h / 6);
    const Stats nearOn = MeanOfRows(px, w, h - 2, h), nearOff = MeanOfRows(base, w, h - 2, h);
    const double skyShift = std::abs(skyOn.r - skyOff.r) + std::abs(skyOn.b - skyOff.b);
    const double nearShift = std::abs(nearOn.r - nearOff.r) + std::abs(nearOn.b - nearOff.b);
    EXPECT_GT(skyShift, 10.0);
    EXPECT_LT(nearShift, skyShift / 4.0);
    // With zero density, turning fog on must give exactly the base frame.
    r->fogDensity = 0.0f;
    EXPECT_EQ(render(&Renderer::CompositeToggles::fogEnabled), base);
  }

  // Aerial perspective hazes surfaces by distance and leaves the sky alone.
  {
    // Aerial perspective has its own switch outside compositeToggles; density 50 makes the haze
    // large enough to show on this small scene.
    allOff();
    r->aerialEnabled = false;
    const auto clear = RenderFrame(w, h);
    r->aerialEnabled = true;
    r->aerialDensity = 50.0f;
    const auto hazy = RenderFrame(w, h);
    EXPECT_TRUE(std::equal(hazy.begin(), hazy.begin() + skyEnd, clear.begin()));
    EXPECT_NE(hazy, clear);
    r->aerialDensity = 1.0f;
    EXPECT_GT(r->aerialDispatchCount, 0u);
  }

  // The lens flare only adds light, and only from pixels above 1.5x the threshold.
  {
    allOff();
    r->lensFlareStrength = 0.45f;
    // No pixel exceeds a threshold of a million, so the flare adds nothing and the frame matches
    // the base exactly.
    r->bloomThreshold = 1e6f;
    EXPECT_EQ(RenderFrame(w, h), base);
    // With threshold 0.05 the flare takes pixels above 0.075; more than an eighth of all bytes
    // must get brighter.
    r->bloomThreshold = 0.05f;
    const auto px = RenderFrame(w, h);
    std::size_t brighter = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
      ASSERT_GE(px[i] + 1, base[i]) << i;
      if (px[i] > base[i] + 1) ++brighter;
    }
    EXPECT_GT(brighter, px.size() / 8);
  }
}

TEST_F(RendererTest, GodRaysBrightenTheFogOnlyWithTheSunOnScreen) {
  // Only the third toggle is on and vignette is off, so the two frames differ only by the god-ray
  // intensity.
  r->compositeToggles = Renderer::CompositeToggles{false, false, true, false, false, false, false};
  r->vignetteIntensity = 0.0f;
  // Sun straight ahead of the test camera (which looks along +Z), above the horizon.
  r->sunDirection = {0.0f, 0.15f, 1.0f};
  std::uint32_t w = 0, h = 0;
  const auto plain = RenderFrame(w, h);
  r->fogGodrayIntensity = 0.8f;
  const auto rays = RenderFrame(w, h);
  const Stats a = MeanOfRows(plain, w, 0, h / 2), b = MeanOfRows(rays, w, 0, h / 2);
  // The mean red of the top half must rise by more than two levels.
  EXPECT_GT(b.r, a.r + 2.0);
  // Behind the camera: the same setting adds nothing.
  r->sunDirection = {0.0f, 0.15f, -1.0f};
  r->fogGodrayIntensity = 0.0f;
  const auto behindPlain = RenderFrame(w, h);
  r->fogGodrayIntensity = 0.8f;
  // With the sun behind the camera, the same intensity must leave the frame byte-identical.
  EXPECT_EQ(RenderFrame(w, h), behindPlain);
  // Back to the default sun direction used by the other tests.
  r->sunDirection = {0.3f, 1.0f, 0.5f};
}

TEST_F(RendererTest, ResetForRenderTestRestartsTemporalStateButKeepsSettings) {
  auto frame = [&] {
    r->BeginFrame();
    r->EndFrame();
  };
  frame();
  frame();
  EXPECT_GE(r->sceneFrameCount, 2u);
  r->exposureStops = 1.25f;
  r->compositeToggles.fogEnabled = false;
  // A sun within the sky-view cache's tolerance would reuse the old table.
  const std::uint32_t dispatches = r->skyViewDispatchCount;
  r->sunIntensity *= 1.005f;
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, dispatches);
  // The reset clears the frame count, makes the previous view-projection equal the current one,
  // and drops the sky-view cache, so the next frame dispatches even though the sun is still within
  // tolerance; exposure and the fog toggle survive it.
  r->ResetForRenderTest();
  EXPECT_EQ(r->sceneFrameCount, 0u);
  EXPECT_EQ(r->previousViewProjection, r->viewProjection);
  frame();
  EXPECT_EQ(r->skyViewDispatchCount, dispatches + 1);
  EXPECT_EQ(r->sceneFrameCount, 1u);
  EXPECT_FLOAT_EQ(r->exposureStops, 1.25f);
  EXPECT_FALSE(r->compositeToggles.fogEnabled);
  // Put back the default intensity scaled above.
  r->sunIntensity = 3.0f;
}

TEST_F(RendererTest, GpuProfileReportsTableAndArmsOneLoggedReport) {
  auto& console = core::ConsoleSystem::Get();
  auto frame = [&] {
    r->BeginFrame();
    r->EndFrame();
  };
  struct Case {
    const char* line;
    const char* reply;
    std::int32_t armed;
  } cases[] = {
      {"r.profilegpu.auto", "r.profilegpu.auto: reporting in 60 frames", 60},
      {"r.profilegpu.auto x", "r.profilegpu.auto: reporting in 1 frames", 1},
      {"r.profilegpu.auto 0", "r.profilegpu.auto: reporting in 1 frames", 1},
      {"r.profilegpu.auto 5x", "r.profilegpu.auto: reporting in 5 frames", 5},
      {"r.profilegpu.auto 99999999999999", "r.profilegpu.auto: reporting in 2147483647 frames", 2147483647},
      {"r.profilegpu.auto 2", "r.profilegpu.auto: reporting in 2 frames", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console.Execute(c.line), c.reply) << c.line;
    EXPECT_EQ(r->gpuProfileAutoFrames, c.armed) << c.line;
  }
  test::LogCapture log{test::LogCapture::kForTheProcess};
  // Six frames with two armed: exactly one report, after which the counter reads -1 and nothing
  // more is logged.
  for (int i = 0; i < 6; ++i) frame();
  EXPECT_EQ(log.Count("r.profilegpu report:\n"), 1u);  // the third frame reports, once
  EXPECT_EQ(r->gpuProfileAutoFrames, -1);

  const std::string table = console.Execute("r.profilegpu");
  // Without timestamp support the command gives a fixed line and the table checks cannot run.
  if (!r->timestampsSupported) {
    EXPECT_EQ(table, "GPU timestamps unavailable on this device");
    return;
  }
  ASSERT_FALSE(r->gpuLastTimings.empty());
  // Column layout: "pass (ms)" plus 22 spaces, then last, avg, min and max each separated by six
  // spaces.
  const std::string header = "pass (ms)" + std::string(22, ' ') + "last" + std::string(6, ' ') + "avg" +
                             std::string(6, ' ') + "min" + std::string(6, ' ') + "max\n";
  EXPECT_EQ(table.rfind(header, 0), 0u) << table;
  EXPECT_NE(table.find("\nComposite"), std::string::npos) << table;
  // The table ends without a trailing newline.
  EXPECT_NE(table.back(), '\n');
  // Each scope's statistics must be ordered min <= avg <= max.
  for (const GpuScopeTiming& t : r->gpuLastTimings) {
    EXPECT_LE(t.minimumMs, t.averageMs);
    EXPECT_LE(t.averageMs, t.maximumMs);
  }
}

// The engine's render phase: the pre-draw step sees this frame's camera and
// what it adds to the world is drawn in the same frame.
TEST_F(RendererTest, RenderPhaseRunsBeforeDrawWithTheFrameCamera) {
  core::World world;
  app::RenderFrameInputs in;
  in.renderer = r;
  in.world = &world;
  in.windowWidth = kWidth;
  in.windowHeight = kHeight;
  in.camera.valid = true;
  in.camera.position = {1.0f, 2.0f, -6.0f};
  int calls = 0;
  glm::vec3 seen{0.0f};
  // The callback runs once inside the active frame with the frame's camera position, and the cube
  // it adds is drawn in that same frame.
  in.beforeDraw = [&](const glm::vec3& cameraPosition) {
    ++calls;
    seen = cameraPosition;
    EXPECT_TRUE(r->frameActive);
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = {1.0f, 2.0f, 0.0f};
    world.AddComponent(e, t);
    world.AddComponent(e, MeshComponent{0, 0, true, true});
  };
  const app::RenderFrameOutput out = app::RenderFrame(in);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, in.camera.position);
  EXPECT_EQ(out.cameraPosition, in.camera.position);
  EXPECT_GE(r->drawStats.drawCount, 1u);
  const std::uint32_t withEntity = r->drawStats.drawCount;
  // The same inputs with an empty world and no callback must draw less, so the earlier count
  // included the cube added by the callback.
  in.beforeDraw = nullptr;
  core::World empty;
  in.world = &empty;
  app::RenderFrame(in);
  EXPECT_LT(r->drawStats.drawCount, withEntity);
}

}  // namespace
}  // namespace vexa::rhi
