// The engine brought up, run and shut down inside the test process, with a
// game module of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/engine.h"
#include "engine/app/health_endpoint.h"
#include "engine/app/game_module_registry.h"
#include "engine/core/event_bus.h"
#include "engine/core/job_system.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/core/world_streaming_subsystem.h"
#include "engine/net/network_stack.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace vexa::app {
namespace {

using vexa::test::FreePort;

// Lines from the log hook, which may run on worker threads, so every access holds gLinesMutex.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
// Atomic so a job can poll it in a loop without taking the lines mutex.
std::atomic<bool> gWindowDestroyed{false};

// Called from any thread that logs, workers included.
void RecordLine(vexa::core::LogLevel, const std::string& line) {
  // The flag is set before the lock is taken, so a waiting job sees it as early as possible.
  if (line.find("Window destroyed") != std::string::npos) gWindowDestroyed.store(true);
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.push_back(line);
}

// Returns the index of the first captured line that contains text, or npos if none does. Tests
// compare two indices to check the order of shut-down steps.
std::size_t LineIndex(const std::string& text) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  for (std::size_t i = 0; i < gLines.size(); ++i) {
    if (gLines[i].find(text) != std::string::npos) return i;
  }
  return std::string::npos;
}

// Global because the module comes from a registry factory that cannot reach the test object. SetUp
// resets it before each test; -1 thresholds never match an update count, so they stay off.
struct Probe {
  int fixedUpdates = 0;
  int updates = 0;
  int lateUpdates = 0;
  int shutdowns = 0;
  bool worldAliveAtShutdown = false;
  int pauseAfterUpdates = -1;  // pause the simulation after this many updates
  int quitAfterUpdates = -1;   // ask to quit from Update after this many
  std::uint64_t stepsWhenPaused = 0;
  bool networkInContext = false;  // network, replication and RPC all given
};
Probe gProbe;

// Records each lifecycle call into gProbe and acts on the pause and quit thresholds from Update.
class ProbeModule : public GameModule {
 public:
  bool Initialize(const GameContext& context) override {
    context_ = context;
    // True only when all three of network, replication and RPC are non-null.
    gProbe.networkInContext = context.network && context.replication && context.rpc;
    return true;
  }
  void FixedUpdate(double step) override {
    // Every fixed step must be passed exactly the engine's fixed step, not the frame's elapsed
    // time.
    EXPECT_DOUBLE_EQ(step, context_.engine->GetFixedStep());
    ++gProbe.fixedUpdates;
  }
  void Update() override {
    ++gProbe.updates;
    // Records the fixed steps already run at the moment of pausing, so the test can check that no
    // fixed step follows.
    if (gProbe.updates == gProbe.pauseAfterUpdates) {
      context_.engine->SetSimulationPaused(true);
      gProbe.stepsWhenPaused = context_.engine->GetFixedStepsRun();
    }
    if (gProbe.updates == gProbe.quitAfterUpdates) context_.requestQuit();
  }
  void LateUpdate(double) override { ++gProbe.lateUpdates; }
  void Shutdown() override {
    ++gProbe.shutdowns;
    // Shows whether the world still exists when the module shuts down, so the module must go
    // before the world.
    gProbe.worldAliveAtShutdown = context_.engine->GetWorld() != nullptr;
  }

 private:
  GameContext context_;
};

struct ProbeEvent {
  int value = 0;
};

class EngineRunTest : public ::testing::Test {
 protected:
  // The globals are shared by every test in the process, so they are reset first; the lines are
  // cleared under their mutex.
  void SetUp() override {
    gProbe = Probe{};
    gWindowDestroyed.store(false);
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    vexa::test::WriteFile(dir / "Probe.vexaproj", R"({"name": "Probe", "settings": {"gameModule": "Probe"}})");
    GameModuleRegistry::Instance().Register("Probe", [] { return std::make_unique<ProbeModule>(); });
  }

