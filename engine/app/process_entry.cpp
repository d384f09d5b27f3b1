#include "engine/app/process_entry.h"

#include "engine/app/engine.h"
#include "engine/core/command_line.h"
#include "engine/core/log.h"

namespace vexa::app {
namespace {

// The asset pipeline is not part of this build: the tool roles say so and fail
// instead of pretending to have cooked or packaged anything.
int RunUnavailableTool(const char* role) {
  vexa::core::InitLogging("Saved/Logs");
  vexa::core::Log(vexa::core::LogLevel::Error, "App", "{} is not available in this build (no asset pipeline)", role);
  vexa::core::ShutdownLogging();
  return 1;
}

}  // namespace

int RunProcess(int argc, char** argv) {
  vexa::core::CommandLine& cl = vexa::core::CommandLine::Get();
  cl.Parse(argc, argv);
  // Only the option form selects a role; a bare --cook or --package is a flag.
  if (cl.GetOption("cook")) return RunUnavailableTool("Cook commandlet (--cook=)");
  if (cl.GetOption("package")) return RunUnavailableTool("Packager (--package=)");

  Engine& engine = Engine::Get();
  if (!engine.Initialize(argc, argv)) return 1;
  engine.Run();
  const int exitCode = engine.IsRenderTestMode() ? RenderTestExitCode(engine.GetRenderTestResult()) : 0;
  engine.Shutdown();
  return exitCode;
}

}  // namespace vexa::app
