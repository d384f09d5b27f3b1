// The renderer's console commands. Each handler only writes a setting member;
// the frame reads it. Replies are "<name> = <value>", or the usage line when
// a number does not parse (nothing is changed then); a switch is off only for
// the word "0".
#include "engine/core/console_system.h"
#include "engine/core/log.h"
#include "engine/rhi/private/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace vexa::rhi {

namespace {

using Args = std::vector<std::string>;

// strtof semantics: leading blanks skipped, trailing text ignored; fails when
// nothing converts or the value is out of range. Non-finite values are refused
// too, since one NaN or infinite setting would poison every pixel.
std::optional<float> ParseFloat(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtof sets errno only on failure, so it is cleared first. Otherwise a leftover ERANGE would
  // reject a good value.
  errno = 0;
  const float value = std::strtof(begin, &end);
  // Examples: "abc" converts nothing because end equals begin, and "1e99" overflows float and sets
  // ERANGE. "nan" parses but fails isfinite, while " 2.5x" yields 2.5.
  if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A switch is off only for the exact word "0".
bool ParseToggle(const std::string& text) { return text != "0"; }

// Indexed by curve number, so the order must match the numbers ParseTonemapCurve returns.
const char* const kTonemapNames[5] = {"aces", "reinhard", "agx", "pbrneutral", "linear"};

}  // namespace

// Accepts a name or its digit, plus the extra spelling "pbr-neutral" for 3. Matching is exact and
// case-sensitive, so "ACES" or "5" gives nullopt.
std::optional<int> ParseTonemapCurve(const std::string& word) {
  if (word == "aces" || word == "0") return 0;
  if (word == "reinhard" || word == "1") return 1;
  if (word == "agx" || word == "2") return 2;
  if (word == "pbrneutral" || word == "pbr-neutral" || word == "3") return 3;
  if (word == "linear" || word == "4") return 4;
  return std::nullopt;
}

void Renderer::RegisterConsoleCommands() {
  core::ConsoleSystem& console = core::ConsoleSystem::Get();
  // Each handler captures name, usage, member pointer and floor by value. The member pointers
  // point into this Renderer, so these commands must be unregistered before it goes away.
  auto floatCommand = [&](const char* name, const char* help, const char* usage, float* member, float minValue) {
    console.RegisterCommand(name, help, [name, usage, member, minValue](const Args& args) -> std::string {
      if (!args.empty()) {
        // Only the first argument is read and any extras are ignored. A parse failure returns the
        // usage line and leaves the member untouched.
        auto v = ParseFloat(args[0]);
        if (!v) return usage;
        *member = std::max(*v, minValue);
      }
      // With no argument the handler only reports. {:f} prints six decimals, e.g. "r.fog.density =
      // 0.008000".
      return fmt::format("{} = {:f}", name, *member);
    });
  };
  auto toggleCommand = [&](const char* name, const char* help, bool* member) {
    console.RegisterCommand(name, help, [name, member](const Args& args) -> std::string {
      // Any word other than "0" switches on, so "off" and "false" both store true.
      if (!args.empty()) *member = ParseToggle(args[0]);
      return fmt::format("{} = {}", name, *member ? 1 : 0);
    });
  };
  // A floor of minus infinity lets exposure go negative. ParseFloat already refuses infinities, so
  // the max never yields a non-finite value.
  constexpr float kNoMin = -INFINITY;

  toggleCommand("r.fxaa",
                "Toggle FXAA in composite (0/1). Default 1. With TAA on, FXAA is usually redundant — disable for "
                "sharper output.",
                &fxaaEnabled);
  toggleCommand("r.ground.plane", "Draw the 100 m ground plane under the scene (0/1). Default 1.", &groundPlane);
  toggleCommand("r.debug.ground", "Draw a light 50 m debug ground plane (0/1).", &debugGround);
  console.RegisterCommand(
      "r.debug.frustum",
      "Toggle camera-frustum wireframe debug viz. Captures the current view-projection on enable; the lines stay "
      "fixed in the world as you move the camera, so you can walk around what the camera was looking at.",
      [this](const Args& args) -> std::string {
        if (!args.empty()) {
          const bool wasOn = debugFrustumEnabled;
          debugFrustumEnabled = ParseToggle(args[0]);
          // Only the switch from off to on captures, so the frozen frustum stays put.
          if (debugFrustumEnabled && !wasOn) debugFrustumViewProj = viewProjection;
        }
        return fmt::format("r.debug.frustum = {}", debugFrustumEnabled ? 1 : 0);
      });
  toggleCommand("r.spotlight.test", "Inject a shadow-casting test spot light. 1 = on, 0 = off.",
                &spotlightTestEnabled);
  toggleCommand("r.reflection.probe.gizmo", "Toggle reflection-probe wireframe gizmo (default 0).",
                &reflectionProbeGizmoEnabled);
  toggleCommand("r.sky", "Draw the sky (0/1). Default 1.", &skyEnabled);
  toggleCommand("r.wireframe", "Draw a wireframe overlay of every mesh (0/1).", &wireframe);
  // Most float settings are floored at 0, so "r.lensflare -1" stores 0.
  floatCommand("r.lensflare", "Anamorphic lens-flare streak strength (0 = off, ~0.45 default).",
               "usage: r.lensflare <float>", &lensFlareStrength, 0.0f);
  toggleCommand("r.ssr", "Toggle screen-space reflections (0/1). Default 1.", &compositeToggles.ssrEnabled);
  floatCommand("r.ssr.distance", "SSR ray-march max distance (default 50.0).", "usage: r.ssr.distance <float>",
               &ssrMaxDistance, 0.0f);
  toggleCommand("r.fog", "Toggle volumetric height fog (0/1). Default 1.", &compositeToggles.fogEnabled);
  floatCommand("r.fog.density", "Fog density (default 0.008). Higher = thicker.", "usage: r.fog.density <float>",
               &fogDensity, 0.0f);
  floatCommand("r.fog.height", "Fog height-falloff exponent (default 0.15). Higher = stays low.",
               "usage: r.fog.height <float>", &fogHeightFalloff, 0.0f);
  floatCommand("r.fog.godrays", "God-ray intensity in fog (0 = off, ~0.5 strong). Default 0.",
               "usage: r.fog.godrays <float>", &fogGodrayIntensity, 0.0f);
  toggleCommand("r.aerial", "Toggle aerial perspective (depth-aware atmospheric haze). Default 1.", &aerialEnabled);
  // Floored at 100: "r.aerial.maxdist 10" stores 100.
  floatCommand("r.aerial.maxdist", "Aerial perspective LUT far-slice distance (metres). Default 32000.",
               "usage: r.aerial.maxdist <float>", &aerialMaxDistance, 100.0f);
  floatCommand("r.aerial.density", "Aerial perspective density multiplier (default 1.0). Higher = thicker haze.",
               "usage: r.aerial.density <float>", &aerialDensity, 0.0f);
  floatCommand("r.exposure", "HDR exposure in log2 stops (0 = 1x, +1 = 2x brighter, -1 = 0.5x).",
               "usage: r.exposure <stops>", &exposureStops, kNoMin);
  floatCommand("r.ibl.specular",
               "Scale the procedural ambient specular IBL (sky reflection). 1 = default; lower (~0.1-0.3) for a "
               "matte, stylized look that won't blow flat surfaces white.",
               "usage: r.ibl.specular <scale>", &iblSpecularScale, 0.0f);
  floatCommand("r.ibl.diffuse",
               "Scale the procedural ambient diffuse irradiance (sky SH). 1 = default; lower for less flat sky-fill "
               "so the sun + albedo carry the look.",
               "usage: r.ibl.diffuse <scale>", &iblDiffuseScale, 0.0f);
  floatCommand("r.grade.saturation",
               "Post-tonemap colour saturation. 1 = neutral; >1 punches up a vivid, stylized look; <1 mutes toward "
               "grayscale.",
               "usage: r.grade.saturation <scale>", &gradeSaturation, 0.0f);
  floatCommand("r.grade.contrast",
               "Post-tonemap colour contrast about 0.5. 1 = neutral; >1 deepens shadows + brightens highlights for a "
               "punchier image; <1 flattens.",
               "usage: r.grade.contrast <scale>", &gradeContrast, 0.0f);
  floatCommand("r.vignette", "Vignette intensity (0 = off, ~0.4 default, 1.0 strong). Applied pre-tonemap.",
               "usage: r.vignette <float>", &vignetteIntensity, 0.0f);
  floatCommand("r.dither",
               "Output-space (post-gamma) dither strength (0 = off, ~1/255 = just enough). Breaks 8-bit banding.",
               "usage: r.dither <float>", &ditherStrength, 0.0f);

  console.RegisterCommand(
      "r.ambient.mesh",
      "Flat ambient FLOOR for the standard mesh path (albedo * rgb * intensity, like the terrain shader). Fills "
      "shadowed/indirect surfaces so they don't crush to black when the sky SH fill is turned down. Off by default. "
      "Usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]. 0 = off.",
      [this](const Args& args) -> std::string {
        const char* usage = "usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]";
        // A single value sets grey rgb with intensity 1, or intensity 0 when the value is 0 or
        // less. So "0.2" stores 0.2 0.2 0.2 x1, and "0" or "-3" stores all zeros, which is off.
        if (args.size() == 1) {
          auto v = ParseFloat(args[0]);
          if (!v) return usage;
          const float c = std::max(*v, 0.0f);
          ambientMesh = glm::vec4(c, c, c, c > 0.0f ? 1.0f : 0.0f);
        } else if (args.size() == 2) {
          // Two values fit neither form, so they are rejected and nothing changes.
          return usage;
        } else if (args.size() >= 3) {
          auto r = ParseFloat(args[0]), g = ParseFloat(args[1]), b = ParseFloat(args[2]);
          // Intensity defaults to 1 when only r g b are given, and arguments past the fourth are
          // ignored. If any component fails to parse nothing changes; otherwise each is floored at
          // 0.
          std::optional<float> k = 1.0f;
          if (args.size() >= 4) k = ParseFloat(args[3]);
          if (!r || !g || !b || !k) return usage;
          ambientMesh = glm::vec4(std::max(*r, 0.0f), std::max(*g, 0.0f), std::max(*b, 0.0f), std::max(*k, 0.0f));
        }
        // With no arguments the handler only reports the current four values.
        return fmt::format("r.ambient.mesh = {:f} {:f} {:f} (x{:f})", ambientMesh.r, ambientMesh.g, ambientMesh.b,
                           ambientMesh.a);
      });

  console.RegisterCommand("r.sun.elevation", "Sun elevation in degrees above horizon (-90 below ground, 90 zenith). Drives both sky scattering and the "
                          "IBL sky/ground gradient. Takes the sun out of TimeOfDay's control until r.sun.reset.",
                          [this](const Args& args) -> std::string {
                            // The current angles are recovered from sunDirection, with a zero
                            // vector read as straight up. Changing elevation therefore keeps
                            // azimuth: elevation = asin(y) and azimuth = atan2(z, x), with 0 at
                            // +X.
                            glm::vec3 d = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection)
                                                                           : glm::vec3(0, 1, 0);
                            float azimuth = std::atan2(d.z, d.x);
                            float elevation = std::asin(std::clamp(d.y, -1.0f, 1.0f));
                            if (!args.empty()) {
                              auto v = ParseFloat(args[0]);
                              if (!v) return "usage: r.sun.elevation <degrees>";
                              // Degrees to radians. Example: 30 degrees with azimuth 0 gives
                              // (0.866, 0.5, 0), and the rebuilt direction is unit length.
                              elevation = *v * 0.017453292f;
                              sunDirection = {std::cos(elevation) * std::cos(azimuth), std::sin(elevation),
                                              std::cos(elevation) * std::sin(azimuth)};
                              // Setting a value pins the sun under manual control until
                              // r.sun.reset clears the flag.
                              sunManualControl = true;
                              return fmt::format("r.sun.elevation = {:f}", *v);
                            }
                            // Reporting converts radians back to degrees.
                            return fmt::format("r.sun.elevation = {:f}", elevation * 57.29578f);
                          });
  console.RegisterCommand("r.sun.azimuth", "Sun azimuth in degrees around Y axis (0 = +X, 90 = +Z).",
                          [this](const Args& args) -> std::string {
                            glm::vec3 d = glm::length(sunDirection) > 0.0f ? glm::normalize(sunDirection)
                                                                           : glm::vec3(0, 1, 0);
                            float azimuth = std::atan2(d.z, d.x);
                            // Near the zenith cos(elevation) is about 0, so setting azimuth there
                            // leaves the direction close to (0,1,0).
                            const float elevation = std::asin(std::clamp(d.y, -1.0f, 1.0f));
                            if (!args.empty()) {
                              auto v = ParseFloat(args[0]);
                              if (!v) return "usage: r.sun.azimuth <degrees>";
                              // Example: 90 degrees at elevation 0 gives about (0, 0, 1), which is
                              // +Z as the help text says.
                              azimuth = *v * 0.017453292f;
                              sunDirection = {std::cos(azimuth) * std::cos(elevation), std::sin(elevation),
                                              std::sin(azimuth) * std::cos(elevation)};
                              sunManualControl = true;
                              return fmt::format("r.sun.azimuth = {:f}", *v);
                            }
                            return fmt::format("r.sun.azimuth = {:f}", azimuth * 57.29578f);
                          });
  console.RegisterCommand("r.sun.spin", "Rotate sun azimuth at N degrees per real-time second (0 = off). Useful for visualizing IBL/sky changes "
                          "through a day cycle. Takes the sun out of TimeOfDay's control until r.sun.reset.",
                          [this](const Args& args) -> std::string {
                            if (!args.empty()) {
                              auto v = ParseFloat(args[0]);
                              if (!v) return "usage: r.sun.spin <deg/sec>";
                              // Any finite rate is accepted, including negative ones, with no
                              // floor. sunSpinValid is cleared on every change.
                              sunSpinDegreesPerSecond = *v;
                              sunSpinValid = false;
                              sunManualControl = true;
                            }
                            return fmt::format("r.sun.spin = {:f}", sunSpinDegreesPerSecond);
                          });
  console.RegisterCommand("r.sun.reset", "Hand sun direction back to TimeOfDay / WeatherSystem after r.sun.elevation / r.sun.azimuth / r.sun.spin "
                          "pinned it.", [this](const Args&) -> std::string {
    sunManualControl = false;
    // Reset also zeroes the spin rate and clears sunSpinValid, so r.sun.spin then reports 0.
    sunSpinDegreesPerSecond = 0.0f;
    sunSpinValid = false;
    return "r.sun.reset = ok (TimeOfDay back in control)";
  });
  console.RegisterCommand("r.tonemap", "Tonemap curve: aces|reinhard|agx|pbrneutral|linear (or 0-4). Default aces.",
                          [this](const Args& args) -> std::string {
                            if (!args.empty()) {
                              auto curve = ParseTonemapCurve(args[0]);
                              if (!curve) return "usage: r.tonemap aces|reinhard|agx|pbrneutral|linear";
                              // Stored as a float holding the curve number 0 to 4.
                              tonemapCurve = static_cast<float>(*curve);
                            }
                            // The clamp keeps the index inside kTonemapNames even if tonemapCurve
                            // holds something else. Truncation maps 2.7 to agx, and 9 reports
                            // linear.
                            const int index = std::clamp(static_cast<int>(tonemapCurve), 0, 4);
                            return std::string("r.tonemap = ") + kTonemapNames[index];
                          });
  console.RegisterCommand("r.profilegpu",
                          "Print per-pass GPU timings (last/avg/min/max ms over the last 60 frames).",
                          [this](const Args&) -> std::string { return FormatGpuProfileReport(); });
  console.RegisterCommand("r.profilegpu.auto",
                          "Log the r.profilegpu table after N frames (default 60). For headless A/B runs.",
                          [this](const Args& args) -> std::string {
                            // Examples: no argument gives 60, and "abc" reads 0 and becomes 1.
                            // "-5" clamps to 0 and becomes 1, and "99999999999" clamps to
                            // 2147483647.
                            long frames = 60;
                            // atoi rules (no digits reads 0), without its overflow: clamped to int.
                            if (!args.empty()) {
                              errno = 0;
                              frames = std::strtol(args[0].c_str(), nullptr, 10);
                              frames = std::clamp<long>(frames, 0, std::numeric_limits<std::int32_t>::max());
                            }
                            // Zero and negative counts become 1, so at least one frame passes
                            // before the report.
                            if (frames <= 0) frames = 1;
                            gpuProfileAutoFrames = static_cast<std::int32_t>(frames);
                            return fmt::format("r.profilegpu.auto: reporting in {} frames", frames);
                          });
  // Set only after every registration. UnregisterConsoleCommands does nothing while it is false.
  registeredCommands_ = true;
}

void Renderer::UnregisterConsoleCommands() {
  if (!registeredCommands_) return;
  core::ConsoleSystem& console = core::ConsoleSystem::Get();
  // Every name registered above must appear here. A name left off would stay registered with
  // handlers still pointing into this Renderer.
  for (const char* name :
       {"r.fxaa", "r.ground.plane", "r.debug.ground", "r.sky", "r.wireframe", "r.exposure", "r.ibl.specular",
        "r.ibl.diffuse", "r.grade.saturation", "r.grade.contrast", "r.vignette", "r.dither", "r.ambient.mesh",
        "r.sun.elevation", "r.sun.azimuth", "r.sun.spin", "r.sun.reset", "r.tonemap", "r.profilegpu",
        "r.profilegpu.auto", "r.lensflare", "r.ssr", "r.ssr.distance", "r.fog", "r.fog.density", "r.fog.height",
        "r.fog.godrays", "r.aerial", "r.aerial.maxdist", "r.aerial.density", "r.debug.frustum", "r.spotlight.test",
       "r.reflection.probe.gizmo"}) {
    console.UnregisterCommand(name);
  }
  registeredCommands_ = false;
}

}  // namespace vexa::rhi
