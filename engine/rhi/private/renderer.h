#pragma once
// vexa::rhi::Renderer: the one object that owns the GPU side of the engine —
// the Vulkan device and swap chain, pipelines, render targets, descriptor
// pools, the 569 mesh slots, the texture list, the per-frame resources of two
// frames in flight and every renderer setting.
//
// Use, on the main thread only:
//   Renderer r;                        // no GPU work
//   r.Initialize(window, w, h);        // or InitializeOffscreen(w, h) without a window
//   each frame: r.BeginFrame(); fill r.pointLights / r.view / r.projection ...;
//               r.DrawScene(world, viewProj, cameraPos, {}); r.EndFrame();
//   optional:   r.RequestFrameCapture() before EndFrame, then
//               r.CaptureSwapchainToPNG(path) after it.
//   r.Shutdown();                      // or let the destructor do it
// Console commands (RegisterConsoleCommands, from Initialize) write the
// setting members directly; a setting's default is the value given here.
// What a frame records: atmosphere sky-view table (when the sun moved), scene
// draws of every visible MeshComponent (frustum-culled), the sky and ground
// plane into the HDR, normal and depth targets, the aerial-perspective table
// for this frame's camera, then the composite (FXAA, the screen-space effects
// switched by compositeToggles, height fog, aerial haze, lens flare, exposure,
// tone map, grading, gamma once) into the swap-chain or offscreen image. The classic
// (per-texture descriptor set) scene path is the one built; shadows, GI, TAA,
// bloom, upscaling, skinning, particles and UI are not part of this renderer yet.

#include "engine/core/entity.h"
#include "engine/core/components.h"
#include "engine/rhi/private/mesh_data.h"
#include "engine/rhi/private/meshlet_builder.h"
#include "engine/rhi/private/meshlet_streams.h"
#include "engine/rhi/private/scene_constants.h"
#include "engine/rhi/rhi.h"

#include <vulkan/vulkan.h>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct SDL_Window;

namespace vexa::core {
class World;
}

