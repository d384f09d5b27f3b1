/*
 * Brings up the Vulkan backend and submits work to it. Create runs CreateInstance,
 * ChoosePhysicalDevice and CreateLogicalDevice in that order, and each step reads the handle the
 * previous one stored; it then makes the per-slot semaphores. CreateLogicalDevice probes
 * extensions, features and limits, stores them as capability fields and enables only what it
 * found. Submit, SubmitFrame and SignalFenceWhenIdle all use the graphics queue and record each
 * fence they pass to it in a set that IsFenceInFlight reads. RetireUploads frees staging resources
 * once their fences have signalled.
 */
#include "engine/rhi/private/vulkan/vulkan_device.h"

#include "engine/core/log.h"
#include "engine/rhi/private/vulkan/vulkan_command_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_fence.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstring>

namespace vexa::rhi::vulkan {

namespace {

constexpr const char* kFile = "engine/rhi/private/vulkan/vulkan_device.cpp";
// Upper bound on bindless slots whatever the device reports; BindlessSlotLimit starts from a min
// with this value, so it never returns more.
constexpr std::uint32_t kBindlessMax = 4096;

using core::Log;
using core::LogLevel;

// Forwards validation messages to the engine log. Errors and warnings are logged at their own
// level, while verbose and info messages, which the messenger also subscribes to, are dropped.
// Returning VK_FALSE tells the layer not to abort the call that raised the message.
VKAPI_ATTR VkBool32 VKAPI_CALL ValidationCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // A null callback data or message becomes an empty string, so Log is never given a null pointer.
  const char* message = (data && data->pMessage) ? data->pMessage : "";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    Log(LogLevel::Error, "Rendering", "Vulkan validation: {}", message);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    Log(LogLevel::Warning, "Rendering", "Vulkan validation: {}", message);
  }
  return VK_FALSE;
}

// Exact, case-sensitive name match; an empty list gives false.
bool HasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(),
                     [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Two-call enumeration: first the count, then the data. A null layer asks the loader and implicit
// layers, and a layer name asks that layer alone. Any result other than VK_SUCCESS yields an empty
// list, which HasExtension then reads as "not offered". That includes a missing layer, or
// VK_INCOMPLETE when the count grows between the calls.
std::vector<VkExtensionProperties> InstanceExtensions(const char* layer) {
  std::uint32_t count = 0;
  if (vkEnumerateInstanceExtensionProperties(layer, &count, nullptr) != VK_SUCCESS) return {};
  std::vector<VkExtensionProperties> list(count);
  if (vkEnumerateInstanceExtensionProperties(layer, &count, list.data()) != VK_SUCCESS) return {};
  // The second call may write fewer entries than the first one counted.
  list.resize(count);
  return list;
}

// Used only to build log text; unknown types share one generic word.
const char* TypeWord(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU device";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual GPU";
    default: return "other device";
  }
}

}  // namespace

// Returns the index of the preferred candidate. It first skips any candidate without a graphics
// family or below Vulkan 1.3, then prefers discrete over integrated over CPU or virtual devices.
// Within one type the later index wins, because each match overwrites. Example: [integrated 1.3,
// discrete 1.2, discrete 1.3] gives 2, since the discrete 1.2 device is skipped. Returns -1 when
// nothing qualifies, including for an empty list.
int SelectPhysicalDevice(const std::vector<PhysicalDeviceCandidate>& candidates) {
  int discrete = -1;
  int integrated = -1;
  int fallback = -1;  // CPU or virtual: usable, but only when nothing better exists
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const PhysicalDeviceCandidate& c = candidates[i];
    if (!c.hasGraphicsQueue || c.apiVersion < VK_API_VERSION_1_3) continue;
    switch (c.type) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        discrete = static_cast<int>(i);
        break;
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        integrated = static_cast<int>(i);
        break;
      case VK_PHYSICAL_DEVICE_TYPE_CPU:
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        fallback = static_cast<int>(i);
        break;
      default:
        // This continue applies to the for loop, so devices of other types are skipped without
        // being logged.
        continue;
    }
    const char* word = TypeWord(c.type);
    Log(LogLevel::Info, "Rendering", "Found {}: {}", word, c.name);
  }
  const int chosen = discrete >= 0 ? discrete : (integrated >= 0 ? integrated : fallback);
  if (chosen < 0) {
    Log(LogLevel::Error, "Rendering", "No suitable GPU found (need Vulkan 1.3)");
    return -1;
  }
  Log(LogLevel::Info, "Rendering", "Selected GPU: {}", candidates[static_cast<std::size_t>(chosen)].name);
  return chosen;
}

