/*
 * Provides the single process-wide FrameStats and its start-of-frame reset; the samples array
 * itself is not cleared.
 */
#include "engine/core/frame_stats.h"

namespace vexa::core {

FrameStats& FrameStats::Get() {
  static FrameStats instance;
  return instance;
}

void FrameStats::ClearEntries() { entries.clear(); }

void FrameStats::BeginFrame() {
  ClearEntries();
  sampleCount = 0;
  frameStart = std::chrono::steady_clock::now();
}

}  // namespace vexa::core