namespace vexa::rhi {

namespace vulkan {
class BindlessTextureRegistry;
class VulkanDevice;
class VulkanSwapchain;
}  // namespace vulkan

inline constexpr std::uint32_t kMeshSlotCount = 569;
inline constexpr std::uint32_t kBuiltinMeshCount = 9;
inline constexpr std::uint32_t kNoTexture = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFramesInFlight = 2;
inline constexpr std::uint32_t kMegabufferVertices = 786432;
inline constexpr std::uint32_t kMegabufferIndices = 3145728;
inline constexpr std::uint32_t kTimestampQueriesPerFrame = 90;

struct MeshSlot {
  std::unique_ptr<IRHIBuffer> vertexBuffer;
  std::unique_ptr<IRHIBuffer> indexBuffer;
  std::uint32_t indexCount = 0;
  std::uint32_t vertexCount = 0;
  std::int32_t megabufferVertexBase = -1;
  std::uint32_t megabufferFirstIndex = 0;
  bool inMegabuffer = false;
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> indices;
  std::vector<glm::vec2> texCoords;
  glm::vec3 boundsMin{0.0f};
  glm::vec3 boundsMax{0.0f};
  bool boundsValid = false;
};

// A slot's bottom-level acceleration structure; only a slot with a handle takes
// part in ray tracing.
struct BlasEntry {
  std::unique_ptr<IRHIBuffer> buffer;  // the structure's storage
  VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
  std::uint64_t deviceAddress = 0;
};

// A slot's GPU meshlet streams, indexed by MeshletStream.
struct MeshletSlotBuffers {
  std::unique_ptr<IRHIBuffer> streams[kMeshletStreamCount];
  std::uint32_t meshletCount = 0;
};

struct TextureEntry {
  std::unique_ptr<IRHITexture> texture;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  std::uint32_t bindlessSlot = kNoTexture;
};

// Image, view, memory and (where the target is sampled) a sampler.
struct ImageBundle {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

struct DebugLine {
  glm::vec3 a{0.0f};
  glm::vec3 b{0.0f};
  glm::vec4 color{1.0f};
};

// "aces"/"0" .. "linear"/"4" (also "pbr-neutral"); nullopt for anything else.
std::optional<int> ParseTonemapCurve(const std::string& word);

// TAA sub-pixel jitter: 16 pairs in 0..1, pair k = (Halton base 2, Halton
// base 3) of k + 1. NextTaaJitter returns the pair at `index` as a clip-space
// offset for a width x height target and advances `index` (mod 16).
inline constexpr std::uint32_t kTaaJitterCount = 16;
glm::vec2 TaaJitterPair(std::uint32_t index);
glm::vec2 NextTaaJitter(std::uint32_t& index, std::uint32_t width, std::uint32_t height);

// Debug geometry appended to a frame's line list: the twelve edges of the
// frustum of `viewProj` (corners at x, y = +-1, depth 0 and 1), and three
// 32-segment circles (XZ, XY, YZ planes) around a reflection probe.
void AppendFrustumLines(std::vector<DebugLine>& lines, const glm::mat4& viewProj, const glm::vec4& color);
void AppendProbeGizmoLines(std::vector<DebugLine>& lines, const glm::vec3& center, float radius, bool enabled);

// Shared by the renderer's pipeline and descriptor set-ups.
// The embedded SPIR-V of `name` as a module; null, without a log line, when
// no such shader was built or the module cannot be made.
std::unique_ptr<IRHIShaderModule> LoadEmbeddedShader(vulkan::VulkanDevice& device, const char* name,
                                                     ShaderStage stage);
// A set layout of one storage image (binding 0, when `storageFirst`) followed
// by `samplers` combined image samplers, all for `stages`; null on failure.
VkDescriptorSetLayout MakeImageSetLayout(VkDevice dev, std::uint32_t samplers, VkShaderStageFlags stages,
                                         bool storageFirst);
// The scene pass's attachments: HDR colour, normal G-buffer, 32-bit depth.
void SetSceneTargetFormats(GraphicsPipelineDesc& desc);

// One GPU timing row of the last read-back frame, with the scope's average,
// minimum and maximum over its last 60 read-back frames.
struct GpuScopeTiming {
  std::string name;
  std::uint32_t depth = 0;
  double milliseconds = 0.0;
  double averageMs = 0.0;
  double minimumMs = 0.0;
  double maximumMs = 0.0;
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // window: the SDL window (its size in pixels). False after a logged error.
  bool Initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height);
  // The same without a window: a headless device and an offscreen final image
  // (B8G8R8A8_SRGB, like the usual swap chain) instead of a swap chain.
  bool InitializeOffscreen(std::uint32_t width, std::uint32_t height, bool enableValidation = false);
  void Shutdown();
  void Resize(std::uint32_t width, std::uint32_t height);

  void BeginFrame();
  void DrawScene(core::World& world, const glm::mat4& viewProj, const glm::vec3& cameraPos, EntityID highlight);
  void DrawMesh(std::uint32_t meshSlot, const glm::mat4& model, const glm::vec4& tint);
  // World-space lines into the scene targets, each a 2 cm box along its
  // segment drawn with the wireframe pipeline. Needs an active frame, the
  // wireframe pipeline and the cube mesh; nothing for null or 0.
  void DrawDebugLines(const DebugLine* lines, std::uint32_t count);
  void EndFrame();
  // Returns temporal state to that of a first frame (scene frame counter,
  // previous view-projection, cached sky-view table) so render-test scenarios
  // do not depend on one another. Changes no console setting.
  void ResetForRenderTest();

  // Fills a slot (0..568). False (logged) for an invalid slot, an index that
  // names no vertex, sizes beyond the device, or failed buffer creation.
  bool UploadMesh(std::uint32_t slot, const MeshData& mesh);
  void GetMeshBounds(std::uint32_t slot, glm::vec3& outMin, glm::vec3& outMax) const;

  // Tightly packed RGBA8 rows. Returns the texture id, or kNoTexture.
  std::uint32_t CreateGPUTexture(std::uint32_t width, std::uint32_t height, Format format, const void* pixels,
                                 bool generateMips);

  void UpdateSceneConstants(const glm::mat4& viewProj, const glm::vec3& cameraPos);
  void SubmitAreaLight(const AreaLight& light, const glm::vec3& position, const glm::vec3& right,
                       const glm::vec3& up, const glm::vec3& forward);

