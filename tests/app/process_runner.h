#pragma once
// Runs a copy of the vexa executable in a temporary folder, so its Saved/ and
// logs are the test's own, and reports exit code, output and time used.
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace vexa::test {

struct RunResult {
  int exitCode = -1;     // -1 when the process did not exit normally
  std::string out;       // standard output (the console log sink)
  std::string err;
  double wallSeconds = 0.0;
  double cpuSeconds = 0.0;  // user + system
};

class VexaRunner {
 public:
  // `exe` is the built executable; it is copied into a fresh folder.
  explicit VexaRunner(const std::string& exe) {
    exePath_ = dir_ / "vexa";
    std::filesystem::copy_file(exe, exePath_);
  }

  const TempDir& dir() const { return dir_; }
  // "NAME=value" entries added to every run's environment.
  std::vector<std::string> extraEnv;
  std::string LogFile() const { return ReadFile(dir_ / "Saved/Logs/Engine.log"); }

  // `whileRunning` is called once the process has started, with its pid, and
  // may signal it. `cwd` defaults to the copy's folder.
  RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "",
                const std::function<void(pid_t, const std::filesystem::path& out)>& whileRunning = {}) {
    const auto outPath = dir_ / "stdout.txt";
    const auto errPath = dir_ / "stderr.txt";
    std::vector<std::string> argStore{exePath_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The user-data folder (recent projects, packaged Saved) stays inside the test folder.
    std::vector<std::string> envStore{"XDG_DATA_HOME=" + (dir_ / "userdata").string()};
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0 && std::string(*e).rfind("DISPLAY=", 0) != 0) {
        envStore.push_back(*e);
      }
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string workDir = cwd.empty() ? dir_.str() : cwd;
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exePath_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    if (whileRunning) whileRunning(pid, outPath);

    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
  }

 private:
  TempDir dir_;
  std::filesystem::path exePath_;
};

// Waits (at most `timeout`) until the file contains `text`.
inline bool WaitForText(const std::filesystem::path& file, const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until the process has installed a handler for `sig` (its SigCgt mask
// in /proc says so): before that a signal would simply kill it.
inline bool WaitForSignalHandler(pid_t pid, int sig,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string status = ReadFile(path);
    const auto pos = status.find("SigCgt:");
    if (pos != std::string::npos) {
      const unsigned long long mask = std::stoull(status.substr(pos + 7), nullptr, 16);
      if (mask & (1ull << (sig - 1))) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

inline int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// The last non-empty line.
inline std::string LastLine(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

}  // namespace vexa::test
