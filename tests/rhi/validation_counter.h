#pragma once
// For GPU tests: turns the validation layer on and counts the
// validation messages (warnings and errors) that reach the engine log, so a
// test can fail when it leaves one behind.

#include "engine/core/log.h"
#include "tests/support/log_capture.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vexa::test {

class ValidationCounter {
 public:
  // Call before the renderer is created; installs the counting listener once.
  static void Enable() {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    LogCapture::StartProcessLogging();
    static std::once_flag installed;
    std::call_once(installed, [] {
      core::LogListener counter;
      counter.callback = &Count;
      core::GetLogListeners().push_back(counter);
    });
  }
  static std::uint32_t Messages() { return messages_.load(); }
  static std::string Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  static void Count(core::LogLevel level, const char*, const std::string& message, void*) {
    if (level < core::LogLevel::Warning || message.rfind("Vulkan validation:", 0) != 0) return;
    messages_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = message;
  }
  static inline std::atomic<std::uint32_t> messages_{0};
  static inline std::mutex mutex_;
  static inline std::string last_;
};

}  // namespace vexa::test
