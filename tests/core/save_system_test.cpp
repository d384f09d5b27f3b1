/*
 * Checks SaveSystem with its built-in native format and with injected backends. NativeFixture
 * writes the 356-byte layout independently of BuildNativeSave, so the writer and the loader are
 * both compared against the same fixed layout. The tests also cover slot-name validation, path
 * joining, the save listing and deletion. The fixture points the system at a temporary SaveGames
 * directory, and SavePath gives the file each slot maps to.
 */
#include "engine/core/save_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <string>

#include "engine/core/native_save.h"
#include "engine/core/world.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::gameplay {
namespace {

using vexa::test::LogCapture;
using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

// A native save written out field by field from the file layout, independent
// of the writer: magic bytes "AXEV", version 1, name, timestamp, extra 0.0,
// reserved zeros, scene magic, scene version 1, entity count.
std::string NativeFixture(const std::string& name, std::int64_t timestamp, std::uint32_t count,
                          std::uint32_t version = 1, std::uint32_t sceneVersion = 1) {
  // Layout by offset: 0 magic, 4 version, 8 name (64 bytes), 72 timestamp, 80 extra, 88 reserved
  // (256 bytes), 344 scene magic, 348 scene version, 352 entity count, ending at 356.
  std::string b;
  b += "AXEV";
  // Only the low byte of version is written, and the other three bytes are zero, so values above
  // 255 cannot be expressed.
  b += std::string{static_cast<char>(version), 0, 0, 0};
  // At most 63 name characters are kept, leaving room for at least one NUL in the 64-byte field.
  std::string nameField = name.substr(0, 63);
  nameField.resize(64, '\0');
  b += nameField;
  // The timestamp is written little-endian, low byte first.
  for (int i = 0; i < 8; ++i) b += static_cast<char>((static_cast<std::uint64_t>(timestamp) >> (8 * i)) & 0xFF);
  b += std::string(8, '\0');    // 0.0 is all zero bits
  b += std::string(256, '\0');  // reserved
  b += "AXEV";
  b += std::string{static_cast<char>(sceneVersion), 0, 0, 0};
  for (int i = 0; i < 4; ++i) b += static_cast<char>((count >> (8 * i)) & 0xFF);
  return b;
}

std::int64_t NowSeconds() {
  // Wall-clock seconds since the epoch, the same scale the native save stores and the listing
  // reports.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class SaveSystemTest : public ::testing::Test {
 protected:
  SaveSystemTest() { saves.SetSaveDirectory((dir / "SaveGames").string()); }

  std::filesystem::path SavePath(const std::string& slot) const { return dir / "SaveGames" / (slot + ".sav"); }

  TempDir dir;
  LogCapture log;
  SaveSystem saves;
  core::World world;
};

TEST(NativeSave, BuildMatchesTheFileLayoutByteForByte) {
  // The eight timestamp bytes are all different, so any byte-order slip changes the image.
  const std::string image = BuildNativeSave("quicksave", 0x0102030405060708LL, 42);
  ASSERT_EQ(image.size(), kNativeSaveSize);
  EXPECT_EQ(image, NativeFixture("quicksave", 0x0102030405060708LL, 42));
  EXPECT_EQ(image.substr(0, 4), "AXEV");
}

TEST_F(SaveSystemTest, NativeSaveWritesTheLayoutAndLoadAddsEntities) {
  // The entities have no components. Only their count reaches the native image.
  for (int i = 0; i < 5; ++i) world.CreateEntity();
  const std::int64_t before = NowSeconds();
  ASSERT_TRUE(saves.Save(world, "slot1"));
  const std::int64_t after = NowSeconds();
  EXPECT_TRUE(log.Contains("[Gameplay] Game saved to slot 'slot1'"));

  const std::string bytes = ReadFile(SavePath("slot1"));
  ASSERT_EQ(bytes.size(), 356u);
  std::int64_t stamp = 0;
  // Rebuilds the little-endian timestamp from offset 72, most significant byte first.
  for (int i = 7; i >= 0; --i) stamp = (stamp << 8) | static_cast<unsigned char>(bytes[72 + static_cast<std::size_t>(i)]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(bytes, NativeFixture("slot1", stamp, 5));

  // Loading adds the stored count to what the world holds.
  core::World other;
  for (int i = 0; i < 10; ++i) other.CreateEntity();
  WriteFile(SavePath("three"), NativeFixture("three", 0, 3));
  ASSERT_TRUE(saves.Load(other, "three"));
  // Loading adds the stored count on top of what the world already holds: 10 + 3 = 13.
  EXPECT_EQ(other.LiveCount(), 13u);
  EXPECT_TRUE(log.Contains("[Gameplay] Game loaded from slot 'three'"));
}

TEST_F(SaveSystemTest, LongSlotNameIsCutInTheHeaderButNotInTheFileName) {
  const std::string slot(70, 'n');
  ASSERT_TRUE(saves.Save(world, slot));
  const std::string bytes = ReadFile(SavePath(slot));
  ASSERT_EQ(bytes.size(), 356u);
  // The 70-character name is cut to 63 'n's and a NUL in the header. SavePath(slot) still finds
  // the file under the full name.
  EXPECT_EQ(bytes.substr(8, 64), std::string(63, 'n') + '\0');
}

TEST_F(SaveSystemTest, NativeLoadFailuresLeaveTheWorldAlone) {
  struct Case {
    const char* slot;
    std::string bytes;
    const char* expectedLine;
  };
  std::string bigCount = NativeFixture("big", 0, kMaxNativeSaveEntities + 1);
  const Case cases[] = {
      {"v2", NativeFixture("v2", 0, 3, 2), "Invalid save file format in '"},
      {"garbage", "not a save", "Invalid save file format in '"},
      {"empty", "", "Invalid save file format in '"},
      {"header_only", NativeFixture("h", 0, 3).substr(0, 344), "[Core] Invalid scene file magic: 0x0"},
      {"big", bigCount, "Failed to deserialize world from save 'big'"},
  };
  for (const Case& c : cases) {
    log.Clear();
    WriteFile(SavePath(c.slot), c.bytes);
    EXPECT_FALSE(saves.Load(world, c.slot)) << c.slot;
    EXPECT_TRUE(log.Contains(c.expectedLine)) << c.slot;
    // The world is never touched, so after every case it still holds no entities.
    EXPECT_EQ(world.LiveCount(), 0u) << c.slot;
  }
  log.Clear();
  // The header is valid, but the scene magic is replaced with four 'X' bytes.
  WriteFile(SavePath("badscene"), NativeFixture("h", 0, 3).substr(0, 344) + "XXXX");
  EXPECT_FALSE(saves.Load(world, "badscene"));
  EXPECT_TRUE(log.Contains("Invalid scene file magic: 0x58585858"));
  EXPECT_TRUE(log.Contains("[Gameplay] Failed to deserialize world from save 'badscene'"));

  log.Clear();
  EXPECT_FALSE(saves.Load(world, "missing"));
  EXPECT_TRUE(log.Contains("Save file not found: '"));
}

TEST_F(SaveSystemTest, NewerSceneVersionWarnsAndShortSceneBlockLoadsNothing) {
  WriteFile(SavePath("newer"), NativeFixture("newer", 0, 2, 1, 2));
  ASSERT_TRUE(saves.Load(world, "newer"));
  EXPECT_TRUE(log.Contains("[Core] Scene version 2 is newer than supported (1)"));
  EXPECT_EQ(world.LiveCount(), 2u);

  log.Clear();
  // Ending at 348 keeps the scene magic but drops the version and count. The load still succeeds,
  // adds nothing and skips the version warning.
  WriteFile(SavePath("cut"), NativeFixture("cut", 0, 7).substr(0, 348));
  ASSERT_TRUE(saves.Load(world, "cut"));
  EXPECT_FALSE(log.Contains("newer than supported"));
  EXPECT_EQ(world.LiveCount(), 2u);

  WriteFile(SavePath("max"), NativeFixture("max", 0, 4));
  EXPECT_TRUE(saves.Load(world, "max"));
  // A full image of count 4 adds to the 2 already present, giving 6.
  EXPECT_EQ(world.LiveCount(), 6u);
}

TEST_F(SaveSystemTest, UnsafeSlotNamesAreRefused) {
  // Refused: empty names, dot-only names, path separators, a drive colon, ".." anywhere, an
  // embedded NUL, and control characters including DEL.
  const std::string refused[] = {"",       ".",       "..",       "../x",     "a/b",      "a\\b",   "c:",
                                 "a..b",   "x..",     std::string("a\0b", 3), "tab\there", "bell\x07", "del\x7f"};
  for (const std::string& slot : refused) {
    log.Clear();
    EXPECT_FALSE(SaveSystem::IsValidSlotName(slot));
    EXPECT_FALSE(saves.Save(world, slot));
    EXPECT_FALSE(saves.Load(world, slot));
    EXPECT_FALSE(saves.DeleteSave(slot));
    // Save, Load and DeleteSave each log the refusal once, making 3 lines.
    EXPECT_EQ(log.Count("invalid save slot name"), 3u);
  }
  // "../x" would resolve to dir/x.sav, one level above SaveGames, so no such file may appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.sav"));
  // Accepted: spaces, non-ASCII bytes, a single dot inside the name, a leading dot, and ordinary
  // punctuation.
  for (const std::string slot : {"quick save", "Ünïcødé", "a.b", ".hidden", "slot-1_(2)"}) {
    EXPECT_TRUE(SaveSystem::IsValidSlotName(slot)) << slot;
    EXPECT_TRUE(saves.Save(world, slot)) << slot;
    EXPECT_TRUE(std::filesystem::exists(SavePath(slot))) << slot;
  }
}

TEST(SaveSystem, SlotPathJoinsWithOneSlash) {
  SaveSystem saves;
  // With no directory set, the path is just the file name.
  EXPECT_EQ(saves.SlotPath("quicksave"), "quicksave.sav");
  saves.SetBackends(nullptr, nullptr);
  TempDir dir;
  saves.SetSaveDirectory(dir.str() + "/saves/");
  EXPECT_EQ(saves.SlotPath("quicksave"), dir.str() + "/saves/quicksave.sav");
  // Setting the directory also creates it.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "saves"));
  saves.SetSaveDirectory(dir.str() + "/saves");
  EXPECT_EQ(saves.SlotPath("quicksave"), dir.str() + "/saves/quicksave.sav");
  saves.SetSaveDirectory(dir.str() + "/sub\\");
  // A backslash is not treated as a separator, so a "/" is still appended after it.
  EXPECT_EQ(saves.SlotPath("q"), dir.str() + "/sub\\/q.sav");
}

TEST(SaveSystem, EmptyDirectoryRefusesSavesEvenWithABackendAndListsNothing) {
  LogCapture log;
  SaveSystem saves;
  core::World world;
  int calls = 0;
  // The lambda counts its calls and always returns true, so a refused save must come from the
  // empty directory, not the backend.
  saves.SetBackends([&calls](core::World&, const std::string&) { return ++calls > 0; }, nullptr);
  EXPECT_FALSE(saves.Save(world, "s"));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.Contains("[Gameplay] Save directory not set"));
  EXPECT_TRUE(saves.ListSaves().empty());
}

TEST_F(SaveSystemTest, BackendsReceiveTheSlotPathAndTheirResult) {
  std::string savedTo;
  std::string loadedFrom;
  bool result = true;
  saves.SetBackends(
      [&](core::World&, const std::string& path) {
        savedTo = path;
        return result;
      },
      [&](core::World&, const std::string& path) {
        loadedFrom = path;
        return result;
      });
  EXPECT_TRUE(saves.Save(world, "b"));
  EXPECT_TRUE(saves.Load(world, "b"));
  EXPECT_EQ(savedTo, SavePath("b").string());
  EXPECT_EQ(loadedFrom, SavePath("b").string());
  // With a custom save backend installed, the native image is not written.
  EXPECT_FALSE(std::filesystem::exists(SavePath("b")));  // the native form was not written

  result = false;
  EXPECT_FALSE(saves.Save(world, "b"));
  EXPECT_FALSE(saves.Load(world, "b"));
  EXPECT_TRUE(log.Contains("[Gameplay] Save backend failed for slot 'b'"));
  EXPECT_TRUE(log.Contains("[Gameplay] Load backend failed for slot 'b'"));
}

TEST_F(SaveSystemTest, ListingTakesSavAndJsonFilesByModificationTime) {
  const auto root = dir / "SaveGames";
  WriteFile(root / "quicksave.sav", NativeFixture("other", 12345, 1));
  WriteFile(root / "quicksave.json", "{}");
  WriteFile(root / "a.sav.json", "{}");
  // The extension match is case-sensitive, so "b.SAV" is left out.
  WriteFile(root / "b.SAV", "x");
  WriteFile(root / ".sav", "x");
  WriteFile(root / "notes.txt", "x");
  // A directory named like a save is skipped, and the listing does not descend into it.
  std::filesystem::create_directories(root / "c.sav");
  WriteFile(root / "c.sav" / "inner.sav", "x");
  const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  // One file is backdated by 48 hours, so exactly one entry should report that age.
  std::filesystem::last_write_time(root / "quicksave.sav", stamp);

  const std::vector<SaveSlotInfo> list = saves.ListSaves();
  std::multiset<std::string> names;
  int oldFiles = 0;
  for (const SaveSlotInfo& info : list) {
    names.insert(info.name);
    EXPECT_EQ(info.extra, 0.0);
    // The timestamp comes from the file's modification time, not from the 12345 stored inside it.
    EXPECT_NE(info.timestamp, 12345);  // the time stored inside the file is not read
    // A 5-second tolerance covers the time between the backdating and this check.
    if (std::abs(info.timestamp - (NowSeconds() - 48 * 3600)) <= 5) ++oldFiles;
  }
  // Only the final extension is stripped: quicksave appears once for .sav and once for .json, and
  // "a.sav.json" lists as "a.sav".
  EXPECT_EQ(names, (std::multiset<std::string>{"quicksave", "quicksave", "a.sav"}));
  EXPECT_EQ(oldFiles, 1);
}

TEST(SaveSystem, ListingAFileInsteadOfADirectoryDoesNotThrow) {
  LogCapture log;
  TempDir dir;
  WriteFile(dir / "plain", "x");
  SaveSystem saves;
  saves.SetSaveDirectory((dir / "plain").string());
  // A save directory that is a regular file lists nothing and throws nothing.
  EXPECT_NO_THROW(EXPECT_TRUE(saves.ListSaves().empty()));
  saves.SetSaveDirectory((dir / "missing").string());
  // SetSaveDirectory created the directory, so it is removed here to test listing a path that does
  // not exist.
  std::filesystem::remove(dir / "missing");
  EXPECT_TRUE(saves.ListSaves().empty());
}

TEST_F(SaveSystemTest, DeleteRemovesOnlyTheSavFile) {
  ASSERT_TRUE(saves.Save(world, "gone"));
  EXPECT_TRUE(saves.DeleteSave("gone"));
  EXPECT_TRUE(log.Contains("[Gameplay] Save 'gone' deleted"));
  // The second delete finds nothing and logs the not-found line.
  EXPECT_FALSE(saves.DeleteSave("gone"));
  EXPECT_TRUE(log.Contains("Save file not found for deletion: '"));

  WriteFile(dir / "SaveGames" / "only.json", "{}");
  EXPECT_FALSE(saves.DeleteSave("only"));
  // Deletion targets only the .sav file, so a slot that has only a .json file cannot be deleted,
  // and the JSON is left in place.
  EXPECT_TRUE(std::filesystem::exists(dir / "SaveGames" / "only.json"));
}

}  // namespace
}  // namespace vexa::gameplay
