/*
 * Tests InputSystem, which holds raw device state written by platform feeders or directly by
 * tests. Each frame it turns that state into named action states and axis values through a stack
 * of InputContexts. Tests call BeginFrame, write raw state, run UpdateActions and then UpdateAxes
 * (bundled as Frame), and then query; BeginFrame also clears per-frame mouse and wheel deltas. For
 * a name defined in several contexts the highest one decides, and a context that is not
 * pass-through hides every context below it. Touches feed a gesture recognizer and can also drive
 * the mouse through a primary finger.
 */
#include "engine/core/input_system.h"

#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace vexa::core;

// Builds a key binding directly, without ParseInputBinding and with no modifier requirements. The
// scale weights the key's contribution to an axis, for example -1 for a key that pushes backward.
InputBinding KeyBinding(Key k, float scale = 1.0f) {
  InputBinding b;
  b.kind = InputSource::Key;
  b.key = static_cast<std::uint16_t>(k);
  b.scale = scale;
  return b;
}

// The gamepad source kind covers both buttons and axes; padAxis selects which stick or trigger is
// read.
InputBinding PadAxisBinding(GamepadAxis a, float scale = 1.0f) {
  InputBinding b;
  b.kind = InputSource::Gamepad;
  b.padAxis = static_cast<std::uint8_t>(a);
  b.scale = scale;
  return b;
}

// Evaluates actions and then axes from the current raw state; BeginFrame is called separately
// wherever a test needs a new frame.
void Frame(InputSystem& in) {
  in.UpdateActions();
  in.UpdateAxes();
}

// Returns a writable reference to a key's raw byte, so tests press keys without going through
// OnKey's scancode mapping.
std::uint8_t& KeySlot(InputSystem& in, Key k) { return in.keys[static_cast<std::size_t>(k)]; }

TEST(InputSystem, HigherContextDecidesANameAndOpaqueContextHidesLowerOnes) {
  InputSystem in;
  auto base = std::make_shared<InputContext>("Base", true);
  base->AddAction({"Jump", {KeyBinding(Key::Enter)}});
  base->AddAction({"Fire", {KeyBinding(Key::F)}});
  base->AddAxis({"MoveRight", {KeyBinding(Key::D)}, 0.1f, 0.9f});
  auto top = std::make_shared<InputContext>("Top", true);
  top->AddAction({"Jump", {KeyBinding(Key::Space)}});
  in.PushContext(base);
  in.PushContext(top);

  KeySlot(in, Key::Enter) = 1;
  KeySlot(in, Key::F) = 1;
  KeySlot(in, Key::D) = 1;
  Frame(in);
  EXPECT_EQ(in.GetActionState("Jump"), ActionState::Up);  // the top mapping decides, even when Up
  EXPECT_EQ(in.GetActionState("Fire"), ActionState::Pressed);
  // Fire and MoveRight still come from Base because Top passes through and doesn't define them. D
  // alone gives 1, already past the 0.9 outer bound, so the axis shapes to exactly 1.
  EXPECT_FLOAT_EQ(in.GetAxis("MoveRight"), 1.0f);

  // Making Top opaque hides Base entirely, so Fire and the axis fall back to Up and 0.
  top->passThrough = false;
  Frame(in);
  EXPECT_EQ(in.GetActionState("Fire"), ActionState::Up);
  EXPECT_FLOAT_EQ(in.GetAxis("MoveRight"), 0.0f);

  in.RemoveContext("Top");
  in.BeginFrame();
  Frame(in);
  // Enter was already down in the frame before, so with Base deciding again Jump reports Held
  // rather than Pressed. Unknown names give Up and 0.
  EXPECT_EQ(in.GetActionState("Jump"), ActionState::Held);
  EXPECT_EQ(in.GetActionState("NoSuchAction"), ActionState::Up);
  EXPECT_FLOAT_EQ(in.GetAxis("NoSuchAxis"), 0.0f);
}

