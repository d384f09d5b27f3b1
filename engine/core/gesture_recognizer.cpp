/*
 * Tracks each touching finger by pointer id and turns its motion into gesture events. positions_
 * holds each finger's latest report, and tracks_ holds its first report plus the farthest distance
 * it reached. Down, Move and Up/Cancel update both maps and feed either the single-finger pan, tap
 * and swipe logic or, with exactly two fingers, the pinch and rotate logic. Pan state, tap history
 * and the finger pair persist across calls, so events must arrive in time order.
 */
#include "engine/core/gesture_recognizer.h"

#include <cmath>
#include <numbers>

namespace vexa::core {
namespace {

// Squared distance, so comparisons need no square root.
float DistanceSq(float ax, float ay, float bx, float by) {
  const float dx = bx - ax;
  const float dy = by - ay;
  return dx * dx + dy * dy;
}

}  // namespace

void TouchGestureRecognizer::Append(GestureType type, float x, float y, float dx, float dy, float scale,
                                    float rotation, std::int32_t fingers, double time) {
  gestures_.push_back(GestureEvent{type, x, y, dx, dy, scale, rotation, fingers, time});
}

void TouchGestureRecognizer::ProcessTouch(const TouchEvent& e) {
  switch (e.phase) {
    case TouchPhase::Down: {
      positions_[e.pointerId] = e;
      // A repeated Down for a pointer id that is already held restarts its track.
      tracks_[e.pointerId] = Track{e, 0.0f};
      // The pair is chosen only when the second finger lands. A third finger makes the size 3, so
      // no new pair is formed and TwoFingerUpdate is skipped until only two fingers remain.
      if (positions_.size() == 2) {
        auto it = positions_.begin();
        const TouchEvent a = it->second;
        const TouchEvent b = (++it)->second;
        fingerA_ = a.pointerId;
        fingerB_ = b.pointerId;
        startDistance_ = std::sqrt(DistanceSq(a.x, a.y, b.x, b.y));
        startAngle_ = std::atan2(b.y - a.y, b.x - a.x);
        twoFingerActive_ = false;
        panning_ = false;  // a second finger turns a pan into a two-finger gesture, silently
      }
      return;
    }
    case TouchPhase::Move: {
      auto track = tracks_.find(e.pointerId);
      if (track == tracks_.end()) return;
      positions_[e.pointerId] = e;
      const TouchEvent& start = track->second.start;
      const float distSq = DistanceSq(start.x, start.y, e.x, e.y);
      // The farthest point reached is kept so that a finger that wanders off and comes back is not
      // taken for a tap.
      if (distSq > track->second.maxDistanceSq) track->second.maxDistanceSq = distSq;

      if (positions_.size() == 1 && !twoFingerActive_) {
        // Example: with panThreshold 8, a move of (6, 8) from the start is 10 pixels away and
        // emits PanBegin with dx 6 and dy 8.
        if (!panning_ && std::sqrt(distSq) >= panThreshold) {
          panning_ = true;
          panPointer_ = e.pointerId;
          Append(GestureType::PanBegin, e.x, e.y, e.x - start.x, e.y - start.y, 1.0f, 0.0f, 1, e.time);
          panLastX_ = e.x;
          panLastY_ = e.y;
        } else if (panning_ && e.pointerId == panPointer_) {
          Append(GestureType::PanUpdate, e.x, e.y, e.x - panLastX_, e.y - panLastY_, 1.0f, 0.0f, 1, e.time);
          panLastX_ = e.x;
          panLastY_ = e.y;
        }
      }
      if (positions_.size() == 2 && fingerA_ != 0 && fingerB_ != 0) TwoFingerUpdate(e.time);
      return;
    }
    case TouchPhase::Up:
    case TouchPhase::Cancel: {
      if (twoFingerActive_ && (e.pointerId == fingerA_ || e.pointerId == fingerB_)) {
        Append(GestureType::PinchEnd, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 2, e.time);
        Append(GestureType::RotateEnd, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 2, e.time);
        twoFingerActive_ = false;
        fingerA_ = fingerB_ = 0;
        startDistance_ = startAngle_ = 0.0f;
      }
      // The lifting finger is still in positions_ at this point, so a size of 1 means it was the
      // only finger down.
      if (e.phase == TouchPhase::Up && positions_.size() == 1 && positions_.count(e.pointerId) != 0 &&
          !twoFingerActive_) {
        auto track = tracks_.find(e.pointerId);
        if (track != tracks_.end()) SingleFingerRelease(track->second, e);
      }
      // A Cancel ends the pan without emitting PanEnd. This runs after SingleFingerRelease, which
      // relies on panning_ still being set so that it can reject a tap.
      if (panning_ && e.pointerId == panPointer_) {
        if (e.phase == TouchPhase::Up) Append(GestureType::PanEnd, e.x, e.y, 0.0f, 0.0f, 1.0f, 0.0f, 1, e.time);
        panning_ = false;
        panPointer_ = 0;
      }
      positions_.erase(e.pointerId);
      tracks_.erase(e.pointerId);
      return;
    }
  }
}

void TouchGestureRecognizer::SingleFingerRelease(const Track& track, const TouchEvent& e) {
  const TouchEvent& start = track.start;
  const float endSq = DistanceSq(start.x, start.y, e.x, e.y);
  const float d = std::sqrt(endSq > track.maxDistanceSq ? endSq : track.maxDistanceSq);
  const double duration = e.time - start.time;

  if (!panning_ && duration <= tapMaxDuration && d <= tapMaxDistance) {
    const bool nearLastTap = DistanceSq(lastTapX_, lastTapY_, e.x, e.y) <= doubleTapMaxDistance * doubleTapMaxDistance;
    // Example: a tap at 1000 ms followed by one at 1200 ms within 30 pixels of it gives DoubleTap,
    // since the 200 ms gap is within 350.
    if (e.time - lastTapTime_ <= doubleTapMaxInterval && nearLastTap) {
      Append(GestureType::DoubleTap, e.x, e.y, 0.0f, 0.0f, 1.0f, 0.0f, 1, e.time);
      lastTapTime_ = -1e18;  // a third tap starts a new pair
    } else {
      Append(GestureType::Tap, e.x, e.y, 0.0f, 0.0f, 1.0f, 0.0f, 1, e.time);
      lastTapTime_ = e.time;
      lastTapX_ = e.x;
      lastTapY_ = e.y;
    }
    return;
  }
  if (duration <= swipeMaxDuration && d >= swipeMinDistance) {
    const float dx = e.x - start.x;
    const float dy = e.y - start.y;
    GestureType type;
    // Example: dx 100 and dy -20 within 400 ms give SwipeRight. When the two magnitudes are equal,
    // the vertical branch is taken.
    if (std::fabs(dx) > std::fabs(dy)) {
      type = dx > 0.0f ? GestureType::SwipeRight : GestureType::SwipeLeft;
    } else {
      type = dy > 0.0f ? GestureType::SwipeDown : GestureType::SwipeUp;
    }
    Append(type, e.x, e.y, dx, dy, 1.0f, 0.0f, 1, e.time);
  }
}

void TouchGestureRecognizer::TwoFingerUpdate(double time) {
  auto a = positions_.find(fingerA_);
  auto b = positions_.find(fingerB_);
  // The !(> 0) test also rejects NaN. Without it, a zero start distance from two fingers on one
  // spot would lead to a division by zero.
  if (a == positions_.end() || b == positions_.end() || !(startDistance_ > 0.0f)) return;
  const TouchEvent& pa = a->second;
  const TouchEvent& pb = b->second;

  const float scale = std::sqrt(DistanceSq(pa.x, pa.y, pb.x, pb.y)) / startDistance_;
  float angle = std::atan2(pb.y - pa.y, pb.x - pa.x) - startAngle_;
  constexpr float kPi = std::numbers::pi_v<float>;
  // Wraps the difference into roughly -pi..pi. Example: a start angle of 3.0 and a current angle
  // of -3.0 give -6.0, which is corrected to about 0.28.
  if (angle > kPi) angle -= 2.0f * kPi;
  if (angle < -kPi) angle += 2.0f * kPi;
  const float cx = (pa.x + pb.x) * 0.5f;
  const float cy = (pa.y + pb.y) * 0.5f;

  if (twoFingerActive_) {
    Append(GestureType::PinchUpdate, cx, cy, 0.0f, 0.0f, scale, angle, 2, time);
    Append(GestureType::RotateUpdate, cx, cy, 0.0f, 0.0f, scale, angle, 2, time);
    return;
  }
  // Example: a start distance of 100 and a current one of 120 give scale 1.2, which is past the
  // 0.05 threshold, so PinchBegin fires. Both Begin events can fire in the same call.
  if (std::fabs(scale - 1.0f) >= pinchThreshold) {
    Append(GestureType::PinchBegin, cx, cy, 0.0f, 0.0f, scale, 0.0f, 2, time);
    twoFingerActive_ = true;
  }
  if (std::fabs(angle) >= rotateThreshold) {
    Append(GestureType::RotateBegin, cx, cy, 0.0f, 0.0f, 1.0f, angle, 2, time);
    twoFingerActive_ = true;
  }
}

}  // namespace vexa::core
