/*
 * Starts engine logging into its own temporary directory and adds a listener that stores each
 * message in lines_. On destruction it clears every log listener, other ones included, and shuts
 * logging down. The mutex serialises Record against lines() and Contains.
 */
#pragma once
// Records engine log lines during a core-runtime test: logging goes to a
// temporary directory and every message is kept with its level and category.
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::test {

class RuntimeLogCapture {
 public:
  struct Line {
    core::LogLevel level;
    std::string category;
    std::string message;
  };

  RuntimeLogCapture() {
    core::InitLogging(dir_.str());
    // this goes in as the user pointer so the static Record can reach the instance.
    core::GetLogListeners().push_back({0, &Record, this});
  }
  ~RuntimeLogCapture() {
    core::GetLogListeners().clear();
    core::ShutdownLogging();
  }
  RuntimeLogCapture(const RuntimeLogCapture&) = delete;
  RuntimeLogCapture& operator=(const RuntimeLogCapture&) = delete;

  // Returns a copy taken under the lock, so callers can iterate it without holding the mutex.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Contains(core::LogLevel level, const std::string& category, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& l : lines_) {
      if (l.level == level && l.category == category && l.message == message) return true;
    }
    return false;
  }

 private:
  static void Record(core::LogLevel level, const char* category, const std::string& message, void* user) {
    auto* self = static_cast<RuntimeLogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, category, message});
  }

  TempDir dir_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vexa::test
