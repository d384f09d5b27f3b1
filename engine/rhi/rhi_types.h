#pragma once
// Plain values shared by the rendering hardware interface and its callers:
// formats, layouts, shader stages, buffer usage bits and the small argument
// records that command recording and pipeline creation take. No Vulkan header
// is pulled in; the few Vulkan handles that cross this boundary are declared
// here the same way vulkan_core.h declares them.

#include <cstdint>
#include <vector>

typedef struct VkDescriptorSetLayout_T* VkDescriptorSetLayout;
typedef struct VkImageView_T* VkImageView;
typedef struct VkImage_T* VkImage;

namespace vexa::rhi {

class IRHIShaderModule;

enum class Format : std::uint32_t {
  Undefined = 0,
  RGBA8_UNORM = 1,
  RGBA8_SRGB = 2,
  BGRA8_UNORM = 3,
  BGRA8_SRGB = 4,
  R32F = 5,
  RG32F = 6,
  RGB32F = 7,
  RG16F = 8,
  RGBA16F = 9,
  RGBA32F = 10,
  R32_UINT = 11,
  RGBA32_UINT = 12,
  D32F = 13,
  D24S8 = 14,
  BC7_UNORM = 15,
  BC7_SRGB = 16,
  ASTC4x4_UNORM = 17,
  ASTC4x4_SRGB = 18,
  ASTC6x6_UNORM = 19,
  ASTC6x6_SRGB = 20,
  ASTC8x8_UNORM = 21,
  ASTC8x8_SRGB = 22,
  ETC2_RGBA8_UNORM = 23,
  ETC2_RGBA8_SRGB = 24,
};

enum class ImageLayout : std::uint32_t {
  Undefined = 0,
  ColorAttachment = 1,
  DepthStencilAttachment = 2,
  ShaderReadOnly = 3,
  TransferSrc = 4,
  TransferDst = 5,
  Present = 6,
  General = 7,
};

// One bit per stage so that stage sets can be or-ed.
enum class ShaderStage : std::uint32_t {
  Vertex = 1,
  Fragment = 2,
  Compute = 4,
  Mesh = 8,
  Task = 16,
};

// Bit set given to IRHIDevice::CreateBuffer. Buffers without DeviceLocal are
// host-visible and written directly; device-local ones through a staged copy.
namespace BufferUsage {
enum : std::uint32_t {
  Vertex = 1,
  Index = 2,
  Uniform = 4,
  Storage = 8,
  Indirect = 16,
  DeviceAddress = 32,
  AccelerationStructureInput = 64,
  AccelerationStructureStorage = 128,
  RayTracingShaderTable = 256,
  DeviceLocal = 512,
};
}  // namespace BufferUsage

enum class LoadOp : std::uint32_t { Load = 0, Clear = 1, DontCare = 2 };
enum class StoreOp : std::uint32_t { Store = 0, DontCare = 1 };
enum class IndexType : std::uint8_t { UInt32 = 0, UInt16 = 1 };

namespace PipelineStage {
enum : std::uint32_t {
  TopOfPipe = 1,
  ColorAttachmentOutput = 2,
  BottomOfPipe = 4,
  Transfer = 8,
  FragmentShader = 16,
};
}  // namespace PipelineStage

namespace Access {
enum : std::uint32_t {
  ColorAttachmentWrite = 1,
  ColorAttachmentRead = 2,
  MemoryRead = 4,
  MemoryWrite = 8,
};
}  // namespace Access

struct ColorAttachmentDesc {
  VkImageView view = nullptr;
  LoadOp loadOp = LoadOp::Clear;
  StoreOp storeOp = StoreOp::Store;
  float clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

struct Extent2D {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Viewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float minDepth = 0.0f;
  float maxDepth = 1.0f;
};

struct ScissorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ImageBarrierDesc {
  VkImage image = nullptr;
  ImageLayout oldLayout = ImageLayout::Undefined;
  ImageLayout newLayout = ImageLayout::Undefined;
  std::uint32_t srcStage = 0;  // PipelineStage bits
  std::uint32_t dstStage = 0;
  std::uint32_t srcAccess = 0;  // Access bits
  std::uint32_t dstAccess = 0;
};

struct VertexBinding {
  std::uint32_t binding = 0;
  std::uint32_t stride = 0;
  bool perInstance = false;
};

struct VertexAttribute {
  std::uint32_t location = 0;
  std::uint32_t binding = 0;
  Format format = Format::Undefined;
  std::uint32_t offset = 0;
};

// Numeric fields use Vulkan's numbering; out-of-range values fall back to the
// default named beside each field.
struct GraphicsPipelineDesc {
  IRHIShaderModule* vertexShader = nullptr;
  IRHIShaderModule* fragmentShader = nullptr;  // null: depth-only pipeline
  std::vector<VertexBinding> vertexBindings;
  std::vector<VertexAttribute> vertexAttributes;
  std::uint32_t topology = 3;  // 0 points .. 4 triangle strip; else triangle list
  std::uint32_t cullMode = 2;  // 0 none, 1 front, 2 back, 3 both; else none
  std::uint32_t frontFace = 0;  // 0 counter-clockwise, 1 clockwise
  bool wireframe = false;
  bool shadingRate = false;
  bool depthTest = false;
  bool depthWrite = false;
  std::uint32_t depthCompare = 1;  // VkCompareOp 0..7; else less
  bool blendEnable = false;
  std::uint32_t srcColorBlend = 1;  // blend factor 0..9; else one
  std::uint32_t dstColorBlend = 0;
  std::uint32_t colorBlendOp = 0;  // 0 add .. 4 max; else add
  std::uint32_t srcAlphaBlend = 1;
  std::uint32_t dstAlphaBlend = 0;
  std::uint32_t alphaBlendOp = 0;
  Format colorFormats[3] = {Format::BGRA8_SRGB, Format::Undefined, Format::Undefined};
  Format depthFormat = Format::Undefined;
  std::vector<VkDescriptorSetLayout> setLayouts;
};

struct ComputePipelineDesc {
  IRHIShaderModule* shader = nullptr;
  std::vector<VkDescriptorSetLayout> setLayouts;
};

}  // namespace vexa::rhi
