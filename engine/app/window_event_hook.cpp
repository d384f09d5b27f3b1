/*
 * Turns one SDL event into calls on the input system, and returns whether the event asks to toggle
 * fullscreen. Mouse positions and deltas are scaled by the pixel density. Typed text goes to the
 * caller's buffer.
 */
#include "engine/app/window_event_hook.h"

#include <cstring>

#include <SDL.h>

#include "engine/core/input_system.h"

namespace vexa::app {

bool HandleWindowEvent(const SDL_Event& event, float pixelDensity, core::InputSystem& input, std::string& textInput) {
  // A density of 0, negative or NaN is a failed query: keep window units.
  const float d = pixelDensity > 0.0f ? pixelDensity : 1.0f;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = event.type == SDL_KEYDOWN;
      // Every key reaches the input system, including the Alt+Return that toggles fullscreen.
      input.OnKey(static_cast<int>(event.key.keysym.scancode), down);
      return down && event.key.repeat == 0 && event.key.keysym.sym == SDLK_RETURN &&
             (event.key.keysym.mod & KMOD_ALT) != 0;
    }
    case SDL_MOUSEMOTION:
      // With density 2, a motion to x = 100 reaches input as 200, and a delta of 3 as 6.
      input.OnMouseMotion(static_cast<float>(event.motion.x) * d, static_cast<float>(event.motion.y) * d,
                          static_cast<float>(event.motion.xrel) * d, static_cast<float>(event.motion.yrel) * d);
      return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      input.OnMouseButton(event.button.button, event.type == SDL_MOUSEBUTTONDOWN,
                          static_cast<float>(event.button.x) * d, static_cast<float>(event.button.y) * d);
      return false;
    case SDL_MOUSEWHEEL:
      // Wheel steps are not positions: never scaled.
      input.OnMouseWheel(event.wheel.preciseY);
      return false;
    case SDL_CONTROLLERAXISMOTION:
      // Axis values pass through unscaled as SDL's raw integers.
      input.OnGamepadAxis(event.caxis.axis, event.caxis.value);
      return false;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      input.OnGamepadButton(event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN);
      return false;
    case SDL_TEXTINPUT:
      // SDL always terminates the text; the bound guards a malformed event.
      textInput.append(event.text.text, strnlen(event.text.text, sizeof(event.text.text)));
      return false;
    default:
      return false;
  }
}

}  // namespace vexa::app
