#pragma once
// The body of the engine's window event hook: what one SDL event does to the
// input system and the engine's typed-text buffer.
//
//   window.SetEventCallback([this](SDL_Event& e) {
//     if (HandleWindowEvent(e, window.GetPixelDensity(), InputSystem::Get(), textInput))
//       window.SetFullscreen(!window.IsFullscreen());
//   });
//
// The window calls the hook for every event before its own handling, on the
// main thread. Mouse positions and motion reach the input system in drawable
// pixels: window units times the pixel density. The event itself is left as it
// is, because SDL2 keeps them as integers and the window's own handling does
// not read them.

#include <string>

union SDL_Event;

namespace vexa::core {
class InputSystem;
}

namespace vexa::app {

// Feeds keys, mouse, wheel and gamepad events to `input` and appends text
// input to `textInput`. True when the event asks to toggle fullscreen: a
// first (not repeated) Return key-down with either Alt key held.
bool HandleWindowEvent(const SDL_Event& event, float pixelDensity, core::InputSystem& input, std::string& textInput);

}  // namespace vexa::app