  // Asks the next EndFrame to copy the final image before it is presented.
  void RequestFrameCapture();
  // Writes the image captured by the last EndFrame as an RGBA PNG (upright).
  bool CaptureSwapchainToPNG(const std::string& path);
  // The same pixels in memory (RGBA8, top row first); false when none.
  bool ReadCapturedPixels(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height);

  // The handlers hold this renderer: Shutdown unregisters them.
  void RegisterConsoleCommands();
  void UnregisterConsoleCommands();
  std::vector<GpuScopeTiming> GetLastGpuTimings() const { return gpuLastTimings; }
  // The "r.profilegpu" table (or why there is none), without a final newline.
  std::string FormatGpuProfileReport() const;
  double GetLastGpuFrameMs() const { return gpuFrameMs; }

  // The bindless slot of a texture id, or 0xFFFFFFFF when the id is unknown.
  std::uint32_t GetBindlessIndex(std::uint32_t textureId) const {
    return textureId < textures.size() ? textures[textureId].bindlessSlot : kNoTexture;
  }  // The white fallback's bindless slot: what untextured draws sample (0 without bindless).
  std::uint32_t WhiteTextureSlot() const {
    const std::uint32_t slot = bindlessAvailable ? GetBindlessIndex(whiteTextureId) : 0u;
    return slot == kNoTexture ? 0u : slot;
  }


  void SetLiteSceneShader(bool lite) { liteSceneShader = lite; }
  bool GetLiteSceneShader() const { return liteSceneShader; }
  std::uint32_t GetShadowMapSize() const { return shadowMapSize; }

  // Records one colour image barrier (mip 0, layer 0).
  static void TransitionImageLayout(VkCommandBuffer cmd, VkImage image, VkImageLayout oldLayout,
                                    VkImageLayout newLayout, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                                    VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage);

  // ---- Lighting and composite settings ----
  struct CompositeToggles {
    bool ssaoEnabled = true, ssrEnabled = true, fogEnabled = true, dofEnabled = false, motionBlurEnabled = false,
         chromaticAberrationEnabled = false, contactShadowsEnabled = false;
  } compositeToggles;
  glm::vec3 sunDirection{0.3f, 1.0f, 0.5f};
  glm::vec3 sunColor{1.0f, 0.95f, 0.85f};
  float sunIntensity = 3.0f;
  glm::vec3 ambientColor{0.4f, 0.45f, 0.6f};
  float ambientIntensity = 0.15f;
  float weatherFogDensity = 0.0f;
  // Height fog and aerial perspective of the composite ("r.fog.*", "r.aerial.*").
  float fogDensity = 0.008f;
  float fogHeightFalloff = 0.15f;
  float fogGodrayIntensity = 0.0f;
  bool aerialEnabled = true;
  float aerialMaxDistance = 32000.0f;
  float aerialDensity = 1.0f;
  float ssrMaxDistance = 50.0f;
  float lensFlareStrength = 0.45f;
  float bloomThreshold = 1.0f;  // the lens flare streaks what is brighter than 1.5x this
  bool sunManualControl = false;
  bool sunShadowsEnabled = true;
  // Read by Initialize: log validation-layer messages through the engine log.
  bool enableValidation = false;

  // ---- Core objects ----
  std::unique_ptr<vulkan::VulkanDevice> device;
  std::unique_ptr<IRHISwapchain> swapchain;
  std::unique_ptr<IRHIPipeline> scenePipeline;
  std::unique_ptr<IRHIShaderModule> sceneVertexShader;
  std::unique_ptr<IRHIShaderModule> sceneFragmentShader;
  std::unique_ptr<IRHIPipeline> skyPipeline;
  std::unique_ptr<IRHIShaderModule> skyVertexShader;
  std::unique_ptr<IRHIShaderModule> skyFragmentShader;
  std::unique_ptr<IRHIPipeline> wireframePipeline;
  // Built-in pipelines without descriptor sets: shadow casters (depth only),
  // face-mesh points and debug lines. Each stays null when its shaders or
  // pipeline could not be made; its feature then draws nothing.
  std::unique_ptr<IRHIPipeline> shadowPipeline;
  std::unique_ptr<IRHIShaderModule> shadowVertexShader;
  std::unique_ptr<IRHIShaderModule> shadowFragmentShader;
  std::unique_ptr<IRHIPipeline> pointCloudPipeline;
  std::unique_ptr<IRHIShaderModule> pointCloudVertexShader;
  std::unique_ptr<IRHIShaderModule> pointCloudFragmentShader;
  // Debug lines are drawn as thin boxes of the cube mesh with the wireframe
  // pipeline; one call draws at most this many (the rest dropped, one warning).
  static constexpr std::uint32_t kMaxDebugLinesPerCall = 2048;
  bool debugLineOverflowWarned = false;

