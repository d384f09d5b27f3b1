#include "engine/app/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_vulkan.h>

#include "engine/app/engine_commands.h"
#include "engine/app/engine_network_summary.h"
#include "engine/app/engine_render.h"
#include "engine/app/frame_clock.h"
#include "engine/app/frame_pacing.h"
#include "engine/app/health_endpoint.h"
#include "engine/app/health_network.h"
#include "engine/app/project_manager.h"
#include "engine/app/quit_signals.h"
#include "engine/app/render_test_renderer_target.h"
#include "engine/app/render_test_runner.h"
#include "engine/app/save_commands.h"
#include "engine/app/window_event_hook.h"
#include "engine/app/world_streaming_commands.h"
#include "engine/core/command_line.h"
#include "engine/core/config_file.h"
#include "engine/core/console_system.h"
#include "engine/core/crash_handler.h"
#include "engine/core/cvar_registry.h"
#include "engine/core/data_tables.h"
#include "engine/core/dlc_commands.h"
#include "engine/core/dlc_mounts.h"
#include "engine/core/event_bus.h"
#include "engine/core/frame_allocator.h"
#include "engine/core/frame_stats.h"
#include "engine/core/input_system.h"
#include "engine/core/job_system.h"
#include "engine/core/localization.h"
#include "engine/core/localization_commands.h"
#include "engine/core/log.h"
#include "engine/core/pak_file.h"
#include "engine/core/platform.h"
#include "engine/core/save_backends.h"
#include "engine/core/save_system.h"
#include "engine/core/string_table.h"
#include "engine/core/telemetry_commands.h"
#include "engine/core/touch_input.h"
#include "engine/core/transform_system.h"
#include "engine/core/vfs.h"
#include "engine/core/world.h"
#include "engine/core/world_streaming_subsystem.h"
#include "engine/net/network_stack.h"
#include "engine/net/udp_transport.h"

namespace vexa::app {

using vexa::core::CommandLine;
using vexa::core::Log;
using vexa::core::LogLevel;

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first project file of a pak: longer than 8 characters and ending in
// ".vexaproj" exactly. The pak lists its names unordered; sorting makes the
// choice the same on every run.
std::string FindProjectInPak(const vexa::core::PakFile& pak) {
  std::vector<std::string> names = pak.ListFiles();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.size() > 8 && EndsWith(name, ".vexaproj")) return name;
  }
  return {};
}

std::uint32_t HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1u : n;
}

}  // namespace

int RenderTestExitCode(std::uint32_t failures) {
  return failures > 255 ? 255 : static_cast<int>(failures);
}

Engine& Engine::Get() {
  static Engine instance;
  return instance;
}

Engine::Engine() = default;

// Members go in reverse declaration order: the game module before the world it
// uses, the window last. After a normal Shutdown most are already gone.
Engine::~Engine() = default;

// ---------------------------------------------------------------------------
// Initialize

bool Engine::Initialize(int argc, char** argv) {
  // Command line, mode flags, Saved directory, logging.
  CommandLine::Get().Parse(argc, argv);
  if (!ReadModeFlags()) return false;
  const std::string savedDir = ChooseSavedDirectory();
  if (!vexa::core::InitLogging(savedDir + "/Logs")) return false;

  // Packaged-game auto-launch, banner, frame allocator, configuration.
  FindAutoLaunchPak();
  LogBanner();
  vexa::core::FrameAllocator::Create(vexa::core::FrameAllocator::Instance(),
                                     vexa::core::FrameAllocator::kDefaultCapacity);
  Log(LogLevel::Info, "Core", "Frame allocator initialized (16 MB)");
  LoadConfiguration();
  vexa::core::CVarRegistry::Get().ApplyCommandLine(CommandLine::Get());
  Log(LogLevel::Info, "Core", "Event system ready");

  // Console commands, job system.
  RegisterConsoleCommands();
  // Workers get their own crash signal stack, so a stack overflow on a worker
  // can still be reported.
  vexa::core::JobSystem::Get().SetThreadStartHook([] { vexa::core::CrashHandler::InstallThreadStack(); });
  StartJobSystem();
  if (headless_) {
    Log(LogLevel::Info, "PAL", "Headless mode{}: no window created, rendering disabled",
        dedicatedServer_ ? " (dedicated server)" : "");
  }

  // Window and world. Physics and destruction follow the world, then the
  // online provider, once those subsystems exist.
  if (!headless_ && !CreateWindow()) return false;
  CreateWorld();

  // Process services: localization and data tables, the crash reporter,
  // telemetry, the install id and experiments, the save system, DLC mounts.
  StartLocalization();
  LoadDataTables();
  savedDirectory_ = savedDir;
  StartCrashReporter();
  startTime_ = vexa::pal::GetTimeSeconds();
  heartbeat_.Start(startTime_);
  StartTelemetryAndExperiments();
  RegisterServiceCommands();
  StartSaveSystem();
  CreateDlcMounts();
  // The cinematic sequence player follows the DLC mounts once it exists.

  // Networking, then the health endpoint; either failing fails start-up. The
  // stack is closed here rather than by the destructor at exit, because closing
  // logs and the logger no longer exists by then.
  if (!StartNetworking() || !StartHealth()) {
    netStack_.reset();
    return false;
  }

  // The renderer; UI and gameplay systems follow it as they are built.
  StartRendering();
  CreateRuntimeManagers();
  // Audio, scripting and effects follow the runtime managers.

  // Main thread name, then the pak and the project.
  vexa::pal::SetCurrentThreadName("MainThread");
  initialized_ = true;
  Log(LogLevel::Info, "App", "Engine initialization complete");
  MountPakAndOpenProject();
  return true;
}

