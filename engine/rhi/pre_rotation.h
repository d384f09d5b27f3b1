#pragma once
// Process-wide switch for pre-rotated presentation (true at start). When on and
// the surface reports a 90/180/270 degree transform, swap chains keep that
// transform and their images take the rotated size. Changing it affects swap
// chains created or resized afterwards.
//
// The renderer registers the "r.prerotate" console command once it has a swap
// chain, handing in how to reach the swap chain and how to resize to the
// current display size (which recreates the swap chain under the new setting).

#include <functional>

namespace vexa::rhi {

class IRHISwapchain;

bool IsPreRotationEnabled();
void SetPreRotationEnabled(bool enabled);

// "r.prerotate [0|1]": "0" turns the switch off, any other argument on; a
// change with a live swap chain calls resizeToDisplay. Replies
// "r.prerotate = <0|1> (swap chain rotation <GetPreTransform or 0>)".
void RegisterPreRotateCommand(std::function<IRHISwapchain*()> swapchain, std::function<void()> resizeToDisplay);

}  // namespace vexa::rhi
