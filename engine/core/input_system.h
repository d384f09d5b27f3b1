#pragma once
// Named actions and axes over raw keyboard, mouse, gamepad and touch state.
//
// The frame loop drives one process-wide InputSystem (InputSystem::Get) on the
// main thread, in this order each frame:
//   1. BeginFrame()                    previous-frame copies, per-frame deltas reset
//   2. window event polling            the event hook calls the On* feeders below
//      and the touch step              HandleTouch, TouchOverlay::ApplyToPad
//   3. UpdateActions(), UpdateAxes()   evaluate the context stack
// Everything later in the frame reads the same GetActionState / GetAxis answers.
//
// Games describe controls as InputContexts (shared: the creator keeps one
// pointer, the stack another) and push them; the stack is evaluated top down, a
// name decided by a higher context is never looked at again, and a context with
// passThrough false hides every context below it. Raw state fields are public
// for the readers that look at devices directly (console toggle, menus, GUI).
// Nothing here is locked.

#include "engine/core/gesture_recognizer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexa::core {

// Key codes; the enumerator names are the names binding texts use.
enum class Key : std::uint16_t {
  Unknown, A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Space, Enter, Escape, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  Up, Down, Left, Right,
  LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt,
  Comma, Period, Slash, Semicolon, Quote, LeftBracket, RightBracket, Backslash, Minus, Equals, Grave,
  NumPad0, NumPad1, NumPad2, NumPad3, NumPad4, NumPad5, NumPad6, NumPad7, NumPad8, NumPad9,
  NumPadEnter, NumPadPlus, NumPadMinus, NumPadMultiply, NumPadDivide, NumPadDecimal,
  CapsLock, NumLock, ScrollLock, PrintScreen, Pause,
};
inline constexpr std::size_t kKeyCount = 102;

enum class MouseButton : std::uint8_t { Left, Right, Middle, Button4, Button5 };
inline constexpr std::size_t kMouseButtonCount = 5;

enum class GamepadButton : std::uint8_t {
  A, B, X, Y, LeftBumper, RightBumper, Back, Start, Guide, LeftStick, RightStick,
  DPadUp, DPadDown, DPadLeft, DPadRight,
};
inline constexpr std::size_t kGamepadButtonCount = 15;

enum class GamepadAxis : std::uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
inline constexpr std::size_t kGamepadAxisCount = 6;

enum class InputSource : std::uint8_t { Key = 0, MouseButton = 1, Gamepad = 2 };

// One source of an action or axis. A gamepad binding carries a button (read by
// actions) and an axis (read by axes).
struct InputBinding {
  InputSource kind = InputSource::Key;
  std::uint16_t key = 0;          // below kKeyCount
  std::uint8_t mouseButton = 0;   // below kMouseButtonCount
  std::uint8_t padButton = 0;     // below kGamepadButtonCount
  std::uint8_t padAxis = 0;       // below kGamepadAxisCount
  bool needShift = false;         // key actions only: either Shift must be down too
  bool needCtrl = false;
  bool needAlt = false;
  float scale = 1.0f;             // axis contribution; actions ignore it
};

enum class ActionState : std::uint8_t { Up = 0, Pressed = 1, Held = 2, Released = 3 };

struct ActionMapping {
  std::string name;
  std::vector<InputBinding> bindings;
};

struct AxisMapping {
  std::string name;
  std::vector<InputBinding> bindings;
  float deadZone = 0.1f;
  float outer = 0.9f;  // magnitude from which the output is full scale
};

class InputContext {
 public:
  InputContext(std::string name, bool passThrough) : name(std::move(name)), passThrough(passThrough) {}

  void AddAction(ActionMapping mapping) { actions.push_back(std::move(mapping)); }
  void AddAxis(AxisMapping mapping) { axes.push_back(std::move(mapping)); }