bool Engine::ReadModeFlags() {
  const CommandLine& cl = CommandLine::Get();
  if (const auto scenario = cl.GetOption("render-test")) {
    renderTestMode_ = true;
    renderTestScenario_ = *scenario;
  }
  gameMode_ = cl.HasFlag("game");
  dedicatedServer_ = cl.HasFlag("server");
  headless_ = dedicatedServer_ || cl.HasFlag("headless");
  touchControlsEnabled_ = mouseEmulatesTouch_ = cl.HasFlag("touch-controls");
  if (headless_ && renderTestMode_) {
    // Logging does not exist yet: this is the only way to tell the user.
    std::fputs("--render-test requires a GPU and cannot combine with --headless/--server\n", stderr);
    return false;
  }
  return true;
}

std::string Engine::ChooseSavedDirectory() const {
  const std::string exeDir = vexa::pal::GetExecutableDir();
  if (headless_) return exeDir + "/Saved";

  bool packaged = CommandLine::Get().GetOption("pak").has_value();
  if (!packaged) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(exeDir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".pak") {
        packaged = true;
        break;
      }
    }
  }
  if (!packaged) return exeDir + "/Saved";
  const std::string stem = std::filesystem::path(vexa::pal::GetExecutablePath()).stem().string();
  if (stem.empty()) return exeDir + "/Saved";
  return vexa::pal::GetUserDataDir(stem) + "/Saved";
}

void Engine::FindAutoLaunchPak() {
  const CommandLine& cl = CommandLine::Get();
  if (gameMode_ || renderTestMode_ || cl.GetOption("project") || cl.GetOption("pak")) return;
  const std::string exeDir = vexa::pal::GetExecutableDir();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(exeDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".pak") continue;
    vexa::core::PakFile pak;
    if (!pak.Open(it->path().string())) continue;
    std::string project = FindProjectInPak(pak);
    if (project.empty()) continue;
    autoLaunchProject_ = std::move(project);
    autoLaunchPak_ = it->path().string();
    break;
  }
  if (!autoLaunchPak_.empty()) {
    gameMode_ = true;
    Log(LogLevel::Info, "App", "Auto-launch: packaged game '{}' (project '{}')", autoLaunchPak_, autoLaunchProject_);
  }
}

void Engine::LogBanner() const {
  const std::string rule(60, '=');
  Log(LogLevel::Info, "App", "{}", rule);
  Log(LogLevel::Info, "App", "  ZodoZezaro v{}", vexa::core::GetEngineVersionString());
  Log(LogLevel::Info, "App", "  Build: {}", "Shipping");
  Log(LogLevel::Info, "App", "  Platform: {}", "Linux x64");
  Log(LogLevel::Info, "App", "  CPU Cores: {}", HardwareThreads());
  Log(LogLevel::Info, "App", "{}", rule);
}

