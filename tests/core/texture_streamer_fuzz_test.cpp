// Seeded mutation fuzzing of the streamable texture reader: random headers and
// level tables must never read out of bounds or allocate beyond the file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/rhi/private/texture_streamer.h"
#include "tests/support/temp_dir.h"

namespace vexa::rhi {
namespace {

// Appends v as four little-endian bytes.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A valid file with the same layout as the demo texture in the other streamer test. It is 2x2 with
// two levels: 2x2 at data offset 0 (16 bytes) and 1x1 at offset 16 (4 bytes), followed by 20 data
// bytes.
std::vector<std::uint8_t> SmallTexture() {
  std::vector<std::uint8_t> f = {'V', 'T', 'E', 'X'};
  for (std::uint32_t v : {1u, 2u, 2u, 2u, 1u, 0u, 20u}) PutU32(f, v);
  for (std::uint32_t v : {2u, 2u, 0u, 16u, 1u, 1u, 16u, 4u}) PutU32(f, v);
  f.resize(f.size() + 20, 0x7F);
  return f;
}

// Makes 1 to 6 random edits. Each edit overwrites a byte, truncates to a random length (possibly
// zero), writes an extreme word, or appends a byte.
void Mutate(std::vector<std::uint8_t>& bytes, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 4) {
      case 0:
        if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 1:
        bytes.resize(rng() % (bytes.size() + 1));
        break;
      case 2: {  // overwrite a header or table word with an extreme value
        const std::uint32_t words[] = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x40000001u};
        // Word offsets 0..60 cover the 32-byte header and the two 16-byte table entries.
        const std::size_t at = 4 * (rng() % 16);
        // If truncation made the file too short for that word, the edit is skipped.
        if (at + 4 <= bytes.size()) {
          const std::uint32_t w = words[rng() % 5];
          for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (8 * i));
        }
        break;
      }
      default:
        bytes.push_back(static_cast<std::uint8_t>(rng()));
        break;
    }
  }
}

TEST(TextureStreamerFuzz, LocateSurvivesMutatedHeadersAndTables) {
  std::mt19937_64 rng(0xC0FFEEULL);
  const std::vector<std::uint8_t> seed = SmallTexture();
  int located = 0;
  for (int i = 0; i < 200000; ++i) {
    std::vector<std::uint8_t> bytes = seed;
    Mutate(bytes, rng);
    StreamableMipLocation where;
    // Mip 2 does not exist in the seed, so requests for absent levels are mixed in.
    const std::uint32_t mip = static_cast<std::uint32_t>(rng() % 3);
    if (LocateStreamableMip(bytes.data(), bytes.size(), bytes.size(), mip, where)) {
      ++located;
      // Any located level must lie entirely within the buffer.
      ASSERT_LE(where.fileOffset + where.size, bytes.size());
      // The size must equal four bytes per texel. The 64-bit product cannot overflow for 32-bit
      // sizes.
      ASSERT_EQ(where.size, static_cast<std::uint64_t>(where.width) * where.height * 4);
    }
  }
  // Some mutants must still parse, or the checks above would never run.
  EXPECT_GT(located, 0);
}

TEST(TextureStreamerFuzz, ReadingMutatedFilesNeverDeliversBytesPastTheFile) {
  vexa::test::TempDir dir;
  const auto path = (dir / "t.vexatex").string();
  std::mt19937_64 rng(7);
  const std::vector<std::uint8_t> seed = SmallTexture();
  for (int i = 0; i < 400; ++i) {
    std::vector<std::uint8_t> bytes = seed;
    Mutate(bytes, rng);
    vexa::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    const StreamedMip mip = ReadStreamableMip(path, 1, static_cast<std::uint32_t>(rng() % 3));
    if (mip.ok) {
      // A delivered level can never be larger than the file it came from.
      ASSERT_LE(mip.bytes.size(), bytes.size());
    } else {
      // Failure always comes with no bytes.
      ASSERT_TRUE(mip.bytes.empty());
    }
  }
}

}  // namespace
}  // namespace vexa::rhi