  std::uint32_t shadowMapSize = 2048;
  std::uint32_t shadowCascadeCount = 4;
  bool liteSceneShader = false;
  bool compositeEdgeAdaptiveUpscale = true;
  bool skyEnabled = true;

  // ---- Render targets ----
  ImageBundle depthTarget;
  ImageBundle hdrTarget;
  ImageBundle normalGBuffer;
  VkDescriptorSetLayout compositeSetLayout = VK_NULL_HANDLE;
  VkDescriptorSet compositeDescriptorSets[kFramesInFlight] = {};
  std::unique_ptr<IRHIPipeline> compositePipeline;
  std::unique_ptr<IRHIShaderModule> compositeVertexShader;
  std::unique_ptr<IRHIShaderModule> compositeFragmentShader;
  std::unique_ptr<IRHIBuffer> compositeParamBuffers[kFramesInFlight];
  // Without a window: the image the composite writes in place of a swap chain.
  ImageBundle offscreenTarget;
  VkFormat offscreenFormat = VK_FORMAT_B8G8R8A8_SRGB;
  bool offscreen = false;

  // ---- Meshes and textures ----
  std::array<MeshSlot, kMeshSlotCount> meshSlots;
  std::array<BlasEntry, kMeshSlotCount> slotBlas;  // built only on devices with ray tracing
  std::vector<TextureEntry> textures;
  std::uint32_t whiteTextureId = 0;
  // Generated material textures: checker, normal map, ORM, height map, hair
  // gradient, grass gradient (kNoTexture until made).
  std::uint32_t generatedTextureIds[6] = {kNoTexture, kNoTexture, kNoTexture, kNoTexture, kNoTexture, kNoTexture};
  std::uint32_t nextTextureId = 0;
  std::uint32_t nextRuntimeMeshSlot = kBuiltinMeshCount;
  std::array<bool, kMeshSlotCount> skinnedSlots{};
  // CPU meshlets of each slot and the GPU streams made from them.
  std::array<MeshletSlotData, kMeshSlotCount> meshletData;
  std::array<MeshletSlotBuffers, kMeshSlotCount> meshletBuffers;
  std::unique_ptr<IRHIBuffer> instanceBuffer;
  std::unique_ptr<IRHIBuffer> vertexMegabuffer;
  std::unique_ptr<IRHIBuffer> indexMegabuffer;
  std::uint64_t megabufferVertexCursor = 0;
  std::uint64_t megabufferIndexCursor = 0;

  // ---- Descriptor infrastructure ----
  VkDescriptorSetLayout textureSetLayout = VK_NULL_HANDLE;
  VkDescriptorSetLayout sceneSetLayout = VK_NULL_HANDLE;
  VkDescriptorPool mainDescriptorPool = VK_NULL_HANDLE;
  std::vector<VkDescriptorPoolSize> descriptorPoolSizes;
  std::uint32_t descriptorPoolMaxSets = 0;
  std::vector<VkDescriptorPool> overflowDescriptorPools;
  std::unique_ptr<vulkan::BindlessTextureRegistry> bindless;  // null without descriptor indexing
  bool bindlessAvailable = false;
  VkDescriptorSetLayout shadowSetLayout = VK_NULL_HANDLE;  // scene set 2: cascades, VSM, spot and point atlases
  VkDescriptorSetLayout giSetLayout = VK_NULL_HANDLE;      // scene set 3: sky view, probes, BRDF, GI, RT images
  VkDescriptorSet shadowDescriptorSet = VK_NULL_HANDLE;
  VkDescriptorSet giDescriptorSet = VK_NULL_HANDLE;
  // 1x1 stand-ins for the images of features that are off, so sets 2 and 3
  // are always complete: white reads as "lit / no occlusion", black as "no light".
  struct PlaceholderImage {
    ImageBundle image;          // 6 layers, cube compatible; `view` is layer 0 as 2-D
    VkImageView cubeArrayView = VK_NULL_HANDLE;
  } placeholderWhite, placeholderBlack, placeholderBlackVolume;
  VkSampler sceneInputSampler = VK_NULL_HANDLE;

