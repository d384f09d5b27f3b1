// Engine::OpenProject, ApplyProject and LoadScene: from a descriptor path to a
// running project.

#include <vector>

#include "engine/app/engine.h"

#include "engine/app/game_module_registry.h"
#include "engine/app/project_apply.h"
#include "engine/app/project_manager.h"
#include "engine/core/command_line.h"
#include "engine/core/components.h"
#include "engine/core/console_system.h"
#include "engine/core/input_system.h"
#include "engine/core/log.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/world.h"
#include "engine/net/network_stack.h"

namespace vexa::app {

using vexa::core::Log;
using vexa::core::LogLevel;

// Reads the descriptor first, so a read failure changes nothing. It also returns false for an
// unknown module or a refused Initialize. By then the project is already recorded as current and
// open, and the previous module has been shut down.
bool Engine::OpenProject(const std::string& path) {
  ProjectDescriptor project;
  if (!ProjectDescriptor::Read(path, project)) {
    Log(LogLevel::Error, "Editor", "Failed to read project file: {}", path);
    Log(LogLevel::Error, "App", "OpenProject: could not read {}", path);
    return false;
  }

  ProjectManager& projects = ProjectManager::Get();
  projects.current = project;
  projects.open = true;
  projects.AddRecentProject(path);
  projects.SaveRecentProjects();
  Log(LogLevel::Info, "Editor", "Project '{}' opened from {}", project.name, project.directory);

  // The old module is shut down and released before the new one is looked up, so a failed open
  // leaves no game module loaded.
  if (gameModule_) {
    gameModule_->Shutdown();
    gameModule_.reset();
    gameModuleName_.clear();
  }

  const std::string& moduleName = project.settings.gameModule;
  // An empty module name is not an error: ApplyProject still applies render settings and input,
  // and loads the startup scene.
  if (moduleName.empty()) {
    Log(LogLevel::Info, "App", "Project '{}' opened (no gameModule set).", project.name);
    ApplyProject(project, false);
    return true;
  }

  std::unique_ptr<GameModule> module = GameModuleRegistry::Instance().Create(moduleName);
  if (!module) {
    Log(LogLevel::Error, "App", "Project '{}' requests unknown gameModule '{}'", project.name, moduleName);
    return false;
  }

  // The network pointers stay null without a network stack. The context is local to this call, so
  // a module must copy what it needs during Initialize.
  GameContext context;
  context.world = world_.get();
  context.renderer = renderer_.get();
  context.engine = this;
  if (netStack_) {
    context.network = netStack_->Manager();
    context.replication = netStack_->Replication();
    context.rpc = netStack_->Rpc();
  }
  context.savedDir = savedDirectory_;
  context.mobileTier = mobileTier_;
  context.requestQuit = [this] { RequestQuit(); };
  if (!module->Initialize(context)) {
    // A module that refused never started, so it gets no Shutdown.
    Log(LogLevel::Error, "App", "Game module '{}' Initialize() failed", moduleName);
    return false;
  }

  // Ownership passes to the engine only after Initialize succeeds. ApplyProject then gets
  // hasGameModule true, which skips the startup scene.
  gameModule_ = std::move(module);
  gameModuleName_ = moduleName;
  Log(LogLevel::Info, "App", "Project '{}' opened; game module '{}' loaded", project.name, moduleName);
  ApplyProject(project, true);
  return true;
}

// Console render commands run first, then input is rebuilt, and only without a module is a scene
// loaded.
void Engine::ApplyProject(const ProjectDescriptor& project, bool hasGameModule) {
  const ProjectSettings& settings = project.settings;

  vexa::core::ConsoleSystem& console = vexa::core::ConsoleSystem::Get();
  for (const std::string& line : ProjectRenderCommands(settings.aaMethod, settings.shadowQuality)) {
    console.Execute(line);
  }

  vexa::core::InputSystem& input = vexa::core::InputSystem::Get();
  // The previous context is removed by name before a new one is pushed, so reopening a project
  // does not stack input contexts.
  if (projectInput_) {
    input.RemoveContext(projectInput_->name);
    projectInput_.reset();
  }
  // Default bindings are used only when the project lists none and no module is loaded; a module
  // with an empty list gets that empty list.
  const std::vector<ProjectInputBinding>& bindings =
      settings.inputBindings.empty() && !hasGameModule ? DefaultInputBindings() : settings.inputBindings;
  if (auto context = BuildProjectInputContext(bindings)) {
    input.PushContext(context);
    projectInput_ = std::move(context);
  }

  // A game module loads its own scenes.
  if (hasGameModule || !world_) return;
  const auto sceneOption = vexa::core::CommandLine::Get().GetOption("scene");
  // A non-empty --scene option overrides startupScene; an empty option value falls back to it.
  const std::string scene = sceneOption && !sceneOption->empty() ? *sceneOption : settings.startupScene;
  if (scene.empty()) {
    Log(LogLevel::Warning, "App", "Project '{}' has no game module and no startupScene; nothing to run",
        project.name);
    return;
  }
  LoadScene(scene);
}

// Clears the scene entities before loading so scenes do not pile up. A failed load is only logged
// and leaves the world without them.
void Engine::LoadScene(const std::string& path) {
  if (!world_) return;
  // Only scene entities carry a Transform; the others (managers, tags) stay.
  std::vector<vexa::EntityID> doomed;
  // IDs are collected first and destroyed afterwards, because destroying inside Each could disturb
  // the iteration.
  world_->Each<vexa::Transform>([&doomed](vexa::EntityID id, vexa::Transform&) { doomed.push_back(id); });
  for (vexa::EntityID id : doomed) {
    // IsAlive skips any entity that an earlier destruction in this loop has already removed.
    if (world_->IsAlive(id)) world_->DestroyEntity(id);
  }
  if (vexa::core::SceneSerializer::LoadScene(*world_, path)) {
    Log(LogLevel::Info, "App", "Scene '{}' loaded", path);
  } else {
    Log(LogLevel::Error, "App", "Scene '{}' failed to load", path);
  }
}

}  // namespace vexa::app