// Key, mouse and gamepad bindings all go Pressed -> Held -> Released -> Up.
TEST(InputSystem, EverySourceWalksThroughTheFourStates) {
  struct Source {
    const char* text;
    std::uint8_t* (*slot)(InputSystem&);
  };
  const Source sources[] = {
      {"Space", [](InputSystem& in) { return &in.keys[static_cast<std::size_t>(Key::Space)]; }},
      {"Mouse:Right", [](InputSystem& in) { return &in.mouseButtons[static_cast<std::size_t>(MouseButton::Right)]; }},
      {"Pad:A", [](InputSystem& in) { return &in.padButtons[static_cast<std::size_t>(GamepadButton::A)]; }},
  };
  const std::uint8_t downPerFrame[] = {1, 1, 1, 0, 0};
  const ActionState expected[] = {ActionState::Pressed, ActionState::Held, ActionState::Held, ActionState::Released,
                                  ActionState::Up};
  for (const Source& s : sources) {
    InputSystem in;
    auto ctx = std::make_shared<InputContext>("Game", true);
    // Parsing the binding text also checks that each parsed source reads the matching raw array.
    ctx->AddAction({"Act", {*ParseInputBinding(s.text, 1.0f)}});
    in.PushContext(ctx);
    for (std::size_t f = 0; f < std::size(downPerFrame); ++f) {
      // Each step begins a new frame, so the previous frame's raw state is what Pressed, Held and
      // Released are judged against.
      in.BeginFrame();
      *s.slot(in) = downPerFrame[f];
      Frame(in);
      EXPECT_EQ(in.GetActionState("Act"), expected[f]) << s.text << " frame " << f;
    }
  }
}

TEST(InputSystem, ModifiersGateOnlyTheDownState) {
  InputSystem in;
  auto ctx = std::make_shared<InputContext>("Game", true);
  InputBinding shiftS = KeyBinding(Key::S);
  shiftS.needShift = true;
  ctx->AddAction({"Save", {shiftS}});
  in.PushContext(ctx);

  KeySlot(in, Key::S) = 1;
  Frame(in);
  // S without the required Shift leaves Save at Up.
  EXPECT_EQ(in.GetActionState("Save"), ActionState::Up);
  // RightShift satisfies needShift.
  KeySlot(in, Key::RightShift) = 1;
  Frame(in);
  EXPECT_EQ(in.GetActionState("Save"), ActionState::Pressed);
  in.BeginFrame();
  KeySlot(in, Key::RightShift) = 0;  // S was down last frame: released, whatever the modifier did
  Frame(in);
  EXPECT_EQ(in.GetActionState("Save"), ActionState::Released);
}

TEST(InputSystem, AxisDeadZoneAndOuterBound) {
  struct Case {
    bool w, s;
    float stick;
    float deadZone, outer;
    float expected;
  };
  // The axis adds W (+1), S (-1) and the stick, clamps the sum to [-1, 1], then shapes its
  // magnitude and keeps the sign. Below the dead zone gives 0, at or beyond the outer bound gives
  // 1, and values in between scale linearly. With stick 0.7 and W, the sum 1.7 clamps to 1. When
  // outer is at or below the dead zone, anything not below the dead zone gives 1.
  const Case cases[] = {
      {true, true, 0.0f, 0.1f, 0.9f, 0.0f},     // W and S cancel
      {true, false, 0.0f, 0.1f, 0.9f, 1.0f},    // 1 > outer
      {false, true, 0.0f, 0.1f, 0.9f, -1.0f},
      {false, false, 0.5f, 0.1f, 0.9f, 0.5f},   // (0.5 - 0.1) / 0.8
      {false, false, -0.5f, 0.1f, 0.9f, -0.5f},
      {false, false, 0.05f, 0.1f, 0.9f, 0.0f},  // inside the dead zone
      {true, false, 0.7f, 0.1f, 0.9f, 1.0f},    // the sum is clamped before shaping
      {false, false, 0.2f, 0.2f, 0.2f, 1.0f},   // outer == dead zone: no division by zero
      {false, false, 0.1f, 0.2f, 0.2f, 0.0f},
      {false, false, -0.5f, 0.6f, 0.3f, 0.0f},  // outer below the dead zone
      {false, false, -0.7f, 0.6f, 0.3f, -1.0f},
  };
  for (const Case& c : cases) {
    InputSystem in;
    auto ctx = std::make_shared<InputContext>("Game", true);
    ctx->AddAxis({"MoveForward",
                  {KeyBinding(Key::W, 1.0f), KeyBinding(Key::S, -1.0f), PadAxisBinding(GamepadAxis::LeftY)},
                  c.deadZone,
                  c.outer});
    in.PushContext(ctx);
    KeySlot(in, Key::W) = c.w;
    KeySlot(in, Key::S) = c.s;
    in.padAxes[static_cast<std::size_t>(GamepadAxis::LeftY)] = c.stick;
    Frame(in);
    const float v = in.GetAxis("MoveForward");
    // The finiteness check covers the cases where outer is not above the dead zone, where the
    // linear step's divisor would be zero or negative.
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, c.expected, 1e-6f) << c.w << c.s << " stick " << c.stick << " dz " << c.deadZone << " outer "
                                      << c.outer;
  }
}

