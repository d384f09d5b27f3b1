#include "engine/core/touch_input.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/input_system.h"

namespace {

using namespace vexa::core;

constexpr auto kDown = TouchPhase::Down;
constexpr auto kMove = TouchPhase::Move;
constexpr auto kUp = TouchPhase::Up;

bool PadDown(const InputSystem& in, GamepadButton b) { return in.IsPadButtonDown(b); }

TEST(TouchOverlay, FloatingStickCapturesAndClampsThrow) {
  TouchOverlay o;
  ASSERT_TRUE(o.HandlePointer(5, kDown, 260 + 150, 820));  // 150 units from home: inside 170
  EXPECT_EQ(o.stickPointer, 5);
  EXPECT_FLOAT_EQ(o.stickValueX, 0.0f);
  EXPECT_FLOAT_EQ(o.knobX, 410.0f);
  ASSERT_TRUE(o.HandlePointer(5, kMove, 410 + 220, 820));
  EXPECT_FLOAT_EQ(o.stickValueX, 1.0f);
  EXPECT_FLOAT_EQ(o.stickValueY, 0.0f);
  EXPECT_FLOAT_EQ(o.knobX, 410.0f + 110.0f);
  ASSERT_TRUE(o.HandlePointer(5, kMove, 410, 820 - 55));  // half a throw up: negative like LeftY
  EXPECT_FLOAT_EQ(o.stickValueY, -0.5f);

  TouchOverlayVisual v = o.GetVisualState();
  EXPECT_TRUE(v.stickActive);
  EXPECT_FLOAT_EQ(v.ringX, 410.0f);
  EXPECT_FLOAT_EQ(v.knobY, 765.0f);
  EXPECT_FLOAT_EQ(v.ringRadius, 170.0f);

  ASSERT_TRUE(o.HandlePointer(5, kUp, 0, 0));
  EXPECT_EQ(o.stickPointer, -1);
  EXPECT_FLOAT_EQ(o.stickValueY, 0.0f);
  v = o.GetVisualState();
  EXPECT_FALSE(v.stickActive);
  EXPECT_FLOAT_EQ(v.knobX, 260.0f);
  EXPECT_FLOAT_EQ(v.ringY, 820.0f);
  EXPECT_FALSE(o.HandlePointer(6, kDown, 260 + 171, 820));  // just outside the capture circle
}

TEST(TouchOverlay, ButtonsAndWhatFallsThrough) {
  TouchOverlay o;
  InputSystem in;
  ASSERT_TRUE(o.HandlePointer(1, kDown, 260, 820));          // stick
  EXPECT_FALSE(o.HandlePointer(2, kDown, 270, 830));         // inside the stick circle, but taken: no button there
  EXPECT_TRUE(o.HandlePointer(3, kDown, 1690, 880));         // A
  EXPECT_FALSE(o.HandlePointer(4, kDown, 1700, 890));        // A again, other finger
  EXPECT_TRUE(o.HandlePointer(3, kMove, 10, 10));            // the holder's move is consumed, changes nothing
  EXPECT_TRUE(o.HandlePointer(7, kDown, 1870, 50));          // Start ("II")
  EXPECT_FALSE(o.HandlePointer(8, kMove, 1690, 880));        // a finger the overlay does not hold
  EXPECT_FALSE(o.HandlePointer(8, kUp, 1690, 880));
  EXPECT_FALSE(o.HandlePointer(9, kDown, 960, 540));         // outside every circle
  EXPECT_FALSE(o.HandlePointer(-1, kUp, 0, 0));              // "nobody" never holds anything
  EXPECT_EQ(o.stickPointer, 1);

  o.ApplyToPad(in);
  EXPECT_TRUE(PadDown(in, GamepadButton::A));
  EXPECT_TRUE(PadDown(in, GamepadButton::Start));
  EXPECT_FALSE(PadDown(in, GamepadButton::B));
  const TouchOverlayVisual v = o.GetVisualState();
  EXPECT_TRUE(v.buttons[0].pressed);
  EXPECT_EQ(v.buttons[4].label, "II");
  EXPECT_FLOAT_EQ(v.buttons[1].x, 1830.0f);

  EXPECT_TRUE(o.HandlePointer(3, TouchPhase::Cancel, 0, 0));
  o.ApplyToPad(in);
  EXPECT_FALSE(PadDown(in, GamepadButton::A));
}

TEST(TouchOverlay, CanvasFitsSixteenByNine) {
  struct Case {
    float w, h;
    float scaleX, scaleY, offsetX, offsetY;
  };
  const Case cases[] = {
      {1920, 1080, 1.0f, 1.0f, 0.0f, 0.0f},
      {960, 540, 2.0f, 2.0f, 0.0f, 0.0f},
      {3840, 1080, 1.0f, 1.0f, 960.0f, 0.0f},                          // wide: pillar-boxed
      {1080, 1080, 1920.0f / 1080.0f, 1080.0f / 607.5f, 0.0f, 236.25f},  // narrow: letter-boxed
      {0, 720, 1.0f, 1.0f, 0.0f, 0.0f},
      {1280, -1, 1.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    TouchOverlay o;
    o.FitCanvas(c.w, c.h);
    EXPECT_NEAR(o.canvasScaleX, c.scaleX, 1e-3f) << c.w << "x" << c.h;
    EXPECT_NEAR(o.canvasScaleY, c.scaleY, 1e-3f) << c.w << "x" << c.h;
    EXPECT_NEAR(o.canvasOffsetX, c.offsetX, 1e-2f) << c.w << "x" << c.h;
    EXPECT_NEAR(o.canvasOffsetY, c.offsetY, 1e-2f) << c.w << "x" << c.h;
  }
  TouchOverlay o;
  o.FitCanvas(3840, 1080);
  EXPECT_TRUE(o.HandlePointer(1, kDown, 960 + 1690, 880));  // A, once the bar is taken off
}

class TouchStepTest : public ::testing::Test {
 protected:
  TouchStep::Frame Frame(bool touchControls, bool hud) { return {1920, 1080, touchControls, hud}; }
  TouchOverlay overlay;
  InputSystem input;
  NativeTouchQueue queue;
  TouchStep step;
};

TEST_F(TouchStepTest, NativeEventsReachTouchTracking) {
  queue.Push({2, 900, 500, kDown, 0});   // primary finger
  queue.Push({2, 902, 503, kUp, 100});   // ...a short tap: a click
  queue.Push({1, 1690, 880, kDown, 0});  // where A is drawn
  step.Run(Frame(false, true), overlay, input, queue);
  // Without the flag the overlay is never shown, so A went to touch tracking too.
  EXPECT_FALSE(PadDown(input, GamepadButton::A));
  EXPECT_TRUE(input.IsMouseButtonDown(MouseButton::Left));
  EXPECT_TRUE(queue.TakeAll().empty());
  ASSERT_EQ(input.touches.size(), 1u);
  EXPECT_EQ(input.touches[0].id, 1);
}

TEST_F(TouchStepTest, MousePlaysFingerZeroAndHidingReleasesOnce) {
  // Press on A with the mouse.
  input.OnMouseButton(1, true, 1690, 880);
  step.Run(Frame(true, true), overlay, input, queue);
  EXPECT_TRUE(PadDown(input, GamepadButton::A));
  EXPECT_TRUE(input.IsMouseButtonDown(MouseButton::Left));  // the press stays visible
  input.OnMouseButton(1, false, 1690, 880);
  step.Run(Frame(true, true), overlay, input, queue);
  EXPECT_FALSE(PadDown(input, GamepadButton::A));

  // Drag the stick with the mouse.
  input.OnMouseButton(1, true, 260, 820);
  step.Run(Frame(true, true), overlay, input, queue);
  input.OnMouseMotion(260 + 55, 820, 55, 0);
  step.Run(Frame(true, true), overlay, input, queue);
  EXPECT_FLOAT_EQ(input.GetPadAxis(GamepadAxis::LeftX), 0.5f);

  // A second capture (B) while the mouse holds the stick.
  ASSERT_TRUE(overlay.HandlePointer(9, kDown, 1830, 760));
  step.Run(Frame(true, true), overlay, input, queue);
  EXPECT_TRUE(PadDown(input, GamepadButton::B));

  // The HUD leaves the top: everything is released and written once.
  step.Run(Frame(true, false), overlay, input, queue);
  EXPECT_FLOAT_EQ(input.GetPadAxis(GamepadAxis::LeftX), 0.0f);
  EXPECT_FALSE(PadDown(input, GamepadButton::B));
  EXPECT_EQ(overlay.stickPointer, -1);
  // While hidden the overlay leaves the gamepad alone.
  input.OnGamepadButton(0, true);
  input.OnGamepadAxis(0, 16384);
  step.Run(Frame(true, false), overlay, input, queue);
  EXPECT_TRUE(PadDown(input, GamepadButton::A));
  EXPECT_GT(input.GetPadAxis(GamepadAxis::LeftX), 0.4f);
}

TEST(NativeTouchQueue, ProducersAndTheDrainLoseNothing) {
  NativeTouchQueue q;
  constexpr int kPerThread = 20000;
  std::thread a([&] {
    for (int i = 0; i < kPerThread; ++i) q.Push({1, float(i), 0, kMove, double(i)});
  });
  std::thread b([&] {
    for (int i = 0; i < kPerThread; ++i) q.Push({2, float(i), 0, kMove, double(i)});
  });
  std::size_t total = 0;
  float lastA = -1.0f;
  bool ordered = true;
  while (total < 2u * kPerThread) {
    for (const TouchEvent& e : q.TakeAll()) {
      ++total;
      if (e.pointerId == 1) {
        ordered = ordered && e.x > lastA;
        lastA = e.x;
      }
    }
  }
  a.join();
  b.join();
  EXPECT_EQ(total, 2u * kPerThread);
  EXPECT_TRUE(ordered);  // one producer's events keep their order
  EXPECT_EQ(&GetNativeTouchQueue(), &GetNativeTouchQueue());
}

}  // namespace
