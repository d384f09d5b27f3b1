#pragma once
// Frame time measurement and the fixed-step accumulator of the frame loop.
//
// Each frame the loop calls BeginFrame with the clock, then Bank once it knows
// the frame will simulate (a minimized window ends its frame before that), then
// runs one fixed step for every TakeStep that succeeds. Main thread only.

namespace vexa::app {

class FrameClock {
 public:
  // A stalled frame is simulated as at most this long (15 steps at 60 Hz).
  static constexpr double kMaxFrameTime = 0.25;

  explicit FrameClock(double now) : previousStart_(now) {}

  // The time since the previous BeginFrame, at most kMaxFrameTime; also kept
  // as the frame time that Bank adds.
  double BeginFrame(double now) {
    double dt = now - previousStart_;
    if (dt > kMaxFrameTime) dt = kMaxFrameTime;
    previousStart_ = now;
    frameTime_ = dt;
    return dt;
  }
  // Adds this frame's time to the accumulator. Frames that end early never
  // bank, so time spent minimized is not simulated in a burst on restore.
  void Bank() { accumulator_ += frameTime_; }
  // A paused simulation drops what it had banked.
  void Discard() { accumulator_ = 0.0; }
  bool HasStep(double step) const { return step > 0.0 && accumulator_ >= step; }
  void TakeStep(double step) { accumulator_ -= step; }

  double Accumulated() const { return accumulator_; }
  double FrameTime() const { return frameTime_; }

 private:
  double previousStart_;
  double frameTime_ = 0.0;
  double accumulator_ = 0.0;
};

}  // namespace vexa::app
