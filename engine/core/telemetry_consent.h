#pragma once
// The user's stored telemetry choice: `<Saved>/telemetry_consent.json`.
//
// Start-up calls ApplyTelemetryConsent once (after the crash handler, before
// "engine.boot"); a user never asked counts as consenting. The "telemetry
// enable|disable" console command is the only writer (SaveTelemetryConsent).
// Main thread only.

#include <optional>
#include <string>
#include <string_view>

namespace vexa::core {

// directory + "/telemetry_consent.json", joined as text.
std::string TelemetryConsentPath(std::string_view directory);
// The stored choice; empty when the file is missing, malformed or of another kind.
std::optional<bool> LoadTelemetryConsent(std::string_view directory);
// Sets Telemetry's enabled flag from the stored choice (true when none) and
// returns what LoadTelemetryConsent returned.
std::optional<bool> ApplyTelemetryConsent(std::string_view directory);
// Creates the directory and replaces the file through a temporary file and a
// rename, so a crash mid-write never leaves a half-written choice. False (with
// one log line) when the choice could not be stored.
bool SaveTelemetryConsent(std::string_view directory, bool enabled);

// The parsing step of LoadTelemetryConsent, on bytes already read.
std::optional<bool> ParseTelemetryConsent(std::string_view text, std::string_view pathForLog);

}  // namespace vexa::core
