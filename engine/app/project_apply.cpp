/*
 * Turns a project's input bindings and rendering choices into forms the engine installs. A list of
 * bindings becomes one InputContext with bindings merged by name, and two integer settings become
 * console command lines. DefaultInputBindings supplies a fixed list for projects that bring none.
 */
#include "engine/app/project_apply.h"

#include "engine/core/ascii_text.h"
#include "engine/core/input_system.h"
#include "engine/core/log.h"

namespace vexa::app {

using vexa::core::Log;
using vexa::core::LogLevel;

const std::vector<ProjectInputBinding>& DefaultInputBindings() {
  // Built once on first call and shared by every caller. Opposite keys on the same axis name carry
  // scales of +1 and -1. If every source parses, this list gives 5 actions and 4 axes.
  static const std::vector<ProjectInputBinding> bindings = {
      {"MoveForward", true, "W", 1.0f},           {"MoveForward", true, "S", -1.0f},
      {"MoveForward", true, "Up", 1.0f},          {"MoveForward", true, "Down", -1.0f},
      {"MoveForward", true, "PadAxis:LeftY", -1.0f},
      {"MoveRight", true, "D", 1.0f},             {"MoveRight", true, "A", -1.0f},
      {"MoveRight", true, "Right", 1.0f},         {"MoveRight", true, "Left", -1.0f},
      {"MoveRight", true, "PadAxis:LeftX", 1.0f},
      {"LookX", true, "PadAxis:RightX", 1.0f},    {"LookY", true, "PadAxis:RightY", 1.0f},
      {"Jump", false, "Space", 1.0f},             {"Jump", false, "Pad:A", 1.0f},
      {"Fire", false, "Mouse:Left", 1.0f},        {"Fire", false, "Pad:RightBumper", 1.0f},
      {"Interact", false, "E", 1.0f},             {"Interact", false, "Pad:X", 1.0f},
      {"Sprint", false, "LeftShift", 1.0f},
      {"Pause", false, "Escape", 1.0f},           {"Pause", false, "Pad:Start", 1.0f},
  };
  return bindings;
}

namespace {

template <typename Mapping>
Mapping& FindOrAppend(std::vector<Mapping>& mappings, const std::string& name) {
  for (Mapping& m : mappings) {
    if (m.name == name) return m;
  }
  // Appending can reallocate, so a reference returned earlier for the same vector is invalid after
  // the next call; callers use it at once.
  mappings.push_back(Mapping{});
  mappings.back().name = name;
  return mappings.back();
}

}  // namespace

std::shared_ptr<vexa::core::InputContext> BuildProjectInputContext(const std::vector<ProjectInputBinding>& bindings) {
  // Only an empty list gives null. A list whose sources all fail to parse still yields a context,
  // with 0 actions and 0 axes.
  if (bindings.empty()) return nullptr;
  std::vector<vexa::core::ActionMapping> actions;
  std::vector<vexa::core::AxisMapping> axes;
  for (const ProjectInputBinding& b : bindings) {
    const auto parsed = vexa::core::ParseInputBinding(b.source, b.scale);
    if (!parsed) {
      Log(LogLevel::Warning, "App", "Project input '{}': unknown source '{}'", b.name, b.source);
      continue;
    }
    if (b.axis) {
      vexa::core::AxisMapping& axis = FindOrAppend(axes, b.name);
      // The prefix test ignores case, so "padaxis:LeftY" passes as an axis source.
      if (parsed->kind == vexa::core::InputSource::Gamepad && !vexa::core::StartsWithNoCase(b.source, "PadAxis:")) {
        Log(LogLevel::Warning, "App", "Project axis '{}': '{}' is a pad button, not an axis", b.name, b.source);
      }
      axis.bindings.push_back(*parsed);
    } else {
      // A name used for both an axis and an action gets a separate entry in each list.
      FindOrAppend(actions, b.name).bindings.push_back(*parsed);
    }
  }
  auto context = std::make_shared<vexa::core::InputContext>("Project", true);
  for (auto& a : actions) context->AddAction(std::move(a));
  for (auto& a : axes) context->AddAxis(std::move(a));
  Log(LogLevel::Info, "App", "Project input: {} actions, {} axes", context->actions.size(), context->axes.size());
  return context;
}

std::vector<std::string> ProjectRenderCommands(std::int32_t aaMethod, std::int32_t shadowQuality) {
  // Index = aaMethod - 1 (0 leaves the renderer as it is).
  static constexpr const char* kAntiAliasing[3][2] = {
      {"r.taa 0", "r.fxaa 1"}, {"r.taa 1", "r.fxaa 0"}, {"r.taa 0", "r.fxaa 0"}};
  static constexpr const char* kShadows[3] = {"r.shadow.cascades 1", "r.shadow.cascades 2", "r.shadow.cascades 4"};
  std::vector<std::string> lines;
  // For example, aaMethod 2 with shadowQuality 1 gives "r.taa 1", "r.fxaa 0", "r.shadow.cascades
  // 2". aaMethod 0 adds no anti-aliasing lines.
  if (aaMethod >= 1 && aaMethod <= 3) {
    for (const char* line : kAntiAliasing[aaMethod - 1]) lines.emplace_back(line);
  }
  if (shadowQuality >= 0 && shadowQuality <= 2) lines.emplace_back(kShadows[shadowQuality]);
  return lines;
}

}  // namespace vexa::app
