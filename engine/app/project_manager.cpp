#include "engine/app/project_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "engine/core/platform.h"

namespace vexa::app {

ProjectManager& ProjectManager::Get() {
  static ProjectManager instance;
  return instance;
}

void ProjectManager::AddRecentProject(const std::string& path) {
  recentProjects.erase(std::remove(recentProjects.begin(), recentProjects.end(), path), recentProjects.end());
  recentProjects.insert(recentProjects.begin(), path);
  if (recentProjects.size() > kMaxRecentProjects) recentProjects.resize(kMaxRecentProjects);
}

std::string ProjectManager::RecentProjectsPath() {
  return vexa::pal::GetUserDataDir("Tarnwick") + "/recent_projects.json";
}

void ProjectManager::SaveRecentProjects() const {
  const nlohmann::json list = recentProjects;
  // dump() with an indent never throws for a list of valid UTF-8 strings; paths
  // from the command line may not be UTF-8, so replace rather than throw.
  const std::string text = list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  vexa::pal::WriteFile(RecentProjectsPath(), text);
}

}  // namespace vexa::app
