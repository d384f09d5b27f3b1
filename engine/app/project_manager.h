#pragma once
// The process-wide holder of the open project and of the recent-projects list.
//
// Engine::OpenProject records the project here, moves its path to the front of
// recentProjects (see AddRecentProject) and writes the list with
// SaveRecentProjects. The list is never read back: each process starts empty.
// Main thread only.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/app/project_descriptor.h"

namespace vexa::app {

class ProjectManager {
 public:
  static constexpr std::size_t kMaxRecentProjects = 10;

  static ProjectManager& Get();

  // Moves `path` to the front (exact string comparison) and keeps at most
  // kMaxRecentProjects entries.
  void AddRecentProject(const std::string& path);
  // Writes recentProjects as a JSON array to recent_projects.json in the
  // "Tarnwick" folder under the user's local application data. A file that
  // cannot be written is skipped silently.
  void SaveRecentProjects() const;
  // Where SaveRecentProjects writes.
  static std::string RecentProjectsPath();

  ProjectDescriptor current;
  bool open = false;  // set by the first opened project, never cleared
  std::vector<std::string> recentProjects;  // most recent first
};

}  // namespace vexa::app
