// Seeded mutation fuzzing of the native save reader: no input may crash it,
// read out of bounds or ask for more entities than the cap.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/core/native_save.h"
#include "engine/core/save_system.h"
#include "engine/core/world.h"
#include "tests/support/temp_dir.h"

namespace vexa::gameplay {
namespace {

std::string Mutate(std::string bytes, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:  // flip a byte
        if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 1:  // truncate
        bytes.resize(bytes.empty() ? 0 : rng() % (bytes.size() + 1));
        break;
      case 2:  // append noise
        bytes.append(rng() % 16, static_cast<char>(rng()));
        break;
      case 3:  // large entity count
        if (bytes.size() >= 356) {
          const std::uint32_t count = static_cast<std::uint32_t>(rng());
          for (int i = 0; i < 4; ++i) bytes[352 + static_cast<std::size_t>(i)] = static_cast<char>(count >> (8 * i));
        }
        break;
      default:  // wholly random buffer
        bytes.assign(rng() % 400, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        break;
    }
  }
  return bytes;
}

TEST(NativeSaveFuzz, ParserSurvivesMutatedImages) {
  std::mt19937_64 rng(0x5eed5a7eULL);
  const std::string seed = BuildNativeSave("fuzz", 1700000000, 12);
  int ok = 0;
  for (int i = 0; i < 200000; ++i) {
    // Heap copy of exactly the input size so ASan sees any over-read.
    const std::string input = Mutate(seed, rng);
    const NativeSaveContents parsed = ParseNativeSave(input);
    if (parsed.status == NativeSaveContents::Status::Ok) {
      ++ok;
      ASSERT_LE(parsed.entityCount, kMaxNativeSaveEntities);
      ASSERT_EQ(parsed.sceneMagic, kSaveMagic);
      ASSERT_GE(input.size(), 348u);
    }
  }
  EXPECT_GT(ok, 0);  // the mutations keep some images loadable
}

TEST(NativeSaveFuzz, LoadNeverCreatesMoreThanTheCap) {
  vexa::test::TempDir dir;
  SaveSystem saves;
  saves.SetSaveDirectory(dir.str());
  std::mt19937_64 rng(42);
  const std::string seed = BuildNativeSave("fuzz", 0, 3);
  for (int i = 0; i < 300; ++i) {
    core::World world;
    const std::string input = Mutate(seed, rng);
    vexa::test::WriteFile(dir / "f.sav", input);
    const bool loaded = saves.Load(world, "f");
    const NativeSaveContents parsed = ParseNativeSave(input);
    ASSERT_EQ(loaded, parsed.status == NativeSaveContents::Status::Ok);
    ASSERT_EQ(world.LiveCount(), loaded ? parsed.entityCount : 0u);
  }
}

}  // namespace
}  // namespace vexa::gameplay
