#pragma once
// Collects the engine's log lines for one test: logging goes to a temporary
// directory and every line ("[Category] message") is kept in memory.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::test {

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    vexa::core::InitLogging((dir_ / "Logs").string());
    vexa::core::SetLogHook([](vexa::core::LogLevel, const std::string& line) { Lines().push_back(line); });
  }
  ~LogCapture() {
    vexa::core::SetLogHook(nullptr);
    vexa::core::ShutdownLogging();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Number of captured lines containing `text`.
  static int Count(const std::string& text) {
    return static_cast<int>(std::count_if(Lines().begin(), Lines().end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  static bool Has(const std::string& text) { return Count(text) > 0; }
  void Clear() { Lines().clear(); }

 private:
  TempDir dir_;
};

}  // namespace vexa::test