void Engine::LoadConfiguration() const {
  // engine.ini lies beside the executable, never under Saved.
  const std::string path = vexa::pal::GetExecutableDir() + "/Config/engine.ini";
  vexa::core::ConfigFile config;
  if (!config.Load(path)) return;
  config.ApplyToCVars();
  Log(LogLevel::Info, "Config", "Loaded config from: {}", path);
}

void Engine::RegisterConsoleCommands() {
  vexa::core::ConsoleSystem& console = vexa::core::ConsoleSystem::Get();
  console.RegisterBuiltinCommands();
  RegisterEngineCommands(console, *this);
  RegisterSaveCommands(console, [this] { return world_.get(); });
  vexa::core::RegisterDlcCommands(console, [this] { return dlcMounts_.get(); });
  Log(LogLevel::Info, "Core", "Console commands registered ({} total)", console.GetCommandCount());
}

void Engine::StartJobSystem() {
  std::uint32_t workers = 0;
  if (dedicatedServer_) {
    const std::uint32_t spare = HardwareThreads() > 1 ? HardwareThreads() - 1 : 1;
    workers = std::min<std::uint32_t>(4, spare);
  }
  if (const auto text = CommandLine::Get().GetOption("workers")) {
    const auto value = vexa::core::ParseUnsigned(*text);
    if (value && *value >= 1 && *value <= 64) {
      workers = static_cast<std::uint32_t>(*value);
    } else {
      Log(LogLevel::Warning, "App", "--workers={} out of range (1..64); using default", *text);
    }
  }
  vexa::core::JobSystem& jobs = vexa::core::JobSystem::Get();
  jobs.Initialize(workers);
  Log(LogLevel::Info, "Jobs", "Job system initialized ({} workers)", jobs.GetWorkerCount());
}

bool Engine::CreateWindow() {
  vexa::pal::WindowDesc desc;
  desc.title = "ZodoZezaro";
  if (gameMode_) {
    const auto option = CommandLine::Get().GetOption("project");
    const std::string project = option ? *option : autoLaunchProject_;
    const std::string stem = std::filesystem::path(project).stem().string();
    if (!project.empty() && !stem.empty()) desc.title = stem;
  }
  desc.maximized = !gameMode_ && !renderTestMode_;
  desc.fullscreen = gameMode_;
  if (!window_.Create(desc)) {
    Log(LogLevel::Error, "PAL", "Failed to create window");
    return false;
  }
  window_.SetEventCallback([this](SDL_Event& event) { OnWindowEvent(event); });
  Log(LogLevel::Info, "PAL", "Window created: {}x{}{} (Vulkan: {})", window_.GetWidth(), window_.GetHeight(),
      window_.IsFullscreen() ? " fullscreen" : "", window_.IsVulkanCapable() ? "yes" : "no");
  return true;
}

void Engine::CreateWorld() {
  world_ = std::make_unique<vexa::core::World>();
  vexa::core::transform_system::Register(*world_);
  Log(LogLevel::Info, "ECS", "ECS world initialized");
}

void Engine::StartLocalization() {
  engineStrings_ = std::make_unique<vexa::core::StringTable>();
  engineStrings_->LoadBuiltinStrings();
  vexa::core::Localization& localization = vexa::core::Localization::Get();
  localization.AddTable(engineStrings_.get());
  if (const auto locale = CommandLine::Get().GetOption("locale"); locale && !locale->empty()) {
    localization.SetLocale(*locale);
  }
  Log(LogLevel::Info, "App", "Localization live: table '{}' ({} keys), active locale {}", engineStrings_->name,
      engineStrings_->ListKeys().size(), localization.GetLocale());
}

void Engine::LoadDataTables() const {
  vexa::core::DataTableRegistry& tables = vexa::core::DataTableRegistry::Get();
  const int fromDisk = tables.LoadDirectory(vexa::pal::GetExecutableDir() + "/Data/Tables");
  if (!tables.Find("weapons")) tables.GetOrCreate("weapons").ParseCsv(vexa::core::kBuiltinWeaponsCsv);
  Log(LogLevel::Info, "App", "Data tables live: {} table(s) ({} from disk)", tables.ListTables().size(), fromDisk);
}

void Engine::StartCrashReporter() const {
  // Also registers "crash.list" and "crash.drain".
  vexa::core::StartCrashReporting(savedDirectory_);
}

