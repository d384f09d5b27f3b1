#pragma once
// The one application window, over SDL2.
//
// The application owns a Window from its construction and calls Create once
// during start-up (never in headless runs), then PollEvents once per frame on
// the main thread, and Destroy at shut-down (the destructor does it too). The
// owner installs an event hook that sees every SDL event before the window's own
// handling. A window is created with Vulkan support when the video driver offers
// it, and without it otherwise (IsVulkanCapable tells which).
//
// Creation failures go to stderr with a "[PAL]" prefix rather than the logger,
// because the window may exist before logging does.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

struct SDL_Window;
union SDL_Event;

namespace vexa::pal {

struct WindowDesc {
  std::string title = "ZodoZezaro";
  std::int32_t width = 1280;   // window units
  std::int32_t height = 720;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;     // desktop-sized borderless fullscreen
};

class Window {
 public:
  using EventHook = std::function<void(SDL_Event&)>;

  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Initializes SDL video (and the game-controller subsystem) and opens the
  // window; false with nothing created when neither window variant opens.
  bool Create(const WindowDesc& desc);
  // Destroys the window and shuts SDL down; nothing when no window exists.
  void Destroy();

  // Drains the SDL queue, handing each event to the hook first. False once a
  // quit or close was requested; that never clears.
  bool PollEvents();

  void SetFullscreen(bool fullscreen);
  // Desktop DPI / 96, or 1.0 when unknown or without a window.
  float GetDisplayScale() const;
  // Drawable pixels per window unit, or 1.0 when unknown or without a window.
  float GetPixelDensity() const;
  void SetTitle(std::string_view title);
  void SetEventCallback(EventHook hook) { eventHook_ = std::move(hook); }

  SDL_Window* GetHandle() const { return handle_; }
  std::int32_t GetWidth() const { return width_; }    // drawable pixels
  std::int32_t GetHeight() const { return height_; }
  bool IsMinimized() const { return minimized_; }
  bool IsQuitRequested() const { return quitRequested_; }
  bool IsVulkanCapable() const { return vulkanCapable_; }
  bool IsFullscreen() const { return fullscreen_; }

 private:
  SDL_Window* handle_ = nullptr;
  EventHook eventHook_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  bool minimized_ = false;
  bool quitRequested_ = false;
  bool vulkanCapable_ = false;
  bool fullscreen_ = false;
};

}  // namespace vexa::pal
