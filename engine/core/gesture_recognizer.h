#pragma once
// Turns raw touch events into taps, double taps, pans, swipes, pinches and
// rotations.
//
// The input system owns one recognizer and hands it every touch event
// (InputSystem::HandleTouch) before its own pointer tracking; recognised
// gestures are appended to gestures() in order. InputSystem::BeginFrame clears
// the list, so it holds the gestures of the current frame only. Main thread
// only. Times are milliseconds, distances window pixels.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vexa::core {

enum class TouchPhase : std::uint8_t { Down = 0, Move = 1, Up = 2, Cancel = 3 };

// One raw touch report. Pointer id -1 is reserved for "nothing held" and the
// recognizer's finger pair treats 0 as "no finger".
struct TouchEvent {
  std::int32_t pointerId = 0;
  float x = 0.0f;
  float y = 0.0f;
  TouchPhase phase = TouchPhase::Down;
  double time = 0.0;  // milliseconds
};

enum class GestureType : std::uint8_t {
  Tap = 1,
  DoubleTap = 2,
  PanBegin = 4,
  PanUpdate = 5,
  PanEnd = 6,
  PinchBegin = 7,
  PinchUpdate = 8,
  PinchEnd = 9,
  RotateBegin = 10,
  RotateUpdate = 11,
  RotateEnd = 12,
  SwipeLeft = 13,
  SwipeRight = 14,
  SwipeUp = 15,
  SwipeDown = 16,
};

struct GestureEvent {
  GestureType type = GestureType::Tap;
  float x = 0.0f;  // the finger, or the midpoint of two fingers
  float y = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  float scale = 1.0f;
  float rotation = 0.0f;  // radians
  std::int32_t fingerCount = 1;
  double time = 0.0;  // the triggering event's time
};

class TouchGestureRecognizer {
 public:
  // Thresholds; distances in pixels, times in milliseconds.
  float tapMaxDistance = 10.0f;
  double tapMaxDuration = 300.0;
  double doubleTapMaxInterval = 350.0;
  float doubleTapMaxDistance = 30.0f;
  float panThreshold = 8.0f;
  float swipeMinDistance = 80.0f;
  double swipeMaxDuration = 400.0;
  float pinchThreshold = 0.05f;    // relative change of the finger distance
  float rotateThreshold = 0.0873f;  // radians, about 5 degrees

  void ProcessTouch(const TouchEvent& e);

  const std::vector<GestureEvent>& gestures() const { return gestures_; }
  void ClearGestures() { gestures_.clear(); }

 private:
  struct Track {
    TouchEvent start;
    float maxDistanceSq = 0.0f;
  };

  void SingleFingerRelease(const Track& track, const TouchEvent& e);
  void TwoFingerUpdate(double time);
  void Append(GestureType type, float x, float y, float dx, float dy, float scale, float rotation,
              std::int32_t fingers, double time);

  std::unordered_map<std::int32_t, TouchEvent> positions_;
  std::unordered_map<std::int32_t, Track> tracks_;
  std::vector<GestureEvent> gestures_;

  double lastTapTime_ = -1e18;
  float lastTapX_ = 0.0f;
  float lastTapY_ = 0.0f;

  bool panning_ = false;
  std::int32_t panPointer_ = 0;
  float panLastX_ = 0.0f;
  float panLastY_ = 0.0f;

  bool twoFingerActive_ = false;
  std::int32_t fingerA_ = 0;
  std::int32_t fingerB_ = 0;
  float startDistance_ = 0.0f;
  float startAngle_ = 0.0f;
};

}  // namespace vexa::core
