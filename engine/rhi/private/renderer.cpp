/*
 * Sets up, resizes and tears down a Vulkan renderer that draws either to a window swapchain or to
 * an offscreen image. Initialize and InitializeOffscreen create the device and then share
 * InitializeCommon, which builds descriptors, pipelines, fallback and generated textures, render
 * targets, megabuffers, built-in meshes and per-frame command buffers and fences, in that order.
 * Images are rendered at renderWidth x renderHeight, which is derived from the display size and
 * renderScale. The composite pass then reads the HDR, depth, sky and aerial images through
 * per-frame descriptor sets. Shutdown and the destructor release objects before the device that
 * owns them.
 */
#include "engine/rhi/private/renderer.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/shaders/embedded_shaders.h"
#include "engine/rhi/private/vulkan/bindless_texture_registry.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_swapchain.h"
#include "engine/rhi/private/vulkan/vulkan_texture.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {
constexpr const char* kFile = "engine/rhi/private/renderer.cpp";
}

Renderer::Renderer() = default;

// The destructor also cleans up after an InitializeCommon that failed partway: initialized is
// still false then, so Shutdown is skipped, but every member is reset here regardless.
Renderer::~Renderer() {
  if (initialized) Shutdown();
  UnregisterConsoleCommands();
  // Owned objects must go before the device that made them.
  ReleaseCaptureBuffer();
  for (auto& f : frameFences) f.reset();
  for (auto& c : commandBuffers) c.reset();
  for (auto& group : perFrameBuffers)
    for (auto& b : group) b.reset();
  for (auto& b : compositeParamBuffers) b.reset();
  for (auto& blas : slotBlas) DestroySlotBlas(blas);
  for (auto& slot : meshSlots) {
    slot.vertexBuffer.reset();
    slot.indexBuffer.reset();
  }
  for (auto& streams : meshletBuffers) streams = MeshletSlotBuffers{};
  textures.clear();
  wireframePipeline.reset();
  DestroyBuiltinPipelines();
  compositePipeline.reset();
  compositeFragmentShader.reset();
  compositeVertexShader.reset();
  skyPipeline.reset();
  skyFragmentShader.reset();
  skyVertexShader.reset();
  skyViewPipeline.reset();
  skyViewShader.reset();
  scenePipeline.reset();
  sceneFragmentShader.reset();
  sceneVertexShader.reset();
  instanceBuffer.reset();
  vertexMegabuffer.reset();
  indexMegabuffer.reset();
  bindless.reset();
  swapchain.reset();
  // The device is reset last, because every reset above it still needs a live device.
  device.reset();
}

void Renderer::ComputeRenderSize() {
  renderWidth = std::max(1u, static_cast<std::uint32_t>(static_cast<float>(displayWidth) * renderScale));
  renderHeight = std::max(1u, static_cast<std::uint32_t>(static_cast<float>(displayHeight) * renderScale));
}

// The swapchain may pick an extent other than the one requested, so the display size is copied
// from it. A zero extent keeps the previous sizes and skips recomputing the render size.
void Renderer::FollowSwapchainExtent() {
  if (!swapchain) return;
  Extent2D e = swapchain->GetExtent();
  if (e.width == 0 || e.height == 0) return;
  if (e.width != displayWidth || e.height != displayHeight) {
    Log(LogLevel::Info, "Rendering", "Display size follows the swapchain: {}x{} -> {}x{}", displayWidth,
        displayHeight, e.width, e.height);
    displayWidth = e.width;
    displayHeight = e.height;
  }
  // This runs even when the size is unchanged, so a changed renderScale still takes effect.
  ComputeRenderSize();
}

// Uses the member enableValidation and leaves the device null on failure; InitializeCommon reports
// that.
bool Renderer::Initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  if (!window) {
    Log(LogLevel::Error, "Rendering", "Renderer::Initialize: no window");
    return false;
  }
  vulkan::VulkanDeviceOptions options;
  options.enableValidation = enableValidation;
  device = vulkan::VulkanDevice::Create(options);
  return InitializeCommon(window, width, height);
}

