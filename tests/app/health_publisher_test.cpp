/*
 * Tests BuildHealthSnapshot together with HealthFrameWindow. The window collects per-frame busy
 * and period times and decides when a publish is due, and each build reads its averages and
 * maximum, clears it and records the publish time. Engine figures are copied into the version,
 * uptime, draining, project and module fields.
 */
#include "engine/app/health_publisher.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vexa::app {
namespace {

TEST(HealthPublisherTest, WindowAveragesAndClears) {
  HealthFrameWindow window;
  // A new window is due at once; after the build at 10.0 the next publish falls due 0.5 s later,
  // so 10.49 is too early and 10.5 is due.
  EXPECT_TRUE(window.PublishDue(0.5));
  HealthEngineFigures figures;
  HealthSnapshot first = BuildHealthSnapshot(figures, window, false, 10.0);
  EXPECT_EQ(first.frameBusyMsAvg, 0.0);  // empty window right after start
  EXPECT_EQ(first.frameBusyMsMax, 0.0);
  EXPECT_EQ(first.framePeriodMsAvg, 0.0);
  EXPECT_FALSE(window.PublishDue(10.49));
  EXPECT_TRUE(window.PublishDue(10.5));

  // Busy times 2, 6 and 1 ms give average 3 and maximum 6; periods 16, 18 and 14 ms average 16.
  window.AddFrame(2.0, 16.0);
  window.AddFrame(6.0, 18.0);
  window.AddFrame(1.0, 14.0);
  const HealthSnapshot s = BuildHealthSnapshot(figures, window, false, 10.6);
  EXPECT_DOUBLE_EQ(s.frameBusyMsAvg, 3.0);
  EXPECT_DOUBLE_EQ(s.frameBusyMsMax, 6.0);
  EXPECT_DOUBLE_EQ(s.framePeriodMsAvg, 16.0);
  EXPECT_EQ(window.frameCount(), 0u);
  EXPECT_EQ(window.lastPublish(), 10.6);
  // The previous build cleared the window, so the maximum starts again from 0.
  const HealthSnapshot again = BuildHealthSnapshot(figures, window, true, 10.7);
  EXPECT_EQ(again.frameBusyMsMax, 0.0);
}

TEST(HealthPublisherTest, EngineFigures) {
  HealthFrameWindow window;
  HealthEngineFigures f;
  f.headless = true;
  f.frames = 99;
  f.ticks = 100;
  f.fixedDtSec = 1.0 / 30.0;
  f.projectLoaded = true;
  f.projectName = "Sundale";
  f.projectGameModule = "SundaleSlice";
  // Version, build configuration and platform come from the build itself, and residentBytes is
  // read from the running process.
  HealthSnapshot s = BuildHealthSnapshot(f, window, false, 50.0);
  EXPECT_EQ(s.version, "0.1.0");
  EXPECT_EQ(s.buildConfig, "Shipping");
  EXPECT_EQ(s.platform, "Linux x64");
  EXPECT_EQ(s.role, "none");
  EXPECT_FALSE(s.networkEnabled);
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(s.publishTime, 50.0);
  EXPECT_EQ(s.uptimeSec, 0.0);  // boot time not taken
  EXPECT_FALSE(s.draining);
  EXPECT_EQ(s.project, "Sundale");
  EXPECT_EQ(s.gameModule, "");  // no module instance
  EXPECT_EQ(s.frames, 99u);
  EXPECT_EQ(s.ticks, 100u);
  EXPECT_GT(s.residentBytes, 0u);

  // Boot time 20 and publish time 50 give an uptime of 30 s; quitRequested marks the snapshot
  // draining even though the draining argument is false.
  f.bootTime = 20.0;
  f.quitRequested = true;
  f.hasGameModuleInstance = true;
  s = BuildHealthSnapshot(f, window, false, 50.0);
  EXPECT_EQ(s.uptimeSec, 30.0);
  EXPECT_TRUE(s.draining);  // quit flag set this frame
  EXPECT_EQ(s.gameModule, "SundaleSlice");

  // With no project loaded, both project and module names are empty even though an instance
  // exists; the draining argument alone now sets draining.
  f.projectLoaded = false;
  s = BuildHealthSnapshot(f, window, true, 50.0);
  EXPECT_TRUE(s.draining);
  EXPECT_EQ(s.project, "");
  EXPECT_EQ(s.gameModule, "");
}

}  // namespace
}  // namespace vexa::app
