/*
 * Implements the slot operations of the process-wide SaveSystem. Save and Load check the slot
 * name, build its path with SlotPath, then either call the installed backend for that direction or
 * fall back to the native form built by BuildNativeSave and read by ParseNativeSave. The save
 * directory and the two backends are the shared state: Save and ListSaves refuse to work without a
 * directory, while Load and DeleteSave use whatever SlotPath yields, a bare relative "<slot>.sav"
 * when it is empty.
 */
#include "engine/core/save_system.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/native_save.h"
#include "engine/core/platform.h"
#include "engine/core/world.h"

namespace vexa::gameplay {

using vexa::core::Log;
using vexa::core::LogLevel;

SaveSystem& SaveSystem::Get() {
  // A function-local static, so the instance is built on the first call and lives until the
  // process exits.
  static SaveSystem instance;
  return instance;
}

void SaveSystem::SetSaveDirectory(std::string directory) {
  saveDirectory_ = std::move(directory);
  // An empty directory is stored but not created; it makes Save refuse and ListSaves return an
  // empty list.
  if (!saveDirectory_.empty()) pal::CreateDirectories(saveDirectory_);
}

void SaveSystem::SetBackends(SaveBackend save, SaveBackend load) {
  saveBackend_ = std::move(save);
  loadBackend_ = std::move(load);
}

std::string SaveSystem::SlotPath(std::string_view slot) const {
  std::string path = saveDirectory_;
  // Example: "saves" or "saves/" with slot "a" both give "saves/a.sav"; an empty directory gives
  // "a.sav".
  if (!path.empty() && path.back() != '/') path += '/';
  path += slot;
  path += ".sav";
  return path;
}

bool SaveSystem::IsValidSlotName(std::string_view slot) {
  // Any ".." inside the name is refused, so "a..b" fails as well as "..".
  if (slot.empty() || slot == "." || slot.find("..") != std::string_view::npos) return false;
  for (const char c : slot) {
    const auto u = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and 0x7F are refused as control characters; bytes from 0x80 up pass,
    // so UTF-8 names are allowed.
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool SaveSystem::CheckSlotName(std::string_view slot, const char* operation) const {
  if (IsValidSlotName(slot)) return true;
  // Escaped, so a hostile name cannot forge log lines.
  Log(LogLevel::Error, "Gameplay", "{}: invalid save slot name {:?}", operation, slot);
  return false;
}

bool SaveSystem::Save(core::World& world, std::string_view slot) {
  if (saveDirectory_.empty()) {
    Log(LogLevel::Error, "Gameplay", "Save directory not set");
    return false;
  }
  if (!CheckSlotName(slot, "SaveSystem::Save")) return false;
  const std::string path = SlotPath(slot);

  // When a backend is installed the native form is skipped entirely and the backend's result alone
  // decides the return value.
  if (saveBackend_) {
    if (saveBackend_(world, path)) {
      Log(LogLevel::Info, "Gameplay", "Game saved to slot '{}'", slot);
      return true;
    }
    Log(LogLevel::Error, "Gameplay", "Save backend failed for slot '{}'", slot);
    return false;
  }

  // Wall-clock seconds since 1970 become the native image's timestamp; the live entity count is
  // the only world data handed to the native form.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string image = BuildNativeSave(slot, static_cast<std::int64_t>(now), world.LiveCount());
  // WriteFile creates missing parent directories, then truncates and rewrites the slot file in
  // place.
  if (!pal::WriteFile(path, image)) {
    Log(LogLevel::Error, "Gameplay", "Failed to write save file '{}'", path);
    return false;
  }
  Log(LogLevel::Info, "Gameplay", "Game saved to slot '{}'", slot);
  return true;
}

bool SaveSystem::Load(core::World& world, std::string_view slot) {
  if (!CheckSlotName(slot, "SaveSystem::Load")) return false;
  const std::string path = SlotPath(slot);

  if (loadBackend_) {
    if (loadBackend_(world, path)) {
      Log(LogLevel::Info, "Gameplay", "Game loaded from slot '{}'", slot);
      return true;
    }
    Log(LogLevel::Error, "Gameplay", "Load backend failed for slot '{}'", slot);
    return false;
  }

  const std::optional<std::string> bytes = pal::ReadFile(path);
  if (!bytes) {
    Log(LogLevel::Error, "Gameplay", "Save file not found: '{}'", path);
    return false;
  }
  const NativeSaveContents contents = ParseNativeSave(*bytes);
  // BadFormat and BadSceneMagic stop here; TooManyEntities falls through so the version warning
  // below is still logged before it is refused.
  switch (contents.status) {
    case NativeSaveContents::Status::BadFormat:
      Log(LogLevel::Error, "Gameplay", "Invalid save file format in '{}'", path);
      return false;
    case NativeSaveContents::Status::BadSceneMagic:
      Log(LogLevel::Error, "Core", "Invalid scene file magic: {:#x}", contents.sceneMagic);
      Log(LogLevel::Error, "Gameplay", "Failed to deserialize world from save '{}'", slot);
      return false;
    case NativeSaveContents::Status::TooManyEntities:
    case NativeSaveContents::Status::Ok:
      break;
  }
  if (contents.sceneVersion > kSceneVersion) {
    Log(LogLevel::Warning, "Core", "Scene version {} is newer than supported ({})", contents.sceneVersion,
        kSceneVersion);
  }
  if (contents.status == NativeSaveContents::Status::TooManyEntities) {
    Log(LogLevel::Error, "Core", "SaveSystem::Load: entity count {} exceeds the limit of {}", contents.entityCount,
        kMaxNativeSaveEntities);
    Log(LogLevel::Error, "Gameplay", "Failed to deserialize world from save '{}'", slot);
    return false;
  }
  // Each stored entity becomes a new empty entity added to what the world already holds; nothing
  // is destroyed first.
  for (std::uint32_t i = 0; i < contents.entityCount; ++i) world.CreateEntity();
  Log(LogLevel::Info, "Gameplay", "Game loaded from slot '{}'", slot);
  return true;
}

std::vector<SaveSlotInfo> SaveSystem::ListSaves() const {
  namespace fs = std::filesystem;
  std::vector<SaveSlotInfo> saves;
  if (saveDirectory_.empty()) return saves;
  std::error_code ec;
  const fs::path dir(saveDirectory_);
  // exists with an error code answers false on failure too, so a missing or unreadable directory
  // gives an empty list without a log line.
  if (!fs::exists(dir, ec)) return saves;

  fs::directory_iterator it(dir, ec);
  if (ec) {
    Log(LogLevel::Error, "Gameplay", "SaveSystem::ListSaves: cannot list '{}': {}", saveDirectory_, ec.message());
    return saves;
  }
  // increment with an error code sets ec instead of throwing; the loop then stops and the entries
  // gathered so far are returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code entryEc;
    // Entries whose type or write time cannot be read are skipped without a log line.
    if (!entry.is_regular_file(entryEc)) continue;
    const fs::path name = entry.path().filename();
    const std::string ext = name.extension().string();
    if (ext != ".sav" && ext != ".json") continue;
    const fs::file_time_type written = entry.last_write_time(entryEc);
    if (entryEc) continue;

    SaveSlotInfo info;
    const std::string stem = name.stem().string();
    // copy adds no terminator, but name starts zeroed and at most 63 bytes are copied, so byte 63
    // stays NUL; a 70-byte stem keeps its first 63 bytes.
    stem.copy(info.name, stem.size() < 63 ? stem.size() : 63);
    // Converted to system_clock so the timestamp counts seconds since 1970 like a native save's.
    const auto sys = std::chrono::file_clock::to_sys(written);
    info.timestamp = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    saves.push_back(info);
  }
  if (ec) {
    Log(LogLevel::Error, "Gameplay", "SaveSystem::ListSaves: listing '{}' stopped: {}", saveDirectory_, ec.message());
  }
  return saves;
}

bool SaveSystem::DeleteSave(std::string_view slot) {
  if (!CheckSlotName(slot, "SaveSystem::DeleteSave")) return false;
  const std::string path = SlotPath(slot);
  // FileExists is false for directories as well as missing paths, so both end here with a warning.
  if (!pal::FileExists(path)) {
    Log(LogLevel::Warning, "Gameplay", "Save file not found for deletion: '{}'", path);
    return false;
  }
  std::error_code ec;
  // remove answers false without an error code when the file disappeared after the check; that
  // case is reported as "file vanished".
  if (!std::filesystem::remove(path, ec) || ec) {
    Log(LogLevel::Error, "Gameplay", "Failed to delete save '{}': {}", slot,
        ec ? ec.message() : std::string("file vanished"));
    return false;
  }
  Log(LogLevel::Info, "Gameplay", "Save '{}' deleted", slot);
  return true;
}

}  // namespace vexa::gameplay