void Engine::StartTelemetryAndExperiments() {
  vexa::core::StartTelemetry(savedDirectory_);
  // No online provider exists yet, so no signed-in user can supply the id.
  const std::string uid = vexa::core::ResolveInstallId(savedDirectory_, std::nullopt);
  vexa::core::StartExperiments(uid);
}

void Engine::RegisterServiceCommands() const {
  vexa::core::RegisterTelemetryCommands(savedDirectory_);
  vexa::core::RegisterExperimentCommands();
  // No screens exist yet whose texts would need rebuilding after "loc set".
  vexa::core::RegisterLocalizationCommand({});
  vexa::core::RegisterDataTableCommand();
}

void Engine::StartSaveSystem() const {
  vexa::gameplay::SaveSystem& saves = vexa::gameplay::SaveSystem::Get();
  saves.SetSaveDirectory(savedDirectory_ + "/SaveGames");
  saves.SetBackends(vexa::gameplay::MakeEngineSaveBackend(), vexa::gameplay::MakeEngineLoadBackend());
  Log(LogLevel::Info, "App", "Save system live: '{}' (JSON backend)", saves.GetSaveDirectory());
}

void Engine::CreateDlcMounts() {
  dlcMounts_ = std::make_unique<vexa::core::DlcMountManager>(&vexa::core::VFS::Get().GetOverlay());
  Log(LogLevel::Info, "App", "DLC mount manager live (VFS delta overlay)");
}

bool Engine::StartNetworking() {
  const auto options = vexa::net::NetStartupOptions::FromCommandLine(CommandLine::Get());
  if (!options.Wanted()) return true;
  netStack_ = std::make_unique<vexa::net::NetworkStack>();
  // The stack logs why; what it created stays owned and is released on exit.
  if (!netStack_->Start(options, *world_, savedDirectory_)) return false;
  netStack_->RegisterCommands(vexa::core::ConsoleSystem::Get(), world_.get());
  return true;
}

bool Engine::StartHealth() {
  switch (StartHealthEndpointFromCommandLine(health_)) {
    case HealthStartResult::Failed:
      return false;
    case HealthStartResult::Started:
      PublishHealthSnapshot(false);
      return true;
    case HealthStartResult::NotRequested:
    case HealthStartResult::Disabled:
      return true;
  }
  return true;
}

void Engine::PublishHealthSnapshot(bool shuttingDown) {
  if (!health_) return;
  const ProjectManager& projects = ProjectManager::Get();
  HealthEngineFigures figures;
  figures.headless = headless_;
  figures.bootTime = startTime_;
  figures.quitRequested = quitRequested_;
  figures.frames = framesRun_;
  figures.ticks = fixedStepsRun_;
  figures.fixedDtSec = fixedStep_;
  figures.projectLoaded = projects.open;
  if (projects.open) {
    figures.projectName = projects.current.name;
    figures.projectGameModule = projects.current.settings.gameModule;
  }
  figures.hasGameModuleInstance = gameModule_ != nullptr;
  HealthSnapshot snapshot = BuildHealthSnapshot(figures, healthWindow_, shuttingDown, vexa::pal::GetTimeSeconds());
  if (netStack_) {
    FillHealthNetwork(snapshot, netStack_->Manager(), netStack_->Transport(), netStack_->Replication());
  }
  health_->Publish(snapshot);
}

void Engine::StartRendering() {
  if (!headless_ && !window_.IsVulkanCapable()) {
    Log(LogLevel::Warning, "Rendering", "Window created without Vulkan support — rendering disabled");
    return;
  }
  // Null when headless or when initialization failed; either is logged there.
  renderer_ = StartRenderer(headless_, window_.GetHandle(), window_.GetWidth(), window_.GetHeight());
}

void Engine::CreateRuntimeManagers() {
  // Weather, camera, decals, particle forces, cloth, ropes and the music
  // timeline join here as they are built. Streaming stays off until
  // r.worldstream names a cell directory.
  worldStreaming_ = std::make_unique<WorldStreamingSubsystem>();
  RegisterWorldStreamingCommands(vexa::core::ConsoleSystem::Get(), [this] { return worldStreaming_.get(); });
}

