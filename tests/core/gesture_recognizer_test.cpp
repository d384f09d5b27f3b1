/*
 * Drives TouchGestureRecognizer with timed touch events and checks the gestures it records. Times
 * are in milliseconds and positions in pixels. Touch sends one TouchEvent, Tap sends Down and Up
 * 50 ms apart at one point, and Types reduces the recorded list to its kinds, so that whole
 * sequences compare at once. Each test starts from a fresh recognizer held by the fixture, and the
 * recorded list only grows within a test.
 */
#include "engine/core/gesture_recognizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using vexa::core::GestureEvent;
using vexa::core::GestureType;
using vexa::core::TouchEvent;
using vexa::core::TouchGestureRecognizer;
using vexa::core::TouchPhase;

class Gestures : public ::testing::Test {
 protected:
  void Touch(int id, float x, float y, TouchPhase phase, double t) { rec.ProcessTouch(TouchEvent{id, x, y, phase, t}); }
  // The 50 ms hold keeps each synthetic tap well inside the tap duration limit.
  void Tap(int id, float x, float y, double t) {
    Touch(id, x, y, TouchPhase::Down, t);
    Touch(id, x, y, TouchPhase::Up, t + 50);
  }
  std::vector<GestureType> Types() const {
    std::vector<GestureType> out;
    for (const GestureEvent& g : rec.gestures()) out.push_back(g.type);
    return out;
  }

  TouchGestureRecognizer rec;
};

TEST_F(Gestures, TapDoubleTapAndThirdTapStartsOver) {
  Tap(1, 100, 100, 0);
  Tap(1, 112, 116, 200);  // 20 px, 200 ms after the first
  Tap(1, 112, 116, 400);
  // A double tap consumes the pair, so the third tap is not paired with the second and stays a
  // plain Tap. The DoubleTap reports the second tap's position.
  EXPECT_EQ(Types(), (std::vector{GestureType::Tap, GestureType::DoubleTap, GestureType::Tap}));
  EXPECT_FLOAT_EQ(rec.gestures()[1].x, 112.0f);
  EXPECT_EQ(rec.gestures()[1].fingerCount, 1);
}

TEST_F(Gestures, SecondTapTooLateOrTooFarIsAPlainTap) {
  Tap(1, 100, 100, 0);
  Tap(1, 100, 100, 500);   // interval 450 ms > 350
  Tap(1, 200, 100, 600);   // 100 px away
  EXPECT_EQ(Types(), (std::vector{GestureType::Tap, GestureType::Tap, GestureType::Tap}));
}

TEST_F(Gestures, TapNeedsShortDurationAndSmallDistance) {
  Touch(1, 0, 0, TouchPhase::Down, 0);
  // Held 301 ms: too long for a tap, and with no movement nothing else is produced either.
  Touch(1, 0, 0, TouchPhase::Up, 301);
  // Moves 7 px (no pan), comes back: the largest distance seen still rules out
  // a tap only above 10 px, so this one is a tap.
  Touch(2, 0, 0, TouchPhase::Down, 1000);
  Touch(2, 7, 0, TouchPhase::Move, 1010);
  Touch(2, 0, 0, TouchPhase::Up, 1020);
  EXPECT_EQ(Types(), (std::vector{GestureType::Tap}));

  // A finger that strayed 20 px while another was down (so no pan began) and
  // came back is no tap: the largest distance counts, not the end point.
  Touch(3, 0, 0, TouchPhase::Down, 2000);
  Touch(4, 1000, 0, TouchPhase::Down, 2000);
  Touch(4, 1000, 20, TouchPhase::Move, 2010);
  Touch(4, 1000, 0, TouchPhase::Move, 2020);
  Touch(3, 0, 0, TouchPhase::Up, 2030);
  Touch(4, 1000, 0, TouchPhase::Up, 2040);
  // Nothing new is recorded for fingers 3 and 4, so the list still holds only finger 2's tap.
  EXPECT_EQ(Types(), (std::vector{GestureType::Tap}));
}