TEST(InputSystem, ParseBindingTexts) {
  struct Case {
    const char* text;
    bool ok;
    InputSource kind;
    int index;  // key, mouse button, pad button or pad axis
    bool axis;
  };
  // Surrounding whitespace is trimmed, and both prefixes and names match in any letter case.
  // "Pad:", "PadAxis:" and "Mouse:" pick their own tables, with no fall-back to another table, and
  // anything without a prefix is a key name. Trailing text, inner spaces, empty names and unknown
  // names are refused.
  const Case cases[] = {
      {"  pad:lefTbumper \t", true, InputSource::Gamepad, int(GamepadButton::LeftBumper), false},
      {"Pad:DPadRight", true, InputSource::Gamepad, int(GamepadButton::DPadRight), false},
      {"PADAXIS:righttrigger", true, InputSource::Gamepad, int(GamepadAxis::RightTrigger), true},
      {"PadAxis:LeftX", true, InputSource::Gamepad, int(GamepadAxis::LeftX), true},
      {"mouse:MIDDLE", true, InputSource::MouseButton, int(MouseButton::Middle), false},
      {"Mouse:Button5", true, InputSource::MouseButton, int(MouseButton::Button5), false},
      {"space", true, InputSource::Key, int(Key::Space), false},
      {"A", true, InputSource::Key, int(Key::A), false},
      {"num0", true, InputSource::Key, int(Key::Num0), false},
      {"F12", true, InputSource::Key, int(Key::F12), false},
      {"Comma", true, InputSource::Key, int(Key::Comma), false},
      {"grave", true, InputSource::Key, int(Key::Grave), false},
      {"Pause", true, InputSource::Key, int(Key::Pause), false},
      {"PadAxis:Start", false, {}, 0, false},  // no fall-back to the other forms
      {"Pad:LeftX", false, {}, 0, false},
      {"Unknown", false, {}, 0, false},
      {"Mouse:", false, {}, 0, false},
      {"Pad:", false, {}, 0, false},
      {"PadAxis:", false, {}, 0, false},
      {"Mouse:Left extra", false, {}, 0, false},
      {"Sp ace", false, {}, 0, false},
      {"", false, {}, 0, false},
      {" \t\r\n", false, {}, 0, false},
      {"F13", false, {}, 0, false},
  };
  for (const Case& c : cases) {
    auto b = ParseInputBinding(c.text, 0.5f);
    ASSERT_EQ(b.has_value(), c.ok) << '"' << c.text << '"';
    if (!b) continue;
    EXPECT_EQ(b->kind, c.kind) << c.text;
    EXPECT_FLOAT_EQ(b->scale, 0.5f);
    // Parsing keeps the caller's scale and sets no modifier requirements.
    EXPECT_FALSE(b->needShift || b->needCtrl || b->needAlt);
    // The index is read from the field that matches the source kind; for gamepad sources the case
    // says whether to read padAxis or padButton.
    int got = 0;
    if (c.kind == InputSource::Key) got = b->key;
    if (c.kind == InputSource::MouseButton) got = b->mouseButton;
    if (c.kind == InputSource::Gamepad) got = c.axis ? b->padAxis : b->padButton;
    EXPECT_EQ(got, c.index) << c.text;
  }
}

