#pragma once
// The parts of applying a project's settings that need no engine object:
// turning its input bindings into an input context and its rendering choices
// into console lines. Engine::ApplyProject installs what these return.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/project_descriptor.h"

namespace vexa::core { class InputContext; }

namespace vexa::app {

// Move, look, jump, fire, interact, sprint and pause on keyboard, mouse and pad:
// what a project without a game module and without bindings of its own gets.
const std::vector<ProjectInputBinding>& DefaultInputBindings();

// A pass-through context named "Project" holding the bindings grouped by name
// (actions first, in order of first appearance, then axes); null for an empty
// list. A source that does not parse is logged and skipped; a pad button bound
// to an axis is logged and kept. Logs "Project input: {} actions, {} axes".
std::shared_ptr<vexa::core::InputContext> BuildProjectInputContext(const std::vector<ProjectInputBinding>& bindings);

// Console lines for the project's anti-aliasing method and shadow quality, in
// the order they run; values outside the known choices add none.
std::vector<std::string> ProjectRenderCommands(std::int32_t aaMethod, std::int32_t shadowQuality);

}  // namespace vexa::app
