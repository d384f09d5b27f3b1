/*
 * Keeps the process-wide pre-rotation switch in a relaxed atomic flag and registers the
 * "r.prerotate" console command. The command reads or flips the switch, and on a real change with
 * a live swap chain it resizes to the display so the swap chain is rebuilt under the new setting.
 */
#include "engine/rhi/pre_rotation.h"

#include "engine/core/console_system.h"
#include "engine/rhi/rhi.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace vexa::rhi {

namespace {
std::atomic<bool> g_preRotationEnabled{true};
}

bool IsPreRotationEnabled() { return g_preRotationEnabled.load(std::memory_order_relaxed); }
void SetPreRotationEnabled(bool enabled) { g_preRotationEnabled.store(enabled, std::memory_order_relaxed); }

void RegisterPreRotateCommand(std::function<IRHISwapchain*()> swapchain, std::function<void()> resizeToDisplay) {
  core::ConsoleSystem::Get().RegisterCommand(
      "r.prerotate", "Pre-rotated presentation on mobile surfaces: r.prerotate [0|1]",
      [swapchain = std::move(swapchain), resize = std::move(resizeToDisplay)](const std::vector<std::string>& args) {
        // The swap chain is read before any change so the reply can report its rotation even when
        // no argument is given; with no getter there is no swap chain to report.
        IRHISwapchain* current = swapchain ? swapchain() : nullptr;
        if (!args.empty()) {
          const bool wanted = args[0] != "0";
          // Only an actual change triggers a resize: "r.prerotate 1" while the switch is already
          // on just replies.
          if (wanted != IsPreRotationEnabled()) {
            SetPreRotationEnabled(wanted);
            if (current && resize) {
              resize();
              current = swapchain();  // a resize may replace the swap chain
            }
          }
        }
        return "r.prerotate = " + std::string(IsPreRotationEnabled() ? "1" : "0") + " (swap chain rotation " +
               std::to_string(current ? current->GetPreTransform() : 0u) + ")";
      });
}

}  // namespace vexa::rhi
