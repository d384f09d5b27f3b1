#pragma once
// Save-game slots.
//
// A slot is a name chosen by a player, a command or a script; it maps to the
// file `<saveDirectory>/<slot>.sav`. Saving and loading hand the world and that
// path to the installed backends (the engine installs scene-document backends,
// save_backends.h); a direction without a backend uses the native 356-byte
// form (native_save.h). Typical start-up:
//
//   auto& saves = vexa::gameplay::SaveSystem::Get();
//   saves.SetSaveDirectory(savedDir + "/SaveGames");
//   saves.SetBackends(MakeEngineSaveBackend(), MakeEngineLoadBackend());
//
// Slot names are untrusted: names that could leave the save directory or that
// the file system refuses (empty, '/', '\', ':', control characters, ".", "..",
// any "..") are refused with an error line and false. Every failure is a false
// result with one log line ("Gameplay"); nothing throws.
//
// Main thread only; `Get` is the process-wide instance, created on first use.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::core {
class World;
}

namespace vexa::gameplay {

// One listed save; bytes 8..343 of a native save file have exactly this layout.
struct SaveSlotInfo {
  char name[64] = {};  // at most 63 bytes, NUL-terminated and zero-padded
  std::int64_t timestamp = 0;  // seconds since 1970-01-01 UTC
  double extra = 0.0;
  std::uint8_t reserved[256] = {};
};
static_assert(sizeof(SaveSlotInfo) == 336, "SaveSlotInfo is the on-disk header record");

// Gets the world and the slot file's full path; true on success.
using SaveBackend = std::function<bool(core::World& world, const std::string& path)>;

class SaveSystem {
 public:
  static SaveSystem& Get();

  // Stores the directory and creates it with its parents (a failure is ignored).
  void SetSaveDirectory(std::string directory);
  const std::string& GetSaveDirectory() const { return saveDirectory_; }
  // Either may be empty, which turns that direction back to the native form.
  void SetBackends(SaveBackend save, SaveBackend load);
  bool HasSaveBackend() const { return static_cast<bool>(saveBackend_); }
  bool HasLoadBackend() const { return static_cast<bool>(loadBackend_); }

  // saveDirectory + '/' (unless it already ends in '/') + slot + ".sav".
  std::string SlotPath(std::string_view slot) const;
  bool Save(core::World& world, std::string_view slot);
  // The native form adds the stored number of empty entities to the world.
  bool Load(core::World& world, std::string_view slot);
  // Regular files directly in the directory ending ".sav" or ".json", in
  // directory order. Never throws; an unreadable directory lists what it could.
  std::vector<SaveSlotInfo> ListSaves() const;
  // Removes `<slot>.sav` only.
  bool DeleteSave(std::string_view slot);

  // False for names that must not reach the file system as a slot.
  static bool IsValidSlotName(std::string_view slot);

 private:
  bool CheckSlotName(std::string_view slot, const char* operation) const;

  std::string saveDirectory_;
  SaveBackend saveBackend_;
  SaveBackend loadBackend_;
};

}  // namespace vexa::gameplay
