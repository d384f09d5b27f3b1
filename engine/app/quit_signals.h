#pragma once
// Stopping the engine from outside: SIGINT, SIGTERM and SIGHUP.
//
// The handler only sets the signal quit flag (an atomic store is all it does,
// so it is async-signal-safe); the frame loop reads the flag once per frame and
// asks the engine to quit, so shut-down runs in order on the main thread.
// Shutdown sets the shut-down-complete flag after its last log line. Neither
// flag is ever cleared.

namespace vexa::app {

// Installs the handler for SIGINT, SIGTERM and SIGHUP; installing it again
// changes nothing. The frame loop calls it before its first frame.
bool InstallQuitSignalHandlers();

bool SignalQuitRequested() noexcept;
void SetShutdownComplete() noexcept;
bool IsShutdownComplete() noexcept;

}  // namespace vexa::app
