/*
 * Keeps a process-wide, mutex-guarded queue of usage events and appends it to a newline-delimited
 * JSON file on request. Track stamps each event with TelemetryNowTicks, pushes it and trims the
 * oldest beyond kCapacity. Flush swaps the whole queue out under the lock, then formats and writes
 * without it; on failure it merges the batch back ahead of events recorded meanwhile. The enabled
 * flag gates only Track; Flush and GetQueuedCount work either way.
 */
#include "engine/core/telemetry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/platform.h"

namespace vexa::core {

struct TelemetryEvent {
  std::string name;
  std::string category;
  std::int64_t timestamp = 0;  // 100 ns ticks since 1970
  nlohmann::json properties;
};

// Every member is accessed with mutex held; Trim pops from the front, so when the queue exceeds
// kCapacity the oldest events go first.
struct Telemetry::State {
  mutable std::mutex mutex;
  std::deque<TelemetryEvent> queue;
  bool enabled = true;

  // Caller holds the mutex.
  void Trim() {
    while (queue.size() > kCapacity) queue.pop_front();
  }
};

std::int64_t TelemetryNowTicks() {
  using namespace std::chrono;
  // Nanoseconds divided by 100 give 100 ns ticks; for example, 1.5 s past the epoch is 15,000,000
  // ticks.
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

Telemetry& Telemetry::Get() {
  static Telemetry instance;
  return instance;
}

Telemetry::Telemetry() : state_(std::make_unique<State>()) {}
Telemetry::~Telemetry() = default;

bool Telemetry::Track(std::string_view name, std::string_view category, nlohmann::json properties) {
  // The category string is built before the lock is taken, which keeps this allocation out of the
  // critical section.
  std::string categoryText(category);
  std::lock_guard lock(state_->mutex);
  if (!state_->enabled) return false;
  state_->queue.push_back(
      TelemetryEvent{std::string(name), std::move(categoryText), TelemetryNowTicks(), std::move(properties)});
  state_->Trim();
  return true;
}

std::uint32_t Telemetry::GetQueuedCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::uint32_t>(state_->queue.size());
}

void Telemetry::SetEnabled(bool enabled) {
  std::lock_guard lock(state_->mutex);
  state_->enabled = enabled;
}

bool Telemetry::IsEnabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->enabled;
}

void Telemetry::ResetForTesting() {
  std::lock_guard lock(state_->mutex);
  state_->queue.clear();
  state_->enabled = true;
}

bool Telemetry::Flush(std::string_view path) {
  std::deque<TelemetryEvent> batch;
  {
    std::lock_guard lock(state_->mutex);
    // An empty queue returns true without touching the file or creating its directory.
    if (state_->queue.empty()) return true;
    batch.swap(state_->queue);
  }

  // Events recorded during the flush landed in the now-empty shared queue; a
  // failed batch goes in front of them so the file keeps recording order.
  auto putBack = [&] {
    std::lock_guard lock(state_->mutex);
    // Appends the newer events behind the failed batch, then installs the combined queue; Trim
    // pops from the front, so if the total exceeds kCapacity the failed batch's oldest events are
    // lost first.
    for (auto it = state_->queue.begin(); it != state_->queue.end(); ++it) batch.push_back(std::move(*it));
    state_->queue = std::move(batch);
    state_->Trim();
  };

  std::string text;
  text.reserve(batch.size() * 96);
  for (const TelemetryEvent& e : batch) {
    nlohmann::json line = nlohmann::json::object();
    line["category"] = e.category;
    line["name"] = e.name;
    line["properties"] = e.properties;
    // Dividing ticks by 10,000,000 gives whole seconds since 1970; for example, 15,000,000 ticks
    // becomes 1.
    line["timestamp"] = e.timestamp / 10000000;
    // Invalid UTF-8 from a caller becomes U+FFFD instead of an exception.
    text += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
  }

  const std::string pathText(path);
  const auto slash = pathText.find_last_of("/\\");
  // Creates the parent directory first; a path with no separator, or whose last separator is at
  // index 0, skips this step.
  if (slash != std::string::npos && slash > 0) pal::CreateDirectories(pathText.substr(0, slash));

  std::FILE* file = std::fopen(pathText.c_str(), "ab");
  if (!file) {
    Log(LogLevel::Warning, "Core", "Telemetry::Flush: cannot open '{}' for append", pathText);
    putBack();
    return false;
  }
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  // A short write, a failed fflush or a stream error all count as failure; fclose still runs
  // afterwards, so the handle is released either way.
  const bool failed = written != text.size() || std::fflush(file) != 0 || std::ferror(file) != 0;
  const bool closeFailed = std::fclose(file) != 0;
  if (failed || closeFailed) {
    Log(LogLevel::Warning, "Core", "Telemetry::Flush: short write on '{}'", pathText);
    putBack();
    return false;
  }
  return true;
}

bool TrackEngineBoot(std::string_view version, std::string_view platform) {
  nlohmann::json p = nlohmann::json::object();
  p["version"] = std::string(version);
  p["platform"] = std::string(platform);
  return Telemetry::Get().Track("engine.boot", "engine", std::move(p));
}

bool TrackEngineHeartbeat(std::uint64_t sessionSeconds, std::uint64_t frameCount) {
  nlohmann::json p = nlohmann::json::object();
  p["sessionSeconds"] = sessionSeconds;
  p["frameCount"] = frameCount;
  return Telemetry::Get().Track("engine.heartbeat", "engine", std::move(p));
}

bool TrackSaveCommit(std::string_view kind, std::string_view name) {
  nlohmann::json p = nlohmann::json::object();
  p["kind"] = std::string(kind);
  p["name"] = std::string(name);
  return Telemetry::Get().Track("save.commit", "engine", std::move(p));
}

bool TrackEngineShutdown(std::uint64_t sessionSeconds) {
  nlohmann::json p = nlohmann::json::object();
  p["sessionSeconds"] = sessionSeconds;
  return Telemetry::Get().Track("engine.shutdown", "engine", std::move(p));
}

}  // namespace vexa::core
