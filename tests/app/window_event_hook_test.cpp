/*
 * Tests HandleWindowEvent, which turns one SDL event into InputSystem state or appended text. It
 * returns true only when the event should toggle fullscreen. Each test builds SDL_Event values by
 * hand, passes them with a pixel-density factor, and then checks InputSystem fields or the text
 * string. Mouse positions and motion deltas are multiplied by the density, but wheel amounts are
 * not. Unmapped keys and out-of-range gamepad axes or buttons leave state untouched.
 */
#include "engine/app/window_event_hook.h"

#include <gtest/gtest.h>

#include <cstring>

#include <SDL.h>

#include "engine/core/input_system.h"

namespace vexa::app {
namespace {

using core::GamepadAxis;
using core::GamepadButton;
using core::InputSystem;
using core::Key;
using core::MouseButton;

// Builds a zero-initialised keyboard event, so every field the hook may read has a defined value;
// mod defaults to no modifiers and repeat to 0, which marks a fresh press rather than an
// auto-repeat.
SDL_Event KeyEvent(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

TEST(WindowEventHookTest, MousePositionsAreScaledToDrawablePixelsAndTheWheelIsNot) {
  InputSystem input;
  std::string text;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 100;
  motion.motion.y = 50;
  motion.motion.xrel = 3;
  motion.motion.yrel = -1;
  // With density 2, position (100,50) becomes (200,100) and the relative move (3,-1) becomes
  // (6,-2); a plain motion event never asks for the fullscreen toggle.
  EXPECT_FALSE(HandleWindowEvent(motion, 2.0f, input, text));
  EXPECT_FLOAT_EQ(input.mouseX, 200.0f);
  EXPECT_FLOAT_EQ(input.mouseY, 100.0f);
  EXPECT_FLOAT_EQ(input.mouseDeltaX, 6.0f);
  EXPECT_FLOAT_EQ(input.mouseDeltaY, -2.0f);
  // Motion accumulates; a failed density query (0) keeps window units.
  HandleWindowEvent(motion, 0.0f, input, text);
  // Position is overwritten with the raw 100, while the delta keeps adding: the earlier 6 plus the
  // unscaled 3 gives 9.
  EXPECT_FLOAT_EQ(input.mouseX, 100.0f);
  EXPECT_FLOAT_EQ(input.mouseDeltaX, 9.0f);

  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  button.button.button = 7;  // unknown buttons count as the left one
  button.button.x = 10;
  button.button.y = 20;
  // Button events carry a position too, scaled here by 1.5 so that (10,20) lands at (15,30).
  HandleWindowEvent(button, 1.5f, input, text);
  EXPECT_TRUE(input.IsMouseButtonDown(MouseButton::Left));
  EXPECT_FLOAT_EQ(input.mouseX, 15.0f);
  EXPECT_FLOAT_EQ(input.mouseY, 30.0f);
  button.type = SDL_MOUSEBUTTONUP;
  button.button.button = SDL_BUTTON_RIGHT;
  // Releasing the right button must not clear the left one, because each button keeps its own down
  // state.
  HandleWindowEvent(button, 1.5f, input, text);
  EXPECT_TRUE(input.IsMouseButtonDown(MouseButton::Left));
  button.button.button = 7;
  // Button 7 again maps to the left button, so this release clears the press made above.
  HandleWindowEvent(button, 1.5f, input, text);
  EXPECT_FALSE(input.IsMouseButtonDown(MouseButton::Left));

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  wheel.wheel.preciseY = 1.5f;
  // The wheel adds preciseY rather than the integer y, without density scaling: two events of 1.5
  // at density 2 sum to 3, not 2 or 6.
  HandleWindowEvent(wheel, 2.0f, input, text);
  HandleWindowEvent(wheel, 2.0f, input, text);
  EXPECT_FLOAT_EQ(input.wheelDelta, 3.0f);
}

TEST(WindowEventHookTest, KeysAndGamepadReachTheInputSystem) {
  InputSystem input;
  std::string text;
  HandleWindowEvent(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_W, SDLK_w), 1.0f, input, text);
  EXPECT_TRUE(input.IsKeyDown(Key::W));
  HandleWindowEvent(KeyEvent(SDL_KEYUP, SDL_SCANCODE_W, SDLK_w), 1.0f, input, text);
  EXPECT_FALSE(input.IsKeyDown(Key::W));
  // F13 has no Key mapping, so pressing it must leave the whole key array as it was.
  const auto keysBefore = input.keys;
  HandleWindowEvent(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_F13, SDLK_F13), 1.0f, input, text);
  EXPECT_EQ(input.keys, keysBefore);

