/*
 * Checks PakFile against archives built in memory by BuildPak and written to a temporary
 * directory. It covers raw, LZ4 and empty entries, duplicate names, header and TOC validation at
 * Open, decompression failures at Read, and a file that shrinks or vanishes after opening. The
 * fixture pairs the temporary directory with a log capture, so each test can count the exact error
 * lines the reader emits.
 */
#include "engine/core/pak_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "tests/support/log_capture.h"
#include "tests/core/pak_builder.h"

namespace vexa::core {
namespace {

using test::BuildPak;
using test::PakBuildEntry;

// Converts to the byte-vector type that Read returns, so results compare directly with ==.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class PakFileTest : public ::testing::Test {
 protected:
  // Writes the bytes under the fixture's temporary directory and returns the path for Open.
  std::string Write(const std::string& name, const std::string& bytes) {
    test::WriteFile(dir / name, bytes);
    return (dir / name).string();
  }
  test::TempDir dir;
  test::LogCapture log;
};

TEST_F(PakFileTest, OpensAndReadsRawCompressedAndEmptyEntries) {
  const std::string text(5000, 'z');
  const std::string path = Write("a.pak", BuildPak({{"Data/raw.bin", "raw bytes"},
                                                    {"Data/big.txt", text, true},
                                                    {"Data/empty", ""},
                                                    {"Data/raw.bin", "later wins"}}));
  PakFile pak;
  ASSERT_TRUE(pak.Open(path));
  EXPECT_EQ(log.Count("Pak file opened: " + path + " (3 entries)"), 1u);
  std::vector<std::string> names = pak.ListFiles();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Data/big.txt", "Data/empty", "Data/raw.bin"}));
  EXPECT_TRUE(pak.Contains("Data/big.txt"));
  // Lookup is case-sensitive.
  EXPECT_FALSE(pak.Contains("data/big.txt"));
  EXPECT_LT(pak.Find("Data/big.txt")->storedSize, text.size());

  EXPECT_EQ(pak.Read("Data/big.txt"), Bytes(text));
  EXPECT_EQ(pak.Read("Data/raw.bin"), Bytes("later wins"));
  // An empty entry reads as an engaged, empty vector, while a missing name gives no value.
  EXPECT_EQ(pak.Read("Data/empty"), std::vector<std::uint8_t>{});
  EXPECT_FALSE(pak.Read("Data/missing"));
}

TEST_F(PakFileTest, EqualSizesMeanRawWhateverTheBytes) {
  // The bytes are a real LZ4 block, but they are stored as-is, so stored and original sizes match.
  const std::string lz4Looking = test::Lz4Block(std::string(300, 'q'));
  const std::string path = Write("a.pak", BuildPak({{"x", lz4Looking}}));
  PakFile pak;
  ASSERT_TRUE(pak.Open(path));
  // Equal sizes mean the entry is returned untouched and never passed to LZ4.
  EXPECT_EQ(pak.Read("x"), Bytes(lz4Looking));
}

TEST_F(PakFileTest, MalformedArchivesAreRejectedBeforeAllocating) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::string good = BuildPak({{"a", "abc"}});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"short header", good.substr(0, 20)},
      {"bad magic", BuildPak({{"a", "abc"}}, {.magic = "PAKV"})},
      {"bad version", BuildPak({{"a", "abc"}}, {.version = 2})},
      {"toc offset past the end", BuildPak({{"a", "abc"}}, {.tocOffset = 1u << 30})},
      {"entry count beyond the file", BuildPak({{"a", "abc"}}, {.entryCount = 0xFFFFFFFFu})},
      {"toc cut short", good.substr(0, good.size() - 3)},
      {"name length beyond the file", BuildPak({{.name = "a", .data = "abc", .nameLength = 0xFFFFFFF0u}})},
      {"range past the end", BuildPak({{.name = "a", .data = "abc", .storedSize = 1000}})},
      {"offset past the end", BuildPak({{.name = "a", .data = "abc", .offset = 1u << 20}})},
      {"offset + size overflows", BuildPak({{.name = "a", .data = "abc", .offset = kMax - 1, .storedSize = 3}})},
      {"size wraps the range check", BuildPak({{.name = "a", .data = "abc", .offset = 32, .storedSize = kMax}})},
  };
  for (const Case& c : cases) {
    log.Clear();
    const std::string path = Write("bad.pak", c.bytes);
    PakFile pak;
    EXPECT_FALSE(pak.Open(path)) << c.what;
    EXPECT_EQ(log.Count("Invalid pak file: " + path), 1u) << c.what;
    // A failed Open leaves no entries behind.
    EXPECT_EQ(pak.EntryCount(), 0u) << c.what;
  }
  // A missing file fails without a line.
  log.Clear();
  PakFile pak;
  EXPECT_FALSE(pak.Open((dir / "missing.pak").string()));
  // Only structural problems log "Invalid pak file". A file that does not exist fails silently.
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PakFileTest, CorruptCompressedEntriesFailWithTheLz4Line) {
  std::string garbage(64, '\xFF');
  const std::string path = Write("c.pak", BuildPak({
      {.name = "garbage", .data = garbage, .originalSize = 1000},
      {.name = "wrong size", .data = std::string(4000, 'w'), .compress = true, .originalSize = 3999},
      // Claims far more than LZ4 can expand to: refused before allocating.
      {.name = "huge", .data = "tiny", .originalSize = 1ull << 40},
      {.name = "just over the cap", .data = std::string(10, 'x'), .originalSize = 10 * 255 + 65},
  }));
  PakFile pak;
  ASSERT_TRUE(pak.Open(path));
  for (const char* name : {"garbage", "wrong size", "huge", "just over the cap"}) {
    log.Clear();
    EXPECT_FALSE(pak.Read(name)) << name;
    EXPECT_EQ(log.Count(std::string("LZ4 decompress failed for entry '") + name + "'"), 1u) << name;
  }
}

TEST_F(PakFileTest, AShortReadIsAFailureNotZeroFill) {
  const std::string path = Write("s.pak", BuildPak({{"tail", std::string(1000, 't')}, {"z", "z"}}));
  PakFile pak;
  ASSERT_TRUE(pak.Open(path));
  // "tail" spans offsets 32 to 1032, so after the cut to 500 bytes a full read is impossible.
  std::filesystem::resize_file(path, 500);  // the pak shrank after mounting
  EXPECT_FALSE(pak.Read("tail"));
  std::filesystem::remove(path);
  // Read goes back to the file on every call, so deleting the file also makes later reads fail.
  EXPECT_FALSE(pak.Read("z"));
}

}  // namespace
}  // namespace vexa::core
