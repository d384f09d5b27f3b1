#pragma once
// Sleeping in the frame loop without busy-waiting for most of the interval.

namespace vexa::app {

// Headless pacing: returns when `frameStart + step` (clock seconds) has passed.
// Sleeps on the monotonic clock until 0.5 ms before that and yields the rest;
// a signal cuts the sleep short and returns at once so a quit is seen promptly.
void PaceToNextTick(double frameStart, double step);

// A minimized window's frame sleeps this long instead of simulating.
void SleepMilliseconds(int milliseconds);

}  // namespace vexa::app
