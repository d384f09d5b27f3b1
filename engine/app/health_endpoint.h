#pragma once
// HTTP health endpoint for operators, load balancers and Prometheus.
//
//   auto endpoint = std::make_unique<HealthEndpoint>();
//   if (!endpoint->Start("0.0.0.0", port)) -> start-up fails (exit 1)
//   endpoint->Publish(snapshot);            main thread, about twice a second
//   endpoint->Stop();                       near the end of shut-down
//
// GET /health answers 200 or 503 with a small JSON verdict, /status the whole
// snapshot as JSON, /metrics Prometheus text (format 0.0.4), / a short index.
// One listening thread and two request workers; handlers work on a copy of the
// last published snapshot and never touch engine objects. The socket is bound
// with SO_REUSEADDR only, so a port another process holds fails the bind.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/health_snapshot.h"

namespace vexa::app {

class HealthEndpoint {
 public:
  HealthEndpoint();
  ~HealthEndpoint();  // stops first
  HealthEndpoint(const HealthEndpoint&) = delete;
  HealthEndpoint& operator=(const HealthEndpoint&) = delete;

  // Registers the routes, binds and starts listening. False when the bind fails
  // or the listener gives up before it runs; no thread is left behind then.
  bool Start(const std::string& host, std::uint16_t port);
  // Safe on a stopped endpoint.
  void Stop();
  bool IsRunning() const;
  // The port actually bound (useful after binding port 0 in tests); 0 when not running.
  int GetBoundPort() const;

  void Publish(const HealthSnapshot& snapshot);
  HealthSnapshot CopySnapshot() const;

  // Health rules, first match decides: nothing published, draining, snapshot
  // older than 5 s, a server that is not listening. `reason` is cleared when
  // healthy.
  static bool EvaluateHealth(const HealthSnapshot& snapshot, double now, std::string* reason);

  // Route bodies; pure functions of the copy and the time.
  static std::string BuildHealthJson(const HealthSnapshot& snapshot, double now, bool* healthy);
  static std::string BuildStatusJson(const HealthSnapshot& snapshot, double now);
  static std::string BuildMetricsText(const HealthSnapshot& snapshot, double now);
  static const std::string& IndexText();

  static std::string EscapeLabelValue(const std::string& text);
  static void AppendMetricFamily(std::string& out, std::string_view name, std::string_view type,
                                 std::string_view help, const std::vector<std::string>& samples);
  static std::string FormatGauge(double value);
  static std::string FormatCount(std::uint64_t value);
  static std::string FormatFlag(bool value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex snapshotMutex_;
  HealthSnapshot snapshot_;
};

}  // namespace vexa::app
