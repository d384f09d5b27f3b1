#pragma once
// Captures engine log messages for assertions. Logging is initialised once per
// test process into a temporary directory (Log does nothing before that).

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vexa::test {

struct CapturedLine {
  core::LogLevel level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    EnsureLogging();
    core::LogListener listener;
    listener.callback = &LogCapture::OnLog;
    listener.user = this;
    core::GetLogListeners().push_back(listener);
  }
  ~LogCapture() {
    auto& listeners = core::GetLogListeners();
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [this](const core::LogListener& l) { return l.user == this; }),
                    listeners.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True when some message contains text.
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const CapturedLine& l) { return l.message.find(text) != std::string::npos; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  static void EnsureLogging() {
    if (core::IsLoggingInitialized()) return;
    static TempDir dir;  // removed at exit; the logger only appends to it
    core::InitLogging(dir.str());
  }

 private:
  static void OnLog(core::LogLevel level, const char*, const std::string& message, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, message});
  }

  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

}  // namespace vexa::test
