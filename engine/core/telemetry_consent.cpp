/*
 * Reads and writes the stored telemetry choice as a small JSON object with type, version and
 * enabled fields. LoadTelemetryConsent reads the file under a size cap and hands the bytes to
 * ParseTelemetryConsent. The parser returns empty for anything that is not a telemetryConsent
 * object with a boolean enabled. ApplyTelemetryConsent passes that result to Telemetry, and
 * SaveTelemetryConsent writes the same shape the parser accepts.
 */
#include "engine/core/telemetry_consent.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/telemetry.h"

namespace vexa::core {
namespace {

// A consent file is a few dozen bytes; anything far larger is not one of ours
// and is not worth reading into memory.
constexpr std::uintmax_t kMaxConsentFileBytes = 64 * 1024;

}  // namespace

std::string TelemetryConsentPath(std::string_view directory) {
  std::string path(directory);
  path += "/telemetry_consent.json";
  return path;
}

std::optional<bool> ParseTelemetryConsent(std::string_view text, std::string_view pathForLog) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    Log(LogLevel::Warning, "Core", "LoadTelemetryConsent: parse '{}' failed: {} \u2014 treating as never-asked",
        pathForLog, e.what());
    return std::nullopt;
  }
  // Valid JSON that is not an object, for example [true], is rejected without a log line.
  if (!doc.is_object()) return std::nullopt;
  const auto type = doc.find("type");
  // Only the type tag and enabled are checked; version is written by SaveTelemetryConsent but
  // never read here.
  if (type == doc.end() || !type->is_string() || type->get_ref<const std::string&>() != "telemetryConsent") {
    return std::nullopt;
  }
  const auto enabled = doc.find("enabled");
  if (enabled == doc.end() || !enabled->is_boolean()) return std::nullopt;
  return enabled->get<bool>();
}

std::optional<bool> LoadTelemetryConsent(std::string_view directory) {
  const std::string path = TelemetryConsentPath(directory);
  std::ifstream in(path, std::ios::binary);
  // A missing or unopenable file is the normal never-asked case and logs nothing.
  if (!in) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxConsentFileBytes) {
    Log(LogLevel::Warning, "Core", "LoadTelemetryConsent: '{}' unreadable or too large \u2014 treating as never-asked",
        path);
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // Trims the buffer to the bytes actually read, in case the file shrank after its size was taken.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ParseTelemetryConsent(text, path);
}

std::optional<bool> ApplyTelemetryConsent(std::string_view directory) {
  const std::optional<bool> stored = LoadTelemetryConsent(directory);
  // No stored choice enables telemetry; a stored false disables it.
  Telemetry::Get().SetEnabled(stored.value_or(true));
  return stored;
}

bool SaveTelemetryConsent(std::string_view directory, bool enabled) {
  const std::string dir(directory);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    Log(LogLevel::Error, "Core", "SaveTelemetryConsent: mkdir '{}' failed: {}", dir, ec.message());
    return false;
  }

  nlohmann::json doc = nlohmann::json::object();
  doc["type"] = "telemetryConsent";
  // The result is, for example, {"type": "telemetryConsent", "version": 1, "enabled": false},
  // indented by two spaces.
  doc["version"] = 1;
  doc["enabled"] = enabled;
  const std::string text = doc.dump(2);

  const std::string path = TelemetryConsentPath(directory);
  const pal::AtomicWriteResult written = pal::WriteFileAtomically(path, text);
  if (written == pal::AtomicWriteResult::OpenFailed) {
    Log(LogLevel::Error, "Core", "SaveTelemetryConsent: open '{}' failed", path);
    return false;
  }
  if (written != pal::AtomicWriteResult::Ok) {
    Log(LogLevel::Error, "Core", "SaveTelemetryConsent: write '{}' failed: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace vexa::core
