#pragma once
// The process-wide engine: it owns the running system from start-up to
// shut-down.
//
//   Engine& engine = Engine::Get();
//   if (!engine.Initialize(argc, argv)) return 1;   // brings services up in order
//   engine.Run();                                   // frame loop until a quit request
//   engine.Shutdown();                              // releases them in order
//
// Initialize reads the mode flags, picks the Saved directory, starts logging,
// loads engine.ini, registers console commands, starts the job system, opens the
// window (never headless) with its event hook, creates the ECS world, brings up
// crash reporting, telemetry and experiments, the save system and the DLC
// mounts, networking (--server or --connect=) and the health endpoint
// (--health-port=), the renderer (windowed runs with Vulkan only), creates
// world streaming (disabled until r.worldstream) and finally opens the project.
// Run is the fixed-step frame loop (or the render-test harness); Shutdown
// releases everything in a fixed order and ends with "Engine shutdown complete".
// Subsystem objects are owned here and handed to others as plain pointers.
// Everything runs on the main thread; the quit signals (quit_signals.h), the
// job system's workers and the health endpoint's threads (which only read the
// snapshot published to them) never touch this object.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/app/game_module.h"
#include "engine/app/health_publisher.h"
#include "engine/core/telemetry_startup.h"
#include "engine/core/touch_input.h"
#include "engine/core/window.h"

namespace vexa::core {
class DlcMountManager;
class InputContext;
class StringTable;
class World;
}  // namespace vexa::core

namespace vexa::net {
class NetworkStack;
}
namespace vexa::rhi {
class Renderer;
}

