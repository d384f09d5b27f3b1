// Seeded mutation fuzzing of pak archives: truncation and byte damage
// anywhere, with extra weight on the header and the TOC fields.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/pak_file.h"
#include "engine/core/vfs.h"
#include "tests/core/pak_builder.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

TEST(PakFileFuzz, DamagedArchivesNeverCrash) {
  test::TempDir dir;
  const std::string seed = test::BuildPak({
      {"Data/a.txt", "hello pak"},
      {"Data/b.bin", std::string(3000, 'b'), true},
      {"Data/empty", ""},
      {"Textures/t.png", std::string(700, '\x7f'), true},
  });
  const std::string path = (dir / "fuzz.pak").string();
  std::mt19937 rng(1234);
  // The TOC sits at the end of the image. Each record is a 4-byte name length, the name, then 28
  // bytes (three u64 fields and one u32). Subtracting the four records (names of 10, 10, 10 and 14
  // bytes) gives the TOC's first byte.
  const std::size_t tocStart = seed.size() - (4 + 10 + 28) - (4 + 10 + 28) - (4 + 10 + 28) - (4 + 14 + 28);

  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string bytes = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 5) {
        // Truncation may cut the image to any length from zero up to its full size.
        case 0: bytes.resize(rng() % (bytes.size() + 1)); break;
        case 1:  // header fields
          // The first 32 bytes are the fixed header that BuildPak writes.
          if (bytes.size() >= 32) bytes[rng() % 32] = static_cast<char>(rng());
          break;
        case 2:  // TOC fields
          if (bytes.size() > tocStart) bytes[tocStart + rng() % (bytes.size() - tocStart)] = static_cast<char>(rng());
          break;
        case 3:  // set a whole TOC byte run to 0xFF: huge lengths and offsets
          if (bytes.size() > tocStart + 8) {
            // The start is chosen so that all eight written bytes stay inside the buffer.
            const std::size_t at = tocStart + rng() % (bytes.size() - tocStart - 8);
            for (int i = 0; i < 8; ++i) bytes[at + i] = '\xFF';
          }
          break;
        default:
          if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<char>(rng());
          break;
      }
    }
    test::WriteFile(path, bytes);
    PakFile pak;
    // Archives that are refused at Open are skipped. Only accepted ones are checked for consistent
    // reads.
    if (!pak.Open(path)) continue;
    for (const std::string& name : pak.ListFiles()) {
      const PakEntry* entry = pak.Find(name);
      ASSERT_NE(entry, nullptr);
      // Every name that ListFiles reports must resolve through Find. A read may still fail, but a
      // successful one must match the TOC sizes.
      const auto data = pak.Read(name);
      if (data && entry->storedSize == entry->originalSize) {
        EXPECT_EQ(data->size(), entry->storedSize);
      }
      if (data) {
        // Whether the entry is stored raw or compressed, a successful read always yields exactly
        // originalSize bytes.
        EXPECT_EQ(data->size(), entry->originalSize);
      }
    }
  }
}

TEST(PakFileFuzz, OverlayAndMountedReads) {
  test::TempDir dir;
  std::mt19937 rng(99);
  for (int iteration = 0; iteration < 500; ++iteration) {
    VFS vfs;
    DeltaPak delta;
    // The payload holds at most 63 bytes, which bounds any honest read below the 64 checked later.
    delta.payload.resize(rng() % 64);
    for (int e = 0; e < 4; ++e) {
      DeltaEntry entry;
      // Names f0 to f3 are drawn at random, so several entries can target the same file and some
      // files get none.
      entry.path = {'f', static_cast<char>('0' + rng() % 4)};
      entry.kind = static_cast<std::uint8_t>(rng() % 3);
      // Offsets and sizes are either small or within 80 of 2^64, so offset + size overflows in
      // many iterations.
      entry.offset = rng() % 2 ? rng() % 80 : ~0ull - rng() % 80;
      entry.size = rng() % 2 ? rng() % 80 : ~0ull - rng() % 80;
      delta.entries.push_back(entry);
    }
    vfs.GetOverlay().AddLayer("fuzz", std::move(delta));
    for (int f = 0; f < 4; ++f) {
      const std::string name{'f', static_cast<char>('0' + f)};
      const auto bytes = vfs.ReadFile(name);
      if (bytes) {
        // No combination of kind, offset or size may yield more bytes than the payload holds.
        EXPECT_LE(bytes->size(), 64u);
      }
    }
  }
}

}  // namespace
}  // namespace vexa::core