// Picks the first family with graphics, and the first family with compute but no graphics as the
// async-compute family. Either choice stays kNoQueueFamily when there is no match. Example:
// [graphics+compute+transfer, transfer, compute] gives graphics 0 and async 2. Because the async
// family excludes graphics, the two choices can never be the same family.
QueueFamilyChoice ChooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
  QueueFamilyChoice choice;
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    const VkQueueFlags flags = families[i].queueFlags;
    if (choice.graphics == kNoQueueFamily && (flags & VK_QUEUE_GRAPHICS_BIT)) choice.graphics = i;
    if (choice.asyncCompute == kNoQueueFamily && (flags & VK_QUEUE_COMPUTE_BIT) && !(flags & VK_QUEUE_GRAPHICS_BIT))
      choice.asyncCompute = i;
  }
  return choice;
}

// Example: 1048576 per-stage sampled images, 1048576 update-after-bind sampled images and 2048
// update-after-bind samplers give min(4096, 2048) = 2048. A device with 16 sampled images and all
// update-after-bind limits at zero gives 16.
std::uint32_t BindlessSlotLimit(const VkPhysicalDeviceLimits& limits,
                                const VkPhysicalDeviceVulkan12Properties& properties12) {
  // A combined image sampler counts as a sampled image and as a sampler, and an
  // update-after-bind set has limits of its own; zero means the device has no
  // such limit to report (no descriptor indexing).
  std::uint32_t slots = std::min(limits.maxPerStageDescriptorSampledImages, kBindlessMax);
  for (std::uint32_t limit : {properties12.maxPerStageDescriptorUpdateAfterBindSampledImages,
                              properties12.maxPerStageDescriptorUpdateAfterBindSamplers,
                              properties12.maxDescriptorSetUpdateAfterBindSampledImages,
                              properties12.maxDescriptorSetUpdateAfterBindSamplers}) {
    if (limit != 0) slots = std::min(slots, limit);
  }
  return slots;
}

// Default options: whatever VulkanDeviceOptions value-initialises to.
std::unique_ptr<VulkanDevice> VulkanDevice::Create() { return Create(VulkanDeviceOptions{}); }

std::unique_ptr<VulkanDevice> VulkanDevice::Create(const VulkanDeviceOptions& options) {
  std::unique_ptr<VulkanDevice> device(new VulkanDevice());
  // Both flags are stored before CreateInstance, which reads them to choose the instance
  // extensions.
  device->headless = options.headless;
  device->enableValidation = options.enableValidation;
  // Short-circuits at the first failing step. Returning null destroys the partly built device, and
  // the destructor checks each handle before releasing it.
  if (!device->CreateInstance() || !device->ChoosePhysicalDevice() || !device->CreateLogicalDevice()) return nullptr;
  // Semaphore failures are not fatal; a failed slot is left null.
  device->CreateSemaphores();
  Log(LogLevel::Info, "Rendering", "Vulkan device initialized successfully");
  return device;
}

// Waits for the device first, so nothing still in use is freed. Objects go child-first: uploads
// and semaphores, then the device, the messenger, and finally the instance.
VulkanDevice::~VulkanDevice() {
  if (device != VK_NULL_HANDLE) {
    vkDeviceWaitIdle(device);
    // waitAll blocks on each upload fence, so their fences, buffers, memory and pools are released
    // before vkDestroyDevice.
    RetireUploads(true);
    for (std::uint32_t i = 0; i < kMaxSyncSlots; ++i) {
      if (imageAvailableSemaphores[i]) vkDestroySemaphore(device, imageAvailableSemaphores[i], nullptr);
      if (renderFinishedSemaphores[i]) vkDestroySemaphore(device, renderFinishedSemaphores[i], nullptr);
    }
    vkDestroyDevice(device, nullptr);
  }
  if (debugMessenger != VK_NULL_HANDLE) {
    // The messenger's destroy function is an extension entry point, so it is looked up through the
    // instance rather than called directly.
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, debugMessenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

bool VulkanDevice::CreateInstance() {
  std::vector<const char*> extensions;
  // A headless instance gets no window-system extensions, so no surface can be created from it.
  if (!headless) {
    unsigned int count = 0;
    // SDL answers this only once its video subsystem runs (it crashes otherwise).
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_Vulkan_GetInstanceExtensions(nullptr, &count, nullptr) ||
        count == 0) {
      Log(LogLevel::Error, "Rendering", "SDL_Vulkan_GetInstanceExtensions failed — Vulkan not available");
      return false;
    }
    // The second call fills in the names, and the count may come back smaller.
    extensions.resize(count);
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &count, extensions.data()) || count == 0) {
      Log(LogLevel::Error, "Rendering", "SDL_Vulkan_GetInstanceExtensions failed — Vulkan not available");
      return false;
    }
    extensions.resize(count);
  }
  // A messenger needs the debug-utils extension enabled on the instance; it is
  // offered by the validation layer or the loader, when either is present.
  bool debugUtils = false;
  if (enableValidation) {
    // The loader and implicit layers are asked first; the validation layer's own list is read only
    // when they do not offer debug utils.
    debugUtils = HasExtension(InstanceExtensions(nullptr), VK_EXT_DEBUG_UTILS_EXTENSION_NAME) ||
                 HasExtension(InstanceExtensions("VK_LAYER_KHRONOS_validation"), VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (debugUtils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  // Called on every path, so the flag is false whenever validation is off or the extension is
  // absent.
  SetDebugUtilsEnabled(debugUtils);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "ZodoZezaro";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "Tarnwick";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  // Matches the 1.3 minimum that SelectPhysicalDevice enforces on physical devices.
  app.apiVersion = VK_API_VERSION_1_3;

  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  const VkResult result = vkCreateInstance(&info, nullptr, &instance);
  if (result != VK_SUCCESS) {
    // Cleared so that the destructor never passes a handle from a failed creation to
    // vkDestroyInstance.
    instance = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "Failed to create Vulkan instance ({})", static_cast<int>(result));
    return false;
  }

  if (enableValidation && debugUtils) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create) {
      VkDebugUtilsMessengerCreateInfoEXT m{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
      m.pfnUserCallback = ValidationCallback;
      // A failed messenger leaves the instance usable; only the handle is cleared, so the
      // destructor skips destroying it.
      if (!VEXA_VK_CHECK(create(instance, &m, nullptr, &debugMessenger), kFile)) debugMessenger = VK_NULL_HANDLE;
    }
  }
  return true;
}

