/*
 * Routes every engine log line into one static vector for as long as a LogCapture lives, while the
 * log files themselves go to a temporary directory. The constructor clears earlier lines, starts
 * logging and installs the hook; the destructor removes the hook before shutting logging down.
 * Because the store is static, all captures share it, and constructing a new capture clears the
 * store.
 */
#pragma once
// Collects the engine's log lines ("[Category] message") for the duration of a
// test. Logging goes to a temporary directory.
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::test {

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    vexa::core::InitLogging((logDir_ / "Logs").string());
    vexa::core::SetLogHook(&Hook);
  }
  ~LogCapture() {
    vexa::core::SetLogHook(nullptr);
    vexa::core::ShutdownLogging();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return Lines(); }
  void Clear() { Lines().clear(); }
  bool Contains(const std::string& text) const {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  // A function-local static lets the plain function pointer Hook reach the lines without an
  // instance.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Hook(vexa::core::LogLevel, const std::string& line) { Lines().push_back(line); }

  TempDir logDir_;
};

}  // namespace vexa::test
