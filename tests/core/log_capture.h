/*
 * A LogCapture starts logging in its own TempDir and registers the static OnLog callback with
 * itself as the user pointer. On destruction it removes exactly the listeners that carry that
 * pointer and then shuts logging down. A mutex guards the captured lines so that the callback and
 * the readers can run on different threads.
 */
#pragma once
// Captures engine log lines for assertions. Initialises logging into a
// temporary directory for the lifetime of the object.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::test {

class LogCapture {
 public:
  struct Line {
    core::LogLevel level;
    std::string category;
    std::string message;
  };

  LogCapture() {
    core::InitLogging(dir_.str());
    // The this pointer stored here is the key the destructor uses to find this listener again.
    core::GetLogListeners().push_back({0, &LogCapture::OnLog, this});
  }
  ~LogCapture() {
    auto& ls = core::GetLogListeners();
    // Erase-remove by user pointer leaves any other listeners in place.
    ls.erase(std::remove_if(ls.begin(), ls.end(), [this](const core::LogListener& l) { return l.user == this; }),
             ls.end());
    core::ShutdownLogging();
  }
  // Copying is deleted because the registered listener points at this object.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so the caller can iterate while logging goes on.
  std::vector<Line> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Lines whose message contains `text`.
  std::size_t Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
      return l.message.find(text) != std::string::npos;
    }));
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }

 private:
  // The callback gets only a void pointer back, so it is cast to the capture that registered it.
  static void OnLog(core::LogLevel level, const char* category, const std::string& message, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back({level, category, message});
  }

  // Declared first, so it exists before the constructor body calls InitLogging and is destroyed
  // only after the destructor body has called ShutdownLogging.
  TempDir dir_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vexa::test
