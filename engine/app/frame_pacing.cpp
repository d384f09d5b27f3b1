#include "engine/app/frame_pacing.h"

#include <cerrno>
#include <ctime>

#include <sched.h>

#include "engine/core/platform.h"

namespace vexa::app {
namespace {

// False when a signal interrupted the sleep.
bool SleepSeconds(double seconds) {
  timespec request;
  request.tv_sec = static_cast<time_t>(seconds);
  request.tv_nsec = static_cast<long>((seconds - static_cast<double>(request.tv_sec)) * 1e9);
  if (request.tv_nsec >= 1000000000L) request.tv_nsec = 999999999L;
  // A relative sleep reports interruption as EINTR rather than resuming.
  return clock_nanosleep(CLOCK_MONOTONIC, 0, &request, nullptr) != EINTR;
}

}  // namespace

void PaceToNextTick(double frameStart, double step) {
  const double remaining = step - (vexa::pal::GetTimeSeconds() - frameStart);
  if (remaining <= 0.0) return;
  const double deadline = vexa::pal::GetTimeSeconds() + remaining;
  // The last half millisecond is yielded away: a sleep may overshoot by more.
  const double sleepFor = remaining - 0.0005;
  if (sleepFor > 0.0 && !SleepSeconds(sleepFor)) return;
  while (vexa::pal::GetTimeSeconds() < deadline) sched_yield();
}

void SleepMilliseconds(int milliseconds) {
  if (milliseconds > 0) SleepSeconds(milliseconds / 1000.0);
}

}  // namespace vexa::app