// Here the parameter enableValidation is used instead of the member. offscreen must be set before
// InitializeCommon, which picks between swapchain and offscreen image on it.
bool Renderer::InitializeOffscreen(std::uint32_t width, std::uint32_t height, bool enableValidation) {
  vulkan::VulkanDeviceOptions options;
  options.headless = true;
  options.enableValidation = enableValidation;
  device = vulkan::VulkanDevice::Create(options);
  offscreen = true;
  return InitializeCommon(nullptr, width, height);
}

// Steps that return false abort initialization. The steps that only log (point-cloud, atmosphere,
// sky, shadow, depth, HDR and composite) leave the renderer running with fewer features. Objects
// made before a failure stay alive until Shutdown or the destructor.
bool Renderer::InitializeCommon(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) {
    Log(LogLevel::Error, "Rendering", "Renderer::Initialize: zero size {}x{}", width, height);
    return false;
  }
  // The size check comes before the device check, so a zero size is reported even when device
  // creation also failed.
  displayWidth = width;
  displayHeight = height;
  ComputeRenderSize();
  if (!device) {
    Log(LogLevel::Error, "Rendering", "Failed to create Vulkan device");
    return false;
  }
  if (!offscreen) {
    swapchain = device->CreateSwapchain(window, width, height);
    if (!swapchain) {
      Log(LogLevel::Error, "Rendering", "Failed to create swap chain");
      return false;
    }
    FollowSwapchainExtent();
  } else if (!CreateOffscreenTarget()) {
    Log(LogLevel::Error, "Rendering", "Failed to create swap chain");
    return false;
  }
  // Textures are created after this step. CreateGPUTexture only allocates a descriptor set when
  // textureSetLayout exists, and only takes a bindless slot when bindless exists.
  if (!CreateDescriptorInfrastructure() || !CreateSceneInputSets()) {
    Log(LogLevel::Error, "Rendering", "Failed to create descriptor infrastructure");
    return false;
  }
  if (!CreateScenePipeline()) return false;
  if (CreatePointCloudPipeline()) Log(LogLevel::Info, "Rendering", "Persona point-cloud pipeline created");
  // A partial LUT build is torn down so that no half-made tables stay bound.
  if (!CreateAtmosphereLUT()) {
    Log(LogLevel::Warning, "Rendering", "Atmosphere LUTs unavailable — the sky falls back to the analytic model");
    DestroyAtmosphereLUT();
  }
  if (CreateSkyPipeline()) Log(LogLevel::Info, "Rendering", "Sky pipeline created successfully");
  if (CreateShadowPipeline()) Log(LogLevel::Info, "Rendering", "Shadow pipeline created successfully");

  const std::uint8_t white[4] = {255, 255, 255, 255};
  whiteTextureId = CreateGPUTexture(1, 1, Format::RGBA8_SRGB, white, false);
  if (whiteTextureId == kNoTexture) {
    Log(LogLevel::Error, "Rendering", "Failed to create white fallback texture");
    return false;
  }
  Log(LogLevel::Info, "Rendering", "White fallback texture created (ID {})", whiteTextureId);
  CreateGeneratedTextures();

  if (!CreateSceneBuffers()) {
    Log(LogLevel::Error, "Rendering", "Failed to create scene buffers");
    return false;
  }
  if (!CreateDepthTarget()) {
    Log(LogLevel::Warning, "Rendering", "Failed to create depth buffer — rendering without depth test");
  }
  // The composite pipeline, console commands and normal G-buffer are all tied to the HDR target,
  // so without it none of them are created.
  if (CreateHDRTarget()) {
    if (CreateCompositePipeline()) Log(LogLevel::Info, "Rendering", "Composite pipeline created (HDR -> LDR + FXAA)");
    RegisterConsoleCommands();
    CreateNormalGBuffer();
  }

  instanceBuffer = device->CreateBuffer(BufferUsage::Vertex, 458752);
  if (!instanceBuffer) Log(LogLevel::Warning, "Rendering", "Failed to create instance buffer");
  vertexMegabuffer = device->CreateBuffer(BufferUsage::Vertex | BufferUsage::Storage | BufferUsage::DeviceLocal,
                                          std::uint64_t{kMegabufferVertices} * sizeof(Vertex));
  indexMegabuffer = device->CreateBuffer(BufferUsage::Index | BufferUsage::DeviceLocal,
                                         std::uint64_t{kMegabufferIndices} * 4u);
  // The two megabuffers are kept only as a pair, and both cursors start at zero. If either
  // allocation fails, both are released.
  if (vertexMegabuffer && indexMegabuffer) {
    megabufferVertexCursor = 0;
    megabufferIndexCursor = 0;
    Log(LogLevel::Info, "Rendering", "Mesh megabuffers allocated ({} vert slots, {} index slots)", kMegabufferVertices,
        kMegabufferIndices);
  } else {
    vertexMegabuffer.reset();
    indexMegabuffer.reset();
    Log(LogLevel::Warning, "Rendering", "Megabuffer build failed — static-batch indirect path will fall back");
  }

  // The array index is the mesh slot, so the order of these entries fixes which slot each built-in
  // shape gets.
  const MeshData builtins[kBuiltinMeshCount] = {
      MeshData::CreateCube(1.0f),
      MeshData::CreatePlane(1.0f, 1.0f),
      MeshData::CreateSphere(32, 16, 0.5f),
      MeshData::CreateCylinder(0.5f, 1.0f),
      MeshData::CreateGrassBlades(64, 5, 5, 0.7f, 0.9f, 0.02f, 10, 0.12f, 0.0f, 0.0f, 0.0f),
      MeshData::CreateGrassBlades(500, 5, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.55f, 0.25f, 0.8f),
      MeshData::CreateRock(0.5f, 0, 0.35f),
      MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f),
      MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f),
  };
  for (std::uint32_t slot = 0; slot < kBuiltinMeshCount; ++slot) {
    // Any failed built-in upload aborts initialization.
    if (!UploadMesh(slot, builtins[slot])) return false;
    if (slot == 0) {
      Log(LogLevel::Info, "Rendering", "Cube mesh: {} verts, {} indices", meshSlots[0].vertexCount,
          meshSlots[0].indexCount);
    }
  }

  // Each frame in flight gets its own command buffer and fence, indexed by frame slot.
  for (std::uint32_t i = 0; i < kFramesInFlight; ++i) {
    commandBuffers[i] = device->CreateCommandBuffer();
    frameFences[i] = device->CreateFence(true);
    if (!commandBuffers[i] || !frameFences[i]) {
      Log(LogLevel::Error, "Rendering", "Failed to create per-frame resources");
      return false;
    }
  }
  CreateTimestampPool();
  initialized = true;
  Log(LogLevel::Info, "Rendering", "Renderer initialized successfully (indexed PBR vertex format)");
  return true;
}

