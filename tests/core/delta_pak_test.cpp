/*
 * Checks ParseDeltaPak against files made by the test builder. It covers a full layer with parent
 * id, payload and entries, and the status each malformed header gets and in what order the checks
 * fire. It also covers the bounds on each entry's range, cuts through the table, the status names
 * and the 64-bit little-endian reader.
 */
#include "engine/core/delta_pak.h"

#include <gtest/gtest.h>

#include "tests/core/delta_pak_builder.h"

namespace {

using namespace vexa::core;
using vexa::test::BuildDeltaPak;
using vexa::test::Bytes;
using vexa::test::DeltaPakLayout;

// Parses a file and keeps only the status, for cases that need nothing else.
DeltaPakStatus StatusOf(const std::string& file) { return ParseDeltaPak(Bytes(file)).status; }

TEST(DeltaPak, ParsesLayer) {
  DeltaPakLayout layout = vexa::test::DeltaWithFiles({{"Data/a.txt", "hello"}, {"Data/b.bin", "xy"}}, {"Old/gone.txt"});
  // The embedded NUL must survive, since only trailing padding is trimmed.
  layout.parentId = std::string("base\0v2", 7);
  // A repeated path with unknown kind 7, written at absolute offset 88 with size 2, which lies
  // inside the payload.
  layout.entries.push_back({"Data/a.txt", 7, 88, 2});  // duplicates are kept in order
  const DeltaPakParseResult r = ParseDeltaPak(Bytes(BuildDeltaPak(layout)));
  ASSERT_EQ(r.status, DeltaPakStatus::Ok);
  EXPECT_EQ(r.layer.parentId, std::string("base\0v2", 7));  // only trailing NULs go
  EXPECT_EQ(std::string(r.layer.payload.begin(), r.layer.payload.end()), "helloxy");
  ASSERT_EQ(r.layer.entries.size(), 4u);
  EXPECT_EQ(r.layer.entries[1].path, "Data/b.bin");
  EXPECT_EQ(r.layer.entries[1].offset, 5u);  // relative to the payload
  EXPECT_EQ(r.layer.entries[1].size, 2u);
  // The deletion was written with offset 0 and still reads back as 0.
  EXPECT_EQ(r.layer.entries[2].kind, 2);
  EXPECT_EQ(r.layer.entries[2].offset, 0u);
  // Kind 7 was written at absolute offset 88 and reads back as payload offset 0.
  EXPECT_EQ(r.layer.entries[3].kind, 7);
  EXPECT_EQ(r.layer.entries[3].offset, 0u);
}

TEST(DeltaPak, HeaderChecksInOrder) {
  std::string versionTwo = "VDPK";
  vexa::test::PutU32(versionTwo, 2);
  DeltaPakLayout empty;
  const std::string emptyPak = BuildDeltaPak(empty);
  // With no entries and no payload the file is exactly the 88-byte header.
  ASSERT_EQ(emptyPak.size(), 88u);

  DeltaPakLayout tocBelowHeader;
  // 87 lies one byte inside the header, so the TOC may not start there.
  tocBelowHeader.tocOffsetOverride = 87;
  DeltaPakLayout tocPastEnd;
  tocPastEnd.tocSizeOverride = 1;  // 88 + 1 is one byte beyond the file
  DeltaPakLayout hugeToc;
  // Offset plus size overflows 32 bits, and the expected Truncated shows the sum is not allowed to
  // wrap back into range.
  hugeToc.tocOffsetOverride = 0xFFFFFFFF;
  hugeToc.tocSizeOverride = 0xFFFFFFFF;
  DeltaPakLayout withParent;
  withParent.parentId = std::string(64, 'p');

  // Under 4 bytes is Truncated before the magic is read. Lowercase magic is BadMagic even in a
  // full 88 bytes. "VDPK" alone, or with a 3-byte version, is Truncated.
  const std::pair<std::string, DeltaPakStatus> cases[] = {
      {"", DeltaPakStatus::Truncated},
      {"VDP", DeltaPakStatus::Truncated},
      {"ABCD", DeltaPakStatus::BadMagic},
      {"vdpk" + std::string(84, '\0'), DeltaPakStatus::BadMagic},
      {"VDPK", DeltaPakStatus::Truncated},
      {std::string("VDPK\x01\0\0", 7), DeltaPakStatus::Truncated},
      {versionTwo, DeltaPakStatus::BadVersion},  // version is checked before the size
      {emptyPak.substr(0, 87), DeltaPakStatus::Truncated},
      {emptyPak, DeltaPakStatus::Ok},
      {BuildDeltaPak(tocBelowHeader), DeltaPakStatus::Truncated},
      {BuildDeltaPak(tocPastEnd), DeltaPakStatus::Truncated},
      {BuildDeltaPak(hugeToc), DeltaPakStatus::Truncated},
      {BuildDeltaPak(withParent), DeltaPakStatus::Ok},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(StatusOf(cases[i].first), cases[i].second) << "case " << i;
  }
  // A parent id filling all 64 bytes has no NUL and is kept whole.
  EXPECT_EQ(ParseDeltaPak(Bytes(BuildDeltaPak(withParent))).layer.parentId, std::string(64, 'p'));
}

TEST(DeltaPak, EntryBounds) {
  using Entry = DeltaPakLayout::Entry;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    DeltaPakStatus expected;
  };
  const std::uint64_t end = 88 + 10;  // payload of 10 bytes
  // Content must lie within [88, 98], between the header and the TOC. Offset 89 with size 10 ends
  // at 99, one byte past. Kind 0 is checked like content, and only the deletion kind 2 skips the
  // check.
  const Case cases[] = {
      {"content ends at the TOC", {{"a", 0, 88, 10}}, DeltaPakStatus::Ok},
      {"empty content at the TOC", {{"a", 0, end, 0}}, DeltaPakStatus::Ok},
      {"offset inside the header", {{"a", 0, 87, 1}}, DeltaPakStatus::Truncated},
      {"one byte past the payload", {{"a", 0, 89, 10}}, DeltaPakStatus::Truncated},
      {"offset past the payload", {{"a", 0, end + 1, 0}}, DeltaPakStatus::Truncated},
      {"size wraps around", {{"a", 0, 90, ~0ull - 1}}, DeltaPakStatus::Truncated},
      {"deletion ignores its range", {{"a", 2, 3, ~0ull}}, DeltaPakStatus::Ok},
      {"good then bad", {{"a", 0, 88, 1}, {"b", 1, 0, 1}}, DeltaPakStatus::Truncated},
  };
  for (const Case& c : cases) {
    DeltaPakLayout layout;
    layout.payload = std::string(10, 'z');
    layout.entries = c.entries;
    const DeltaPakParseResult r = ParseDeltaPak(Bytes(BuildDeltaPak(layout)));
    EXPECT_EQ(r.status, c.expected) << c.what;
    // A failed parse leaves the whole layer empty, even when earlier entries were valid.
    if (r.status != DeltaPakStatus::Ok) {
      EXPECT_TRUE(r.layer.entries.empty() && r.layer.payload.empty() && r.layer.parentId.empty()) << c.what;
    }
  }
}