  // Runs a whole headless engine lifetime with the extra arguments.
  bool RunEngine(Engine& engine, std::vector<std::string> extra) {
    // "--headless" plus the project file written in SetUp come first; each test's extra arguments
    // are appended after them.
    std::vector<std::string> args = {"vexa", "--headless", "--project=" + (dir / "Probe.vexaproj").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings in args, which outlive the Initialize call.
    for (auto& a : args) argv.push_back(a.data());
    if (!engine.Initialize(static_cast<int>(argv.size()), argv.data())) return false;
    // The hook is set only after Initialize, so the captured lines cover Run and Shutdown but not
    // start-up.
    vexa::core::SetLogHook(RecordLine);
    engine.Run();
    return true;
  }
  void ShutDown(Engine& engine) {
    engine.Shutdown();
    // Removed after Shutdown, so later logging no longer feeds gLines.
    vexa::core::SetLogHook(nullptr);
  }

  vexa::test::TempDir dir;
};

// At 240 Hz, 40 frames must run more than 20 fixed steps, and the module's count must equal the
// engine's own. After Shutdown the module and the world are gone, but the world was still alive
// when the module shut down.
TEST_F(EngineRunTest, LoopDrivesTheModuleAndShutsItDownFirst) {
  Engine engine;
  ASSERT_TRUE(RunEngine(engine, {"--frames=40", "--tickrate=240"}));
  EXPECT_EQ(engine.GetFramesRun(), 40u);
  EXPECT_EQ(gProbe.updates, 40);
  EXPECT_GT(gProbe.fixedUpdates, 20);
  EXPECT_EQ(static_cast<std::uint64_t>(gProbe.fixedUpdates), engine.GetFixedStepsRun());
  EXPECT_EQ(gProbe.lateUpdates, 0);  // no weather system: no late update
  EXPECT_DOUBLE_EQ(engine.GetFixedStep(), 1.0 / 240.0);
  ASSERT_NE(engine.GetWorldStreaming(), nullptr);
  EXPECT_FALSE(engine.GetWorldStreaming()->IsEnabled());
  ShutDown(engine);
  EXPECT_EQ(gProbe.shutdowns, 1);
  EXPECT_TRUE(gProbe.worldAliveAtShutdown);
  EXPECT_EQ(engine.GetGameModule(), nullptr);
  EXPECT_EQ(engine.GetWorld(), nullptr);
  EXPECT_FALSE(engine.IsInitialized());
  // Streaming outlives Shutdown; the engine's destructor releases it.
  EXPECT_NE(engine.GetWorldStreaming(), nullptr);
}

// The pause comes on the 10th update. Updates keep going to 30, but the fixed step count stays at
// the figure recorded then.
TEST_F(EngineRunTest, PausedSimulationKeepsUpdatingWithoutFixedSteps) {
  Engine engine;
  gProbe.pauseAfterUpdates = 10;
  ASSERT_TRUE(RunEngine(engine, {"--frames=30", "--tickrate=240"}));
  EXPECT_EQ(gProbe.updates, 30);
  EXPECT_EQ(engine.GetFixedStepsRun(), gProbe.stepsWhenPaused);
  EXPECT_TRUE(engine.IsSimulationPaused());
  ShutDown(engine);
}

// There is no --frames, so only the quit request ends the loop. Five updates mean five frames, and
// a QuitRequestedEvent is published.
TEST_F(EngineRunTest, QuitFromUpdateEndsTheLoopAfterThatFrame) {
  Engine engine;
  gProbe.quitAfterUpdates = 5;
  bool published = false;
  vexa::core::EventBus::Get().Subscribe<QuitRequestedEvent>([&](const QuitRequestedEvent&) { published = true; });
  ASSERT_TRUE(RunEngine(engine, {"--tickrate=240"}));
  EXPECT_EQ(gProbe.updates, 5);
  EXPECT_EQ(engine.GetFramesRun(), 5u);
  EXPECT_TRUE(published);
  ShutDown(engine);
}

// A worker still running when shut-down starts finishes before anything it
// calls into is released: its late event is discarded with the event queue
// instead of outliving the shut-down.
TEST_F(EngineRunTest, WorkersStopBeforeWhatTheyCallIntoIsReleased) {
  // The job waits up to 5 s for "Window destroyed", then stays busy 20 ms more. If Shutdown did
  // not wait for workers, delivered could still be false when it returns, and the job's line could
  // come after "Job system shut down".
  Engine engine;
  ASSERT_TRUE(RunEngine(engine, {"--frames=1", "--workers=2"}));
  std::atomic<bool> delivered{false};
  vexa::core::JobSystem::Get().Submit([&delivered] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gWindowDestroyed.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still busy as shut-down moves on
    vexa::core::EventBus::Get().Enqueue(ProbeEvent{7});
    vexa::core::Log(vexa::core::LogLevel::Info, "Jobs", "probe job delivered");
    delivered.store(true);
  });
  ShutDown(engine);
  ASSERT_TRUE(delivered.load());
  ASSERT_TRUE(gWindowDestroyed.load());
  const std::size_t job = LineIndex("probe job delivered");
  const std::size_t jobsDown = LineIndex("Job system shut down");
  ASSERT_NE(job, std::string::npos);
  EXPECT_LT(job, jobsDown);

