/*
 * Keeps the raw state of keys, mouse, gamepad and touch pointers, and turns it each frame into
 * named action states and axis values. Platform event handlers write the current arrays.
 * BeginFrame copies them into the previous-frame arrays and zeroes the deltas, so it has to run
 * before a frame's events, with UpdateActions and UpdateAxes after them. Both walk the context
 * stack from its top: the first mapping of a name decides, and the walk stops at a context without
 * passThrough. Touch events pass through the gesture recognizer first, and the primary pointer can
 * drive the mouse state.
 */
#include "engine/core/input_system.h"

#include <algorithm>
#include <cmath>

#include "engine/core/ascii_text.h"

namespace vexa::core {
namespace {

// A name's index is the value stored in a key binding and used to index keys, so this order must
// follow the Key enumeration. Index 0 is never matched by ParseInputBinding.
constexpr std::string_view kKeyNames[kKeyCount] = {
    "Unknown", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z", "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6",
    "Num7", "Num8", "Num9", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Space", "Enter", "Escape", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
    "PageDown", "Up", "Down", "Left", "Right", "LeftShift", "RightShift", "LeftCtrl", "RightCtrl",
    "LeftAlt", "RightAlt", "Comma", "Period", "Slash", "Semicolon", "Quote", "LeftBracket",
    "RightBracket", "Backslash", "Minus", "Equals", "Grave", "NumPad0", "NumPad1", "NumPad2", "NumPad3",
    "NumPad4", "NumPad5", "NumPad6", "NumPad7", "NumPad8", "NumPad9", "NumPadEnter", "NumPadPlus",
    "NumPadMinus", "NumPadMultiply", "NumPadDivide", "NumPadDecimal", "CapsLock", "NumLock",
    "ScrollLock", "PrintScreen", "Pause"};

// Indexes into these three tables are stored as mouse button, pad button and pad axis numbers, so
// each order must follow the engine's slot order rather than the SDL one.
constexpr std::string_view kMouseButtonNames[kMouseButtonCount] = {"Left", "Right", "Middle", "Button4",
                                                                   "Button5"};
constexpr std::string_view kPadButtonNames[kGamepadButtonCount] = {
    "A",         "B",          "X",      "Y",        "LeftBumper", "RightBumper", "Back",     "Start",
    "Guide",     "LeftStick",  "RightStick", "DPadUp", "DPadDown", "DPadLeft",    "DPadRight"};
constexpr std::string_view kPadAxisNames[kGamepadAxisCount] = {"LeftX",  "LeftY",       "RightX",
                                                               "RightY", "LeftTrigger", "RightTrigger"};

// SDL game-controller button number to the engine's slot of the same meaning.
constexpr GamepadButton kSdlPadButtons[kGamepadButtonCount] = {
    GamepadButton::A,         GamepadButton::B,          GamepadButton::X,          GamepadButton::Y,
    GamepadButton::Back,      GamepadButton::Guide,      GamepadButton::Start,      GamepadButton::LeftStick,
    GamepadButton::RightStick, GamepadButton::LeftBumper, GamepadButton::RightBumper, GamepadButton::DPadUp,
    GamepadButton::DPadDown,  GamepadButton::DPadLeft,   GamepadButton::DPadRight};

// Compares with EqualsNoCase and returns the first matching index at or after first, or nullopt
// when nothing matches.
template <std::size_t N>
std::optional<std::size_t> FindName(const std::string_view (&names)[N], std::string_view name, std::size_t first = 0) {
  for (std::size_t i = first; i < N; ++i) {
    if (EqualsNoCase(names[i], name)) return i;
  }
  return std::nullopt;
}

}  // namespace

InputSystem& InputSystem::Get() {
  static InputSystem instance;
  return instance;
}

void InputSystem::PushContext(std::shared_ptr<InputContext> context) { contexts.push_back(std::move(context)); }

void InputSystem::RemoveContext(std::string_view name) {
  // Removes every context with that name; null entries stay in place.
  std::erase_if(contexts, [&](const std::shared_ptr<InputContext>& c) { return c && c->name == name; });
}

ActionState InputSystem::GetActionState(std::string_view action) const {
  // A name absent from the last UpdateActions reads as Up.
  auto it = actionStates_.find(action);
  return it == actionStates_.end() ? ActionState::Up : it->second;
}

// A name absent from the last UpdateAxes reads as 0.
float InputSystem::GetAxis(std::string_view axis) const {
  auto it = axisValues_.find(axis);
  return it == axisValues_.end() ? 0.0f : it->second;
}

void InputSystem::BeginFrame() {
  prevKeys = keys;
  prevMouseButtons = mouseButtons;
  // Without this copy a gamepad action could never read Held or Released.
  prevPadButtons = padButtons;
  mouseDeltaX = mouseDeltaY = 0.0f;
  wheelDelta = 0.0f;
  // A tap-emulated click is held for exactly one frame. HandleTouch sets Left to 1 and that
  // frame's UpdateActions sees Pressed. This call then copies the 1 into prevMouseButtons before
  // clearing it, so the next frame reads Released.
  if (tapClickPending) {
    mouseButtons[static_cast<std::size_t>(MouseButton::Left)] = 0;
    tapClickPending = false;
  }
  // Nothing else empties the gesture list; keeping one frame's worth bounds it.
  recognizer.ClearGestures();
}

bool InputSystem::BindingDown(const InputBinding& b) const {
  switch (b.kind) {
    case InputSource::Key: {
      if (b.key >= kKeyCount || keys[b.key] == 0) return false;
      // Each modifier flag only requires that modifier; other held modifiers do not block the
      // binding.
      auto either = [&](Key l, Key r) { return IsKeyDown(l) || IsKeyDown(r); };
      if (b.needShift && !either(Key::LeftShift, Key::RightShift)) return false;
      if (b.needCtrl && !either(Key::LeftCtrl, Key::RightCtrl)) return false;
      if (b.needAlt && !either(Key::LeftAlt, Key::RightAlt)) return false;
      return true;
    }
    case InputSource::MouseButton:
      return b.mouseButton < kMouseButtonCount && mouseButtons[b.mouseButton] != 0;
    case InputSource::Gamepad:
      return b.padButton < kGamepadButtonCount && padButtons[b.padButton] != 0;
  }
  return false;
}

// Checks only the previous-frame key or button, without looking at modifiers.
bool InputSystem::BindingWasDown(const InputBinding& b) const {
  switch (b.kind) {
    case InputSource::Key:
      return b.key < kKeyCount && prevKeys[b.key] != 0;
    case InputSource::MouseButton:
      return b.mouseButton < kMouseButtonCount && prevMouseButtons[b.mouseButton] != 0;
    case InputSource::Gamepad:
      return b.padButton < kGamepadButtonCount && prevPadButtons[b.padButton] != 0;
  }
  return false;
}

void InputSystem::UpdateActions() {
  // Cleared on every call, so a name that no context maps any more falls back to Up.
  actionStates_.clear();
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    const InputContext* context = it->get();
    if (context == nullptr) continue;
    for (const ActionMapping& mapping : context->actions) {
      if (actionStates_.contains(mapping.name)) continue;  // a higher or earlier mapping decides the name
      bool down = false;
      bool wasDown = false;
      // The bindings of one mapping are ORed: any binding down makes the mapping down. A mapping
      // with no bindings stays Up.
      for (const InputBinding& b : mapping.bindings) {
        down = down || BindingDown(b);
        wasDown = wasDown || BindingWasDown(b);
      }
      ActionState state = ActionState::Up;
      if (down && wasDown) {
        state = ActionState::Held;
      } else if (down) {
        state = ActionState::Pressed;
      } else if (wasDown) {
        state = ActionState::Released;
      }
      actionStates_.emplace(mapping.name, state);
    }
    // A context without passThrough hides every context beneath it, even for names it does not
    // map.
    if (!context->passThrough) break;
  }
}

