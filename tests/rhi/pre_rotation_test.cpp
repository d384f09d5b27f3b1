/*
 * Tests the r.prerotate console command that RegisterPreRotateCommand installs. It takes a getter
 * for the current swap chain and a rebuild callback. A query prints the setting and the swap
 * chain's pre-transform. Setting a value rebuilds only when it differs from the current one and a
 * swap chain exists. The global setting is restored at the end so other tests see it enabled.
 */
#include "engine/core/console_system.h"
#include "engine/rhi/pre_rotation.h"
#include "engine/rhi/rhi.h"

#include <gtest/gtest.h>

namespace vexa::rhi {
namespace {

// Reports a 90-degree surface: rotated only while pre-rotation was on at its
// last (re)creation, like the real swap chain.
class RotatedSurfaceSwapchain final : public IRHISwapchain {
 public:
  bool AcquireNextImage(std::uint64_t) override { return true; }
  bool Present() override { return true; }
  void Resize(std::uint32_t, std::uint32_t) override {}
  Format GetFormat() const override { return Format::BGRA8_SRGB; }
  // The surface extent and the image extent swap width and height, as a 90-degree surface would.
  Extent2D GetExtent() const override { return {1080, 2400}; }
  Extent2D GetImageExtent() const override { return {2400, 1080}; }
  // The reported pre-transform is 1 while rotated and 0 otherwise; the command prints this number
  // as the swap chain rotation.
  std::uint32_t GetPreTransform() const override { return rotated ? 1 : 0; }
  std::uint32_t GetImageCount() const override { return 3; }
  std::uint32_t GetCurrentImageIndex() const override { return 0; }
  bool rotated = true;
};

TEST(PreRotationTest, CommandSwitchesAndRebuildsOnlyOnChange) {
  SetPreRotationEnabled(true);
  RotatedSurfaceSwapchain swapchain;
  bool haveSwapchain = true;
  int resizes = 0;
  RegisterPreRotateCommand([&]() -> IRHISwapchain* { return haveSwapchain ? &swapchain : nullptr; },
                           [&] {
                             ++resizes;
                             // The rebuild callback copies the new setting into the fake, the way
                             // a real re-creation would, so the next printout reflects it.
                             swapchain.rotated = IsPreRotationEnabled();
                           });
  auto& console = core::ConsoleSystem::Get();
  EXPECT_EQ(console.Execute("r.prerotate"), "r.prerotate = 1 (swap chain rotation 1)");
  EXPECT_EQ(console.Execute("r.prerotate 0"), "r.prerotate = 0 (swap chain rotation 0)");
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(console.Execute("r.prerotate 0"), "r.prerotate = 0 (swap chain rotation 0)");
  EXPECT_EQ(resizes, 1) << "no change, no rebuild";
  // "yes" is accepted as turning the setting on.
  EXPECT_EQ(console.Execute("r.prerotate yes"), "r.prerotate = 1 (swap chain rotation 1)");
  EXPECT_EQ(resizes, 2);

  haveSwapchain = false;
  // With no swap chain the rotation prints as 0, even though the fake still reports rotated, and
  // no rebuild runs.
  EXPECT_EQ(console.Execute("r.prerotate 0"), "r.prerotate = 0 (swap chain rotation 0)");
  EXPECT_EQ(resizes, 2) << "nothing to rebuild without a swap chain";
  EXPECT_FALSE(IsPreRotationEnabled());
  SetPreRotationEnabled(true);
}

}  // namespace
}  // namespace vexa::rhi