void Engine::MountPakAndOpenProject() {
  const CommandLine& cl = CommandLine::Get();
  const auto pakOption = cl.GetOption("pak");
  const std::string pak = pakOption ? *pakOption : autoLaunchPak_;
  if (!pak.empty()) {
    if (vexa::core::VFS::Get().MountPak(pak)) Log(LogLevel::Info, "App", "Mounted pak '{}'", pak);
    else Log(LogLevel::Warning, "App", "Failed to mount pak '{}'", pak);
  }

  const auto projectOption = cl.GetOption("project");
  std::string project = projectOption ? *projectOption : autoLaunchProject_;
  if (project.empty() && !pak.empty()) {
    vexa::core::PakFile file;
    if (file.Open(pak)) project = FindProjectInPak(file);
    if (!project.empty()) Log(LogLevel::Info, "App", "Derived project '{}' from pak '{}'", project, pak);
  }
  if (project.empty()) {
    Log(LogLevel::Info, "App", "No --project supplied; engine running with empty world.");
    return;
  }
  if (!OpenProject(project)) {
    Log(LogLevel::Warning, "App", "project '{}' failed to load; continuing with empty world", project);
  }
}

// ---------------------------------------------------------------------------
// Window events and touch

void Engine::OnWindowEvent(SDL_Event& event) {
  if (HandleWindowEvent(event, window_.GetPixelDensity(), vexa::core::InputSystem::Get(), textInput_)) {
    window_.SetFullscreen(!window_.IsFullscreen());
  }
  // SIZE_CHANGED follows every size change (RESIZED only external ones, right
  // after it), so the swap chain is rebuilt once. Its values are window units;
  // the swap chain needs the drawable's pixels.
  if (renderer_ && event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    int width = 0;
    int height = 0;
    SDL_Vulkan_GetDrawableSize(window_.GetHandle(), &width, &height);
    if (width > 0 && height > 0) renderer_->Resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  }
}

void Engine::ProcessTouchInput() {
  vexa::core::TouchStep::Frame frame;
  frame.drawableWidth = static_cast<float>(window_.GetWidth());
  frame.drawableHeight = static_cast<float>(window_.GetHeight());
  frame.touchControls = touchControlsEnabled_;
  // The overlay shows only over the HUD, and no screen manager exists yet.
  frame.hudOnTop = false;
  touchStep_.Run(frame, touchOverlay_, vexa::core::InputSystem::Get(), vexa::core::GetNativeTouchQueue());
}

// ---------------------------------------------------------------------------
// Run and the frame loop

void Engine::Run() {
  if (renderTestMode_) {
    Log(LogLevel::Info, "App", "Entering --render-test loop ({})", renderTestScenario_);
    renderTestResult_ = RunRenderTests();
    Log(LogLevel::Info, "App", "--render-test loop exited with code {}", renderTestResult_);
    return;
  }
  const char* suffix = headless_ ? (dedicatedServer_ ? " (dedicated server)" : " (headless)") : "";
  Log(LogLevel::Info, "App", "Entering main loop{}", suffix);
  RunMainLoop();
  Log(LogLevel::Info, "App", "Main loop exited");
}

std::uint32_t Engine::RunRenderTests() {
  if (!renderer_ || !world_) {
    // Report the run as failed rather than passing scenarios that never rendered.
    Log(LogLevel::Error, "App", "Engine::RunRenderTests: no renderer, so no scenario can be rendered");
    return 1;
  }
  RendererRenderTestTarget target(&window_, *renderer_, *world_, framesRun_);
  return RenderTestRunner(target).Run(renderTestScenario_);
}

void Engine::RequestQuit() {
  quitRequested_ = true;
  vexa::core::EventBus::Get().Publish(QuitRequestedEvent{});
}

void Engine::RunStartupCommands() const {
  const ProjectManager& projects = ProjectManager::Get();
  if (!projects.open) return;
  for (const std::string& command : projects.current.settings.startupCommands) {
    if (command.empty()) continue;
    const std::string reply = vexa::core::ConsoleSystem::Get().Execute(command);
    Log(LogLevel::Info, "App", "project startup: {} -> {}", command, reply);
  }
}