TEST_F(Gestures, SmallDragPansInsteadOfTapping) {
  Touch(1, 50, 50, TouchPhase::Down, 0);
  Touch(1, 59, 50, TouchPhase::Move, 20);
  Touch(1, 59, 50, TouchPhase::Up, 40);
  ASSERT_EQ(Types(), (std::vector{GestureType::PanBegin, GestureType::PanEnd}));
  // A 9 px move already starts a pan, even though that is under the 10 px tap limit. PanBegin
  // carries the whole 9 px from the down point, and PanEnd reports no further motion because the
  // Up came at the same place.
  EXPECT_FLOAT_EQ(rec.gestures()[0].dx, 9.0f);
  EXPECT_FLOAT_EQ(rec.gestures()[1].dx, 0.0f);
}

TEST_F(Gestures, FlickGivesPanThenSwipeThenPanEnd) {
  Touch(1, 300, 300, TouchPhase::Down, 0);
  Touch(1, 260, 302, TouchPhase::Move, 60);
  Touch(1, 220, 304, TouchPhase::Move, 120);
  Touch(1, 180, 305, TouchPhase::Up, 200);
  // The first move begins the pan and the second reports a PanUpdate. The Up adds no update; 120
  // px left in 200 ms makes it a SwipeLeft, followed by PanEnd.
  ASSERT_EQ(Types(), (std::vector{GestureType::PanBegin, GestureType::PanUpdate, GestureType::SwipeLeft,
                                  GestureType::PanEnd}));
  EXPECT_FLOAT_EQ(rec.gestures()[1].dx, -40.0f);  // relative to the last pan position
  EXPECT_FLOAT_EQ(rec.gestures()[2].dx, -120.0f);  // relative to the start
  // The swipe measures from the down point: 305 - 300 = 5 vertically.
  EXPECT_FLOAT_EQ(rec.gestures()[2].dy, 5.0f);
}

TEST_F(Gestures, SwipeDirections) {
  struct Case {
    float dx, dy;
    GestureType type;
  };
  const Case cases[] = {{120, 10, GestureType::SwipeRight},
                        {-120, 10, GestureType::SwipeLeft},
                        {10, 120, GestureType::SwipeDown},
                        {10, -120, GestureType::SwipeUp},
                        {90, -90, GestureType::SwipeUp}};  // a tie counts as vertical
  for (const Case& c : cases) {
    // A fresh recognizer per case keeps the single-gesture count check independent of earlier
    // cases.
    TouchGestureRecognizer r;
    r.ProcessTouch({1, 500, 500, TouchPhase::Down, 0});
    r.ProcessTouch({1, 500 + c.dx, 500 + c.dy, TouchPhase::Up, 100});  // no move: no pan
    ASSERT_EQ(r.gestures().size(), 1u);
    EXPECT_EQ(r.gestures()[0].type, c.type) << c.dx << "," << c.dy;
  }
  // Too slow to be a swipe.
  Touch(1, 0, 0, TouchPhase::Down, 0);
  // 200 px in 401 ms is too slow for a swipe and too long and too far for a tap, so nothing is
  // recorded.
  Touch(1, 200, 0, TouchPhase::Up, 401);
  EXPECT_TRUE(rec.gestures().empty());
}

TEST_F(Gestures, PinchBeginsUpdatesAndEnds) {
  Touch(1, 100, 100, TouchPhase::Down, 0);
  Touch(2, 200, 100, TouchPhase::Down, 10);
  Touch(2, 204, 100, TouchPhase::Move, 15);  // 4% wider: below the pinch threshold
  EXPECT_TRUE(rec.gestures().empty());
  Touch(2, 210, 100, TouchPhase::Move, 20);  // 100 -> 110 px apart
  ASSERT_EQ(Types(), (std::vector{GestureType::PinchBegin}));
  // Scale is the current finger distance over the distance when the second finger went down, 110 /
  // 100. The position is the midpoint, (100 + 210) / 2 = 155.
  EXPECT_NEAR(rec.gestures()[0].scale, 1.1f, 1e-5f);
  EXPECT_FLOAT_EQ(rec.gestures()[0].x, 155.0f);
  EXPECT_EQ(rec.gestures()[0].fingerCount, 2);

  // Once the pinch is active, a move reports both PinchUpdate and RotateUpdate, even with no
  // change in position. Lifting one of the two fingers ends both.
  Touch(1, 100, 100, TouchPhase::Move, 30);
  Touch(1, 100, 100, TouchPhase::Up, 40);
  Touch(2, 210, 100, TouchPhase::Up, 50);  // the remaining finger moved 10 px in 40 ms: a tap
  EXPECT_EQ(Types(), (std::vector{GestureType::PinchBegin, GestureType::PinchUpdate, GestureType::RotateUpdate,
                                  GestureType::PinchEnd, GestureType::RotateEnd, GestureType::Tap}));
}

