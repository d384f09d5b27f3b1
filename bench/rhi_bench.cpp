// Run by hand: build-<dir>/bin/bench_rhi
#include "engine/rhi/private/vulkan/render_graph.h"
#include "engine/rhi/private/vulkan/vulkan_buffer.h"
#include "engine/rhi/private/vulkan/vulkan_device.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using vexa::rhi::vulkan::RenderGraph;
using vexa::rhi::vulkan::RGAccess;

// A frame-sized graph: 12 resources, passes touching 4 each, planned without a
// command buffer (the barrier work Execute does before recording).
void BM_RenderGraphFrame(benchmark::State& state) {
  // The pass count comes from the registration below: 8, 32 or 128.
  const auto passes = static_cast<std::uint32_t>(state.range(0));
  const RGAccess cycle[] = {RGAccess::ColorAttachment, RGAccess::FragmentSampled, RGAccess::ComputeStorageImage,
                            RGAccess::ComputeSampled, RGAccess::TransferSrc};
  for (auto _ : state) {
    RenderGraph graph;
    // Resources 0, 3, 6 and 9 become buffers and the other eight become images. Handles are r + 1,
    // so none equals VK_NULL_HANDLE.
    for (std::uint32_t r = 0; r < 12; ++r) {
      if (r % 3 == 0) {
        graph.ImportBuffer("buffer", reinterpret_cast<VkBuffer>(std::uintptr_t{r + 1}));
      } else {
        graph.ImportImage("image", reinterpret_cast<VkImage>(std::uintptr_t{r + 1}), VK_IMAGE_ASPECT_COLOR_BIT,
                          VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::Undefined);
      }
    }
    for (std::uint32_t p = 0; p < passes; ++p) {
      // Each pass touches resources p, p+1, p+4 and p+7 modulo 12, always four distinct ones. Pass
      // 10 uses 10, 11, 2 and 5, and its first two take cycle[0] and cycle[2].
      graph.AddPass("pass",
                    {{p % 12, cycle[p % 5]}, {(p + 1) % 12, cycle[(p + 2) % 5]}, {(p + 4) % 12, RGAccess::ComputeWrite},
                     {(p + 7) % 12, RGAccess::ComputeRead}},
                    {});
    }
    graph.Execute(VK_NULL_HANDLE);
    benchmark::DoNotOptimize(graph.GetResource(0).state);
  }
  // Items are passes, so the rate is passes planned per second.
  state.SetItemsProcessed(state.iterations() * passes);
}
BENCHMARK(BM_RenderGraphFrame)->Arg(8)->Arg(32)->Arg(128);

// Staged writes of a device-local buffer (submitted, not waited for), retired
// every 16 writes, on whatever Vulkan device this machine has.
void BM_StagedWrite(benchmark::State& state) {
  vexa::rhi::vulkan::VulkanDeviceOptions options;
  options.headless = true;
  auto device = vexa::rhi::vulkan::VulkanDevice::Create(options);
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const auto bytes = static_cast<std::uint64_t>(state.range(0));
  auto buffer = device->CreateBuffer(vexa::rhi::BufferUsage::DeviceLocal | vexa::rhi::BufferUsage::Storage, bytes);
  static_cast<vexa::rhi::vulkan::VulkanBuffer*>(buffer.get())->hostVisible = false;  // force the staged path
  std::vector<std::uint8_t> data(bytes, 0x5A);
  std::uint64_t writes = 0;
  for (auto _ : state) {
    buffer->UpdateData(data.data(), bytes, 0);
    if (++writes % 16 == 0) device->RetireUploads(true);
  }
  // Retires the up to 15 writes left since the last retire, before buffer and device go out of
  // scope.
  device->RetireUploads(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// Sizes of 4 KiB (4096 bytes) and 1 MiB (1,048,576 bytes).
BENCHMARK(BM_StagedWrite)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