// Timing needs a nonzero tick period and timestamp support on graphics and compute queues.
// Otherwise the pool stays null and timestampsSupported stays false.
void Renderer::CreateTimestampPool() {
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(device->physicalDevice, &props);
  if (props.limits.timestampPeriod <= 0.0f || !props.limits.timestampComputeAndGraphics) {
    Log(LogLevel::Warning, "Rendering", "Device does not support timestamp queries");
    return;
  }
  // Vulkan gives timestampPeriod in nanoseconds per tick. A tick difference times this value gives
  // nanoseconds.
  timestampPeriodNs = props.limits.timestampPeriod;
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  // Each frame slot owns its own contiguous block of kTimestampQueriesPerFrame queries.
  info.queryCount = kTimestampQueriesPerFrame * kFramesInFlight;
  if (vkCreateQueryPool(device->device, &info, nullptr, &timestampPool) != VK_SUCCESS) {
    timestampPool = VK_NULL_HANDLE;
    Log(LogLevel::Warning, "Rendering", "Failed to create GPU timestamp pool");
    return;
  }
  // Each slot's queries are reset in its command buffer before first use.
  timestampsSupported = true;
  timestampSlotWritten[0] = timestampSlotWritten[1] = false;
  Log(LogLevel::Info, "Rendering", "GPU timestamp pool created (period={}ns)", timestampPeriodNs);
}

