#pragma once
// The process's roles. main registers the compiled-in game modules and hands
// the arguments to RunProcess, which parses the command line and runs exactly
// one role: the cook commandlet (--cook=<dir>), the packager (--package=<path>)
// or the engine (Initialize, Run, Shutdown). Its result is the exit code.

namespace vexa::app {

int RunProcess(int argc, char** argv);

}  // namespace vexa::app