void InputSystem::UpdateAxes() {
  axisValues_.clear();
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    const InputContext* context = it->get();
    if (context == nullptr) continue;
    for (const AxisMapping& mapping : context->axes) {
      if (axisValues_.contains(mapping.name)) continue;
      float sum = 0.0f;
      // Keys add their scale while held and pad axes add value times scale; mouse bindings add
      // nothing.
      for (const InputBinding& b : mapping.bindings) {
        if (b.kind == InputSource::Key) {
          if (b.key < kKeyCount && keys[b.key] != 0) sum += b.scale;
        } else if (b.kind == InputSource::Gamepad && b.padAxis < kGamepadAxisCount) {
          sum += padAxes[b.padAxis] * b.scale;
        }
      }
      sum = std::clamp(sum, -1.0f, 1.0f);
      const float a = std::fabs(sum);
      const float s = sum >= 0.0f ? 1.0f : -1.0f;
      // Example: with dead zone 0.2 and outer 0.9, a sum of 0.55 gives (0.55 - 0.2) / 0.7 = 0.5,
      // and a sum of -0.95 gives -1.
      const float range = mapping.outer - mapping.deadZone;
      float out = 0.0f;
      if (a < mapping.deadZone) {
        out = 0.0f;
      } else if (a > mapping.outer || !(range > 0.0f)) {
        // An outer bound at or below the dead zone leaves no ramp: past the dead
        // zone the axis is simply full scale (and nothing divides by zero).
        out = s;
      } else {
        out = (a - mapping.deadZone) / range * s;
      }
      axisValues_.emplace(mapping.name, out);
    }
    if (!context->passThrough) break;
  }
}

