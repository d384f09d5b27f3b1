/*
 * Keeps the profiler's state in file-local globals: one ZoneRecord per zone, the enabled flag and
 * the time base that Reset sets. A Scope reads the steady clock only when profiling was on when it
 * was built, and it feeds AddSample on Close. Report formats each zone with at least one call into
 * a fixed-width table, with time as a share of one core.
 */
#include "engine/net/net_profiler.h"

#include <chrono>
#include <cstdio>

namespace vexa::net {
namespace {

constexpr int kZoneCount = static_cast<int>(NetProfileZone::Count);

NetworkCpuProfiler::ZoneRecord g_zones[kZoneCount];
bool g_enabled = false;
bool g_started = false;
std::int64_t g_startNs = 0;

// Indexed by zone value, so the order must match NetProfileZone; the leading spaces show the
// nesting in the report.
const char* const kZoneNames[kZoneCount] = {
    "Tick",          "Serialize",       "Broadcast",    "  ChannelSend", "  Flush",
    "    BuildPacket", "    SendData",  "      Seal",   "      sendto",  "Poll",
    "  recvfrom",    "  Open",          "  ChannelRecv"};

std::int64_t NowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// active_ captures the flag at construction, so a Scope opened before Reset records nothing even
// if it closes after Reset.
NetworkCpuProfiler::Scope::Scope(NetProfileZone zone) noexcept : zone_(zone), active_(g_enabled) {
  if (active_) startNs_ = NowNs();
}

void NetworkCpuProfiler::Scope::Close() noexcept {
  if (!active_) return;
  // Cleared before sampling so that the destructor after an explicit Close adds no second sample.
  active_ = false;
  AddSample(zone_, NowNs() - startNs_);
}

bool NetworkCpuProfiler::Enabled() noexcept { return g_enabled; }

void NetworkCpuProfiler::AddBytes(NetProfileZone zone, std::uint64_t n) noexcept {
  if (g_enabled) g_zones[static_cast<int>(zone)].bytes += n;
}

// Records whatever g_enabled is; Scope::Close reaches this only for a scope that was active.
void NetworkCpuProfiler::AddSample(NetProfileZone zone, std::int64_t ns) noexcept {
  auto& z = g_zones[static_cast<int>(zone)];
  z.totalNs += ns;
  z.calls += 1;
}

void NetworkCpuProfiler::Reset() noexcept {
  for (auto& z : g_zones) z = ZoneRecord{};
  g_started = true;
  g_enabled = true;
  g_startNs = NowNs();
}

NetworkCpuProfiler::ZoneRecord NetworkCpuProfiler::Zone(NetProfileZone zone) noexcept {
  return g_zones[static_cast<int>(zone)];
}

std::string NetworkCpuProfiler::Report(double seconds) {
  // Example: 2.5e9 ns since Reset gives 2.5 s. Before any Reset the duration is 0, and the core
  // column then shows 0.
  if (seconds < 0) seconds = g_started ? static_cast<double>(NowNs() - g_startNs) / 1e9 : 0.0;
  std::string out = "Network CPU profile (zones nest as indented; % is of one core over ";
  char line[256];
  std::snprintf(line, sizeof line, "%.1f s)\n", seconds);
  out += line;
  std::snprintf(line, sizeof line, "  %-18s %10s %10s %10s %7s %12s\n", "zone", "total ms", "calls", "avg us",
                "% core", "MB");
  out += line;
  for (int i = 0; i < kZoneCount; ++i) {
    const auto& z = g_zones[i];
    if (z.calls == 0) continue;
    const double totalMs = static_cast<double>(z.totalNs) / 1e6;
    const double avgUs = static_cast<double>(z.totalNs) / 1000.0 / static_cast<double>(z.calls);
    // Share of one core: 250 ms over 2.5 s gives 10.0%.
    const double core = seconds > 0 ? totalMs / 1000.0 / seconds * 100.0 : 0.0;
    const double mb = static_cast<double>(z.bytes) / 1048576.0;
    std::snprintf(line, sizeof line, "  %-18s %10.1f %10llu %10.2f %6.1f%% %12.1f\n", kZoneNames[i], totalMs,
                  static_cast<unsigned long long>(z.calls), avgUs, core, mb);
    out += line;
  }
  return out;
}

}  // namespace vexa::net