// Checked against SDL's own enums, so a renumbering on either side shows here.
TEST(InputSystem, ScancodeTable) {
  // Mapped and unmapped samples: Comma, keypad, GUI and Caps Lock have no Key, and scancodes
  // outside SDL's range, negative or SDL_NUM_SCANCODES, also give Unknown.
  const std::pair<int, Key> cases[] = {
      {SDL_SCANCODE_A, Key::A},           {SDL_SCANCODE_Z, Key::Z},
      {SDL_SCANCODE_1, Key::Num1},        {SDL_SCANCODE_9, Key::Num9},
      {SDL_SCANCODE_0, Key::Num0},        {SDL_SCANCODE_RETURN, Key::Enter},
      {SDL_SCANCODE_ESCAPE, Key::Escape}, {SDL_SCANCODE_BACKSPACE, Key::Backspace},
      {SDL_SCANCODE_TAB, Key::Tab},       {SDL_SCANCODE_SPACE, Key::Space},
      {SDL_SCANCODE_GRAVE, Key::Grave},   {SDL_SCANCODE_F1, Key::F1},
      {SDL_SCANCODE_F12, Key::F12},       {SDL_SCANCODE_INSERT, Key::Insert},
      {SDL_SCANCODE_HOME, Key::Home},     {SDL_SCANCODE_PAGEUP, Key::PageUp},
      {SDL_SCANCODE_DELETE, Key::Delete}, {SDL_SCANCODE_END, Key::End},
      {SDL_SCANCODE_PAGEDOWN, Key::PageDown}, {SDL_SCANCODE_RIGHT, Key::Right},
      {SDL_SCANCODE_LEFT, Key::Left},     {SDL_SCANCODE_DOWN, Key::Down},
      {SDL_SCANCODE_UP, Key::Up},         {SDL_SCANCODE_LCTRL, Key::LeftCtrl},
      {SDL_SCANCODE_LSHIFT, Key::LeftShift}, {SDL_SCANCODE_LALT, Key::LeftAlt},
      {SDL_SCANCODE_RCTRL, Key::RightCtrl}, {SDL_SCANCODE_RSHIFT, Key::RightShift},
      {SDL_SCANCODE_RALT, Key::RightAlt},
      // No key for these.
      {SDL_SCANCODE_COMMA, Key::Unknown}, {SDL_SCANCODE_KP_1, Key::Unknown},
      {SDL_SCANCODE_LGUI, Key::Unknown},  {SDL_SCANCODE_CAPSLOCK, Key::Unknown},
      {SDL_SCANCODE_UNKNOWN, Key::Unknown}, {-1, Key::Unknown},
      {SDL_NUM_SCANCODES, Key::Unknown},
  };
  for (const auto& [sc, key] : cases) EXPECT_EQ(KeyFromScancode(sc), key) << "scancode " << sc;
  EXPECT_EQ(SDL_SCANCODE_GRAVE, 53);
}