  // ---- Frame lights ----
  std::vector<PointLight> pointLights;
  std::vector<SpotLight> spotLights;
  std::vector<AreaLightData> areaLights;

  // Per frame slot: scene UBO, point, spot, area lights, bone matrices,
  // instances, cluster ranges, light indices, cluster active bits.
  // The first nine are bound in the scene set at the binding of the same number.
  enum PerFrameBuffer : std::uint32_t {
    kSceneUBO = 0,
    kPointLightBuffer,
    kBoneMatrixBuffer,
    kInstanceDataBuffer,
    kSpotLightBuffer,
    kAreaLightBuffer,
    kClusterRangeBuffer,
    kLightIndexBuffer,
    kClusterActiveBuffer,
    kSceneSetBufferCount,
    kDrawCommandBuffer = kSceneSetBufferCount,
    kGpuCullInstanceBuffer,
    kPerFrameBufferCount
  };
  std::unique_ptr<IRHIBuffer> perFrameBuffers[kPerFrameBufferCount][kFramesInFlight];
  VkDescriptorSet sceneDescriptorSets[kFramesInFlight] = {};

  // ---- Camera ----
  glm::mat4 viewProjection{1.0f};
  glm::vec3 cameraPosition{0.0f};
  glm::mat4 view{1.0f};
  glm::mat4 projection{1.0f};
  glm::mat4 previousViewProjection{1.0f};

  // ---- Frame state ----
  std::unique_ptr<IRHICommandBuffer> commandBuffers[kFramesInFlight];
  std::unique_ptr<IRHIFence> frameFences[kFramesInFlight];
  std::uint32_t frameIndex = 0;
  std::uint32_t displayWidth = 0, displayHeight = 0;
  std::uint32_t renderWidth = 0, renderHeight = 0;
  float renderScale = 1.0f;
  bool initialized = false;
  bool frameActive = false;
  std::uint64_t sceneFrameCount = 0;  // frames ended since start or the last ResetForRenderTest
  bool wireframe = false;
  std::uint32_t acquiredImageIndex = 0;
  struct DrawStats {
    std::uint32_t drawCount = 0, triangleCount = 0, vertexCount = 0, culledCount = 0;
  } drawStats;
  std::vector<DebugLine> debugLines;
  struct MeshPreview {
    bool requested = false;
    std::uint32_t meshSlot = 0;
    glm::vec4 tint{1.0f};
  } meshPreview;
  std::uint32_t renderLayerMask = 0xFFFFFFFFu;

  // ---- Post-processing and sky settings ----
  float tonemapCurve = 0.0f;  // 0 aces, 1 reinhard, 2 agx, 3 pbrneutral, 4 linear
  float exposureStops = 0.0f;
  float vignetteIntensity = 0.4f;
  float ditherStrength = 1.0f / 255.0f;
  float gradeSaturation = 1.0f;
  float gradeContrast = 1.0f;
  bool fxaaEnabled = true;
  float iblSpecularScale = 1.0f;
  float iblDiffuseScale = 1.0f;
  glm::vec4 ambientMesh{0.0f};
  bool groundPlane = true;
  bool debugGround = false;
  // "r.debug.frustum": the frustum of the view-projection captured when it
  // was switched on stays in the world as debug lines.
  bool debugFrustumEnabled = false;
  glm::mat4 debugFrustumViewProj{1.0f};
  bool reflectionProbeGizmoEnabled = false;  // "r.reflection.probe.gizmo"
  // "r.spotlight.test": a test ground and cube (spawned once per renderer)
  // lit by one shadow-casting spot light that replaces the frame's spot list.
  bool spotlightTestEnabled = false;
  bool spotlightTestSpawned = false;
  // TAA jitter: applied only while "r.taa" is on and the TAA targets exist.
  bool taaEnabled = true;
  bool taaTargetsReady = false;
  std::uint32_t taaJitterIndex = 0;
  glm::vec2 taaJitter{0.0f};  // clip units, (0, 0) when not jittering
  float sunSpinDegreesPerSecond = 0.0f;
  std::uint64_t sunSpinLastNs = 0;
  bool sunSpinValid = false;