// Shutdown can be called more than once: the flag makes later calls no-ops. The device and
// bindless registry are kept, so the destructor still releases them.
void Renderer::Shutdown() {
  if (!initialized) return;
  UnregisterConsoleCommands();
  // The GPU must be idle, and pending uploads retired, before any buffer or image it may still be
  // reading is destroyed.
  device->WaitIdle();
  device->RetireUploads(true);
  ReleaseCaptureBuffer();
  VkDevice dev = device->device;
  if (timestampPool) vkDestroyQueryPool(dev, timestampPool, nullptr);
  timestampPool = VK_NULL_HANDLE;
  timestampsSupported = false;
  for (auto& f : frameFences) f.reset();
  for (auto& c : commandBuffers) c.reset();
  for (auto& blas : slotBlas) DestroySlotBlas(blas);
  for (auto& slot : meshSlots) {
    slot.vertexBuffer.reset();
    slot.indexBuffer.reset();
  }
  for (auto& streams : meshletBuffers) streams = MeshletSlotBuffers{};
  textures.clear();
  DestroyAtmosphereLUT();
  DestroySceneInputSets();
  DestroySceneBuffers();
  DestroyImage(normalGBuffer);
  DestroyImage(hdrTarget);
  DestroyImage(depthTarget);
  DestroyImage(offscreenTarget);
  if (compositeSetLayout) vkDestroyDescriptorSetLayout(dev, compositeSetLayout, nullptr);
  compositeSetLayout = VK_NULL_HANDLE;
  // Composite descriptor set handles are only cleared here, not freed one by one.
  for (auto& s : compositeDescriptorSets) s = VK_NULL_HANDLE;
  for (auto& b : compositeParamBuffers) b.reset();
  compositePipeline.reset();
  compositeFragmentShader.reset();
  compositeVertexShader.reset();
  DestroyBuiltinPipelines();
  skyPipeline.reset();
  skyFragmentShader.reset();
  skyVertexShader.reset();
  wireframePipeline.reset();
  vertexMegabuffer.reset();
  indexMegabuffer.reset();
  instanceBuffer.reset();
  scenePipeline.reset();
  sceneFragmentShader.reset();
  sceneVertexShader.reset();
  swapchain.reset();
  initialized = false;
  frameActive = false;
  Log(LogLevel::Info, "Rendering", "Renderer shut down");
}

// Ignored before initialization and for a zero size. WaitIdle comes first so that no in-flight
// frame still uses the images destroyed below.
void Renderer::Resize(std::uint32_t width, std::uint32_t height) {
  if (!initialized || width == 0 || height == 0) return;
  device->WaitIdle();
  displayWidth = width;
  displayHeight = height;
  // With a swapchain, the final display size may differ from the requested one, because
  // FollowSwapchainExtent overrides it. The offscreen image tracks the display size, while depth,
  // HDR and normal targets track the render size.
  if (swapchain) {
    swapchain->Resize(width, height);
    FollowSwapchainExtent();
  } else {
    ComputeRenderSize();
    DestroyImage(offscreenTarget);
    CreateOffscreenTarget();
  }
  // The composite sets point at the old images: hand them back to their pool
  // before new ones are made, so repeated resizes do not grow the pools.
  for (auto& s : compositeDescriptorSets) FreeDescriptorSet(s);
  // Return values are ignored. A target that fails to come back stays as an empty bundle.
  DestroyImage(depthTarget);
  DestroyImage(hdrTarget);
  DestroyImage(normalGBuffer);
  CreateDepthTarget();
  // CreateHDRTarget also allocates new composite sets and rewrites them against the new images, so
  // it must follow the FreeDescriptorSet loop above.
  CreateHDRTarget();
  CreateNormalGBuffer();
}