  SDL_Event axis{};
  axis.type = SDL_CONTROLLERAXISMOTION;
  axis.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
  axis.caxis.value = -32767;
  HandleWindowEvent(axis, 1.0f, input, text);
  // An axis value of -32767 must come out as -1.0 within float tolerance, which pins the scale of
  // the normalisation.
  EXPECT_FLOAT_EQ(input.GetPadAxis(GamepadAxis::LeftX), -1.0f);
  axis.caxis.axis = 6;  // past the last axis: ignored
  const auto axesBefore = input.padAxes;
  HandleWindowEvent(axis, 1.0f, input, text);
  EXPECT_EQ(input.padAxes, axesBefore);

  SDL_Event pad{};
  pad.type = SDL_CONTROLLERBUTTONDOWN;
  pad.cbutton.button = SDL_CONTROLLER_BUTTON_A;
  HandleWindowEvent(pad, 1.0f, input, text);
  EXPECT_TRUE(input.IsPadButtonDown(GamepadButton::A));
  pad.type = SDL_CONTROLLERBUTTONUP;
  // Only the event type changes, so the same button index is released.
  HandleWindowEvent(pad, 1.0f, input, text);
  EXPECT_FALSE(input.IsPadButtonDown(GamepadButton::A));
  pad.type = SDL_CONTROLLERBUTTONDOWN;
  pad.cbutton.button = 15;  // past the last button: ignored
  const auto buttonsBefore = input.padButtons;
  HandleWindowEvent(pad, 1.0f, input, text);
  EXPECT_EQ(input.padButtons, buttonsBefore);
}

TEST(WindowEventHookTest, OnlyAFreshAltEnterTogglesFullscreen) {
  struct Case {
    SDL_Event event;
    bool toggles;
    const char* what;
  };
  // Each case runs on fresh input state; only a non-repeated main Enter keydown with either Alt
  // held toggles, and an extra lock modifier such as NumLock does not block it.
  const Case cases[] = {
      {KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT), true, "left Alt+Enter"},
      {KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_RALT | KMOD_NUM), true, "right Alt+Enter, NumLock on"},
      {KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, 1), false, "held (repeat)"},
      {KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN), false, "Enter alone"},
      {KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL), false, "Ctrl+Enter"},
      {KeyEvent(SDL_KEYUP, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT), false, "release"},
      {KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_LALT), false, "keypad Enter"},
  };
  for (const Case& c : cases) {
    InputSystem input;
    std::string text;
    // The case description is streamed into the failure message to name the case that failed.
    EXPECT_EQ(HandleWindowEvent(c.event, 1.0f, input, text), c.toggles) << c.what;
  }
  // The repeat still holds the key down for the game.
  InputSystem input;
  std::string text;
  HandleWindowEvent(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, 1), 1.0f, input, text);
  EXPECT_TRUE(input.IsKeyDown(Key::Enter));
}

TEST(WindowEventHookTest, TextInputIsAppendedInOrder) {
  InputSystem input;
  // The text starts non-empty to show that events append to it rather than replace it.
  std::string text = "a";
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "b\xC3\xA9");  // "bé" in UTF-8
  EXPECT_FALSE(HandleWindowEvent(e, 1.0f, input, text));
  std::strcpy(e.text.text, "c");
  HandleWindowEvent(e, 1.0f, input, text);
  // The literal is split in two so the hex escape does not swallow the following c as another hex
  // digit.
  EXPECT_EQ(text, "ab\xC3\xA9" "c");
}

}  // namespace
}  // namespace vexa::app
