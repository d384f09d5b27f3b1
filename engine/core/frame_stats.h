#pragma once
// Per-frame statistics block, cleared and stamped by the frame loop at the start
// of every frame. Main thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::core {

struct FrameStats {
  struct Entry {
    std::string name;
    double value = 0.0;
    std::uint32_t count = 0;
  };
  static constexpr std::size_t kMaxSamples = 64;

  std::vector<Entry> entries;
  std::uint32_t sampleCount = 0;
  std::array<double, kMaxSamples> samples{};
  std::chrono::steady_clock::time_point frameStart{};

  static FrameStats& Get();

  // Drops every entry, keeping the vector's storage for the next frame.
  void ClearEntries();
  // Start-of-frame step: clear the entries, zero the sample count, stamp now.
  void BeginFrame();
};

}  // namespace vexa::core