  // The job's event was queued before shut-down ended. Dispatching now reaches no subscriber, so
  // the queue was cleared during shut-down. The final Clear drops this subscription for later
  // tests.
  int received = 0;
  vexa::core::EventBus::Get().Subscribe<ProbeEvent>([&](const ProbeEvent&) { ++received; });
  vexa::core::EventBus::Get().DispatchQueued();
  EXPECT_EQ(received, 0);
  vexa::core::EventBus::Get().Clear();
}


// The UDP port and the health port each come from FreePort. The health server binds to loopback
// only.
TEST_F(EngineRunTest, ServerHandsTheModuleItsNetworkAndKeepsHealthCurrent) {
  Engine engine;
  const int udpPort = FreePort(SOCK_DGRAM);
  ASSERT_TRUE(RunEngine(engine, {"--server", "--port=" + std::to_string(udpPort),
                                 "--health-port=" + std::to_string(FreePort(SOCK_STREAM)), "--health-bind=127.0.0.1",
                                 "--frames=45"}));
  EXPECT_TRUE(gProbe.networkInContext);
  ASSERT_NE(engine.GetNetworkStack(), nullptr);
  ASSERT_NE(engine.GetHealthEndpoint(), nullptr);
  // 45 frames at 60 Hz outlast the 0.5 s publication interval, so a snapshot
  // published from inside the loop is there, with the network section filled.
  const HealthSnapshot snapshot = engine.GetHealthEndpoint()->CopySnapshot();
  EXPECT_GT(snapshot.frames, 0u);
  EXPECT_GT(snapshot.framePeriodMsAvg, 0.0);
  EXPECT_EQ(snapshot.role, "server");
  EXPECT_TRUE(snapshot.listening);
  EXPECT_EQ(snapshot.port, udpPort);
  EXPECT_EQ(snapshot.project, "Probe");
  EXPECT_FALSE(snapshot.draining);
  ShutDown(engine);
  EXPECT_EQ(engine.GetNetworkStack(), nullptr);
  EXPECT_EQ(engine.GetHealthEndpoint(), nullptr);
  // Telemetry must be flushed while the network manager is still up, so its line comes first.
  const std::size_t flushed = LineIndex("Telemetry flushed ");
  const std::size_t netDown = LineIndex("Network manager shut down");
  ASSERT_NE(flushed, std::string::npos);
  ASSERT_NE(netDown, std::string::npos);
  EXPECT_LT(flushed, netDown);
}

// Without --server, the module gets no network, and neither a network stack nor a health endpoint
// is created.
TEST_F(EngineRunTest, PlainRunCreatesNoNetworkOrHealthEndpoint) {
  Engine engine;
  ASSERT_TRUE(RunEngine(engine, {"--frames=1"}));
  EXPECT_FALSE(gProbe.networkInContext);
  EXPECT_EQ(engine.GetNetworkStack(), nullptr);
  EXPECT_EQ(engine.GetHealthEndpoint(), nullptr);
  ShutDown(engine);
}

// A stack overflow on a worker can only be reported from a stack of its own.
TEST_F(EngineRunTest, WorkersRunOnTheirOwnCrashSignalStacks) {
  Engine engine;
  ASSERT_TRUE(RunEngine(engine, {"--frames=1", "--workers=2"}));
  stack_t mainStack{};
  ASSERT_EQ(sigaltstack(nullptr, &mainStack), 0);
  std::vector<std::shared_ptr<vexa::core::JobCounter>> jobs;
  std::mutex mutex;
  std::vector<stack_t> seen;
  // Each of the 8 jobs sleeps 5 ms so that the workers take some while this thread waits. Jobs
  // that ran on queue 0, this thread, are skipped, because that is the main stack.
  for (int i = 0; i < 8; ++i) {
    jobs.push_back(vexa::core::JobSystem::Get().Submit([&] {
      // Busy long enough that the workers take some while this thread waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (vexa::core::JobSystem::GetCurrentQueueIndex() == 0) return;  // ran on this thread
      stack_t stack{};
      sigaltstack(nullptr, &stack);
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(stack);
    }));
  }
  // seen is written under mutex until every job is waited on, so it is read only after all of them
  // are done.
  for (const auto& job : jobs) vexa::core::JobSystem::Get().Wait(job);
  ShutDown(engine);
  ASSERT_FALSE(seen.empty());
  for (const stack_t& stack : seen) {
    // Each worker must have an alternate stack that is enabled, of non-zero size, and different
    // from this thread's.
    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
    EXPECT_GT(stack.ss_size, 0u);
    EXPECT_NE(stack.ss_sp, mainStack.ss_sp);
  }
}

}  // namespace
}  // namespace vexa::app