namespace vexa::app {

class HealthEndpoint;
struct ProjectDescriptor;
class WorldStreamingSubsystem;

// Published with immediate delivery when the engine is asked to quit.
struct QuitRequestedEvent {};

// The process exit code of a render-test run: its failure count, capped so
// that a multiple of 256 failures cannot exit as success.
int RenderTestExitCode(std::uint32_t failures);

class Engine {
 public:
  static Engine& Get();

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False when a mandatory step fails (headless render test, logging, window,
  // networking, the health port); the process then exits with code 1 without
  // Run or Shutdown.
  bool Initialize(int argc, char** argv);
  void Run();
  // Asks the frame loop to stop after the current frame.
  void RequestQuit();
  // Safe after a partial Initialize: every step checks what exists.
  void Shutdown();

  // Reads the descriptor, records the project, creates and initializes its game
  // module and applies its settings. False, logged, when the file cannot be
  // read, the module is unknown or refuses to initialize.
  bool OpenProject(const std::string& path);
  // Replaces the entities that have a Transform with those of the scene file.
  void LoadScene(const std::string& path);

  vexa::core::World* GetWorld() const { return world_.get(); }
  WorldStreamingSubsystem* GetWorldStreaming() const { return worldStreaming_.get(); }
  GameModule* GetGameModule() const { return gameModule_.get(); }
  // Null unless this run is a server or a client.
  vexa::net::NetworkStack* GetNetworkStack() const { return netStack_.get(); }
  // Null when headless, without Vulkan, or after a failed renderer start.
  vexa::rhi::Renderer* GetRenderer() const { return renderer_.get(); }
  // Null unless --health-port= started the endpoint.
  HealthEndpoint* GetHealthEndpoint() const { return health_.get(); }
  const std::string& GetSavedDirectory() const { return savedDirectory_; }
  double GetFrameTime() const { return frameTime_; }
  double GetFixedStep() const { return fixedStep_; }
  std::uint64_t GetFixedStepsRun() const { return fixedStepsRun_; }
  std::uint64_t GetFramesRun() const { return framesRun_; }
  bool IsHeadless() const { return headless_; }
  bool IsDedicatedServer() const { return dedicatedServer_; }
  bool IsGameMode() const { return gameMode_; }
  bool IsRenderTestMode() const { return renderTestMode_; }
  bool IsQuitRequested() const { return quitRequested_; }
  bool IsInitialized() const { return initialized_; }
  std::uint32_t GetRenderTestResult() const { return renderTestResult_; }

  // A script or console asks for a scene; the next frame loads it before the
  // game module's update.
  void SetPendingScene(std::string path) { pendingScene_ = std::move(path); }
  // While paused the frame loop runs no fixed step.
  void SetSimulationPaused(bool paused) { simulationPaused_ = paused; }
  bool IsSimulationPaused() const { return simulationPaused_; }

 private:
  // Initialize, in order.
  bool ReadModeFlags();
  std::string ChooseSavedDirectory() const;
  void FindAutoLaunchPak();
  void LogBanner() const;
  void LoadConfiguration() const;
  void RegisterConsoleCommands();
  void StartJobSystem();
  bool CreateWindow();
  void CreateWorld();
  void StartLocalization();
  void LoadDataTables() const;
  void StartCrashReporter() const;
  void StartTelemetryAndExperiments();
  void RegisterServiceCommands() const;
  void StartSaveSystem() const;
  void CreateDlcMounts();
  bool StartNetworking();
  bool StartHealth();
  void StartRendering();
  void CreateRuntimeManagers();
  void MountPakAndOpenProject();

  // The window's event hook (window_event_hook.h holds its body).
  void OnWindowEvent(SDL_Event& event);
  void ProcessTouchInput();

  void RunMainLoop();
  // The render-test harness over the window and renderer; its failure count.
  std::uint32_t RunRenderTests();
  void RunStartupCommands() const;
  void RunFixedStep(double step);
  void RunUpdatePhase();
  // One rendered frame; `frameNumber` and `frameLimit` pick the --screenshot frame.
  void RunRenderPhase(const std::string& screenshotPath, std::uint64_t frameNumber, std::uint64_t frameLimit);
  // Copies the engine's figures, frame statistics and network counters into the
  // health endpoint; nothing without one.
  void PublishHealthSnapshot(bool shuttingDown);
  void ShutdownNetworking();

  void ApplyProject(const ProjectDescriptor& project, bool hasGameModule);

  vexa::pal::Window window_;
  // Network manager, transport, replication and RPC managers; outlives the
  // world, whose network systems point into it.
  std::unique_ptr<vexa::net::NetworkStack> netStack_;
  std::unique_ptr<vexa::core::World> world_;
  std::unique_ptr<vexa::rhi::Renderer> renderer_;
  std::unique_ptr<GameModule> gameModule_;
  std::unique_ptr<HealthEndpoint> health_;
  HealthFrameWindow healthWindow_;
  vexa::core::TelemetryHeartbeat heartbeat_;
  std::string gameModuleName_;
  std::shared_ptr<vexa::core::InputContext> projectInput_;
  std::unique_ptr<vexa::core::StringTable> engineStrings_;
  std::unique_ptr<vexa::core::DlcMountManager> dlcMounts_;
  vexa::core::TouchOverlay touchOverlay_;
  vexa::core::TouchStep touchStep_;
  // Created at start-up, kept until the engine is destroyed; Shutdown leaves it.
  std::unique_ptr<WorldStreamingSubsystem> worldStreaming_;

  std::string pendingScene_;
  bool simulationPaused_ = false;
  bool quitRequested_ = false;
  bool initialized_ = false;
  std::string textInput_;  // typed since the last GUI frame; the event hook fills it
  // Where the last rendered frame looked from; world streaming follows it.
  glm::vec3 lastCameraPosition_{0.0f, 10.0f, -15.0f};

  double fixedStep_ = 1.0 / 60.0;
  double frameTime_ = 0.0;
  std::uint64_t fixedStepsRun_ = 0;
  std::uint64_t framesRun_ = 0;
  std::string savedDirectory_;
  double startTime_ = 0.0;
  std::int32_t mobileTier_ = -1;

  bool renderTestMode_ = false;
  std::string renderTestScenario_;
  std::uint32_t renderTestResult_ = 0;
  bool gameMode_ = false;
  bool headless_ = false;
  bool dedicatedServer_ = false;
  bool touchControlsEnabled_ = false;
  bool mouseEmulatesTouch_ = false;
  std::string autoLaunchPak_;
  std::string autoLaunchProject_;
};

}  // namespace vexa::app
