#pragma once
// What the engine hands a game module: plain pointers to the services it owns
// (null for every service this run did not create), the Saved directory, the
// mobile render tier and a way to ask the engine to quit.
//
// The record lives only for the duration of GameModule::Initialize; a module
// that needs the services later keeps its own copy. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vexa {
class AudioEngine;
class AudioGraph;
class AudioTimeline;
class CameraManager;
class ClothSimulation;
class DecalManager;
class RopeSimulation;
class ScreenManager;
class WeatherSystem;
}  // namespace vexa
namespace vexa::core { class World; }
namespace vexa::rhi {
class Renderer;
class ParticleManager;
class ParticleForceManager;
class VFXManager;
}  // namespace vexa::rhi
namespace vexa::physics { class PhysicsWorld; }
namespace vexa::editor { class VisualScriptRuntime; }
namespace vexa::scripting { class ScriptHost; }
namespace vexa::net {
class NetworkManager;
class ReplicationManager;
class RPCManager;
}  // namespace vexa::net

namespace vexa::app {

class Engine;

// A world-space line segment drawn for one rendered frame.
struct DebugLine {
  glm::vec3 a{0.0f};
  glm::vec3 b{0.0f};
  glm::vec4 color{1.0f};
};

struct GameContext {
  vexa::core::World* world = nullptr;
  vexa::rhi::Renderer* renderer = nullptr;  // null when headless
  vexa::physics::PhysicsWorld* physicsWorld = nullptr;
  ClothSimulation* cloth = nullptr;
  RopeSimulation* ropes = nullptr;
  vexa::rhi::ParticleManager* particles = nullptr;
  vexa::rhi::ParticleForceManager* particleForces = nullptr;
  vexa::rhi::VFXManager* vfx = nullptr;
  DecalManager* decals = nullptr;
  WeatherSystem* weather = nullptr;
  AudioEngine* audio = nullptr;
  AudioGraph* audioGraph = nullptr;
  AudioTimeline* music = nullptr;
  vexa::editor::VisualScriptRuntime* visualScripts = nullptr;
  vexa::scripting::ScriptHost* scriptHost = nullptr;
  void* reserved = nullptr;  // nothing fills it
  ScreenManager* screens = nullptr;
  CameraManager* cameras = nullptr;
  Engine* engine = nullptr;
  vexa::net::NetworkManager* network = nullptr;  // null unless server or client
  vexa::net::ReplicationManager* replication = nullptr;
  vexa::net::RPCManager* rpc = nullptr;
  std::string savedDir;
  std::int32_t mobileTier = -1;  // -1 none, 0 Low, 1 Medium, 2 High
  std::function<void()> requestQuit;
};

}  // namespace vexa::app
