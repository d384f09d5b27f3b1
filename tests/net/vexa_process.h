#pragma once
// A copy of the vexa executable in its own folder (its own Saved/ and
// XDG data folder), started in the background so that several instances can
// talk to each other. The same instance may be started again after it stops;
// it then finds the Saved/ of its earlier runs.
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/process_runner.h"
#include "tests/support/temp_dir.h"

namespace vexa::net::test {

using namespace std::chrono_literals;

class VexaProcess {
 public:
  VexaProcess() {
    exePath_ = dir_ / "vexa";
    std::filesystem::copy_file(VEXA_EXE_PATH, exePath_);
  }
  ~VexaProcess() { Kill(); }
  VexaProcess(const VexaProcess&) = delete;
  VexaProcess& operator=(const VexaProcess&) = delete;

  const vexa::test::TempDir& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  // Standard output of the current (or last) run.
  std::filesystem::path OutPath() const { return dir_ / ("stdout" + std::to_string(runs_) + ".txt"); }
  std::string Out() const { return vexa::test::ReadFile(OutPath()); }

  bool Start(const std::vector<std::string>& args) {
    if (pid_ > 0) return false;
    ++runs_;
    exitCode_ = -1;
    std::vector<std::string> argStore{exePath_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore{"XDG_DATA_HOME=" + (dir_ / "userdata").string()};
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0) envStore.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = OutPath().string();
    const std::string errPath = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.str().c_str());
    const int rc = posix_spawn(&pid_, exePath_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }

  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
    return vexa::test::WaitForText(OutPath(), text, timeout);
  }

  // Until the quit handler is installed a SIGTERM would kill the process
  // without its orderly shut-down.
  bool WaitUntilStoppable() const { return pid_ > 0 && vexa::test::WaitForSignalHandler(pid_, SIGTERM); }

  // Waits for the process to end by itself; its exit code, or -1 (killed
  // when it outlives `timeout`).
  int Wait(std::chrono::milliseconds timeout = 20s) {
    if (pid_ <= 0) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return exitCode_ = -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    return exitCode_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Orderly stop through SIGTERM; the exit code.
  int Stop(std::chrono::milliseconds timeout = 10s) {
    if (pid_ <= 0) return exitCode_;
    WaitUntilStoppable();
    kill(pid_, SIGTERM);
    return Wait(timeout);
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Reaps the process when it has ended.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    exitCode_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
  }

  // Resident memory in bytes, 0 when unknown.
  std::size_t ResidentBytes() const {
    const std::string statm = vexa::test::ReadFile("/proc/" + std::to_string(pid_) + "/statm");
    const auto space = statm.find(' ');
    if (space == std::string::npos) return 0;
    return std::stoull(statm.substr(space + 1)) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  }

 private:
  vexa::test::TempDir dir_;
  std::filesystem::path exePath_;
  pid_t pid_ = -1;
  int runs_ = 0;
  int exitCode_ = -1;
};

}  // namespace vexa::net::test