  // ---- Atmosphere look-up tables ----
  ImageBundle transmittanceLUT;
  ImageBundle multiScatterLUT;
  ImageBundle skyViewLUT;
  VkSampler lutSampler = VK_NULL_HANDLE;
  std::unique_ptr<IRHIShaderModule> skyViewShader;
  std::unique_ptr<IRHIPipeline> skyViewPipeline;
  VkDescriptorSetLayout skyViewSetLayout = VK_NULL_HANDLE;
  VkDescriptorSet skyViewSet = VK_NULL_HANDLE;
  VkDescriptorSetLayout skySampleSetLayout = VK_NULL_HANDLE;  // the sky pass's set 0
  VkDescriptorSet skySampleSet = VK_NULL_HANDLE;
  glm::vec3 skyViewCachedSun{0.0f};
  float skyViewCachedStrength = -1.0f;
  bool skyViewFirstUse = true;
  std::uint32_t skyViewDispatchCount = 0;
  ImageBundle aerialLUT;  // 32x32x32; its sampler clamps in all three axes
  std::unique_ptr<IRHIShaderModule> aerialShader;
  std::unique_ptr<IRHIPipeline> aerialPipeline;
  VkDescriptorSetLayout aerialSetLayout = VK_NULL_HANDLE;
  VkDescriptorSet aerialSet = VK_NULL_HANDLE;
  bool aerialFirstUse = true;
  std::uint32_t aerialDispatchCount = 0;

  // ---- GPU timing ----
  VkQueryPool timestampPool = VK_NULL_HANDLE;
  double timestampPeriodNs = 1.0;
  bool timestampsSupported = false;
  bool timestampSlotWritten[kFramesInFlight] = {};
  struct GpuScope {
    const char* name = nullptr;
    std::uint32_t depth = 0;
    std::uint32_t beginQuery = 0;
    std::uint32_t endQuery = 0;
  };
  std::vector<GpuScope> gpuScopes[kFramesInFlight];
  std::vector<std::uint32_t> gpuScopeStack;
  std::uint32_t gpuNextQuery = 0;
  std::vector<GpuScopeTiming> gpuLastTimings;
  double gpuFrameMs = 0.0;
  std::unordered_map<std::string, std::vector<double>> gpuScopeHistory;  // last 60 values per scope
  std::int32_t gpuProfileAutoFrames = -1;  // frames left before the logged report; negative: none pending

