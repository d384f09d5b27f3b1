#pragma once
// Touch input: the on-screen stick and buttons, the native touch queue, and the
// per-frame touch step that feeds both into the input system.
//
// Once per frame, after window event polling and before
// InputSystem::UpdateActions, the application calls TouchStep::Run with the
// drawable size, whether touch controls are enabled (the "touch-controls"
// flag) and whether its HUD screen is on top. With touch controls the mouse
// plays finger 0 on the overlay; without them the native touch queue is
// drained into the overlay (when shown) and InputSystem::HandleTouch. While
// shown, the overlay writes the left stick and the A, B, X, Y and Start
// buttons of the gamepad state, so gamepad bindings work unchanged.
//
// The overlay works on a 1920x1080 canvas fitted into the window; the drawing
// side reads GetVisualState(). Only the native touch queue may be used from
// other threads (producers append under its lock); everything else is main
// thread only.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/gesture_recognizer.h"

namespace vexa::core {

class InputSystem;

struct TouchOverlayButton {
  std::uint8_t padButton = 0;  // gamepad button slot it drives
  std::string label;
  float x = 0.0f;  // canvas units
  float y = 0.0f;
  float radius = 0.0f;
};

struct TouchOverlayVisual {
  struct Button {
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
    std::string label;
    bool pressed = false;
  };
  bool visible = true;
  float ringX = 0.0f;  // stick origin while held, else home
  float ringY = 0.0f;
  float ringRadius = 0.0f;
  float knobX = 0.0f;
  float knobY = 0.0f;
  float knobRadius = 0.0f;
  bool stickActive = false;
  std::array<Button, 5> buttons;
};

class TouchOverlay {
 public:
  TouchOverlay();

  // True when the overlay consumed the event. Coordinates are window pixels.
  bool HandlePointer(std::int32_t id, TouchPhase phase, float x, float y);
  // Moves the held stick to a canvas point, limited to stickMaxThrow.
  void UpdateStick(float canvasX, float canvasY);
  // Writes LeftX/LeftY and the five buttons' slots; overrides them every call.
  void ApplyToPad(InputSystem& input) const;
  TouchOverlayVisual GetVisualState() const;

  // Fits the 16:9 canvas into a drawable of w x h pixels (letter- or pillar-boxed).
  void FitCanvas(float drawableWidth, float drawableHeight);
  // Lets go of the stick and every button.
  void ReleaseAll();

  float stickHomeX = 260.0f;
  float stickHomeY = 820.0f;
  float stickCaptureRadius = 170.0f;
  float stickMaxThrow = 110.0f;
  float knobRadius = 62.0f;
  std::array<TouchOverlayButton, 5> buttons;

  float canvasScaleX = 1.0f;
  float canvasScaleY = 1.0f;
  float canvasOffsetX = 0.0f;
  float canvasOffsetY = 0.0f;

  std::int32_t stickPointer = -1;  // -1: nobody holds the stick
  float stickOriginX = 0.0f;
  float stickOriginY = 0.0f;
  float stickValueX = 0.0f;  // [-1, 1]; pushing up is negative, like a pad's LeftY
  float stickValueY = 0.0f;
  float knobX = 0.0f;
  float knobY = 0.0f;
  std::array<std::int32_t, 5> buttonPointers{-1, -1, -1, -1, -1};

 private:
  void ReleaseStick();
};

// Raw touch events from the platform, in arrival order. Any thread may Push;
// the touch step takes everything at once.
class NativeTouchQueue {
 public:
  void Push(const TouchEvent& event);
  std::vector<TouchEvent> TakeAll();

 private:
  std::mutex mutex_;
  std::vector<TouchEvent> events_;
};

NativeTouchQueue& GetNativeTouchQueue();

// The application's once-a-frame touch step; it remembers what it needs across
// frames (whether the overlay was shown, the mouse button's last state).
class TouchStep {
 public:
  struct Frame {
    float drawableWidth = 0.0f;
    float drawableHeight = 0.0f;
    bool touchControls = false;  // the "touch-controls" flag: the mouse plays finger 0
    bool hudOnTop = false;       // the overlay is shown only over the HUD
  };

  void Run(const Frame& frame, TouchOverlay& overlay, InputSystem& input, NativeTouchQueue& queue);

 private:
  bool wasShown_ = false;
  bool mouseWasDown_ = false;
  bool loggedMouseMode_ = false;
};

}  // namespace vexa::core
