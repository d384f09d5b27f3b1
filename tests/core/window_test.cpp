/*
 * Drives the SDL-backed Window through SDL's dummy video driver, so most tests need no display;
 * one test uses X11 and skips when DISPLAY is unset. OpenDummy sets SDL_VIDEODRIVER before Create
 * starts SDL, and each test ends with Destroy, which lets the next test choose its driver again.
 * Events are injected with SDL_PushEvent and observed through the callback given to
 * SetEventCallback. PollEvents hands each event to that callback before the window updates its own
 * size, minimized state or quit state.
 */
#include "engine/core/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vexa::pal {
namespace {

// Each test picks its video driver before SDL starts; Destroy shuts SDL down
// so the next test starts afresh.
class WindowTest : public ::testing::Test {
 protected:
  static bool OpenDummy(Window& window, const WindowDesc& desc = {}) {
    // The third argument 1 overwrites any earlier value, so a driver choice left by another test
    // cannot leak in.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return window.Create(desc);
  }
};

SDL_Event UserEvent(int code) {
  // The code travels with the event, so the hook's delivery order can be read back from the codes
  // it records.
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  e.user.code = code;
  return e;
}

SDL_Event WindowEvent(const Window& window, Uint8 kind, int data1 = 0, int data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  // Addressed to this window's SDL id. For resize events, data1 and data2 carry the new width and
  // height.
  e.window.windowID = SDL_GetWindowID(window.GetHandle());
  e.window.event = kind;
  e.window.data1 = data1;
  e.window.data2 = data2;
  return e;
}

TEST_F(WindowTest, WithoutAWindowEverythingIsANoOp) {
  Window window;
  EXPECT_EQ(window.GetHandle(), nullptr);
  // With no window created, both scale queries report 1.0 and PollEvents keeps returning true.
  EXPECT_FLOAT_EQ(window.GetDisplayScale(), 1.0f);
  EXPECT_FLOAT_EQ(window.GetPixelDensity(), 1.0f);
  window.SetTitle("ignored");
  window.SetFullscreen(true);
  EXPECT_FALSE(window.IsFullscreen());
  EXPECT_TRUE(window.PollEvents());
  window.Destroy();
}

TEST_F(WindowTest, DriverWithoutVulkanFallsBackToAPlainWindow) {
  Window window;
  WindowDesc desc;
  desc.width = 640;
  desc.height = 360;
  desc.title = "fallback";
  ASSERT_TRUE(OpenDummy(window, desc));
  EXPECT_NE(window.GetHandle(), nullptr);
  // The dummy driver offers no Vulkan, yet Create still succeeds with a plain window of the
  // requested size.
  EXPECT_FALSE(window.IsVulkanCapable());
  EXPECT_EQ(window.GetWidth(), 640);
  EXPECT_EQ(window.GetHeight(), 360);
  EXPECT_FALSE(window.IsMinimized());
  EXPECT_FALSE(window.IsFullscreen());
  EXPECT_GT(window.GetDisplayScale(), 0.0f);
  EXPECT_FLOAT_EQ(window.GetPixelDensity(), 1.0f);
  window.SetTitle("renamed");
  EXPECT_STREQ(SDL_GetWindowTitle(window.GetHandle()), "renamed");
  EXPECT_FALSE(window.Create(desc));  // one window per object
  window.Destroy();
  EXPECT_EQ(window.GetHandle(), nullptr);
}

TEST_F(WindowTest, HookSeesEveryEventBeforeTheWindowsOwnHandling) {
  Window window;
  ASSERT_TRUE(OpenDummy(window));
  std::vector<Uint32> types;
  std::vector<int> codes;
  int widthSeenByHook = -1;
  window.SetEventCallback([&](SDL_Event& e) {
    types.push_back(e.type);
    if (e.type == SDL_USEREVENT) codes.push_back(e.user.code);
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_RESIZED) widthSeenByHook = window.GetWidth();
  });
  ASSERT_TRUE(window.PollEvents());  // start-up events of the window itself
  types.clear();

  // The default WindowDesc opens 1280 wide, so a hook that reads 1280 ran before the resize to 800
  // was applied.
  SDL_Event resized = WindowEvent(window, SDL_WINDOWEVENT_RESIZED, 800, 600);
  SDL_Event minimized = WindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
  SDL_PushEvent(&resized);
  SDL_PushEvent(&minimized);
  EXPECT_TRUE(window.PollEvents());
  EXPECT_EQ(widthSeenByHook, 1280);  // the hook ran before the size changed
  EXPECT_EQ(window.GetWidth(), 800);
  EXPECT_EQ(window.GetHeight(), 600);
  EXPECT_TRUE(window.IsMinimized());

  SDL_Event restored = WindowEvent(window, SDL_WINDOWEVENT_RESTORED);
  SDL_PushEvent(&restored);
  EXPECT_TRUE(window.PollEvents());
  EXPECT_FALSE(window.IsMinimized());
  window.Destroy();
}

TEST_F(WindowTest, QuitEndsPollingForGoodAfterDeliveringTheRestOfTheQueue) {
  // Covers both ways of asking to quit: SDL_QUIT and a window close event.
  for (const bool closeRequest : {false, true}) {
    Window window;
    ASSERT_TRUE(OpenDummy(window));
    std::vector<int> codes;
    window.SetEventCallback([&](SDL_Event& e) {
      if (e.type == SDL_USEREVENT) codes.push_back(e.user.code);
    });
    ASSERT_TRUE(window.PollEvents());

    SDL_Event before = UserEvent(1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    if (closeRequest) quit = WindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    SDL_Event after = UserEvent(2);
    SDL_PushEvent(&before);
    SDL_PushEvent(&quit);
    SDL_PushEvent(&after);
    EXPECT_FALSE(window.PollEvents());
    // The user event queued after the quit is still delivered in the same poll, and only then does
    // PollEvents report false.
    EXPECT_EQ(codes, (std::vector<int>{1, 2}));
    EXPECT_TRUE(window.IsQuitRequested());

    SDL_Event later = UserEvent(3);
    // After quit is requested, PollEvents still drains the queue and feeds the hook, but it never
    // returns true again.
    SDL_PushEvent(&later);
    EXPECT_FALSE(window.PollEvents());
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3}));
    window.Destroy();
  }
}

TEST_F(WindowTest, FullscreenRequestIsStoredOnlyWhenItChanges) {
  Window window;
  ASSERT_TRUE(OpenDummy(window));
  window.SetFullscreen(true);
  EXPECT_TRUE(window.IsFullscreen());
  // Fullscreen uses SDL's desktop fullscreen flag rather than an exclusive mode change.
  EXPECT_NE(SDL_GetWindowFlags(window.GetHandle()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
  window.SetFullscreen(true);
  EXPECT_TRUE(window.IsFullscreen());
  window.SetFullscreen(false);
  EXPECT_FALSE(window.IsFullscreen());
  window.Destroy();
}

// Runs only where an X server exists (for instance under xvfb-run): the real
// driver must give a Vulkan-capable window.
TEST_F(WindowTest, VulkanWindowOpensOnX11) {
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY means no X server, so the test is skipped rather than failed.
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  Window window;
  ASSERT_TRUE(window.Create({}));
  EXPECT_TRUE(window.IsVulkanCapable());
  EXPECT_GT(window.GetWidth(), 0);
  EXPECT_GT(window.GetPixelDensity(), 0.0f);
  window.Destroy();
}

}  // namespace
}  // namespace vexa::pal
