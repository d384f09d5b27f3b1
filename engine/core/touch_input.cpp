/*
 * Turns touches, or a mouse standing in for finger 0, into virtual gamepad input through an
 * on-screen stick and buttons laid out on a 1920x1080 canvas. TouchStep::Run drives one frame.
 * FitCanvas maps window coordinates onto the letterboxed canvas. HandlePointer captures each
 * finger on the stick or on one button until it lifts, and ApplyToPad writes the result into
 * InputSystem. Events the overlay does not claim go on to InputSystem::HandleTouch, and
 * NativeTouchQueue collects platform touch events under a mutex for Run to drain.
 */
#include "engine/core/touch_input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/input_system.h"
#include "engine/core/log.h"

namespace vexa::core {
namespace {

constexpr float kCanvasWidth = 1920.0f;
constexpr float kCanvasHeight = 1080.0f;
constexpr float kCanvasAspect = 1.7777778f;

// An inclusive circle test on squared distances, with no square root.
bool Within(float x, float y, float cx, float cy, float radius) {
  const float dx = x - cx;
  const float dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

}  // namespace

TouchOverlay::TouchOverlay()
    : buttons{{{std::uint8_t(GamepadButton::A), "A", 1690.0f, 880.0f, 72.0f},
               {std::uint8_t(GamepadButton::B), "B", 1830.0f, 760.0f, 62.0f},
               {std::uint8_t(GamepadButton::X), "X", 1550.0f, 760.0f, 62.0f},
               {std::uint8_t(GamepadButton::Y), "Y", 1690.0f, 640.0f, 62.0f},
               {std::uint8_t(GamepadButton::Start), "II", 1870.0f, 50.0f, 40.0f}}},
      knobX(stickHomeX),
      knobY(stickHomeY) {}

void TouchOverlay::UpdateStick(float canvasX, float canvasY) {
  float ox = canvasX - stickOriginX;
  float oy = canvasY - stickOriginY;
  const float length = std::sqrt(ox * ox + oy * oy);
  // Clamps the offset to the throw radius while keeping its direction; for example, with a throw
  // of 100, a finger 200 to the right gives ox 100 and a value of 1.0.
  if (length > stickMaxThrow && length > 0.0f) {
    ox *= stickMaxThrow / length;
    oy *= stickMaxThrow / length;
  }
  // A zero throw would divide by zero, so the stick then reads centred.
  if (stickMaxThrow > 0.0f) {
    stickValueX = ox / stickMaxThrow;
    stickValueY = oy / stickMaxThrow;
  } else {
    stickValueX = stickValueY = 0.0f;
  }
  knobX = stickOriginX + ox;
  knobY = stickOriginY + oy;
}

void TouchOverlay::ReleaseStick() {
  stickPointer = -1;
  stickValueX = stickValueY = 0.0f;
  knobX = stickHomeX;
  knobY = stickHomeY;
}

void TouchOverlay::ReleaseAll() {
  ReleaseStick();
  buttonPointers.fill(-1);
}

bool TouchOverlay::HandlePointer(std::int32_t id, TouchPhase phase, float x, float y) {
  const float cx = (x - canvasOffsetX) * canvasScaleX;
  const float cy = (y - canvasOffsetY) * canvasScaleY;

  // -1 means "nobody" in the capture slots, so it never counts as a holder.
  if (id != -1 && id == stickPointer) {
    // Once captured, the stick follows the finger anywhere on screen; Up or Cancel snaps it home.
    if (phase == TouchPhase::Down || phase == TouchPhase::Move) {
      UpdateStick(cx, cy);
    } else {
      ReleaseStick();
    }
    return true;
  }
  for (std::int32_t& holder : buttonPointers) {
    if (id != -1 && holder == id) {
      // A held button ignores Move and releases only on Up or Cancel, even if the finger slides
      // off it.
      if (phase == TouchPhase::Up || phase == TouchPhase::Cancel) holder = -1;
      return true;
    }
  }
  // Unclaimed Move, Up and Cancel events are left for the caller.
  if (phase != TouchPhase::Down) return false;

  if (stickPointer == -1 && Within(cx, cy, stickHomeX, stickHomeY, stickCaptureRadius)) {
    // The stick floats: its centre is wherever the finger landed.
    stickOriginX = cx;
    stickOriginY = cy;
    stickPointer = id;
    UpdateStick(cx, cy);
    return true;
  }
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (!Within(cx, cy, buttons[i].x, buttons[i].y, buttons[i].radius)) continue;
    // A button already held by another finger does not take the touch, and the scan stops there,
    // so a later overlapping button is not tried.
    if (buttonPointers[i] != -1) return false;
    buttonPointers[i] = id;
    return true;
  }
  return false;
}

void TouchOverlay::ApplyToPad(InputSystem& input) const {
  input.padAxes[std::size_t(GamepadAxis::LeftX)] = std::clamp(stickValueX, -1.0f, 1.0f);
  input.padAxes[std::size_t(GamepadAxis::LeftY)] = std::clamp(stickValueY, -1.0f, 1.0f);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].padButton < kGamepadButtonCount) {
      // The slot is 1 while a finger holds the button; a button id out of range is skipped.
      input.padButtons[buttons[i].padButton] = buttonPointers[i] != -1 ? 1 : 0;
    }
  }
}

