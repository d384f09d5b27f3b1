#pragma once
// Network CPU profiler: where the networking code spends processor time.
//
// Thirteen fixed zones accumulate nanoseconds, entries and bytes. Profiling is
// off until Reset() (the start-up's --net-profile) and stays on afterwards.
// While off, a Scope costs one flag test and reads no clock.
//
//   { NetworkCpuProfiler::Scope zone(NetProfileZone::Poll); ... }
//   NetworkCpuProfiler::AddBytes(NetProfileZone::RecvFrom, n);
//   std::string text = NetworkCpuProfiler::Report(-1.0);
//
// The zones are plain globals without locks: only the thread that runs the
// network (the main thread) may touch them.

#include <cstdint>
#include <string>

namespace vexa::net {

enum class NetProfileZone : std::uint8_t {
  Tick = 0,
  Serialize,
  Broadcast,
  ChannelSend,
  Flush,
  BuildPacket,
  SendData,
  Seal,
  SendTo,
  Poll,
  RecvFrom,
  Open,
  ChannelRecv,
  Count
};

class NetworkCpuProfiler {
 public:
  class Scope {
   public:
    explicit Scope(NetProfileZone zone) noexcept;
    ~Scope() { Close(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Ends the measurement early; later calls and the destructor do nothing.
    void Close() noexcept;

   private:
    NetProfileZone zone_;
    bool active_;
    std::int64_t startNs_ = 0;
  };

  static bool Enabled() noexcept;
  static void AddBytes(NetProfileZone zone, std::uint64_t n) noexcept;
  // Zeroes every zone, restarts the time base and enables profiling.
  static void Reset() noexcept;
  // The report table; a negative duration means "since Reset".
  static std::string Report(double seconds);

  struct ZoneRecord {
    std::int64_t totalNs = 0;
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
  };
  static ZoneRecord Zone(NetProfileZone zone) noexcept;
  // Test hook: adds a measured span as if a scope had been open that long.
  static void AddSample(NetProfileZone zone, std::int64_t ns) noexcept;
};

}  // namespace vexa::net