TEST_F(Gestures, RotationAndPinchCanBeginTogether) {
  Touch(1, 0, 0, TouchPhase::Down, 0);
  Touch(2, 100, 0, TouchPhase::Down, 0);
  Touch(2, 0, 120, TouchPhase::Move, 10);  // 90 degrees, distance 120
  ASSERT_EQ(Types(), (std::vector{GestureType::PinchBegin, GestureType::RotateBegin}));
  // Each event carries only its own quantity: the rotate event has the angle change with scale 1,
  // and the pinch event has rotation 0.
  EXPECT_NEAR(rec.gestures()[1].rotation, 1.5707963f, 1e-4f);
  EXPECT_FLOAT_EQ(rec.gestures()[1].scale, 1.0f);
  EXPECT_FLOAT_EQ(rec.gestures()[0].rotation, 0.0f);
}

TEST_F(Gestures, RotationWrapsIntoHalfTurn) {
  Touch(1, 0, 0, TouchPhase::Down, 0);
  Touch(2, 0, -100, TouchPhase::Down, 0);   // start angle -90 degrees
  Touch(2, -120, 1, TouchPhase::Move, 10);  // raw difference about +270 degrees
  ASSERT_EQ(Types(), (std::vector{GestureType::PinchBegin, GestureType::RotateBegin}));
  // The raw difference, atan2(1, -120) minus the start angle of -pi/2, is about 3pi/2. That is
  // more than a half turn, so one full turn is subtracted, leaving a negative angle of about
  // -pi/2.
  const float expected = std::atan2(1.0f, -120.0f) + 1.5707963f - 2.0f * 3.14159265f;
  EXPECT_NEAR(rec.gestures()[1].rotation, expected, 1e-4f);
  EXPECT_LT(rec.gestures()[1].rotation, 0.0f);
}

TEST_F(Gestures, PointerZeroNeverPinches) {
  Touch(0, 100, 100, TouchPhase::Down, 0);
  Touch(1, 200, 100, TouchPhase::Down, 0);
  Touch(1, 300, 200, TouchPhase::Move, 10);
  // Although finger 1 changes the spacing and the angle far beyond any threshold, nothing is
  // recorded while pointer 0 is one of the pair.
  EXPECT_TRUE(rec.gestures().empty());
}

TEST_F(Gestures, SecondFingerDropsPanSilentlyAndCancelEndsQuietly) {
  Touch(1, 0, 0, TouchPhase::Down, 0);
  Touch(1, 20, 0, TouchPhase::Move, 10);
  Touch(2, 100, 0, TouchPhase::Down, 20);
  Touch(1, 20, 0, TouchPhase::Cancel, 30);
  Touch(2, 100, 0, TouchPhase::Cancel, 40);
  // A second finger going down ends the pan without a PanEnd, and the cancels that follow add
  // nothing.
  EXPECT_EQ(Types(), (std::vector{GestureType::PanBegin}));

  Touch(3, 0, 0, TouchPhase::Down, 100);
  Touch(3, 0, 0, TouchPhase::Cancel, 120);  // a cancel is never a tap
  Touch(9, 5, 5, TouchPhase::Move, 130);    // unknown pointer: ignored
  EXPECT_EQ(rec.gestures().size(), 1u);
}

}  // namespace
