// Screenshot capture. The final image is copied into a host-visible buffer
// inside the frame's own command buffer, after the composite and before the
// transition to presentation, so the pixels are exactly the presented ones
// and no image is touched after present has handed it back to the display.
#include "engine/core/log.h"
#include "engine/rhi/private/renderer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"
#include "engine/rhi/private/vulkan/vulkan_utils.h"

// Private copy of the PNG writer: other targets may carry their own.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstring>

#include <utility>

namespace vexa::rhi {

using core::Log;
using core::LogLevel;

namespace {
constexpr const char* kFile = "engine/rhi/private/renderer_capture.cpp";

// Only four-byte 8-bit RGBA or BGRA formats pass. RecordCapture sizes the buffer at 4 bytes per
// pixel, and the PNG writer takes the bytes as 8-bit RGBA. UNORM and SRGB variants are both copied
// as stored bytes, with no conversion.
bool IsCapturableFormat(VkFormat f) {
  return f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_R8G8B8A8_UNORM ||
         f == VK_FORMAT_R8G8B8A8_SRGB;
}
// BGRA images need their red and blue bytes swapped after readback before the data is RGBA.
bool IsBgra(VkFormat f) { return f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB; }
}  // namespace

// Only raises the flag. RecordCapture clears it whenever it runs, whether it records the copy or
// declines to.
void Renderer::RequestFrameCapture() { capture_.requested = true; }

// Frees the buffer and its memory, then zeroes the size and clears recorded. The next
// RecordCapture then reallocates, and ReadCapturedPixels refuses until a new copy is recorded.
// Without a device nothing is released.
void Renderer::ReleaseCaptureBuffer() {
  if (!device) return;
  if (capture_.buffer) vkDestroyBuffer(device->device, capture_.buffer, nullptr);
  if (capture_.memory) vkFreeMemory(device->device, capture_.memory, nullptr);
  capture_.buffer = VK_NULL_HANDLE;
  capture_.memory = VK_NULL_HANDLE;
  capture_.size = 0;
  capture_.recorded = false;
}

void Renderer::RecordCapture(VkCommandBuffer cmd, VkImage image, VkFormat format, std::uint32_t width,
                             std::uint32_t height) {
  // Cleared up front so a refused or failed capture is not retried every frame. recorded stays
  // false until the copy is actually in the command buffer.
  capture_.requested = false;
  capture_.recorded = false;
  if (!IsCapturableFormat(format)) {
    Log(LogLevel::Error, "Rendering", "Renderer capture: final image format {} is not 8-bit RGBA/BGRA",
        static_cast<int>(format));
    return;
  }
  if (!image || width == 0 || height == 0) return;
  // Example: a 1920x1080 image needs 1920*1080*4 = 8,294,400 bytes. The 64-bit product keeps large
  // extents from wrapping.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4u;
  // The buffer is reused while the byte count is unchanged. A resize, or the first capture while
  // size is 0, waits for the device and reallocates.
  if (capture_.size != bytes) {
    device->WaitIdle();  // an older capture buffer may still be the target of a frame in flight
    ReleaseCaptureBuffer();
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (!VEXA_VK_CHECK(vkCreateBuffer(device->device, &info, nullptr, &capture_.buffer), kFile)) {
      capture_.buffer = VK_NULL_HANDLE;
      return;
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device->device, capture_.buffer, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        vulkan::FindMemoryType(device->physicalDevice, req.memoryTypeBits,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    // Any failure here releases the partly built buffer. That leaves size at 0, so the next
    // capture starts over from scratch.
    if (alloc.memoryTypeIndex == vulkan::kNoMemoryType ||
        !VEXA_VK_CHECK(vkAllocateMemory(device->device, &alloc, nullptr, &capture_.memory), kFile) ||
        !VEXA_VK_CHECK(vkBindBufferMemory(device->device, capture_.buffer, capture_.memory, 0), kFile)) {
      ReleaseCaptureBuffer();
      return;
    }
    capture_.size = bytes;
  }
  // The image must arrive in colour-attachment layout and is left in transfer-source layout.
  // Whatever transition follows must therefore start from transfer-source.
  TransitionImageLayout(cmd, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // Zero buffer offset, row length and image height mean tightly packed rows of width*4 bytes.
  // ReadCapturedPixels relies on that packing when it indexes pixels.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, capture_.buffer, 1, &region);
  // Makes the transfer write visible to host reads, which happen once the frame's fence has
  // signalled.
  VkBufferMemoryBarrier toHost{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  toHost.buffer = capture_.buffer;
  toHost.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost, 0,
                       nullptr);
  capture_.recorded = true;
  // frameIndex tells ReadCapturedPixels which fence to wait on. The transform and unrotated extent
  // let it turn the image upright.
  capture_.slot = frameIndex;
  capture_.width = width;
  capture_.height = height;
  capture_.format = format;
  // Without a swapchain, transform 0 and the image's own extent mean no rotation is applied.
  capture_.preTransform = swapchain ? swapchain->GetPreTransform() : 0;
  capture_.unrotated = swapchain ? swapchain->GetExtent() : Extent2D{width, height};
}

bool Renderer::ReadCapturedPixels(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height) {
  if (!device || !capture_.recorded || !capture_.buffer) {
    Log(LogLevel::Error, "Rendering", "Renderer::ReadCapturedPixels: no frame was captured");
    return false;
  }
  // The capturing frame's fence says when the copy has landed.
  if (frameFences[capture_.slot] && !frameFences[capture_.slot]->Wait(2'000'000'000ull)) {
    Log(LogLevel::Error, "Rendering", "Renderer::ReadCapturedPixels: the captured frame did not finish");
    return false;
  }
  void* mapped = nullptr;
  // The memory is host-coherent, so nothing has to be invalidated after mapping.
  if (vkMapMemory(device->device, capture_.memory, 0, capture_.size, 0, &mapped) != VK_SUCCESS || !mapped) {
    Log(LogLevel::Error, "Rendering", "Renderer::ReadCapturedPixels: mapping the capture buffer failed");
    return false;
  }
  // The mapping is copied out and released at once, so the buffer stays unmapped between captures.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(capture_.size));
  std::memcpy(pixels.data(), mapped, pixels.size());
  vkUnmapMemory(device->device, capture_.memory);
  if (IsBgra(capture_.format)) {
    // Swapping bytes 0 and 2 of each pixel turns B,G,R,A into R,G,B,A.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  }
  std::uint32_t w = capture_.width, h = capture_.height;
  const std::uint32_t t = capture_.preTransform;
  // Transform 2 is a half turn, and 1 and 3 are quarter turns in opposite directions. Any other
  // value returns the pixels as recorded.
  if (t >= 1 && t <= 3) {
    const std::uint32_t W = capture_.unrotated.width, H = capture_.unrotated.height;
    // Rotates only when the unrotated extent covers exactly the copied pixel count. Otherwise the
    // recorded orientation is returned.
    if (std::uint64_t{W} * H * 4u == pixels.size()) {
      std::vector<std::uint8_t> upright(pixels.size());
      for (std::uint32_t i = 0; i < H; ++i) {
        for (std::uint32_t j = 0; j < W; ++j) {
          std::uint32_t row = i, col = j;
          // Source rows use stride w, the recorded width, and destination rows use W. Example with
          // t=1, W=3, H=2 (so w=2): upright pixel (0,2) reads source row 2, column 1.
          if (t == 1) { row = j; col = H - 1 - i; }
          else if (t == 2) { row = H - 1 - i; col = W - 1 - j; }
          else { row = W - 1 - j; col = i; }
          std::memcpy(&upright[(std::size_t{i} * W + j) * 4], &pixels[(std::size_t{row} * w + col) * 4], 4);
        }
      }
      pixels = std::move(upright);
      w = W;
      h = H;
    }
  }
  rgba = std::move(pixels);
  width = w;
  height = h;
  return true;
}

bool Renderer::CaptureSwapchainToPNG(const std::string& path) {
  std::vector<std::uint8_t> rgba;
  std::uint32_t w = 0, h = 0;
  if (!ReadCapturedPixels(rgba, w, h)) return false;
  // The row stride w*4 matches the tightly packed rows the copy produced.
  if (!stbi_write_png(path.c_str(), static_cast<int>(w), static_cast<int>(h), 4, rgba.data(),
                      static_cast<int>(w * 4))) {
    Log(LogLevel::Error, "Rendering", "CaptureSwapchainToPNG: stbi_write_png failed for {}", path);
    return false;
  }
  Log(LogLevel::Info, "Rendering", "Captured swapchain to {} ({}x{})", path, w, h);
  return true;
}

}  // namespace vexa::rhi