void InputSystem::OnKey(int sdlScancode, bool down) {
  const Key key = KeyFromScancode(sdlScancode);
  // Scancodes that are not recognised are dropped, so the slot for Key::Unknown is never written.
  if (key == Key::Unknown) return;
  keys[static_cast<std::size_t>(key)] = down ? 1 : 0;
}

void InputSystem::OnMouseMotion(float x, float y, float relX, float relY) {
  mouseX = x;
  mouseY = y;
  // Relative motion accumulates over every event of the frame until BeginFrame zeroes it.
  mouseDeltaX += relX;
  mouseDeltaY += relY;
}

void InputSystem::OnMouseButton(int sdlButton, bool down, float x, float y) {
  MouseButton button = MouseButton::Left;
  switch (sdlButton) {
    case 2: button = MouseButton::Middle; break;
    case 3: button = MouseButton::Right; break;
    case 4: button = MouseButton::Button4; break;
    case 5: button = MouseButton::Button5; break;
    default: break;  // 1 and anything unexpected count as Left
  }
  // Only a press moves the pointer position; a release leaves it where it was.
  if (down) {
    mouseX = x;
    mouseY = y;
  }
  mouseButtons[static_cast<std::size_t>(button)] = down ? 1 : 0;
}

void InputSystem::OnMouseWheel(float amount) { wheelDelta += amount; }

void InputSystem::OnGamepadAxis(int sdlAxis, std::int16_t value) {
  if (sdlAxis < 0 || sdlAxis >= int(kGamepadAxisCount)) return;
  // Example: 32767 becomes 1.0 and 16384 about 0.5. UpdateAxes clamps the summed value to -1..1.
  padAxes[std::size_t(sdlAxis)] = float(value) / 32767.0f;
}

void InputSystem::OnGamepadButton(int sdlButton, bool down) {
  if (sdlButton < 0 || sdlButton >= int(kGamepadButtonCount)) return;
  // The SDL button number selects the engine slot through kSdlPadButtons, so padButtons is always
  // indexed in engine order.
  padButtons[static_cast<std::size_t>(kSdlPadButtons[sdlButton])] = down ? 1 : 0;
}

void InputSystem::HandleTouch(std::int32_t id, TouchPhase phase, float x, float y, double timeMs) {
  // The recognizer sees every event first, including events for pointers that are not tracked
  // here.
  recognizer.ProcessTouch(TouchEvent{id, x, y, phase, timeMs});

  auto it = std::find_if(touches.begin(), touches.end(), [&](const TouchPointer& p) { return p.id == id; });
  switch (phase) {
    case TouchPhase::Down: {
      if (it == touches.end()) {
        // The first pointer to go down while none are held becomes primary, and only the primary
        // pointer drives mouse emulation.
        touches.push_back(TouchPointer{id, x, y, x, y, timeMs, touches.empty()});
        it = touches.end() - 1;
      } else {
        // A repeated Down for a known id restarts that pointer's start point and time.
        it->x = it->startX = x;
        it->y = it->startY = y;
        it->startTime = timeMs;
      }
      if (it->primary && touchEmulatesMouse) {
        mouseX = x;
        mouseY = y;
      }
      return;
    }
    case TouchPhase::Move: {
      if (it == touches.end()) return;
      const float dx = x - it->x;
      const float dy = y - it->y;
      it->x = x;
      it->y = y;
      if (it->primary && touchEmulatesMouse) {
        mouseX = x;
        mouseY = y;
        mouseDeltaX += dx;
        mouseDeltaY += dy;
      }
      return;
    }
    case TouchPhase::Up:
    case TouchPhase::Cancel: {
      if (it == touches.end()) return;
      const TouchPointer gone = *it;
      touches.erase(it);
      if (!gone.primary) return;
      // When the primary pointer lifts, the oldest remaining pointer takes over; lifting a
      // non-primary pointer changes nothing else.
      if (!touches.empty()) touches.front().primary = true;
      const float dx = x - gone.startX;
      const float dy = y - gone.startY;
      const float maxDist = recognizer.tapMaxDistance;
      // A primary Up within the recognizer's tap distance and duration, measured from the start to
      // the end point only, becomes a left click. Example: lifting 6 pixels from the start after
      // 200 ms, with limits of 10 pixels and 300 ms, presses Left and sets tapClickPending.
      if (phase == TouchPhase::Up && touchEmulatesMouse && dx * dx + dy * dy <= maxDist * maxDist &&
          timeMs - gone.startTime <= recognizer.tapMaxDuration) {
        mouseButtons[static_cast<std::size_t>(MouseButton::Left)] = 1;
        mouseX = x;
        mouseY = y;
        tapClickPending = true;
      }
      return;
    }
  }
}

