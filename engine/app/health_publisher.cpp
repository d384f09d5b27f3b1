/*
 * Gathers what the main thread publishes to the health endpoint. HealthFrameWindow accumulates
 * per-frame timings between publications, and BuildHealthSnapshot fills everything but the network
 * section and empties the window. The start and stop helpers turn the command-line options into a
 * running endpoint or none.
 */
#include "engine/app/health_publisher.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/app/health_endpoint.h"
#include "engine/core/command_line.h"
#include "engine/core/log.h"

namespace vexa::app {

void HealthFrameWindow::AddFrame(double busyMs, double periodMs) {
  busySum_ += busyMs;
  busyMax_ = std::max(busyMax_, busyMs);
  periodSum_ += periodMs;
  ++frames_;
}

// For example, three frames with busy times of 4, 6 and 8 ms give an average of 6 and a maximum of
// 8. An empty window writes zeros instead of dividing by zero. The reset and lastPublish_ make
// PublishDue count from this call.
void HealthFrameWindow::TakeInto(HealthSnapshot& snapshot, double now) {
  if (frames_ != 0) {
    snapshot.frameBusyMsAvg = busySum_ / frames_;
    snapshot.frameBusyMsMax = busyMax_;
    snapshot.framePeriodMsAvg = periodSum_ / frames_;
  } else {
    snapshot.frameBusyMsAvg = 0.0;
    snapshot.frameBusyMsMax = 0.0;
    snapshot.framePeriodMsAvg = 0.0;
  }
  busySum_ = 0.0;
  busyMax_ = 0.0;
  periodSum_ = 0.0;
  frames_ = 0;
  lastPublish_ = now;
}

std::uint64_t ReadResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  // The second statm field counts pages, so 2500 resident pages at a 4096-byte page give
  // 10,240,000 bytes. 4096 is used when sysconf gives no page size.
  return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

HealthSnapshot BuildHealthSnapshot(const HealthEngineFigures& engine, HealthFrameWindow& window, bool shuttingDown,
                                   double now) {
  HealthSnapshot s;
  char version[32];
  std::snprintf(version, sizeof(version), "%u.%u.%u", 0u, 1u, 0u);
  s.version = version;
  s.buildConfig = "Shipping";
  s.platform = "Linux x64";
  s.role = "none";
  s.pid = static_cast<std::uint32_t>(::getpid());
  s.headless = engine.headless;
  s.publishTime = now;
  s.uptimeSec = engine.bootTime > 0.0 ? now - engine.bootTime : 0.0;
  // Draining makes /health answer 503, so a shutting-down or quitting engine stops passing probes.
  s.draining = shuttingDown || engine.quitRequested;
  if (engine.projectLoaded) {
    s.project = engine.projectName;
    if (engine.hasGameModuleInstance) s.gameModule = engine.projectGameModule;
  }
  s.frames = engine.frames;
  s.ticks = engine.ticks;
  s.fixedDtSec = engine.fixedDtSec;
  // This consumes the window, so every built snapshot resets the frame statistics and the
  // publication clock.
  window.TakeInto(s, now);
  s.residentBytes = ReadResidentBytes();
  return s;
}

HealthStartResult StartHealthEndpoint(const std::optional<std::string>& portText,
                                      const std::optional<std::string>& bindText,
                                      std::unique_ptr<HealthEndpoint>& endpoint) {
  if (!portText) return HealthStartResult::NotRequested;
  const std::optional<std::uint64_t> port = core::ParseUnsigned(*portText, 65535);
  // Port 0 is refused here, so the ephemeral-port path of HealthEndpoint::Start is reachable only
  // by calling it directly.
  if (!port || *port < 1) {
    core::Log(core::LogLevel::Warning, "App", "--health-port={} out of range (1-65535); health endpoint disabled",
              *portText);
    return HealthStartResult::Disabled;
  }
  const std::string host = bindText ? *bindText : std::string("0.0.0.0");
  // The endpoint is stored before Start. After a failed Start the caller still holds it, and Stop
  // on it returns at once.
  endpoint = std::make_unique<HealthEndpoint>();
  const auto p = static_cast<std::uint16_t>(*port);
  if (!endpoint->Start(host, p)) {
    core::Log(core::LogLevel::Error, "App", "--health-port={}: could not bind {}:{} - cannot start", *portText, host,
              p);
    return HealthStartResult::Failed;
  }
  core::Log(core::LogLevel::Info, "App", "Health endpoint listening on http://{}:{} (GET /health, /status, /metrics)",
            host, p);
  return HealthStartResult::Started;
}

HealthStartResult StartHealthEndpointFromCommandLine(std::unique_ptr<HealthEndpoint>& endpoint) {
  const core::CommandLine& cl = core::CommandLine::Get();
  const std::optional<std::string> port = cl.GetOption("health-port");
  return StartHealthEndpoint(port, port ? cl.GetOption("health-bind") : std::nullopt, endpoint);
}

void StopHealthEndpoint(std::unique_ptr<HealthEndpoint>& endpoint) {
  if (!endpoint) return;
  endpoint->Stop();
  endpoint.reset();
  core::Log(core::LogLevel::Info, "App", "Health endpoint stopped");
}

}  // namespace vexa::app