void Engine::RunMainLoop() {
  const CommandLine& cl = CommandLine::Get();
  FrameClock clock(vexa::pal::GetTimeSeconds());

  std::uint64_t frameLimit = 0;
  std::uint64_t frameCounter = 0;
  if (const auto text = cl.GetOption("frames")) {
    frameLimit = vexa::core::ParseUnsigned(*text, UINT64_MAX).value_or(0);
    Log(LogLevel::Info, "App", "--frames={}: auto-quit after {} frames", *text, frameLimit);
  }
  std::string screenshotPath;
  if (const auto path = cl.GetOption("screenshot")) {
    // Kept for the renderer; only a rendered frame can take it.
    screenshotPath = *path;
    if (frameLimit == 0) Log(LogLevel::Warning, "App", "--screenshot needs --frames=<n> to pick a capture frame");
    if (headless_) Log(LogLevel::Warning, "App", "--screenshot ignored in headless mode (no renderer)");
  }
  if (headless_) {
    if (const auto text = cl.GetOption("tickrate")) {
      // strtol saturates on overflow, which lands outside the range too.
      const long rate = std::strtol(text->c_str(), nullptr, 10);
      if (rate >= 1 && rate <= 240) {
        fixedStep_ = 1.0 / static_cast<double>(rate);
        Log(LogLevel::Info, "App", "--tickrate={}: fixed timestep {:.4f}s", rate, fixedStep_);
      } else {
        Log(LogLevel::Warning, "App", "--tickrate={} out of range [1,240]; keeping {:.0f} Hz", *text,
            1.0 / fixedStep_);
      }
    }
  }

  RunStartupCommands();
  if (const auto exec = cl.GetOption("exec")) {
    std::size_t start = 0;
    while (start <= exec->size()) {
      const std::size_t end = std::min(exec->find(';', start), exec->size());
      const std::string piece = exec->substr(start, end - start);
      if (!piece.empty()) {
        const std::string reply = vexa::core::ConsoleSystem::Get().Execute(piece);
        Log(LogLevel::Info, "App", "--exec: {} -> {}", piece, reply);
      }
      start = end + 1;
    }
  }

  InstallQuitSignalHandlers();
  if (quitRequested_) return;

  vexa::core::InputSystem& input = vexa::core::InputSystem::Get();
  while (!quitRequested_) {
    const double frameStart = vexa::pal::GetTimeSeconds();
    if (SignalQuitRequested()) {
      Log(LogLevel::Info, "App", "Shutdown requested by signal (Ctrl+C / SIGTERM / console close)");
      RequestQuit();
      break;
    }
    if (frameLimit != 0 && ++frameCounter > frameLimit) {
      Log(LogLevel::Info, "App", "--frames limit reached ({}); requesting shutdown", frameLimit);
      RequestQuit();
      break;
    }

    frameTime_ = clock.BeginFrame(frameStart);
    vexa::core::FrameStats::Get().BeginFrame();
    input.BeginFrame();
    if (!headless_) {
      if (!window_.PollEvents()) {
        RequestQuit();
        break;
      }
      ProcessTouchInput();
    }
    input.UpdateActions();
    input.UpdateAxes();
    if (!headless_ && window_.IsMinimized()) {
      SleepMilliseconds(10);
      continue;
    }
    clock.Bank();
    if (netStack_) netStack_->Update(frameTime_);

    if (simulationPaused_) clock.Discard();
    while (clock.HasStep(fixedStep_)) {
      RunFixedStep(fixedStep_);
      clock.TakeStep(fixedStep_);  // read again: a step may change it
      ++fixedStepsRun_;
    }

    RunUpdatePhase();
    if (renderer_) RunRenderPhase(screenshotPath, frameCounter, frameLimit);
    // Without a GUI nobody reads the typed text: drop it so it cannot pile up.
    textInput_.clear();

    if (auto& frameAllocator = vexa::core::FrameAllocator::Instance()) frameAllocator->Reset();
    vexa::core::EventBus::Get().DispatchQueued();
    ++framesRun_;
    heartbeat_.Tick(vexa::pal::GetTimeSeconds(), framesRun_);
    if (health_) {
      const double now = vexa::pal::GetTimeSeconds();
      healthWindow_.AddFrame((now - frameStart) * 1000.0, frameTime_ * 1000.0);
      if (healthWindow_.PublishDue(now)) PublishHealthSnapshot(false);
    }

    // Presenting is what throttles a windowed frame; without a renderer a
    // window would otherwise spin a core, so it paces like a headless run.
    if (headless_ || !renderer_) PaceToNextTick(frameStart, fixedStep_);
  }
}

void Engine::RunFixedStep(double step) {
  if (world_) world_->RunSystems(step);
  if (gameModule_) gameModule_->FixedUpdate(step);
}

