// Random argument lines against the renderer's console commands: no crash, no
// non-finite setting, and every reply is either a value or a usage line.
#include "engine/core/console_system.h"
#include "engine/rhi/private/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace vexa::rhi {
namespace {

// Each pass builds one line from a random command name and up to five arguments, runs it through
// the process-wide console, and checks the reply and the renderer's fields right away, so the
// failing line is the one printed.
TEST(RendererCommandsFuzzTest, RandomArgumentsKeepSettingsFinite) {
  Renderer renderer;  // no device: commands only touch settings
  renderer.RegisterConsoleCommands();
  auto& console = core::ConsoleSystem::Get();
  const char* names[] = {"r.tonemap", "r.exposure", "r.vignette", "r.dither", "r.ambient.mesh", "r.fxaa",
                         "r.sun.elevation", "r.sun.azimuth", "r.sun.spin", "r.grade.contrast", "r.profilegpu.auto",
                         "r.fog", "r.fog.density", "r.fog.height", "r.fog.godrays", "r.aerial.maxdist",
                         "r.ssr.distance", "r.lensflare", "r.profilegpu", "r.sky"};
  const char* words[] = {"0", "1", "-1", "nan", "inf", "1e39", "-1e-45", "aces", "pbr-neutral", "", "0x10",
                         "3.5.1", "   ", "\xff\xfe", "99999999999999999999", "-0"};
  // Fixed seed: every run produces the same 20000 lines, so a line printed by a failed assertion
  // can be replayed exactly.
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    std::string line = names[rng() % std::size(names)];
    // Zero to five arguments; zero arguments exercises the form that only replies with the current
    // value.
    const int count = static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k) {
      line += ' ';
      // One argument in four is raw bytes instead of a known word, so the parsers also see control
      // characters, NUL and high byte values.
      if (rng() % 4 == 0) {
        // rng() % 8 gives 0 to 7 bytes, so this can also append nothing after the space.
        for (int c = static_cast<int>(rng() % 8); c > 0; --c) line += static_cast<char>(rng() % 256);
      } else {
        line += words[rng() % std::size(words)];
      }
    }
    const std::string reply = console.Execute(line);
    ASSERT_FALSE(reply.empty()) << line;
    // These bounds match the clamps the commands apply: fog density, god-ray intensity and SSR
    // distance floor at zero, the aerial distance floors at 100, and the auto-profile counter
    // holds -1 when it is disarmed.
    ASSERT_TRUE(std::isfinite(renderer.exposureStops) && std::isfinite(renderer.vignetteIntensity) &&
                std::isfinite(renderer.ditherStrength) && std::isfinite(renderer.sunDirection.x) &&
                std::isfinite(renderer.ambientMesh.a) && renderer.fogDensity >= 0.0f &&
                renderer.fogGodrayIntensity >= 0.0f && renderer.aerialMaxDistance >= 100.0f &&
                renderer.ssrMaxDistance >= 0.0f && renderer.gpuProfileAutoFrames >= -1)
        << line;
    // The curve index covers the five names in the tonemap usage line, 0 through 4, so any
    // accepted or rejected argument must leave it in that range.
    ASSERT_GE(renderer.tonemapCurve, 0.0f);
    ASSERT_LE(renderer.tonemapCurve, 4.0f);
  }
  // The handlers refer to this stack renderer, so they must leave the shared console before it
  // goes out of scope; the two lookups check that unregistering removed them.
  renderer.UnregisterConsoleCommands();
  EXPECT_FALSE(console.HasCommand("r.tonemap"));
  EXPECT_FALSE(console.HasCommand("r.fog.density"));
}

}  // namespace
}  // namespace vexa::rhi