  std::string name;
  bool passThrough = true;  // false: contexts below this one are not evaluated
  std::vector<ActionMapping> actions;
  std::vector<AxisMapping> axes;
};

// A finger tracked for mouse emulation; the first down on an empty list is primary.
struct TouchPointer {
  std::int32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  float startX = 0.0f;
  float startY = 0.0f;
  double startTime = 0.0;  // milliseconds
  bool primary = false;
};

class InputSystem {
 public:
  static InputSystem& Get();

  void PushContext(std::shared_ptr<InputContext> context);
  void RemoveContext(std::string_view name);

  ActionState GetActionState(std::string_view action) const;
  float GetAxis(std::string_view axis) const;

  void BeginFrame();
  void UpdateActions();
  void UpdateAxes();

  // Feeders for the window event hook; arguments are SDL's values (scancode,
  // SDL mouse button number, controller axis and button numbers). Positions are
  // drawable pixels, already scaled by the pixel density.
  void OnKey(int sdlScancode, bool down);
  void OnMouseMotion(float x, float y, float relX, float relY);
  void OnMouseButton(int sdlButton, bool down, float x, float y);
  void OnMouseWheel(float amount);
  void OnGamepadAxis(int sdlAxis, std::int16_t value);
  void OnGamepadButton(int sdlButton, bool down);

  // Tracks a finger, emulates the mouse with the primary one and feeds the
  // gesture recognizer first. Time in milliseconds.
  void HandleTouch(std::int32_t id, TouchPhase phase, float x, float y, double timeMs);

  bool IsKeyDown(Key key) const { return keys[static_cast<std::size_t>(key)] != 0; }
  bool IsMouseButtonDown(MouseButton b) const { return mouseButtons[static_cast<std::size_t>(b)] != 0; }
  bool IsPadButtonDown(GamepadButton b) const { return padButtons[static_cast<std::size_t>(b)] != 0; }
  float GetPadAxis(GamepadAxis a) const { return padAxes[static_cast<std::size_t>(a)]; }

  std::vector<std::shared_ptr<InputContext>> contexts;  // back() is the top

  // Raw device state: 1 while down. prev* are the copies BeginFrame takes.
  std::array<std::uint8_t, kKeyCount> keys{};
  std::array<std::uint8_t, kKeyCount> prevKeys{};
  std::array<std::uint8_t, kMouseButtonCount> mouseButtons{};
  std::array<std::uint8_t, kMouseButtonCount> prevMouseButtons{};
  std::array<std::uint8_t, kGamepadButtonCount> padButtons{};
  std::array<std::uint8_t, kGamepadButtonCount> prevPadButtons{};
  std::array<float, kGamepadAxisCount> padAxes{};  // sticks about [-1,1], triggers [0,1]
  float mouseX = 0.0f;
  float mouseY = 0.0f;
  float mouseDeltaX = 0.0f;  // accumulated this frame
  float mouseDeltaY = 0.0f;
  float wheelDelta = 0.0f;   // accumulated this frame

  std::vector<TouchPointer> touches;
  TouchGestureRecognizer recognizer;  // cleared by BeginFrame: gestures of this frame
  bool touchEmulatesMouse = true;
  bool tapClickPending = false;  // a touch tap's one-frame click, released by BeginFrame

 private:
  bool BindingDown(const InputBinding& b) const;
  bool BindingWasDown(const InputBinding& b) const;

  // Transparent hashing lets readers look names up without building strings.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, ActionState, NameHash, std::equal_to<>> actionStates_;
  std::unordered_map<std::string, float, NameHash, std::equal_to<>> axisValues_;
};

// Binding text: a key name, "Mouse:<button>", "Pad:<button>" or
// "PadAxis:<axis>"; case and surrounding white space do not matter.
std::optional<InputBinding> ParseInputBinding(std::string_view text, float scale);

// SDL scancode to key; Unknown for every scancode without a key.
Key KeyFromScancode(int sdlScancode);

}  // namespace vexa::core