TouchOverlayVisual TouchOverlay::GetVisualState() const {
  TouchOverlayVisual v;
  v.visible = true;
  v.stickActive = stickPointer != -1;
  v.ringX = v.stickActive ? stickOriginX : stickHomeX;
  v.ringY = v.stickActive ? stickOriginY : stickHomeY;
  v.ringRadius = stickCaptureRadius;
  v.knobX = v.stickActive ? knobX : stickHomeX;
  v.knobY = v.stickActive ? knobY : stickHomeY;
  v.knobRadius = knobRadius;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    v.buttons[i] = {buttons[i].x, buttons[i].y, buttons[i].radius, buttons[i].label, buttonPointers[i] != -1};
  }
  return v;
}

void TouchOverlay::FitCanvas(float w, float h) {
  if (!(w > 0.0f) || !(h > 0.0f)) {
    canvasScaleX = canvasScaleY = 1.0f;
    canvasOffsetX = canvasOffsetY = 0.0f;
    return;
  }
  float fittedW = w;
  float fittedH = h;
  canvasOffsetX = canvasOffsetY = 0.0f;
  const float aspect = w / h;
  // For example, a 2560x1080 window is wider than 16:9: fittedW is 1920, offsetX is 320 and both
  // scales are 1, so a touch at x 320 lands on canvas x 0.
  if (aspect > kCanvasAspect) {
    fittedW = h * kCanvasAspect;
    canvasOffsetX = (w - fittedW) * 0.5f;
  } else if (aspect < kCanvasAspect) {
    fittedH = w / kCanvasAspect;
    canvasOffsetY = (h - fittedH) * 0.5f;
  }
  canvasScaleX = kCanvasWidth / fittedW;
  canvasScaleY = kCanvasHeight / fittedH;
}

void NativeTouchQueue::Push(const TouchEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<TouchEvent> NativeTouchQueue::TakeAll() {
  std::vector<TouchEvent> taken;
  std::lock_guard lock(mutex_);
  taken.swap(events_);
  return taken;
}

NativeTouchQueue& GetNativeTouchQueue() {
  static NativeTouchQueue queue;
  return queue;
}

void TouchStep::Run(const Frame& frame, TouchOverlay& overlay, InputSystem& input, NativeTouchQueue& queue) {
  overlay.FitCanvas(frame.drawableWidth, frame.drawableHeight);
  const bool shown = frame.touchControls && frame.hudOnTop;

  if (frame.touchControls) {
    if (!loggedMouseMode_) {
      Log(LogLevel::Info, "App", "desktop: mouse emulates finger 0");
      loggedMouseMode_ = true;
    }
    const bool down = input.IsMouseButtonDown(MouseButton::Left);
    // Whether the mouse's finger already owns the stick or a button decides below whether a press
    // is passed on and whether a release is needed.
    const bool fingerZeroHolds = overlay.stickPointer == 0 ||
                                 std::find(overlay.buttonPointers.begin(), overlay.buttonPointers.end(), 0) !=
                                     overlay.buttonPointers.end();
    if (down && !mouseWasDown_) {
      if (shown && !fingerZeroHolds) overlay.HandlePointer(0, TouchPhase::Down, input.mouseX, input.mouseY);
    } else if (down && mouseWasDown_) {
      if (overlay.stickPointer == 0) overlay.HandlePointer(0, TouchPhase::Move, input.mouseX, input.mouseY);
    } else if (!down && mouseWasDown_) {
      // The release is sent even when the overlay is hidden, so a held control does not stay held.
      if (fingerZeroHolds) overlay.HandlePointer(0, TouchPhase::Up, input.mouseX, input.mouseY);
    }
    mouseWasDown_ = down;
  } else {
    // Swapped out under the lock; handled after it is released so producers never wait.
    for (const TouchEvent& e : queue.TakeAll()) {
      if (shown && overlay.HandlePointer(e.pointerId, e.phase, e.x, e.y)) continue;
      input.HandleTouch(e.pointerId, e.phase, e.x, e.y, e.time);
    }
  }

  if (shown) {
    overlay.ApplyToPad(input);
  } else if (wasShown_) {
    // On the frame the overlay hides, every capture is dropped once; later hidden frames do not
    // write to the pad.
    overlay.ReleaseAll();
    overlay.ApplyToPad(input);  // clears the slots the overlay was driving
  }
  wasShown_ = shown;
}

}  // namespace vexa::core
