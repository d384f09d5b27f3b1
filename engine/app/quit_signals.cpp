#include "engine/app/quit_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "engine/core/log.h"

namespace vexa::app {
namespace {

// Lock-free, so storing from a signal handler is safe.
std::atomic<bool> gSignalQuit{false};
std::atomic<bool> gShutdownComplete{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void QuitSignalHandler(int) { gSignalQuit.store(true); }

}  // namespace

bool InstallQuitSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = QuitSignalHandler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART keeps blocking calls of other threads from failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(sig, &action, nullptr) != 0) {
      vexa::core::Log(vexa::core::LogLevel::Warning, "App", "InstallQuitSignalHandlers: sigaction({}) failed", sig);
      return false;
    }
  }
  return true;
}

bool SignalQuitRequested() noexcept { return gSignalQuit.load(); }
void SetShutdownComplete() noexcept { gShutdownComplete.store(true); }
bool IsShutdownComplete() noexcept { return gShutdownComplete.load(); }

}  // namespace vexa::app