TEST(InputSystem, PlatformFeedersWriteRawState) {
  InputSystem in;
  in.OnKey(SDL_SCANCODE_GRAVE, true);  // the console toggle is reachable from the keyboard
  EXPECT_TRUE(in.IsKeyDown(Key::Grave));
  in.OnKey(SDL_SCANCODE_COMMA, true);  // no key: nothing written
  in.OnKey(SDL_SCANCODE_GRAVE, false);
  EXPECT_FALSE(in.IsKeyDown(Key::Grave));

  // SDL controller buttons land in the slot of the same meaning.
  const std::pair<int, GamepadButton> pads[] = {
      {SDL_CONTROLLER_BUTTON_A, GamepadButton::A},
      {SDL_CONTROLLER_BUTTON_B, GamepadButton::B},
      {SDL_CONTROLLER_BUTTON_X, GamepadButton::X},
      {SDL_CONTROLLER_BUTTON_Y, GamepadButton::Y},
      {SDL_CONTROLLER_BUTTON_BACK, GamepadButton::Back},
      {SDL_CONTROLLER_BUTTON_GUIDE, GamepadButton::Guide},
      {SDL_CONTROLLER_BUTTON_START, GamepadButton::Start},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, GamepadButton::LeftStick},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, GamepadButton::RightStick},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GamepadButton::LeftBumper},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GamepadButton::RightBumper},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, GamepadButton::DPadUp},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, GamepadButton::DPadDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GamepadButton::DPadLeft},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GamepadButton::DPadRight}};
  for (const auto& [sdl, slot] : pads) {
    InputSystem p;
    // A fresh InputSystem per mapping keeps an earlier press from hiding a wrong slot.
    p.OnGamepadButton(sdl, true);
    EXPECT_TRUE(p.IsPadButtonDown(slot)) << "SDL button " << sdl;
    p.OnGamepadButton(sdl, false);
    EXPECT_FALSE(p.IsPadButtonDown(slot));
  }
  // MISC1 and INVALID have no slot, so no pad button byte is set.
  in.OnGamepadButton(SDL_CONTROLLER_BUTTON_MISC1, true);
  in.OnGamepadButton(SDL_CONTROLLER_BUTTON_INVALID, true);
  for (auto b : in.padButtons) EXPECT_EQ(b, 0);

  in.OnGamepadAxis(SDL_CONTROLLER_AXIS_LEFTY, -32767);
  in.OnGamepadAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  in.OnGamepadAxis(SDL_CONTROLLER_AXIS_MAX, 1000);
  // The extreme raw SDL axis values, -32767 and 32767, map to exactly -1 and 1.
  EXPECT_FLOAT_EQ(in.GetPadAxis(GamepadAxis::LeftY), -1.0f);
  EXPECT_FLOAT_EQ(in.GetPadAxis(GamepadAxis::RightTrigger), 1.0f);

  const std::pair<int, MouseButton> mice[] = {{SDL_BUTTON_LEFT, MouseButton::Left},
                                               {SDL_BUTTON_MIDDLE, MouseButton::Middle},
                                               {SDL_BUTTON_RIGHT, MouseButton::Right},
                                               {SDL_BUTTON_X1, MouseButton::Button4},
                                               {SDL_BUTTON_X2, MouseButton::Button5}};
  for (const auto& [sdl, button] : mice) {
    InputSystem m;
    m.OnMouseButton(sdl, true, 1, 2);
    EXPECT_TRUE(m.IsMouseButtonDown(button)) << "SDL button " << sdl;
    m.OnMouseButton(sdl, false, 5, 6);
    EXPECT_FALSE(m.IsMouseButtonDown(button));
    EXPECT_FLOAT_EQ(m.mouseX, 1.0f);  // a release does not move the pointer
  }
  in.OnMouseButton(SDL_BUTTON_MIDDLE, true, 10, 20);
  EXPECT_TRUE(in.IsMouseButtonDown(MouseButton::Middle));
  in.OnMouseButton(9, true, 30, 40);  // unknown numbers count as Left
  EXPECT_TRUE(in.IsMouseButtonDown(MouseButton::Left));
  // A press moves the pointer to its coordinates, here x = 30.
  EXPECT_FLOAT_EQ(in.mouseX, 30.0f);
  in.OnMouseMotion(35, 45, 5, 5);
  in.OnMouseMotion(36, 47, 1, 2);
  in.OnMouseWheel(1.5f);
  // Motion sets the position and adds the relative amounts: 5 + 1 = 6 in x and 5 + 2 = 7 in y.
  EXPECT_FLOAT_EQ(in.mouseDeltaX, 6.0f);
  EXPECT_FLOAT_EQ(in.mouseDeltaY, 7.0f);
  in.BeginFrame();
  EXPECT_FLOAT_EQ(in.mouseDeltaX, 0.0f);
  EXPECT_FLOAT_EQ(in.wheelDelta, 0.0f);
  // BeginFrame zeroes the mouse and wheel deltas but keeps the absolute position from the last
  // motion, 36.
  EXPECT_FLOAT_EQ(in.mouseX, 36.0f);
}

