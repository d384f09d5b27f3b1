/*
 * Exercises the virtual file system's lookup order using paks and loose files written to a
 * temporary directory. The overlay's delta layers decide first, then mounted paks in mount order,
 * and only then the loose file at the path itself. Each test reads through ReadFile and Exists and
 * counts captured log lines to see which refusals were reported. Overlay layers are pushed with
 * AddLayer and removed with PopLayer, so a case that pushes a layer must pop it before the next
 * case, or the earlier layer keeps answering.
 */
#include "engine/core/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "tests/support/log_capture.h"
#include "tests/core/pak_builder.h"

namespace vexa::core {
namespace {

using test::BuildPak;

// Raw bytes of a string, the form that ReadFile's value is compared against.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The last two fields of each entry are an offset and a length into this payload: {path, 1, 2, 3}
// over "xxdlc2" reads "dlc".
DeltaPak Delta(std::vector<DeltaEntry> entries, std::string payload) {
  DeltaPak delta;
  delta.entries = std::move(entries);
  delta.payload.assign(payload.begin(), payload.end());
  return delta;
}

class VfsTest : public ::testing::Test {
 protected:
  // A pak whose single entry is named by `name`, holding `data`.
  std::string Pak(const std::string& file, const std::string& name, const std::string& data, bool compress = false) {
    // Returns the pak's full path. Tests also pass a loose file's full path as the entry name, so
    // the pak copy and the loose copy share one lookup path.
    test::WriteFile(dir / file, BuildPak({{.name = name, .data = data, .compress = compress}}));
    return (dir / file).string();
  }
  std::string Loose(const std::string& rel, const std::string& data) {
    // Writes under the temporary directory and returns the absolute path, which is then reused as
    // a pak entry name.
    test::WriteFile(dir / rel, data);
    return (dir / rel).string();
  }
  test::TempDir dir;
  test::LogCapture log;
  // Each test builds its own VFS, so mounts and overlay layers never carry over between tests.
  // Only VFS::Get is shared.
  VFS vfs;
};

TEST_F(VfsTest, BackslashesBecomeSlashesAndCaseMatters) {
  ASSERT_TRUE(vfs.MountPak(Pak("a.pak", "Textures/Stone.png", "stone")));
  EXPECT_EQ(vfs.ReadFile("Textures\\Stone.png"), Bytes("stone"));
  EXPECT_TRUE(vfs.Exists("Textures\\Stone.png"));
  EXPECT_FALSE(vfs.ReadFile("textures/stone.png"));
  // Backslashes are turned into slashes, but a leading "./" is not stripped and letter case must
  // match exactly.
  EXPECT_FALSE(vfs.Exists("./Textures/Stone.png"));
}

TEST_F(VfsTest, PaksComeBeforeLooseFilesAndTheFirstMountWins) {
  const std::string loose = Loose("Data/a.txt", "loose");
  Loose("Data/only-loose.txt", "just here");
  ASSERT_TRUE(vfs.MountPak(Pak("first.pak", loose, "first")));
  ASSERT_TRUE(vfs.MountPak(Pak("second.pak", loose, "second")));
  // Both paks hold the same name, and the first mounted one answers ahead of the second pak and of
  // the loose file.
  EXPECT_EQ(vfs.ReadFile(loose), Bytes("first"));
  EXPECT_EQ(vfs.ReadFile((dir / "Data/only-loose.txt").string()), Bytes("just here"));
  EXPECT_FALSE(vfs.ReadFile((dir / "Data/nothing").string()));
  EXPECT_FALSE(vfs.Exists((dir / "Data").string()));  // a directory is no file

  // Mounting the same pak twice lists it twice; a non-pak is refused and
  // leaves the mounts serving as before.
  ASSERT_TRUE(vfs.MountPak((dir / "second.pak").string()));
  EXPECT_EQ(vfs.Mounts().size(), 3u);
  log.Clear();
  // The loose text file fails the pak check, so exactly one line naming it is logged and the
  // existing mounts keep serving.
  EXPECT_FALSE(vfs.MountPak(loose));
  EXPECT_EQ(log.Count("Invalid pak file: " + loose), 1u);
  EXPECT_EQ(vfs.Mounts().size(), 3u);
  EXPECT_EQ(vfs.ReadFile(loose), Bytes("first"));
}

TEST_F(VfsTest, AFailingPakReadDoesNotFallBack) {
  const std::string loose = Loose("Data/b.txt", "loose copy");
  // The 64 bytes of 0xFF cannot decompress to the declared 100 bytes, so the read fails instead of
  // falling back to the loose copy. Exists stays true because the entry is still listed.
  test::WriteFile(dir / "bad.pak", BuildPak({{.name = loose, .data = std::string(64, '\xFF'), .originalSize = 100}}));
  ASSERT_TRUE(vfs.MountPak((dir / "bad.pak").string()));
  EXPECT_FALSE(vfs.ReadFile(loose));
  EXPECT_EQ(log.Count("LZ4 decompress failed for entry '" + loose + "'"), 1u);
  EXPECT_TRUE(vfs.Exists(loose));

  // A pak moved away after mounting: no value, no fallback.
  const std::string other = Loose("Data/c.txt", "loose");
  ASSERT_TRUE(vfs.MountPak(Pak("gone.pak", other, "packed")));
  // The index was read at mount time, so the entry still shadows the loose file after the pak file
  // is gone.
  std::filesystem::remove(dir / "gone.pak");
  EXPECT_FALSE(vfs.ReadFile(other));
}

TEST_F(VfsTest, TheOverlayDecidesFirst) {
  const std::string path = Loose("Data/a.txt", "loose");
  ASSERT_TRUE(vfs.MountPak(Pak("a.pak", path, "packed", true)));
  VfsOverlay& overlay = vfs.GetOverlay();

  // Offset 0 and length 4 of "dlc1dup!" give "dlc1". The same path's second entry, at offset 4, is
  // never read.
  overlay.AddLayer("base", Delta({{path, 0, 0, 4}, {path, 0, 4, 4}}, "dlc1dup!"));
  EXPECT_EQ(vfs.ReadFile(path), Bytes("dlc1"));  // first entry of a delta wins
  // A layer added later outranks the earlier ones.
  overlay.AddLayer("upper", Delta({{path, 1, 2, 3}}, "xxdlc2"));
  EXPECT_EQ(vfs.ReadFile(path), Bytes("dlc"));
  // A kDeleted entry hides the path from both ReadFile and Exists, even though the pak still holds
  // it.
  overlay.AddLayer("delete", Delta({{path, DeltaEntry::kDeleted, 0, 0}}, ""));
  EXPECT_FALSE(vfs.ReadFile(path));
  EXPECT_FALSE(vfs.Exists(path));
  overlay.AddLayer("again", Delta({{path, 0, 0, 5}}, "third"));
  EXPECT_EQ(vfs.ReadFile(path), Bytes("third"));
  // Lookup reports the zero-based index of the answering layer; "again" is the fourth layer
  // pushed, so it reports 3.
  EXPECT_EQ(overlay.Lookup(path).layer, 3u);

  for (int i = 0; i < 4; ++i) overlay.PopLayer();
  overlay.PopLayer();  // on an empty overlay: nothing
  EXPECT_EQ(overlay.LayerCount(), 0u);
  // With every layer popped, the pak answers again.
  EXPECT_EQ(vfs.ReadFile(path), Bytes("packed"));
  // Entry paths are not normalized: a backslash entry matches nothing.
  overlay.AddLayer("bs", Delta({{"Data\\a.txt", DeltaEntry::kDeleted, 0, 0}}, ""));
  EXPECT_EQ(overlay.Lookup("Data/a.txt").kind, OverlayLookup::Kind::NotFound);
}

TEST_F(VfsTest, OutOfRangeOverlayEntriesAreRefusedWithoutOverflow) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset, size;
    bool ok;
  };
  // offset + size must fit in the 4-byte payload "abcd". In unsigned arithmetic, kMax + 2 and 2 +
  // kMax both wrap to 1, so these two cases fail only if the check does not rely on that sum.
  const Case cases[] = {
      {0, 4, true},  {4, 0, true},  {2, 2, true},      {0, 5, false},
      {5, 0, false}, {3, 2, false}, {kMax, 2, false},  {2, kMax, false},
  };
  for (const Case& c : cases) {
    vfs.GetOverlay().AddLayer("l", Delta({{"Data/r.bin", 0, c.offset, c.size}}, "abcd"));
    log.Clear();
    const auto bytes = vfs.ReadFile("Data/r.bin");
    EXPECT_EQ(bytes.has_value(), c.ok) << c.offset << "+" << c.size;
    EXPECT_EQ(log.Count("VFS: delta entry 'Data/r.bin' has out-of-range payload range"), c.ok ? 0u : 1u);
    // Even a refused range leaves the entry visible; only its bytes are withheld.
    EXPECT_TRUE(vfs.Exists("Data/r.bin"));
    if (c.ok) {
      EXPECT_EQ(bytes->size(), c.size);
    }
    // Popped each time, so every case is judged by its own layer alone.
    vfs.GetOverlay().PopLayer();
  }
}

TEST(VfsSingleton, GetReturnsOneInstance) {
  // Both the VFS and its overlay are process-wide single objects.
  EXPECT_EQ(&VFS::Get(), &VFS::Get());
  EXPECT_EQ(&VFS::Get().GetOverlay(), &VFS::Get().GetOverlay());
}

}  // namespace
}  // namespace vexa::core
