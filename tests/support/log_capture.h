#pragma once
// Records the engine's log lines for assertions.
//
//   vexa::test::LogCapture log;                       // logging into a temp dir while `log` lives
//   EXPECT_TRUE(log.Contains("Pak file opened"));     // substring of the full "[Category] message"
//   EXPECT_EQ(log.Count("World::SetParent"), 4u);     // lines whose full text contains it
//   EXPECT_EQ(log.Count(core::LogLevel::Error), 1u);  // lines of that level
//   EXPECT_TRUE(log.Contains(core::LogLevel::Info, "Core", "Ready"));  // one exact line
//   log.Lines() (level, category, message, text), log.Messages(), log.Clear()
//
// kForThisCapture (default) starts the logger and stops it again when the
// capture goes; if the logger is already running the capture only listens.
// kForTheProcess starts it once and leaves it running, for programs whose own
// listeners or overlapping captures need logging to outlive any one capture.
// Do not mix the two in one program. Lines may arrive from any thread.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::test {

class LogCapture {
 public:
  enum Logging { kForThisCapture, kForTheProcess };

  struct Line {
    core::LogLevel level;
    std::string category;
    std::string message;
    std::string text;  // "[" + category + "] " + message, as the engine writes it
  };

  explicit LogCapture(Logging logging = kForThisCapture) {
    if (logging == kForTheProcess) {
      StartProcessLogging();
    } else if (!core::IsLoggingInitialized()) {
      dir_.emplace();
      ownsLogging_ = core::InitLogging(dir_->str());
    }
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
    if (ownsLogging_) core::ShutdownLogging();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Starts the logger for the rest of the process unless it is running already.
  static void StartProcessLogging() {
    if (core::IsLoggingInitialized()) return;
    static TempDir dir;  // removed at exit; the logger only appends to it
    core::InitLogging(dir.str());
  }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> messages;
    messages.reserve(lines_.size());
    for (const Line& l : lines_) messages.push_back(l.message);
    return messages;
  }
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  std::size_t Count(const std::string& text) const {
    return CountIf([&](const Line& l) { return l.text.find(text) != std::string::npos; });
  }
  std::size_t Count(core::LogLevel level) const {
    return CountIf([&](const Line& l) { return l.level == level; });
  }
  bool Contains(core::LogLevel level, const std::string& category, const std::string& message) const {
    return CountIf([&](const Line& l) {
             return l.level == level && l.category == category && l.message == message;
           }) > 0;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  template <typename Pred>
  std::size_t CountIf(Pred pred) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), pred));
  }

  static void OnLog(core::LogLevel level, const char* category, const std::string& message, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::string text = std::string("[") + category + "] " + message;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, category, message, std::move(text)});
  }

  std::optional<TempDir> dir_;  // set only when this capture starts the logger
  bool ownsLogging_ = false;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vexa::test