TEST(InputSystem, PrimaryTouchTapClicksForExactlyOneFrame) {
  InputSystem in;
  in.BeginFrame();
  in.HandleTouch(7, TouchPhase::Down, 100, 100, 1000);
  in.HandleTouch(7, TouchPhase::Up, 103, 104, 1120);  // 5 px in 120 ms
  // A short, nearly still tap of the primary finger presses the left button at the lift position
  // for the frame in progress.
  EXPECT_TRUE(in.IsMouseButtonDown(MouseButton::Left));
  EXPECT_FLOAT_EQ(in.mouseX, 103.0f);
  EXPECT_FLOAT_EQ(in.mouseY, 104.0f);
  // The next BeginFrame releases the button and clears tapClickPending, so the click lasts one
  // frame.
  in.BeginFrame();
  EXPECT_FALSE(in.IsMouseButtonDown(MouseButton::Left));
  EXPECT_FALSE(in.tapClickPending);

  in.HandleTouch(7, TouchPhase::Down, 100, 100, 2000);
  in.HandleTouch(7, TouchPhase::Up, 140, 100, 2100);  // 40 px: no click
  EXPECT_FALSE(in.IsMouseButtonDown(MouseButton::Left));

  // With mouse emulation off, even a quick still tap presses nothing.
  in.touchEmulatesMouse = false;
  in.HandleTouch(7, TouchPhase::Down, 0, 0, 3000);
  in.HandleTouch(7, TouchPhase::Up, 0, 0, 3050);
  EXPECT_FALSE(in.IsMouseButtonDown(MouseButton::Left));
}

TEST(InputSystem, PrimaryFingerDrivesTheMouseAndHandsOver) {
  InputSystem in;
  in.HandleTouch(1, TouchPhase::Down, 10, 10, 0);
  in.HandleTouch(2, TouchPhase::Down, 500, 500, 0);
  ASSERT_EQ(in.touches.size(), 2u);
  // The first finger down is primary; a finger added while it stays down is not.
  EXPECT_TRUE(in.touches[0].primary);
  EXPECT_FALSE(in.touches[1].primary);
  in.HandleTouch(2, TouchPhase::Move, 520, 500, 10);  // not primary: mouse untouched
  EXPECT_FLOAT_EQ(in.mouseX, 10.0f);
  in.HandleTouch(1, TouchPhase::Move, 30, 15, 10);
  EXPECT_FLOAT_EQ(in.mouseX, 30.0f);
  // Moving the primary finger sets the mouse position and adds the step from its last position to
  // the deltas: (30 - 10, 15 - 10).
  EXPECT_FLOAT_EQ(in.mouseDeltaX, 20.0f);
  EXPECT_FLOAT_EQ(in.mouseDeltaY, 5.0f);

  in.HandleTouch(1, TouchPhase::Cancel, 30, 15, 20);
  ASSERT_EQ(in.touches.size(), 1u);
  // When the primary finger goes away, the remaining finger becomes primary and takes over the
  // mouse.
  EXPECT_TRUE(in.touches[0].primary);
  EXPECT_FALSE(in.IsMouseButtonDown(MouseButton::Left));  // a cancel never clicks
  in.HandleTouch(2, TouchPhase::Move, 600, 600, 30);
  EXPECT_FLOAT_EQ(in.mouseX, 600.0f);
}

TEST(InputSystem, GesturesLastOneFrame) {
  InputSystem in;
  in.BeginFrame();
  in.HandleTouch(1, TouchPhase::Down, 50, 50, 0);
  in.HandleTouch(1, TouchPhase::Up, 50, 50, 40);
  // The recognizer inside InputSystem receives the same touches, and its gesture list lasts until
  // the next BeginFrame clears it.
  ASSERT_EQ(in.recognizer.gestures().size(), 1u);
  EXPECT_EQ(in.recognizer.gestures()[0].type, GestureType::Tap);
  in.BeginFrame();
  EXPECT_TRUE(in.recognizer.gestures().empty());
}

}  // namespace
