#pragma once
// Starts engine logging into a temporary directory and records every line
// ("[Category] message") with its level while the object lives.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

namespace vexa::test {

class EcsLog {
 public:
  EcsLog() {
    Lines().clear();
    core::InitLogging(dir_.str());
    core::SetLogHook(&Record);
  }
  ~EcsLog() {
    core::SetLogHook(nullptr);
    core::ShutdownLogging();
  }
  EcsLog(const EcsLog&) = delete;
  EcsLog& operator=(const EcsLog&) = delete;

  const std::vector<std::pair<core::LogLevel, std::string>>& lines() const { return Lines(); }
  // Number of lines that contain `text`.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& entry : Lines()) n += entry.second.find(text) != std::string::npos;
    return n;
  }
  int Count(core::LogLevel level) const {
    int n = 0;
    for (const auto& entry : Lines()) n += entry.first == level;
    return n;
  }
  void Clear() { Lines().clear(); }

 private:
  static std::vector<std::pair<core::LogLevel, std::string>>& Lines() {
    static std::vector<std::pair<core::LogLevel, std::string>> lines;
    return lines;
  }
  static void Record(core::LogLevel level, const std::string& line) { Lines().emplace_back(level, line); }

  TempDir dir_;
};

}  // namespace vexa::test