 private:
  bool InitializeCommon(SDL_Window* window, std::uint32_t width, std::uint32_t height);
  void FollowSwapchainExtent();
  void ComputeRenderSize();
  bool CreateDescriptorInfrastructure();
  bool CreateSceneInputSets();
  void DestroySceneInputSets();
  void WriteGISetImage(std::uint32_t binding, VkImageView view, VkSampler sampler);
  // One combined image sampler (shader-read-only layout) into `set`.
  void WriteImageDescriptor(VkDescriptorSet set, std::uint32_t binding, VkImageView view, VkSampler sampler);
  // Point every composite set's binding 2 / 3 at the atmosphere's sky-view /
  // aerial-perspective table, once it exists (no-ops before).
  void BindSkyViewLUT();
  void BindAerialLUT();
  bool CreateSceneBuffers();
  void DestroySceneBuffers();
  bool CreateScenePipeline();
  bool CreateSkyPipeline();
  bool CreateAtmosphereLUT();
  void DispatchSkyView(VkCommandBuffer cmd);
  void DispatchAerial(VkCommandBuffer cmd);
  void DestroyAtmosphereLUT();
  bool CreateCompositePipeline();
  bool CreateDepthTarget();
  bool CreateHDRTarget();
  bool CreateNormalGBuffer();
  VkSampler CreateNearestClampSampler();
  bool CreateOffscreenTarget();
  void DestroyImage(ImageBundle& bundle);
  // depth > 1 makes a 3-D image and view.
  // `layers` array layers with `flags` (the view shows layer 0).
  bool CreateImage(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageUsageFlags usage,
                   VkImageAspectFlags aspect, const char* name, ImageBundle& out, std::uint32_t depth = 1,
                   std::uint32_t layers = 1, VkImageCreateFlags flags = 0);
  void WriteCompositeDescriptors();
  void CreateTimestampPool();
  void CreateGeneratedTextures();
  void BeginSceneRendering(bool clear);
  void CompositeToFinalImage(VkCommandBuffer cmd, VkImage finalImage, VkImageView finalView, VkFormat finalFormat,
                             std::uint32_t width, std::uint32_t height);
  void RecordCapture(VkCommandBuffer cmd, VkImage image, VkFormat format, std::uint32_t width, std::uint32_t height);
  void BindSceneSets(VkCommandBuffer cmd, IRHIPipeline* pipeline);
  void DrawWorldMeshes(core::World& world);
  // Mesh upload steps after the slot's own buffers exist (renderer_mesh.cpp).
  void UploadMeshletStreams(std::uint32_t slot, const std::vector<Vertex>& vertices);
  void BuildSlotBlas(std::uint32_t slot);
  // Destroys the structure and its storage; the device must be idle.
  void DestroySlotBlas(BlasEntry& blas);
  void DrawSky();
  bool CreateShadowPipeline();
  bool CreatePointCloudPipeline();
  void DestroyBuiltinPipelines();
  // DrawScene's debug steps: the spotlight test, then frustum and gizmo lines.
  void ApplySpotlightTest(core::World& world);
  void AppendDebugViewLines(core::World& world);
  void BeginGpuScope(const char* name);
  void EndGpuScope();
  void ReadGpuTimings(std::uint32_t slot);
  VkImage FinalImage() const;
  VkImageView FinalImageView() const;
  VkFormat FinalFormat() const;
  Extent2D FinalExtent() const;

  // A frame's final image copied to host memory before presentation.
  struct FrameCapture {
    bool requested = false;
    bool recorded = false;
    std::uint32_t slot = 0;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint64_t size = 0;
    std::uint32_t width = 0, height = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::uint32_t preTransform = 0;
    Extent2D unrotated;
  } capture_;
  void ReleaseCaptureBuffer();
  // The scene sets bound on the frame's command buffer (BindSceneSets skips
  // what is already there); cleared when a recording starts.
  VkDescriptorSet boundGraphicsSets_[4] = {};

 public:
  // Scene-set binds recorded so far (tests check that draws do not rebind).
  std::uint64_t sceneSetBindCount = 0;

 private:
  // Which pool each live set came from, so a replaced set can be freed.
  std::unordered_map<VkDescriptorSet, VkDescriptorPool> descriptorSetPools_;
  bool registeredCommands_ = false;

 public:
  // Every renderer set comes through here: a pool that runs out gets an
  // overflow pool of the same shape. On return info.descriptorPool names the
  // pool the sets came from.
  VkResult AllocateDescriptorSets(VkDescriptorSetAllocateInfo& info, VkDescriptorSet* out);
  // `count` sets of one layout from the main pool (or an overflow pool).
  bool AllocateDescriptorSets(VkDescriptorSetLayout layout, std::uint32_t count, VkDescriptorSet* out);
  void FreeDescriptorSet(VkDescriptorSet& set);
  // The driver call behind AllocateDescriptorSets. Drivers that do not enforce
  // pool limits never run out, so tests swap in one that does.
  PFN_vkAllocateDescriptorSets allocateDescriptorSetsFn = vkAllocateDescriptorSets;
  // Sets currently allocated (tests watch it to catch pool growth).
  std::size_t LiveDescriptorSetCount() const { return descriptorSetPools_.size(); }
};

}  // namespace vexa::rhi