std::optional<InputBinding> ParseInputBinding(std::string_view text, float scale) {
  text = TrimAsciiSpace(text);
  if (text.empty()) return std::nullopt;

  InputBinding binding;
  // The scale is stored for every kind of binding, but only UpdateAxes reads it.
  binding.scale = scale;
  // Each prefix test also requires at least one character after the prefix, so a bare prefix falls
  // through to the key lookup.
  if (text.size() > 8 && StartsWithNoCase(text, "PadAxis:")) {
    auto axis = FindName(kPadAxisNames, text.substr(8));
    if (!axis) return std::nullopt;
    binding.kind = InputSource::Gamepad;
    binding.padAxis = std::uint8_t(*axis);
    return binding;
  }
  if (text.size() > 4 && StartsWithNoCase(text, "Pad:")) {
    auto button = FindName(kPadButtonNames, text.substr(4));
    if (!button) return std::nullopt;
    binding.kind = InputSource::Gamepad;
    binding.padButton = std::uint8_t(*button);
    return binding;
  }
  if (text.size() > 6 && StartsWithNoCase(text, "Mouse:")) {
    auto button = FindName(kMouseButtonNames, text.substr(6));
    if (!button) return std::nullopt;
    binding.kind = InputSource::MouseButton;
    binding.mouseButton = std::uint8_t(*button);
    return binding;
  }
  auto key = FindName(kKeyNames, text, 1);  // "Unknown" is not bindable
  if (!key) return std::nullopt;
  binding.kind = InputSource::Key;
  binding.key = std::uint16_t(*key);
  return binding;
}

Key KeyFromScancode(int sc) {
  // Assumes the Key values A to Z, Num1 to Num9 and F1 to F12 are consecutive. Example: scancode 6
  // gives the Key two places after A, and 30 gives Num1. Scancode 39, just after the Num9 range,
  // is mapped separately to Num0.
  if (sc >= 4 && sc <= 29) return Key(int(Key::A) + (sc - 4));
  if (sc >= 30 && sc <= 38) return Key(int(Key::Num1) + (sc - 30));
  if (sc >= 58 && sc <= 69) return Key(int(Key::F1) + (sc - 58));
  switch (sc) {
    case 39: return Key::Num0;
    case 40: return Key::Enter;
    case 41: return Key::Escape;
    case 42: return Key::Backspace;
    case 43: return Key::Tab;
    case 44: return Key::Space;
    case 53: return Key::Grave;  // the developer-console toggle must be reachable
    case 73: return Key::Insert;
    case 74: return Key::Home;
    case 75: return Key::PageUp;
    case 76: return Key::Delete;
    case 77: return Key::End;
    case 78: return Key::PageDown;
    case 79: return Key::Right;
    case 80: return Key::Left;
    case 81: return Key::Down;
    case 82: return Key::Up;
    case 224: return Key::LeftCtrl;
    case 225: return Key::LeftShift;
    case 226: return Key::LeftAlt;
    case 228: return Key::RightCtrl;
    case 229: return Key::RightShift;
    case 230: return Key::RightAlt;
    default: return Key::Unknown;
  }
}

}  // namespace vexa::core
