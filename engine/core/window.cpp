/*
 * Implements the SDL2 window. Create brings up SDL video, tries a Vulkan-capable window, falls
 * back to a plain one, and records the drawable size. PollEvents keeps the size, minimize and quit
 * state current from the SDL queue. Destroy undoes Create, including SDL_Quit. Queries read from
 * SDL while a window exists and return fixed defaults without one.
 */
#include "engine/core/window.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdio>
#include <string>

namespace vexa::pal {

Window::~Window() { Destroy(); }

bool Window::Create(const WindowDesc& desc) {
  // A second Create is refused before SDL is touched, so the existing window and SDL state stay as
  // they are.
  if (handle_ != nullptr) {
    std::fprintf(stderr, "[PAL] Window::Create: a window already exists\n");
    return false;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "[PAL] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  // Controllers report through events only; none is opened here.
  (void)SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);

  Uint32 flags = 0;
  if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (desc.maximized) flags |= SDL_WINDOW_MAXIMIZED;
  if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;

  // SDL_WINDOW_VULKAN is added only to this first attempt; vulkanCapable_ records whether that
  // attempt succeeded.
  handle_ = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             desc.width, desc.height, flags | SDL_WINDOW_VULKAN);
  vulkanCapable_ = handle_ != nullptr;
  if (handle_ == nullptr) {
    const char* error = SDL_GetError();
    // SDL may leave the error text empty, so a line is printed only when it has content.
    if (error != nullptr && error[0] != '\0') std::fprintf(stderr, "[PAL] Vulkan window failed: %s\n", error);
    // A driver without Vulkan (dummy, offscreen) still gets a plain window.
    handle_ = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               desc.width, desc.height, flags);
    if (handle_ == nullptr) {
      std::fprintf(stderr, "[PAL] Window creation failed: %s\n", SDL_GetError());
      // SDL_Quit balances the SDL_Init above, so a failed Create leaves SDL shut down.
      SDL_Quit();
      return false;
    }
  }

  // Text input stays on for the window's lifetime; Destroy stops it.
  SDL_StartTextInput();

  int w = 0;
  int h = 0;
  // The Vulkan drawable size is in pixels and can exceed the window size on high-density displays.
  // Without Vulkan, the window size is used.
  if (vulkanCapable_) {
    SDL_Vulkan_GetDrawableSize(handle_, &w, &h);
  } else {
    SDL_GetWindowSize(handle_, &w, &h);
  }
  // A zero or negative report falls back to the requested size.
  width_ = w > 0 ? w : desc.width;
  height_ = h > 0 ? h : desc.height;
  minimized_ = false;
  quitRequested_ = false;
  fullscreen_ = desc.fullscreen;
  return true;
}

void Window::Destroy() {
  if (handle_ == nullptr) return;
  SDL_StopTextInput();
  SDL_DestroyWindow(handle_);
  handle_ = nullptr;
  // SDL_Quit shuts down every subsystem, controllers included, so a later Create starts SDL from
  // scratch.
  SDL_Quit();
}

bool Window::PollEvents() {
  // Without a window, the call only reports the quit flag.
  if (handle_ == nullptr) return !quitRequested_;  // headless: SDL is not running
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    // The hook sees every event before the window does, including quit and close.
    if (eventHook_) eventHook_(event);
    if (event.type == SDL_QUIT) {
      quitRequested_ = true;
    } else if (event.type == SDL_WINDOWEVENT) {
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          quitRequested_ = true;
          break;
        case SDL_WINDOWEVENT_RESIZED:
          width_ = event.window.data1;
          height_ = event.window.data2;
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          minimized_ = true;
          break;
        case SDL_WINDOWEVENT_RESTORED:
          minimized_ = false;
          break;
        default:
          break;
      }
    }
  }
  return !quitRequested_;
}

void Window::SetFullscreen(bool fullscreen) {
  // Nothing happens without a window or when the mode is unchanged. On SDL failure fullscreen_
  // keeps its old value.
  if (handle_ == nullptr || fullscreen == fullscreen_) return;
  if (SDL_SetWindowFullscreen(handle_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    std::fprintf(stderr, "[PAL] SDL_SetWindowFullscreen failed: %s\n", SDL_GetError());
    return;
  }
  fullscreen_ = fullscreen;
}

float Window::GetDisplayScale() const {
  if (handle_ == nullptr) return 1.0f;
  const int display = SDL_GetWindowDisplayIndex(handle_);
  if (display < 0) return 1.0f;
  float ddpi = 0.0f;
  if (SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) != 0) return 1.0f;
  // 96 DPI counts as scale 1, so a 144-DPI display gives 1.5.
  const float scale = ddpi / 96.0f;
  return scale > 0.0f ? scale : 1.0f;
}

float Window::GetPixelDensity() const {
  if (handle_ == nullptr) return 1.0f;
  int windowW = 0;
  int windowH = 0;
  SDL_GetWindowSize(handle_, &windowW, &windowH);
  int pixelW = 0;
  int pixelH = 0;
  if (vulkanCapable_) {
    SDL_Vulkan_GetDrawableSize(handle_, &pixelW, &pixelH);
  } else {
    pixelW = windowW;
  }
  // Example: a 1280-wide window with a 2560-pixel drawable gives 2.0. Without Vulkan, pixelW
  // equals the window width, so the result is 1.0.
  if (windowW <= 0 || pixelW <= 0) return 1.0f;
  return static_cast<float>(pixelW) / static_cast<float>(windowW);
}

void Window::SetTitle(std::string_view title) {
  if (handle_ == nullptr) return;
  // std::string_view need not be null-terminated, and SDL needs a C string, so the title is copied
  // first.
  const std::string terminated(title);
  SDL_SetWindowTitle(handle_, terminated.c_str());
}

}  // namespace vexa::pal