bool VulkanDevice::ChoosePhysicalDevice() {
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  // The second call runs only when the first reported devices; the resize below then drops any
  // entries it did not fill.
  if (count > 0) vkEnumeratePhysicalDevices(instance, &count, devices.data());
  devices.resize(count);
  if (devices.empty()) {
    Log(LogLevel::Error, "Rendering", "No Vulkan-capable GPUs found");
    return false;
  }
  std::vector<PhysicalDeviceCandidate> candidates;
  // Candidates are built in the same order as devices, so the index that SelectPhysicalDevice
  // returns also indexes devices.
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(pd, &props);
    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, families.data());
    PhysicalDeviceCandidate c;
    c.name = props.deviceName;
    c.type = props.deviceType;
    c.apiVersion = props.apiVersion;
    // Uses the same family rule as CreateLogicalDevice, so a device chosen here is sure to have
    // the graphics family that creation asks for.
    c.hasGraphicsQueue = ChooseQueueFamilies(families).graphics != kNoQueueFamily;
    candidates.push_back(std::move(c));
  }
  const int chosen = SelectPhysicalDevice(candidates);
  if (chosen < 0) return false;
  physicalDevice = devices[static_cast<std::size_t>(chosen)];
  return true;
}

// Runs in this order: probe the extensions, query features and properties through pNext chains,
// derive the capability fields, build a separate chain that enables only those capabilities,
// create the device, fetch its queues, and load extension entry points. Capability flags can still
// be turned off after creation if those entry points are missing.
bool VulkanDevice::CreateLogicalDevice() {
  std::uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
  const QueueFamilyChoice queues = ChooseQueueFamilies(families);
  if (queues.graphics == kNoQueueFamily) {
    Log(LogLevel::Error, "Rendering", "No graphics queue family found");
    return false;
  }
  graphicsQueueFamily = queues.graphics;
  asyncComputeQueueFamily = queues.asyncCompute;

  // Extension structures are chained into queries only for extensions the
  // device offers.
  std::uint32_t extCount = 0;
  vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extCount, nullptr);
  std::vector<VkExtensionProperties> deviceExtensions(extCount);
  vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extCount, deviceExtensions.data());
  deviceExtensions.resize(extCount);
  const bool hasMeshExt = HasExtension(deviceExtensions, VK_EXT_MESH_SHADER_EXTENSION_NAME);
  const bool hasAccelExt = HasExtension(deviceExtensions, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
  const bool hasRtExt = HasExtension(deviceExtensions, VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
  const bool hasDeferredExt = HasExtension(deviceExtensions, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
  const bool hasShadingRateExt = HasExtension(deviceExtensions, VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME);
  // A ray-tracing pipeline needs all three extensions, since acceleration structures depend on
  // deferred host operations.
  const bool allRtExts = hasAccelExt && hasRtExt && hasDeferredExt;

  VkPhysicalDeviceMeshShaderFeaturesEXT meshFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
  VkPhysicalDeviceAccelerationStructureFeaturesKHR accelFeatures{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtFeatures{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  features.pNext = &f12;
  f12.pNext = &f13;
  // tail always points at the last pNext slot, so the optional structures attach after f13 in any
  // combination. Example: with only the mesh extension present, f13.pNext points at meshFeatures
  // and the chain ends there.
  void** tail = &f13.pNext;
  if (hasRtExt) { *tail = &rtFeatures; tail = &rtFeatures.pNext; }
  if (hasAccelExt) { *tail = &accelFeatures; tail = &accelFeatures.pNext; }
  if (hasMeshExt) { *tail = &meshFeatures; tail = &meshFeatures.pNext; }
  vkGetPhysicalDeviceFeatures2(physicalDevice, &features);
  const VkPhysicalDeviceFeatures& core = features.features;

  VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtProps{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR};
  VkPhysicalDeviceVulkan13Properties props13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
  VkPhysicalDeviceVulkan12Properties props12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
  VkPhysicalDeviceVulkan11Properties props11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &props11;
  props11.pNext = &props12;
  props12.pNext = &props13;
  // The ray-tracing property structure is chained only when its extension is offered; otherwise
  // rtProps is never filled in.
  if (hasRtExt) props13.pNext = &rtProps;
  vkGetPhysicalDeviceProperties2(physicalDevice, &props);
  const VkPhysicalDeviceLimits& limits = props.properties.limits;

  maxPerStageSampledImages = limits.maxPerStageDescriptorSampledImages;
  bindlessSlotCount = BindlessSlotLimit(limits, props12);
  // Clamped to 256 bytes: a device reporting 4096 gives 256, and one reporting 128 gives 128.
  // VulkanComputePipeline then takes the min of this value and its own 128.
  maxPushConstantsSize = std::min<std::uint32_t>(256, limits.maxPushConstantsSize);
  maxMemoryAllocationSize = props11.maxMemoryAllocationSize;
  maxBufferSize = props13.maxBufferSize;
  maxImageDimension2D = limits.maxImageDimension2D;
  drawIndirectCount = f12.drawIndirectCount == VK_TRUE;
  fillModeNonSolid = core.fillModeNonSolid == VK_TRUE;
  samplerAnisotropy = core.samplerAnisotropy == VK_TRUE;
  multiDrawIndirect = core.multiDrawIndirect == VK_TRUE;
  textureCompressionBC = core.textureCompressionBC == VK_TRUE;
  textureCompressionASTC = core.textureCompressionASTC_LDR == VK_TRUE;
  textureCompressionETC2 = core.textureCompressionETC2 == VK_TRUE;
  // 1.0 stands for no anisotropic filtering when the feature is absent.
  maxSamplerAnisotropy = samplerAnisotropy ? limits.maxSamplerAnisotropy : 1.0f;
  if (!fillModeNonSolid || !samplerAnisotropy || !multiDrawIndirect || !textureCompressionBC) {
    Log(LogLevel::Info, "Rendering",
        "Device caps: fillModeNonSolid={} samplerAnisotropy={} multiDrawIndirect={} BC={} ASTC={} ETC2={} (missing "
        "ones use the fallback paths)",
        fillModeNonSolid, samplerAnisotropy, multiDrawIndirect, textureCompressionBC, textureCompressionASTC,
        textureCompressionETC2);
  }

  descriptorIndexing = f12.descriptorIndexing == VK_TRUE;
  descriptorBindingPartiallyBound = f12.descriptorBindingPartiallyBound == VK_TRUE;
  descriptorBindingSampledImageUpdateAfterBind = f12.descriptorBindingSampledImageUpdateAfterBind == VK_TRUE;
  descriptorBindingStorageBufferUpdateAfterBind = f12.descriptorBindingStorageBufferUpdateAfterBind == VK_TRUE;
  runtimeDescriptorArray = f12.runtimeDescriptorArray == VK_TRUE;
  shaderSampledImageArrayNonUniformIndexing = f12.shaderSampledImageArrayNonUniformIndexing == VK_TRUE;
  shaderStorageBufferArrayNonUniformIndexing = f12.shaderStorageBufferArrayNonUniformIndexing == VK_TRUE;
  bufferDeviceAddress = f12.bufferDeviceAddress == VK_TRUE;

  meshShaderSupported = hasMeshExt && meshFeatures.meshShader == VK_TRUE;
  taskShaderSupported = hasMeshExt && meshFeatures.taskShader == VK_TRUE;
  // Acceleration structures also need buffer device addresses, which are enabled below from the
  // same flag.
  accelerationStructureSupported = allRtExts && bufferDeviceAddress && accelFeatures.accelerationStructure == VK_TRUE;
  // Ray-tracing pipelines depend on acceleration-structure support, so clearing that flag clears
  // this one too.
  rayTracingSupported = accelerationStructureSupported && rtFeatures.rayTracingPipeline == VK_TRUE;
  // The shader-group fields are copied only when ray tracing is on; otherwise they keep their
  // earlier values.
  if (rayTracingSupported) {
    shaderGroupHandleSize = rtProps.shaderGroupHandleSize;
    shaderGroupBaseAlignment = rtProps.shaderGroupBaseAlignment;
    shaderGroupHandleAlignment = rtProps.shaderGroupHandleAlignment;
    maxRayRecursionDepth = rtProps.maxRayRecursionDepth;
  }
  // Sparse residency also needs the graphics family to report sparse binding; the same flag then
  // enables both sparseBinding and sparseResidencyImage2D below.
  sparseResidencySupported = core.sparseBinding == VK_TRUE && core.sparseResidencyImage2D == VK_TRUE &&
                             (families[graphicsQueueFamily].queueFlags & VK_QUEUE_SPARSE_BINDING_BIT);

  VkPhysicalDeviceFragmentShadingRateFeaturesKHR vrsFeatures{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR};
  // The shading-rate feature structure is not in the earlier chain, so a second query reads it.
  if (hasShadingRateExt) {
    VkPhysicalDeviceFeatures2 vrsQuery{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    vrsQuery.pNext = &vrsFeatures;
    vkGetPhysicalDeviceFeatures2(physicalDevice, &vrsQuery);
    attachmentShadingRateSupported = vrsFeatures.attachmentFragmentShadingRate == VK_TRUE;
  }
  if (attachmentShadingRateSupported) {
    VkPhysicalDeviceFragmentShadingRatePropertiesKHR vrsProps{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 query{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    query.pNext = &vrsProps;
    vkGetPhysicalDeviceProperties2(physicalDevice, &query);
    shadingRateTexelWidth = vrsProps.maxFragmentShadingRateAttachmentTexelSize.width;
    shadingRateTexelHeight = vrsProps.maxFragmentShadingRateAttachmentTexelSize.height;
    // A reported texel size of zero in either dimension turns attachment shading rate off.
    if (shadingRateTexelWidth == 0 || shadingRateTexelHeight == 0) attachmentShadingRateSupported = false;
  }

  // Enabled features: only what was found.
  VkPhysicalDeviceFeatures2 enable{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkPhysicalDeviceFeatures& en = enable.features;
  en.fillModeNonSolid = fillModeNonSolid;
  en.samplerAnisotropy = samplerAnisotropy;
  en.textureCompressionBC = textureCompressionBC;
  en.textureCompressionASTC_LDR = textureCompressionASTC;
  en.textureCompressionETC2 = textureCompressionETC2;
  // These core features are copied straight from what the device reports, so an unsupported
  // feature is never requested.
  en.geometryShader = core.geometryShader;
  en.multiDrawIndirect = core.multiDrawIndirect;
  en.drawIndirectFirstInstance = core.drawIndirectFirstInstance;
  en.shaderInt64 = core.shaderInt64;
  en.imageCubeArray = core.imageCubeArray;
  en.sparseBinding = sparseResidencySupported;
  en.sparseResidencyImage2D = sparseResidencySupported;
  VkPhysicalDeviceVulkan12Features en12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  en12.descriptorIndexing = descriptorIndexing;
  en12.descriptorBindingPartiallyBound = descriptorBindingPartiallyBound;
  en12.descriptorBindingSampledImageUpdateAfterBind = descriptorBindingSampledImageUpdateAfterBind;
  en12.descriptorBindingStorageBufferUpdateAfterBind = descriptorBindingStorageBufferUpdateAfterBind;
  en12.runtimeDescriptorArray = runtimeDescriptorArray;
  en12.shaderSampledImageArrayNonUniformIndexing = shaderSampledImageArrayNonUniformIndexing;
  en12.shaderStorageBufferArrayNonUniformIndexing = shaderStorageBufferArrayNonUniformIndexing;
  en12.bufferDeviceAddress = bufferDeviceAddress;
  en12.drawIndirectCount = drawIndirectCount;
  VkPhysicalDeviceVulkan13Features en13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // Dynamic rendering and synchronization2 are enabled without a check because every 1.3 device
  // must support them, and only 1.3 devices pass selection.
  en13.dynamicRendering = VK_TRUE;
  en13.synchronization2 = VK_TRUE;
  en13.shaderDemoteToHelperInvocation = f13.shaderDemoteToHelperInvocation;
  // Required by Vulkan 1.3 and used by SPIR-V built for it (LocalSizeId).
  en13.maintenance4 = f13.maintenance4;
  // This enable chain is built from fresh structures, so every member not set here stays off.
  enable.pNext = &en12;
  en12.pNext = &en13;
  tail = &en13.pNext;
  VkPhysicalDeviceMeshShaderFeaturesEXT enMesh{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
  VkPhysicalDeviceRayTracingPipelineFeaturesKHR enRt{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
  VkPhysicalDeviceAccelerationStructureFeaturesKHR enAccel{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  VkPhysicalDeviceFragmentShadingRateFeaturesKHR enVrs{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR};
  if (meshShaderSupported || taskShaderSupported) {
    enMesh.meshShader = meshShaderSupported;
    enMesh.taskShader = taskShaderSupported;
    *tail = &enMesh;
    tail = &enMesh.pNext;
  }
  // The ray-tracing and acceleration-structure structures are chained together, matching the three
  // extensions pushed below.
  if (rayTracingSupported) {
    enRt.rayTracingPipeline = VK_TRUE;
    enAccel.accelerationStructure = VK_TRUE;
    *tail = &enRt;
    enRt.pNext = &enAccel;
    tail = &enAccel.pNext;
  }
  if (attachmentShadingRateSupported) {
    enVrs.attachmentFragmentShadingRate = VK_TRUE;
    *tail = &enVrs;
    tail = &enVrs.pNext;
  }

  std::vector<const char*> extensions;
  // The swap chain extension needs the instance's surface extensions, which a
  // headless instance does not have.
  if (!headless) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (meshShaderSupported || taskShaderSupported) extensions.push_back(VK_EXT_MESH_SHADER_EXTENSION_NAME);
  if (rayTracingSupported) {
    extensions.push_back(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
    extensions.push_back(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    extensions.push_back(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
  }
  if (attachmentShadingRateSupported) extensions.push_back(VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME);

  const float priority = 1.0f;
  // At most two entries: the graphics family and the async family, which are always distinct.
  VkDeviceQueueCreateInfo queueInfos[2]{};
  std::uint32_t queueInfoCount = 0;
  for (std::uint32_t family : {graphicsQueueFamily, asyncComputeQueueFamily}) {
    if (family == kNoQueueFamily) continue;
    VkDeviceQueueCreateInfo& q = queueInfos[queueInfoCount++];
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueFamilyIndex = family;
    q.queueCount = 1;
    // priority lives on the stack until vkCreateDevice has read it.
    q.pQueuePriorities = &priority;
  }

  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &enable;
  info.queueCreateInfoCount = queueInfoCount;
  info.pQueueCreateInfos = queueInfos;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  const VkResult result = vkCreateDevice(physicalDevice, &info, nullptr, &device);
  if (result != VK_SUCCESS) {
    device = VK_NULL_HANDLE;
    Log(LogLevel::Error, "Rendering", "Failed to create Vulkan logical device ({})", static_cast<int>(result));
    return false;
  }

  Log(LogLevel::Info, "Rendering",
      "Device caps: bindless={} meshShader={} bufferDeviceAddress={} drawIndirectCount={} bindlessSlots={} "
      "rayTracing={} accelStruct={}",
      descriptorIndexing, meshShaderSupported, bufferDeviceAddress, drawIndirectCount, bindlessSlotCount,
      rayTracingSupported, accelerationStructureSupported);

  vkGetDeviceQueue(device, graphicsQueueFamily, 0, &graphicsQueue);
  // Presentation goes through the graphics queue.
  presentQueue = graphicsQueue;
  if (asyncComputeQueueFamily != kNoQueueFamily) {
    vkGetDeviceQueue(device, asyncComputeQueueFamily, 0, &asyncComputeQueue);
    // asyncComputeAvailable is set only here; without an async family it keeps its default.
    asyncComputeAvailable = asyncComputeQueue != VK_NULL_HANDLE;
    Log(LogLevel::Info, "Rendering", "Async-compute queue available (family {})", asyncComputeQueueFamily);
  } else {
    Log(LogLevel::Info, "Rendering", "No dedicated async-compute queue; compute falls back to the graphics queue");
  }
  Log(LogLevel::Info, "Rendering", "Attachment-based VRS (fragment shading rate): {}",
      attachmentShadingRateSupported ? "supported" : "unsupported");

  // Entry points can be fetched only from a created device. If they are missing, only the
  // capability flags are cleared, and the features stay enabled on the device.
  if (meshShaderSupported) {
    vkCmdDrawMeshTasksEXT =
        reinterpret_cast<PFN_vkCmdDrawMeshTasksEXT>(vkGetDeviceProcAddr(device, "vkCmdDrawMeshTasksEXT"));
    if (!vkCmdDrawMeshTasksEXT) {
      Log(LogLevel::Warning, "Rendering", "vkCmdDrawMeshTasksEXT unavailable despite meshShader cap; disabling.");
      meshShaderSupported = false;
      taskShaderSupported = false;
    }
  }
  if (rayTracingSupported) {
// Stringifies the name for the lookup and pastes it onto PFN_ for the pointer type.
#define VEXA_LOAD_DEVICE_FN(name) name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name))
    VEXA_LOAD_DEVICE_FN(vkGetAccelerationStructureBuildSizesKHR);
    VEXA_LOAD_DEVICE_FN(vkCreateAccelerationStructureKHR);
    VEXA_LOAD_DEVICE_FN(vkDestroyAccelerationStructureKHR);
    VEXA_LOAD_DEVICE_FN(vkCmdBuildAccelerationStructuresKHR);
    VEXA_LOAD_DEVICE_FN(vkGetAccelerationStructureDeviceAddressKHR);
    VEXA_LOAD_DEVICE_FN(vkCreateRayTracingPipelinesKHR);
    VEXA_LOAD_DEVICE_FN(vkGetRayTracingShaderGroupHandlesKHR);
    VEXA_LOAD_DEVICE_FN(vkCmdTraceRaysKHR);
#undef VEXA_LOAD_DEVICE_FN
    if (!vkGetAccelerationStructureBuildSizesKHR || !vkCreateAccelerationStructureKHR ||
        !vkDestroyAccelerationStructureKHR || !vkCmdBuildAccelerationStructuresKHR ||
        !vkGetAccelerationStructureDeviceAddressKHR || !vkCreateRayTracingPipelinesKHR ||
        !vkGetRayTracingShaderGroupHandlesKHR || !vkCmdTraceRaysKHR) {
      Log(LogLevel::Warning, "Rendering", "RT entry points missing despite rayTracingPipeline cap; disabling.");
      rayTracingSupported = false;
      accelerationStructureSupported = false;
    }
  }
  return true;
}

// One acquire and one present semaphore per sync slot. A slot whose creation fails stays null, and
// the destructor skips it.
void VulkanDevice::CreateSemaphores() {
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (std::uint32_t i = 0; i < kMaxSyncSlots; ++i) {
    if (!VEXA_VK_CHECK(vkCreateSemaphore(device, &info, nullptr, &imageAvailableSemaphores[i]), kFile))
      imageAvailableSemaphores[i] = VK_NULL_HANDLE;
    if (!VEXA_VK_CHECK(vkCreateSemaphore(device, &info, nullptr, &renderFinishedSemaphores[i]), kFile))
      renderFinishedSemaphores[i] = VK_NULL_HANDLE;
  }
}

// Does nothing when no logical device was created.
void VulkanDevice::WaitIdle() {
  if (device != VK_NULL_HANDLE) VEXA_VK_CHECK(vkDeviceWaitIdle(device), kFile);
}

// Casts to the Vulkan types, so the arguments must come from this backend. A null command buffer,
// or one without a handle, still submits an empty batch that signals the fence.
bool VulkanDevice::Submit(IRHICommandBuffer* commandBuffer, IRHIFence* fence) {
  auto* cmd = static_cast<VulkanCommandBuffer*>(commandBuffer);
  auto* vkFence = static_cast<VulkanFence*>(fence);
  const VkFence fenceHandle = vkFence ? vkFence->fence : VK_NULL_HANDLE;
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  if (cmd && cmd->commandBuffer) {
    info.commandBufferCount = 1;
    info.pCommandBuffers = &cmd->commandBuffer;
  }
  // On failure neither the in-flight set nor the buffer's fence changes.
  if (!VEXA_VK_CHECK(vkQueueSubmit(graphicsQueue, 1, &info, fenceHandle), kFile)) return false;
  if (fenceHandle) MarkFenceSubmitted(fenceHandle);
  // A null fence clears submittedFence, so Begin has no fence to wait for.
  if (cmd) cmd->submittedFence = fenceHandle;
  return true;
}

// Waits on the slot's image-available semaphore at color-attachment output, plus the optional
// extra semaphore at its given stage, and signals the render-finished semaphore of the swap-chain
// image. A slot or image index that is not below kMaxSyncSlots falls back to 0.
bool VulkanDevice::SubmitFrame(IRHICommandBuffer* commandBuffer, IRHIFence* fence, std::uint32_t frameSlot,
                               std::uint32_t imageIndex, VkSemaphore extraWait, VkPipelineStageFlags extraWaitStage) {
  auto* cmd = static_cast<VulkanCommandBuffer*>(commandBuffer);
  auto* vkFence = static_cast<VulkanFence*>(fence);
  const VkFence fenceHandle = vkFence ? vkFence->fence : VK_NULL_HANDLE;
  const std::uint32_t slot = frameSlot < kMaxSyncSlots ? frameSlot : 0;
  const std::uint32_t image = imageIndex < kMaxSyncSlots ? imageIndex : 0;

  VkSemaphore waits[2] = {imageAvailableSemaphores[slot], extraWait};
  VkPipelineStageFlags stages[2] = {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, extraWaitStage};
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  // With no extra semaphore the count is 1, so the second wait entry and its stage are ignored.
  info.waitSemaphoreCount = extraWait != VK_NULL_HANDLE ? 2 : 1;
  info.pWaitSemaphores = waits;
  info.pWaitDstStageMask = stages;
  if (cmd && cmd->commandBuffer) {
    info.commandBufferCount = 1;
    info.pCommandBuffers = &cmd->commandBuffer;
  }
  info.signalSemaphoreCount = 1;
  info.pSignalSemaphores = &renderFinishedSemaphores[image];
  // Cleared before submitting and set again only when even the empty retry fails, so a true value
  // means no signal is coming for that image's semaphore.
  renderFinishedUnsignalled[image] = false;
  if (VEXA_VK_CHECK(vkQueueSubmit(graphicsQueue, 1, &info, fenceHandle), kFile)) {
    if (fenceHandle) MarkFenceSubmitted(fenceHandle);
    if (cmd) cmd->submittedFence = fenceHandle;
    return true;
  }
  // The frame's work is lost, but its semaphores and fence still get their
  // signals, so presentation and the next wait on the fence do not hang.
  info.commandBufferCount = 0;
  info.pCommandBuffers = nullptr;
  if (VEXA_VK_CHECK(vkQueueSubmit(graphicsQueue, 1, &info, fenceHandle), kFile)) {
    if (fenceHandle) MarkFenceSubmitted(fenceHandle);
  } else {
    // Neither attempt reached the queue, so nothing will signal this image's semaphore or the
    // fence.
    renderFinishedUnsignalled[image] = true;
  }
  // Returns false even when the empty retry succeeds, because the frame's commands did not run;
  // submittedFence is left unchanged on this path.
  return false;
}

// An empty submission with a fence signals once all work submitted earlier to the graphics queue
// has finished. Returns false for a null fence or a failed submit.
bool VulkanDevice::SignalFenceWhenIdle(IRHIFence* fence) {
  auto* vkFence = static_cast<VulkanFence*>(fence);
  if (!vkFence || !vkFence->fence) return false;
  if (!VEXA_VK_CHECK(vkQueueSubmit(graphicsQueue, 0, nullptr, vkFence->fence), kFile)) return false;
  MarkFenceSubmitted(vkFence->fence);
  return true;
}

// Recorded in a set, so marking the same fence twice is harmless, and retiring an unknown fence
// does nothing.
void VulkanDevice::MarkFenceSubmitted(VkFence fence) { fencesInFlight_.insert(fence); }
void VulkanDevice::MarkFenceRetired(VkFence fence) { fencesInFlight_.erase(fence); }
bool VulkanDevice::IsFenceInFlight(VkFence fence) const { return fencesInFlight_.count(fence) != 0; }

// Compacts the list in place: unfinished uploads move to the front and finished ones are freed.
// With waitAll it blocks on each fence; otherwise it only polls. An upload without a fence counts
// as done at once. Example: [A done, B pending, C done] leaves [B] with size 1.
void VulkanDevice::RetireUploads(bool waitAll) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pendingUploads.size(); ++i) {
    StagingUpload& u = pendingUploads[i];
    bool done = true;
    if (u.fence) {
      // A failed wait counts as not done, so the entry is kept rather than freed while possibly in
      // use.
      done = waitAll ? VEXA_VK_CHECK(vkWaitForFences(device, 1, &u.fence, VK_TRUE, UINT64_MAX), kFile)
                     : vkGetFenceStatus(device, u.fence) == VK_SUCCESS;
    }
    if (!done) {
      pendingUploads[kept++] = u;
      continue;
    }
    if (u.fence) vkDestroyFence(device, u.fence, nullptr);
    if (u.buffer) vkDestroyBuffer(device, u.buffer, nullptr);
    if (u.memory) vkFreeMemory(device, u.memory, nullptr);
    if (u.pool) vkDestroyCommandPool(device, u.pool, nullptr);
  }
  pendingUploads.resize(kept);
}

// Records through the callback and blocks until the graphics queue is idle, so the caller can
// touch the results at once. The wait also covers any unrelated earlier work on that queue. A null
// callback submits an empty buffer. The callback is not run when allocation or begin fails, and
// the transient pool is destroyed on every path.
bool VulkanDevice::ExecuteOneShot(const std::function<void(VkCommandBuffer)>& record) {
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = graphicsQueueFamily;
  VkCommandPool pool = VK_NULL_HANDLE;
  if (!VEXA_VK_CHECK(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), kFile)) return false;

  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  bool ok = VEXA_VK_CHECK(vkAllocateCommandBuffers(device, &alloc, &cmd), kFile);
  if (ok) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    ok = VEXA_VK_CHECK(vkBeginCommandBuffer(cmd, &begin), kFile);
    if (ok && record) record(cmd);
    ok = ok && VEXA_VK_CHECK(vkEndCommandBuffer(cmd), kFile);
    if (ok) {
      VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &cmd;
      ok = VEXA_VK_CHECK(vkQueueSubmit(graphicsQueue, 1, &submit, VK_NULL_HANDLE), kFile);
      // Even after a failed submit, wait: earlier work may use what the caller frees next.
      const bool idle = VEXA_VK_CHECK(vkQueueWaitIdle(graphicsQueue), kFile);
      ok = ok && idle;
    }
  }
  vkDestroyCommandPool(device, pool, nullptr);  // frees the command buffer too
  return ok;
}

}  // namespace vexa::rhi::vulkan
