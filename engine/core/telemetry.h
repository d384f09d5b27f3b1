#pragma once
// Consent-gated usage events.
//
// Engine code records an event (dotted name, category, JSON properties) with
// Telemetry::Get().Track(...) or one of the Track* helpers below. While enabled,
// the event is stamped with the wall clock and kept in a bounded in-memory queue
// (1024 events, oldest dropped first). Flush appends the queue to a
// newline-delimited JSON file, one compact object per line; nothing is ever
// sent anywhere. The engine flushes once at shut-down to
// `<Saved>/Telemetry/events.ndjson`; the "telemetry flush" command may flush at
// any time.
//
// Thread safety: every operation takes one mutex; Flush holds it only to take
// and to put back the batch, so formatting and disk writes never block Track.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexa::core {

class Telemetry {
 public:
  static constexpr std::uint32_t kCapacity = 1024;

  static Telemetry& Get();

  Telemetry();
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // False (and nothing stored) while disabled.
  bool Track(std::string_view name, std::string_view category, nlohmann::json properties);
  std::uint32_t GetQueuedCount() const;
  void SetEnabled(bool enabled);
  bool IsEnabled() const;
  // True when the queue was empty or every queued event reached the file. On
  // failure the batch goes back to the front of the queue, oldest first.
  bool Flush(std::string_view path);

  // Drops every queued event and re-enables; for tests that share the singleton.
  void ResetForTesting();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The engine's own events, all in the category "engine".
bool TrackEngineBoot(std::string_view version, std::string_view platform);
bool TrackEngineHeartbeat(std::uint64_t sessionSeconds, std::uint64_t frameCount);
bool TrackSaveCommit(std::string_view kind, std::string_view name);
// Records "engine.shutdown" with the whole seconds since start-up.
bool TrackEngineShutdown(std::uint64_t sessionSeconds);

// Wall clock in 100-nanosecond ticks since 1970-01-01 00:00 UTC.
std::int64_t TelemetryNowTicks();

}  // namespace vexa::core
