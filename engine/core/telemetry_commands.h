#pragma once
// The "telemetry" and "experiment" developer commands.
//
//   telemetry | enable | disable | event <name> [category] | flush
//   experiment | variant <name> | assign <name> <uid>
//
// Engine::Initialize registers them once with its Saved directory (where the
// consent file and Telemetry/events.ndjson live). Main thread only.

#include <string>

namespace vexa::core {

void RegisterTelemetryCommands(const std::string& savedDirectory);
void RegisterExperimentCommands();

}  // namespace vexa::core
