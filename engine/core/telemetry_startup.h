#pragma once
// The engine's start-up, per-frame and shut-down steps for crash reporting,
// telemetry and experiments, in the order Engine::Initialize calls them:
//
//   StartCrashReporting(saved);          after localization and data tables
//   bootTime = pal::GetTimeSeconds();    (the engine's own member)
//   StartTelemetry(saved);               consent, "engine.boot", log lines
//   uid = ResolveInstallId(saved, signedInUid);
//   StartExperiments(uid);               "ui.menu_layout", exposures, log lines
//   RegisterTelemetryCommands(saved); RegisterExperimentCommands();
//
// In the frame loop, after the event dispatch and the frame count:
//   heartbeat.Tick(pal::GetTimeSeconds(), framesRun);
// In Shutdown, before networking goes down (only when the start time is > 0):
//   FlushTelemetryAtShutdown(saved, startTime, pal::GetTimeSeconds());
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::core {

// Sets the crash directory to <saved>/Crashes and installs the handler.
bool StartCrashReporting(const std::string& savedDirectory);

// Applies the stored consent, records "engine.boot" and logs both.
void StartTelemetry(const std::string& savedDirectory);

// The signed-in user's uid when given; otherwise <saved>/install_id.txt when it
// reads non-empty (taken as is, line end included); otherwise 16 fresh random
// hex digits, written to that file (a failed write keeps the id for this run).
std::string ResolveInstallId(const std::string& savedDirectory, const std::optional<std::string>& signedInUid);

// Sets the user id, registers "ui.menu_layout" (classic 1, compact 1), records
// one exposure per assigned experiment and logs the assignments. Returns how
// many experiments were assigned.
std::uint32_t StartExperiments(const std::string& userId);

// "engine.heartbeat" every 60 s of the monotonic clock.
class TelemetryHeartbeat {
 public:
  void Start(double now) {
    start_ = now;
    last_ = now;
  }
  // Records a heartbeat when 60 s have passed since the previous one; true then.
  bool Tick(double now, std::uint64_t framesRun);

 private:
  double start_ = 0.0;
  double last_ = 0.0;
};

// Records "engine.shutdown" and appends the queue to
// <saved>/Telemetry/events.ndjson; false when the flush failed.
bool FlushTelemetryAtShutdown(const std::string& savedDirectory, double startTime, double now);

}  // namespace vexa::core