// Any failure leaves out fully destroyed and returns false. A depth above 1 makes a 3D image;
// otherwise a 2D image with at least one layer is made. There is always one mip. The view covers
// only mip 0 and layer 0. The image starts in UNDEFINED layout, so callers must transition it
// before first use.
bool Renderer::CreateImage(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageUsageFlags usage,
                           VkImageAspectFlags aspect, const char* name, ImageBundle& out, std::uint32_t depth,
                           std::uint32_t layers, VkImageCreateFlags flags) {
  VkDevice dev = device->device;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, std::max(depth, 1u)};
  info.flags = flags;
  info.mipLevels = 1;
  info.arrayLayers = std::max(layers, 1u);
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (!VEXA_VK_CHECK(vkCreateImage(dev, &info, nullptr, &out.image), kFile)) {
    out.image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(dev, out.image, &req);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex =
      vulkan::FindMemoryType(device->physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (alloc.memoryTypeIndex == vulkan::kNoMemoryType ||
      !VEXA_VK_CHECK(vkAllocateMemory(dev, &alloc, nullptr, &out.memory), kFile) ||
      !VEXA_VK_CHECK(vkBindImageMemory(dev, out.image, out.memory, 0), kFile)) {
    // DestroyImage releases whatever part of the bundle was made, such as the image without
    // memory, and zeroes the bundle.
    DestroyImage(out);
    return false;
  }
  VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  viewInfo.image = out.image;
  viewInfo.viewType = depth > 1 ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = format;
  viewInfo.subresourceRange = {aspect, 0, 1, 0, 1};
  if (!VEXA_VK_CHECK(vkCreateImageView(dev, &viewInfo, nullptr, &out.view), kFile)) {
    out.view = VK_NULL_HANDLE;
    DestroyImage(out);
    return false;
  }
  vulkan::SetDebugImageName(dev, out.image, name);
  return true;
}

// Each handle is destroyed only when it is non-null, and the bundle is reset, so a second call or
// a call on an empty bundle does nothing. Sampler and view go before the image, and the image goes
// before its memory.
void Renderer::DestroyImage(ImageBundle& b) {
  if (!device) return;
  VkDevice dev = device->device;
  if (b.sampler) vkDestroySampler(dev, b.sampler, nullptr);
  if (b.view) vkDestroyImageView(dev, b.view, nullptr);
  if (b.image) vkDestroyImage(dev, b.image, nullptr);
  if (b.memory) vkFreeMemory(dev, b.memory, nullptr);
  b = ImageBundle{};
}

// Sized to the display rather than the render size. Transfer-source use lets the final image be
// copied out.
bool Renderer::CreateOffscreenTarget() {
  return CreateImage(displayWidth, displayHeight, offscreenFormat,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT, "OffscreenFinal", offscreenTarget);
}

// Targets read texel for texel (depth, normals): no filtering, no wrapping.
// Null when the sampler cannot be made; the failure is logged.
VkSampler Renderer::CreateNearestClampSampler() {
  VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  s.magFilter = s.minFilter = VK_FILTER_NEAREST;
  s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  VkSampler sampler = VK_NULL_HANDLE;
  if (!VEXA_VK_CHECK(vkCreateSampler(device->device, &s, nullptr, &sampler), kFile)) return VK_NULL_HANDLE;
  return sampler;
}

bool Renderer::CreateDepthTarget() {
  if (!CreateImage(renderWidth, renderHeight, VK_FORMAT_D32_SFLOAT,
                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_IMAGE_ASPECT_DEPTH_BIT, "CameraDepth", depthTarget)) {
    return false;
  }
  // D32_SFLOAT has no linear filtering here; the composite reads depth texels.
  depthTarget.sampler = CreateNearestClampSampler();
  Log(LogLevel::Info, "Rendering", "Depth buffer created ({}x{}, D32_SFLOAT)", renderWidth, renderHeight);
  return true;
}

bool Renderer::CreateNormalGBuffer() {
  if (!CreateImage(renderWidth, renderHeight, VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                   "NormalGBuffer", normalGBuffer)) {
    return false;
  }
  normalGBuffer.sampler = CreateNearestClampSampler();
  Log(LogLevel::Info, "Rendering", "Normal G-buffer ready ({}x{} R8G8B8A8_UNORM)", renderWidth, renderHeight);
  return true;
}

// Returns true whenever the image exists, even if the sampler, layout or set allocation below
// fails. The composite set layout and per-frame parameter buffers are made once and kept across
// resizes; only the image, sampler and sets are recreated.
bool Renderer::CreateHDRTarget() {
  if (!CreateImage(renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT, "HDRTarget", hdrTarget)) {
    return false;
  }
  VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  s.magFilter = s.minFilter = VK_FILTER_LINEAR;
  s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  s.addressModeU = s.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // W addressing does not matter for a 2D image. U and V clamp, so linear filtering at the borders
  // does not wrap.
  s.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  s.maxLod = 1.0f;
  if (!VEXA_VK_CHECK(vkCreateSampler(device->device, &s, nullptr, &hdrTarget.sampler), kFile)) {
    hdrTarget.sampler = VK_NULL_HANDLE;
  }
  if (!compositeSetLayout) {
    VkDescriptorSetLayoutBinding bindings[5] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {12, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
    };
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 5;
    li.pBindings = bindings;
    if (!VEXA_VK_CHECK(vkCreateDescriptorSetLayout(device->device, &li, nullptr, &compositeSetLayout), kFile)) {
      compositeSetLayout = VK_NULL_HANDLE;
    }
  }
  for (std::uint32_t i = 0; i < kFramesInFlight; ++i) {
    if (!compositeParamBuffers[i]) {
      compositeParamBuffers[i] = device->CreateBuffer(BufferUsage::Uniform, sizeof(CompositeParams));
    }
  }
  if (compositeSetLayout) {
    const VkDescriptorSetLayout layouts[kFramesInFlight] = {compositeSetLayout, compositeSetLayout};
    // Sets are written only when allocation succeeds. Otherwise they stay null, and
    // WriteCompositeDescriptors skips them.
    if (AllocateDescriptorSets(layouts[0], kFramesInFlight, compositeDescriptorSets)) WriteCompositeDescriptors();
  }
  Log(LogLevel::Info, "Rendering", "HDR render target created ({}x{}, R16G16B16A16_SFLOAT)", renderWidth,
      renderHeight);
  return true;
}

// Each frame's set receives up to five writes: HDR at 0, depth at 1, sky at 2, aerial at 3 and the
// parameter buffer at 12. Writes whose image or buffer is missing are dropped, and the array is
// compacted with count. For example, with no parameter buffer only four writes are sent and
// binding 12 keeps its earlier contents.
void Renderer::WriteCompositeDescriptors() {
  for (std::uint32_t i = 0; i < kFramesInFlight; ++i) {
    if (!compositeDescriptorSets[i]) continue;
    VkDescriptorImageInfo hdr{hdrTarget.sampler, hdrTarget.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const bool hasDepth = depthTarget.view && depthTarget.sampler;
    // Without a usable depth target, binding 1 points at the HDR image in shader-read layout, so
    // the binding never holds a null view.
    VkDescriptorImageInfo depth{hasDepth ? depthTarget.sampler : hdrTarget.sampler,
                                hasDepth ? depthTarget.view : hdrTarget.view,
                                hasDepth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                         : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto* buffer = static_cast<vulkan::VulkanBuffer*>(compositeParamBuffers[i].get());
    VkDescriptorBufferInfo params{buffer ? buffer->buffer : VK_NULL_HANDLE, 0, sizeof(CompositeParams)};
    // Stand-ins until the atmosphere tables exist (BindSkyViewLUT and
    // BindAerialLUT below replace them when they do).
    VkDescriptorImageInfo sky{sceneInputSampler, placeholderBlack.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo aerial{sceneInputSampler, placeholderBlackVolume.image.view,
                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[5]{};
    const VkDescriptorImageInfo* images[5] = {&hdr, &depth, &sky, &aerial, nullptr};
    const std::uint32_t bindings[5] = {0, 1, 2, 3, 12};
    std::uint32_t count = 0;
    for (std::uint32_t k = 0; k < 5; ++k) {
      // writes[count] is reused when a binding is skipped by continue, so only completed entries
      // below count are submitted.
      VkWriteDescriptorSet& w = writes[count];
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = compositeDescriptorSets[i];
      w.dstBinding = bindings[k];
      w.descriptorCount = 1;
      if (images[k]) {
        if (!images[k]->imageView || !images[k]->sampler) continue;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = images[k];
      } else {
        if (!buffer) continue;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &params;
      }
      ++count;
    }
    vkUpdateDescriptorSets(device->device, count, writes, 0, nullptr);
  }
  BindSkyViewLUT();
  BindAerialLUT();
}

// Returns kNoTexture on a null device, null pixels or zero size, or when creation or upload fails.
// Otherwise it returns a new id from nextTextureId. Ids are never reused here. The textures vector
// grows to id + 1 so the id indexes it directly.
std::uint32_t Renderer::CreateGPUTexture(std::uint32_t width, std::uint32_t height, Format format,
                                         const void* pixels, bool generateMips) {
  if (!device || !pixels || width == 0 || height == 0) {
    Log(LogLevel::Error, "Rendering", "Failed to create GPU texture ({}x{})", width, height);
    return kNoTexture;
  }
  auto texture = vulkan::VulkanTexture::Create(device.get(), width, height, format, generateMips ? 0 : 1);
  if (!texture || !texture->Upload(device.get(), pixels)) {
    Log(LogLevel::Error, "Rendering", "Failed to create GPU texture ({}x{})", width, height);
    return kNoTexture;
  }
  VkDescriptorSet set = VK_NULL_HANDLE;
  // Without textureSetLayout, or if allocation fails, the texture is still kept, but its
  // descriptorSet stays null.
  if (textureSetLayout && AllocateDescriptorSets(textureSetLayout, 1, &set)) {
    VkDescriptorImageInfo info{texture->sampler, texture->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &info;
    vkUpdateDescriptorSets(device->device, 1, &w, 0, nullptr);
  }
  const std::uint32_t id = nextTextureId++;
  if (textures.size() <= id) textures.resize(id + 1);
  textures[id].texture = std::move(texture);
  textures[id].descriptorSet = set;
  // bindlessSlot stays kNoTexture unless a bindless registry exists to register the view and
  // sampler.
  textures[id].bindlessSlot = kNoTexture;
  if (bindless) {
    auto* vk = static_cast<vulkan::VulkanTexture*>(textures[id].texture.get());
    textures[id].bindlessSlot = bindless->Register(vk->view, vk->sampler);
  }
  return id;
}

// Builds six small textures on the CPU and uploads each one. Their ids go into generatedTextureIds
// by kind, and a failure stores kNoTexture without stopping the rest. Kind 4 is 1x64, kind 5 is
// 8x64 and the others are 64x64. Kinds 0, 4 and 5 are sRGB; the rest are UNORM.
void Renderer::CreateGeneratedTextures() {
  constexpr float kPi = 3.14159265f;
  // Clamps to [0,1] and rounds to the nearest byte. For example, 0.5 gives 128 and 1.2 gives 255.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  std::vector<std::uint8_t> px(64 * 64 * 4);
  auto texel = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w) { return &px[(std::size_t{y} * w + x) * 4]; };
  struct Made {
    const char* ok;
    const char* fail;
  };
  const Made lines[6] = {
      {"Path-tracer checker texture created (ID {})", "Path-tracer checker texture create failed"},
      {"Path-tracer normal map created (ID {})", "Path-tracer normal map create failed"},
      {"Path-tracer ORM texture created (ID {})", "Path-tracer ORM texture create failed"},
      {"Parallax height map created (ID {})", "Parallax height map create failed"},
      {"Hair gradient texture created (ID {})", "Hair gradient texture create failed"},
      {"Grass gradient texture created (ID {})", "Grass gradient texture create failed"},
  };
  for (int kind = 0; kind < 6; ++kind) {
    std::uint32_t w = 64, h = 64;
    Format format = Format::RGBA8_UNORM;
    if (kind == 4) w = 1;
    if (kind == 5) w = 8;
    if (kind == 0 || kind == 4 || kind == 5) format = Format::RGBA8_SRGB;
    // Every texel, alpha included, starts at 255, so each kind only has to write RGB.
    px.assign(std::size_t{w} * h * 4, 255);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = texel(x, y, w);
        // The square index changes every 16 texels, so a 64-texel texture holds 4x4 alternating
        // squares. For example, x=20 and y=5 gives 1 XOR 0 = 1, which is odd.
        const bool odd = (((x >> 4) ^ (y >> 4)) & 1u) != 0;
        // Over 64 texels the phase runs from near 0 to 8π, which is four full sine or cosine
        // periods across the texture.
        const float fx = (static_cast<float>(x) + 0.5f) / 64.0f * 8.0f * kPi;
        const float fy = (static_cast<float>(y) + 0.5f) / 64.0f * 8.0f * kPi;
        // t runs from 0 at row 0 to 1 at row 63, and drives the vertical gradients of kinds 4 and
        // 5.
        const float t = static_cast<float>(y) / 63.0f;
        if (kind == 0) {
          p[0] = p[1] = p[2] = odd ? 235 : 70;
        } else if (kind == 1) {
          // The normal tilts against the sine slope, is normalized, and is then packed from [-1,1]
          // into [0,1]. A flat point with both sines at 0 packs to (128,128,255).
          const glm::vec3 n = glm::normalize(glm::vec3(-0.7f * std::sin(fx), -0.7f * std::sin(fy), 1.0f));
          p[0] = byte(n.x * 0.5f + 0.5f);
          p[1] = byte(n.y * 0.5f + 0.5f);
          p[2] = byte(n.z * 0.5f + 0.5f);
        } else if (kind == 2) {
          p[0] = 0;
          p[1] = odd ? 38 : 217;
          p[2] = odd ? 255 : 0;
        } else if (kind == 3) {
          p[0] = p[1] = p[2] = byte(0.5f * std::cos(fx) * std::cos(fy) + 0.5f);
        } else if (kind == 4) {
          p[0] = byte(0.1f + 0.5f * t);
          p[1] = byte(0.062f + 0.398f * t);
          p[2] = byte(0.035f + 0.265f * t);
        } else {
          // c runs from 0 at x=0 to 1 at x=7, blending colour a into colour b across the eight
          // columns.
          const float c = static_cast<float>(x) / 7.0f;
          const glm::vec3 a(0.085f + 0.345f * t, 0.125f + 0.345f * t, 0.02f + 0.07f * t);
          const glm::vec3 b(0.03f + 0.16f * t, 0.1f + 0.32f * t, 0.04f + 0.12f * t);
          const glm::vec3 g = a + (b - a) * c;
          p[0] = byte(g.x);
          p[1] = byte(g.y);
          p[2] = byte(g.z);
        }
      }
    }
    const std::uint32_t id = CreateGPUTexture(w, h, format, px.data(), false);
    generatedTextureIds[kind] = id;
    if (id == kNoTexture) {
      // fmt::runtime is needed because the format string is picked from the table at run time and
      // cannot be checked at compile time.
      Log(LogLevel::Warning, "Rendering", fmt::runtime(lines[kind].fail));
    } else {
      Log(LogLevel::Info, "Rendering", fmt::runtime(lines[kind].ok), id);
    }
  }
}

// Records one image barrier with no queue-family ownership transfer. Only the colour aspect of mip
// 0 and layer 0 is covered.
void Renderer::TransitionImageLayout(VkCommandBuffer cmd, VkImage image, VkImageLayout oldLayout,
                                     VkImageLayout newLayout, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                                     VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.oldLayout = oldLayout;
  b.newLayout = newLayout;
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace vexa::rhi
