#pragma once
// How the engine feeds the health endpoint (main thread only).
//
// Start-up, after networking:
//   switch (StartHealthEndpointFromCommandLine(health_)) {
//     case HealthStartResult::Failed:  return false;          // exit code 1
//     case HealthStartResult::Started: PublishHealthSnapshot(false); break;
//     default: break;                                          // absent or disabled
//   }
// End of every completed frame, only while health_ exists (a skipped,
// minimized frame does none of this):
//   healthWindow_.AddFrame(busyMs, clampedFrameTimeSeconds * 1000.0);
//   if (healthWindow_.PublishDue(now)) PublishHealthSnapshot(false);
// PublishHealthSnapshot(shuttingDown), also at the very start of Shutdown with true:
//   if (!health_) return;
//   HealthSnapshot s = BuildHealthSnapshot(figures, healthWindow_, shuttingDown, pal::GetTimeSeconds());
//   (network fields, when networking exists)
//   health_->Publish(s);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/app/health_snapshot.h"

namespace vexa::app {

class HealthEndpoint;

// What the engine knows about itself at the moment of publication.
struct HealthEngineFigures {
  bool headless = false;
  double bootTime = 0.0;  // monotonic seconds; 0 when not yet taken
  bool quitRequested = false;
  std::uint64_t frames = 0;
  std::uint64_t ticks = 0;
  double fixedDtSec = 1.0 / 60.0;
  bool projectLoaded = false;
  std::string projectName;
  std::string projectGameModule;  // the descriptor's gameModule setting
  bool hasGameModuleInstance = false;
};

// Frame-time window between two publications.
class HealthFrameWindow {
 public:
  void AddFrame(double busyMs, double periodMs);
  // True when 0.5 s or more have passed since the last publication.
  bool PublishDue(double now) const { return now - lastPublish_ >= 0.5; }
  // Writes the averages (zero for an empty window), clears the window and
  // remembers `now` as the last publication.
  void TakeInto(HealthSnapshot& snapshot, double now);

  std::uint32_t frameCount() const { return frames_; }
  double lastPublish() const { return lastPublish_; }

 private:
  double busySum_ = 0.0;
  double busyMax_ = 0.0;
  double periodSum_ = 0.0;
  std::uint32_t frames_ = 0;
  double lastPublish_ = 0.0;
};

// Everything but the network section, which stays zero ("none", disabled).
HealthSnapshot BuildHealthSnapshot(const HealthEngineFigures& engine, HealthFrameWindow& window, bool shuttingDown,
                                   double now);

// Resident set size from /proc/self/statm; 0 when it cannot be read.
std::uint64_t ReadResidentBytes();

enum class HealthStartResult {
  NotRequested,  // no --health-port=
  Disabled,      // port out of range: warning logged, run without an endpoint
  Started,
  Failed,        // bind failed: error logged, start-up must fail
};

// Reads --health-port= and --health-bind= and creates and starts the endpoint.
HealthStartResult StartHealthEndpointFromCommandLine(std::unique_ptr<HealthEndpoint>& endpoint);
// The same from the option texts (empty optional = option absent).
HealthStartResult StartHealthEndpoint(const std::optional<std::string>& portText,
                                      const std::optional<std::string>& bindText,
                                      std::unique_ptr<HealthEndpoint>& endpoint);
// Stops and destroys the endpoint and logs "Health endpoint stopped"; nothing
// when there is none.
void StopHealthEndpoint(std::unique_ptr<HealthEndpoint>& endpoint);

}  // namespace vexa::app