void Engine::RunUpdatePhase() {
  if (!pendingScene_.empty()) {
    const std::string scene = std::move(pendingScene_);
    pendingScene_.clear();
    LoadScene(scene);
  }
  if (gameModule_) gameModule_->Update();
}

void Engine::RunRenderPhase(const std::string& screenshotPath, std::uint64_t frameNumber, std::uint64_t frameLimit) {
  RenderFrameInputs inputs;
  inputs.renderer = renderer_.get();
  inputs.world = world_.get();
  inputs.windowWidth = window_.GetWidth();
  inputs.windowHeight = window_.GetHeight();
  inputs.screenshotPath = screenshotPath;
  inputs.frameNumber = frameNumber;
  inputs.frameLimit = frameLimit;
  inputs.beforeDraw = [this](const glm::vec3& cameraPosition) {
    if (worldStreaming_ && world_) worldStreaming_->Tick(*world_, cameraPosition);
  };
  const RenderFrameOutput output = RenderFrame(inputs);
  lastCameraPosition_ = output.cameraPosition;
}

// ---------------------------------------------------------------------------
// Shutdown

void Engine::ShutdownNetworking() {
  if (!netStack_) return;
  // Counters and channels are read before the peers are said goodbye to.
  if (const vexa::net::NetworkManager* manager = netStack_->Manager()) {
    const NetworkSummaryFigures figures =
        GatherNetworkSummary(*manager, netStack_->Transport(), netStack_->Replication());
    Log(LogLevel::Info, "Network", "{}", FormatNetworkSummary(figures));
  }
  if (const vexa::net::UdpTransport* transport = netStack_->Transport()) {
    const std::string channels = FormatReliableChannels(transport->GetPeerStats());
    if (!channels.empty()) Log(LogLevel::Info, "Network", "Reliable channels at shutdown: {}", channels);
  }
  netStack_->Shutdown();
  netStack_.reset();
  Log(LogLevel::Info, "Network", "Network manager shut down");
}

void Engine::Shutdown() {
  Log(LogLevel::Info, "App", "Engine shutting down...");
  Log(LogLevel::Info, "App", "  Total ticks: {}  Total frames: {}", fixedStepsRun_, framesRun_);
  // Load balancers see the drain before anything goes down.
  PublishHealthSnapshot(true);
  // A zero start time means start-up never got as far as telemetry.
  if (startTime_ > 0.0) {
    vexa::core::FlushTelemetryAtShutdown(savedDirectory_, startTime_, vexa::pal::GetTimeSeconds());
  }

  // The game module first: it holds pointers into every service below.
  if (gameModule_) {
    gameModule_->Shutdown();
    gameModule_.reset();
  }

  ShutdownNetworking();

  // The Lua host and audio are released here, before the renderer, as they
  // are built.

  if (renderer_) {
    renderer_->Shutdown();
    renderer_.reset();
    Log(LogLevel::Info, "Rendering", "Renderer shut down");
  }

  // The online provider goes here.

  if (dlcMounts_) {
    dlcMounts_->Shutdown();
    dlcMounts_.reset();
    Log(LogLevel::Info, "App", "DLC mount manager shut down");
  }

  // The sequence player goes here.

  if (engineStrings_) {
    vexa::core::Localization::Get().RemoveTable(engineStrings_.get());
    engineStrings_.reset();
    Log(LogLevel::Info, "App", "Localization shut down");
  }

  // Physics goes here, before the world.

  if (world_) {
    world_.reset();
    Log(LogLevel::Info, "ECS", "ECS world destroyed");
  }

  window_.Destroy();
  Log(LogLevel::Info, "PAL", "Window destroyed");

  // Workers are joined before anything they call back into is released: the
  // event queue below, and the streamed-mip queue, which belongs right after
  // this point rather than before the renderer.
  vexa::core::JobSystem::Get().Shutdown();
  Log(LogLevel::Info, "Jobs", "Job system shut down");

  vexa::core::EventBus::Get().Clear();
  vexa::core::FrameAllocator::Instance().reset();
  // Last: the endpoint keeps serving the draining snapshot until now.
  StopHealthEndpoint(health_);

  Log(LogLevel::Info, "App", "Engine shutdown complete");
  SetShutdownComplete();
  vexa::core::ShutdownLogging();
  initialized_ = false;
}

}  // namespace vexa::app