TEST(DeltaPak, TruncatedTableAndLooseTocSize) {
  DeltaPakLayout layout = vexa::test::DeltaWithFiles({{"Data/a.txt", "abc"}});
  layout.parentId = "base";
  const std::string whole = BuildDeltaPak(layout);
  // The payload "abc" ends at 91, where the TOC starts.
  const std::size_t tocStart = 88 + 3;
  // The name end is 91 + 4 (length) + 10 ("Data/a.txt") = 105.
  const std::size_t nameEnd = tocStart + 4 + 10;
  // Every cut inside the table is Truncated, including right after the name.
  for (std::size_t cut = tocStart; cut < whole.size(); ++cut) {
    DeltaPakLayout cutLayout = layout;
    // With tocSize 0, TOC offset 91 plus 0 fits every cut, so each failure comes from reading the
    // table itself.
    cutLayout.tocSizeOverride = 0;
    std::string file = BuildDeltaPak(cutLayout).substr(0, cut);
    const DeltaPakParseResult r = ParseDeltaPak(Bytes(file));
    EXPECT_EQ(r.status, DeltaPakStatus::Truncated) << "cut at " << cut << (cut == nameEnd ? " (after the name)" : "");
    // The parent id "base" is dropped on failure too.
    EXPECT_TRUE(r.layer.parentId.empty());
  }
  // A tocSize smaller than the table is fine while every entry lies in the file.
  layout.tocSizeOverride = 1;
  EXPECT_EQ(StatusOf(BuildDeltaPak(layout)), DeltaPakStatus::Ok);
  // A name length far beyond the file.
  std::string file = BuildDeltaPak(layout);
  // Byte 3 of the little-endian name length is its high byte, so 10 becomes 0x7F00000A.
  file[tocStart + 3] = char(0x7f);
  EXPECT_EQ(StatusOf(file), DeltaPakStatus::Truncated);
  // An entry count far beyond what the table holds.
  layout.entryCountOverride = 0xFFFFFFFF;
  EXPECT_EQ(StatusOf(BuildDeltaPak(layout)), DeltaPakStatus::Truncated);
}

TEST(DeltaPak, StatusNamesAndU64Reader) {
  // The out-of-range values 5 and 255 both name as "?".
  const std::pair<int, const char*> names[] = {{0, "Ok"},        {1, "BadMagic"},    {2, "BadVersion"},
                                               {3, "Truncated"}, {4, "BadParentId"}, {5, "?"},
                                               {255, "?"}};
  for (const auto& [value, name] : names) {
    EXPECT_STREQ(DeltaPakStatusName(static_cast<DeltaPakStatus>(value)), name) << value;
  }

  // Reading from index 1 skips 0xAA, and bytes 01 through 88 are assembled low byte first.
  const std::vector<std::uint8_t> bytes = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  std::size_t pos = 1;
  std::uint64_t v = 0;
  ASSERT_TRUE(ReadU64LE(bytes, pos, v));
  EXPECT_EQ(v, 0x8807060504030201ull);
  EXPECT_EQ(pos, 9u);
  pos = 2;  // 7 bytes before the end
  v = 42;
  // A failed read leaves both pos and the output untouched.
  EXPECT_FALSE(ReadU64LE(bytes, pos, v));
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(v, 42u);
  // A start beyond the end also fails and leaves pos as it was.
  pos = 100;
  EXPECT_FALSE(ReadU64LE(bytes, pos, v));
  EXPECT_EQ(pos, 100u);
}

}  // namespace
