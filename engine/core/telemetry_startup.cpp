/*
 * Carries out the engine's start-up, per-frame and shut-down steps as free functions over the
 * process-wide Telemetry, CrashHandler and ExperimentRegistry. StartTelemetry applies the stored
 * consent before recording the boot event, so a declined user's boot event is dropped.
 * ResolveInstallId supplies the id that StartExperiments hands to the registry. TelemetryHeartbeat
 * keeps its start and last-beat times between frames, and FlushTelemetryAtShutdown records the
 * final event before writing the queue out.
 */
#include "engine/core/telemetry_startup.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <random>

#include "engine/core/crash_handler.h"
#include "engine/core/experiments.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/telemetry.h"
#include "engine/core/telemetry_consent.h"

namespace vexa::core {
namespace {

constexpr std::uintmax_t kMaxInstallIdBytes = 4096;

}  // namespace

bool StartCrashReporting(const std::string& savedDirectory) {
  // Installing is skipped when the crash directory cannot be set.
  if (!CrashHandler::SetCrashDirectory(savedDirectory + "/Crashes")) return false;
  return CrashHandler::Install();
}

void StartTelemetry(const std::string& savedDirectory) {
  const std::optional<bool> consent = ApplyTelemetryConsent(savedDirectory);
  if (consent) {
    Log(LogLevel::Info, "App", "Telemetry consent: {} (persisted)", *consent ? "granted" : "declined");
  } else {
    Log(LogLevel::Info, "App", "Telemetry consent: not yet asked (defaulting to enabled)");
  }
  TrackEngineBoot("0.1.0", "Linux x64");
  Telemetry& t = Telemetry::Get();
  Log(LogLevel::Info, "App", "Telemetry live: enabled={}, {} event(s) in ring", t.IsEnabled(), t.GetQueuedCount());
}

std::string ResolveInstallId(const std::string& savedDirectory, const std::optional<std::string>& signedInUid) {
  // A non-empty signed-in uid wins; an empty one falls through to the install file.
  if (signedInUid && !signedInUid->empty()) return *signedInUid;
  const std::string path = savedDirectory + "/install_id.txt";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A size error, such as a missing file, skips the cap and falls through to the read below.
  if (!ec && size > kMaxInstallIdBytes) {
    // Not an id this engine wrote: never load an arbitrarily large file into
    // every log line and hash.
    Log(LogLevel::Warning, "App", "ResolveInstallId: '{}' holds {} bytes; generating a new id", path, size);
  } else if (const std::optional<std::string> stored = pal::ReadFile(path); stored && !stored->empty()) {
    return *stored;
  }

  std::random_device rd;
  const std::uint64_t high = static_cast<std::uint32_t>(rd());
  const std::uint64_t low = static_cast<std::uint32_t>(rd());
  char id[32];
  // Two 32-bit draws joined into 64 bits print as exactly 16 zero-padded hex digits; for example,
  // high 0x1 and low 0x2 give 0000000100000002.
  std::snprintf(id, sizeof(id), "%016" PRIx64, (high << 32) | low);
  pal::CreateDirectories(savedDirectory);
  // Through a temporary file: a crash mid-write must not leave a truncated id
  // that later runs would adopt as the user's identity.
  if (pal::WriteFileAtomically(path, id) != pal::AtomicWriteResult::Ok) {
    Log(LogLevel::Warning, "App", "ResolveInstallId: cannot write '{}'; id kept for this run only", path);
  }
  return id;
}

std::uint32_t StartExperiments(const std::string& userId) {
  ExperimentRegistry& reg = ExperimentRegistry::Get();
  reg.SetUserId(userId);
  reg.Register(Experiment{"ui.menu_layout", {{"classic", 1}, {"compact", 1}}});
  std::uint32_t assigned = 0;
  for (const std::string& name : reg.ListExperiments()) {
    const std::optional<std::string> variant = reg.GetVariant(name);
    // Experiments with no variant get no exposure event and are not counted.
    if (!variant) continue;
    TrackExperimentExposure(name, *variant);
    Log(LogLevel::Info, "App", "Experiment '{}' -> '{}'", name, *variant);
    ++assigned;
  }
  Log(LogLevel::Info, "App", "Experiments live: {} assigned for uid {}", assigned, userId);
  return assigned;
}

bool TelemetryHeartbeat::Tick(double now, std::uint64_t framesRun) {
  // The first beat comes 60 s after Start; for example, Start(10) followed by Tick(70) records
  // sessionSeconds 60.
  if (now - last_ < 60.0) return false;
  last_ = now;
  TrackEngineHeartbeat(static_cast<std::uint64_t>(now - start_), framesRun);
  return true;
}

bool FlushTelemetryAtShutdown(const std::string& savedDirectory, double startTime, double now) {
  const double elapsed = now - startTime;
  // A non-positive elapsed time records 0, which also keeps a negative double out of the unsigned
  // conversion.
  TrackEngineShutdown(elapsed > 0.0 ? static_cast<std::uint64_t>(elapsed) : 0);
  const std::string path = savedDirectory + "/Telemetry/events.ndjson";
  Telemetry& t = Telemetry::Get();
  // The count is read after the shutdown event was tracked and before Flush empties the queue, so
  // it includes that event while telemetry is enabled.
  const std::uint32_t count = t.GetQueuedCount();
  if (!t.Flush(path)) return false;
  Log(LogLevel::Info, "App", "Telemetry flushed {} event(s) to {}", count, path);
  return true;
}

}  // namespace vexa::core
