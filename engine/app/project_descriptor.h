#pragma once
// The `.vexaproj` project descriptor: a JSON object naming the project, its game
// module, its start-up scene and console lines, input bindings and a few physics
// and rendering settings.
//
// Usage: make a ProjectDescriptor (its members start at the defaults), then
// ProjectDescriptor::Read(path, desc). The file comes through the VFS, so it may
// live in the DLC overlay, a mounted pak or on disk, and is treated as untrusted:
// syntax errors make Read return false; a key of the wrong JSON type, an
// unusable array or a number that does not fit its field is logged and leaves
// that field at its default. Nothing is thrown. Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

struct ProjectInputBinding {
  std::string name;    // action or axis name
  bool axis = false;   // feeds an axis rather than an action
  std::string source;  // binding text in the input system's syntax ("W", "Pad:A", ...)
  float scale = 1.0f;
};

struct ProjectSettings {
  std::string companyName;
  std::string version = "1.0.0";
  std::string description;
  std::string gameModule;    // registry name; empty means none
  std::string startupScene;  // loaded only when there is no game module
  std::string icon;
  std::vector<ProjectInputBinding> inputBindings;
  std::vector<std::string> startupCommands;
  std::array<float, 3> gravity{0.0f, -9.81f, 0.0f};
  std::int32_t solverIterations = 6;
  // Row i, bit j set: physics layers i and j collide. Layer 4 does not collide
  // with itself by default.
  std::array<std::uint8_t, 8> collisionMatrix{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF};
  std::int32_t aaMethod = 0;       // 0 leave as is, 1 FXAA, 2 TAA, 3 none
  std::int32_t shadowQuality = 2;  // 0, 1, 2: one, two or four cascades
};

struct ProjectDescriptor {
  std::string name;
  std::string directory;  // folder holding the descriptor, set by the reader
  std::string path;       // the path the caller passed, unchanged
  std::string engineVersion = "0.1.0";
  std::string lastOpenScene;
  std::vector<std::string> recentScenes;
  ProjectSettings settings;

  // Larger descriptors are refused before parsing; a real one is a few KB.
  static constexpr std::uint64_t kMaxFileBytes = 4ull * 1024 * 1024;
  // Deeper JSON nesting is refused; the format itself is three levels deep.
  static constexpr int kMaxDepth = 64;

  // Reads the file at `path` through the VFS into `desc`. False without a
  // message when the file cannot be read (the caller reports it), false with
  // "Failed to parse project file: {}" when it is not a JSON object.
  static bool Read(const std::string& path, ProjectDescriptor& desc);
  // The parsing half of Read, for bytes already in memory.
  static bool Parse(std::string_view bytes, const std::string& path, ProjectDescriptor& desc);
};

// The descriptor path without its last component; '/' and '\\' both separate,
// and separators before the last component are dropped ("a//b.vexaproj" -> "a").
std::string ProjectDirectoryOf(std::string_view path);

}  // namespace vexa::app
