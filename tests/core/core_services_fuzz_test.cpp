// Seeded random and mutation inputs for the parsers of untrusted text and bytes:
// CSV data tables, delta paks and input binding texts. Run under ASan/UBSan.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/data_tables.h"
#include "engine/core/delta_pak.h"
#include "engine/core/dlc_mounts.h"
#include "engine/core/input_system.h"
#include "engine/core/vfs.h"
#include "tests/core/delta_pak_builder.h"

namespace {

using namespace vexa::core;

// Applies 1 to 8 random edits: replacing a byte with one from the alphabet, inserting one, erasing
// 1 to 4 bytes, truncating, or flipping one bit. pos may equal the size, so an insertion can
// append. The cases that index the string check that pos is below the size first.
std::string Mutate(std::string s, std::mt19937& rng, const std::string& alphabet) {
  const int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && pos < s.size()) s[pos] = alphabet[rng() % alphabet.size()];
        break;
      case 1:
        s.insert(s.begin() + std::ptrdiff_t(pos), alphabet[rng() % alphabet.size()]);
        break;
      case 2:
        if (pos < s.size()) s.erase(pos, 1 + rng() % 4);
        break;
      case 3:
        s.resize(pos);
        break;
      default:
        if (!s.empty() && pos < s.size()) s[pos] = char(s[pos] ^ (1u << (rng() % 8)));
        break;
    }
  }
  return s;
}

TEST(CoreServicesFuzz, CsvTables) {
  std::mt19937 rng(0xC5C5);
  // The explicit lengths keep every byte of each literal, embedded zero bytes included.
  const std::string alphabet = std::string(",,,\n\n\r\"..--+ e1234567890truefalsxyz\t", 37) + std::string("\0\xEF\xBB\xBF\xFF", 5);
  const std::string seeds[] = {std::string(kBuiltinWeaponsCsv), "\xEF\xBB\xBFid,a,b\r\nx,1,2.5\r\ny,,true\r\n",
                               "k,v\nhuge,99999999999999999999\nf,1e40.0\nn,-2147483649\n"};
  for (int iter = 0; iter < 30000; ++iter) {
    std::string text;
    // One iteration in three is purely random text, and the rest are mutated seeds.
    if (iter % 3 == 0) {
      const std::size_t len = rng() % 300;
      for (std::size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    } else {
      text = Mutate(seeds[rng() % std::size(seeds)], rng, alphabet);
    }
    DataTable table;
    const bool ok = table.ParseCsv(text);
    if (!ok) {
      // A failed parse must leave no rows behind.
      EXPECT_TRUE(table.rows.empty());
      continue;
    }
    ASSERT_FALSE(table.columns.empty());
    for (const auto& [key, row] : table.rows) {
      ASSERT_EQ(key, row.key);
      // The key takes one column, so a row holds at most one cell per remaining column.
      ASSERT_LE(row.cells.size(), table.columns.size() - 1);
      for (const auto& column : table.columns) {
        (void)row.GetFloat(column, 0.0f);
        (void)row.GetInt(column, 0);
        (void)row.GetBool(column, false);
        (void)row.GetString(column, "");
      }
    }
  }
}

TEST(CoreServicesFuzz, DeltaPaks) {
  std::mt19937 rng(0xD17A);
  vexa::test::DeltaPakLayout layout =
      vexa::test::DeltaWithFiles({{"Data/a.txt", "alpha"}, {"Data/b.bin", std::string(40, 'b')}, {"c", ""}},
                                 {"Data/gone.txt"});
  layout.parentId = "base-1.0";
  const std::string valid = vexa::test::BuildDeltaPak(layout);
  // The explicit length keeps the leading zero byte in the alphabet.
  const std::string alphabet("\0\x01\x02\x57\x58\x7f\x80\xfe\xff", 9);
  const std::uint32_t interesting[] = {0, 1, 2, 87, 88, 89, std::uint32_t(valid.size()),
                                       std::uint32_t(valid.size() + 1), 0x7fffffff, 0xffffffff};

  VFS vfs;
  DlcMountManager manager(&vfs.GetOverlay());
  int mounted = 0;
  for (int iter = 0; iter < 30000; ++iter) {
    // Half the inputs keep the layout and only change field values, so many parse.
    std::string file = iter % 2 == 0 ? valid : Mutate(valid, rng, alphabet);
    // Only iterations with iter % 4 == 1 skip the overwrite. at is below size - 3, so the four
    // little-endian bytes always fit: for size 20, at is at most 16 and the last byte written is
    // 19.
    if (iter % 4 != 1 && file.size() >= 20) {
      // Overwrite one header or table field with a boundary value.
      const std::size_t at = rng() % (file.size() - 3);
      const std::uint32_t v = interesting[rng() % std::size(interesting)];
      for (int b = 0; b < 4; ++b) file[at + std::size_t(b)] = char((v >> (8 * b)) & 0xff);
    }
    const DeltaPakParseResult r = ParseDeltaPak(vexa::test::Bytes(file));
    if (r.status != DeltaPakStatus::Ok) {
      // A rejected pak must leave the whole layer empty.
      ASSERT_TRUE(r.layer.entries.empty() && r.layer.payload.empty() && r.layer.parentId.empty());
      continue;
    }
    ASSERT_LE(r.layer.payload.size(), file.size());
    for (const DeltaEntry& e : r.layer.entries) {
      if (e.kind == DeltaEntry::kDeleted) continue;
      ASSERT_LE(e.offset, r.layer.payload.size());
      // The bound is written as payload size minus offset so offset + size cannot overflow. The
      // check on the line before keeps the subtraction from wrapping.
      ASSERT_LE(e.size, r.layer.payload.size() - e.offset);
    }
    // Every accepted layer serves its own entries without running out of its payload.
    const std::string label = "m" + std::to_string(iter);
    // A label unique to each iteration keeps one mount from colliding with another.
    ASSERT_TRUE(manager.Mount(label, r.layer));
    ++mounted;
    for (const DeltaEntry& e : r.layer.entries) {
      auto bytes = vfs.ReadFile(e.path);
      const OverlayLookup hit = vfs.GetOverlay().Lookup(VFS::NormalizePath(e.path));
      // Only entries the overlay resolves from a layer are compared against their read size.
      if (hit.kind == OverlayLookup::Kind::InLayer) {
        ASSERT_TRUE(bytes.has_value());
        ASSERT_EQ(bytes->size(), hit.size);
      }
    }
    ASSERT_TRUE(manager.Unmount(label));
  }
  // More than 1000 mounts shows that enough inputs parse to test mounting.
  EXPECT_GT(mounted, 1000);
  manager.Shutdown();
}

TEST(CoreServicesFuzz, BindingTexts) {
  std::mt19937 rng(0xB1D);
  const std::string seeds[] = {"PadAxis:LeftTrigger", " pad:dpadup ", "Mouse:Button4", "NumPadEnter", "Grave"};
  const std::string alphabet = std::string("PADXISMOUE:adxisomue \t\r\n0123456789", 35) + std::string("\0\xff", 2);
  for (int iter = 0; iter < 30000; ++iter) {
    const std::string text = Mutate(seeds[rng() % std::size(seeds)], rng, alphabet);
    auto b = ParseInputBinding(text, 1.0f);
    if (!b) continue;
    // Every index field stays below its count, whatever kind of binding was parsed.
    ASSERT_LT(b->key, kKeyCount);
    ASSERT_LT(b->mouseButton, kMouseButtonCount);
    ASSERT_LT(b->padButton, kGamepadButtonCount);
    ASSERT_LT(b->padAxis, kGamepadAxisCount);
    if (b->kind == InputSource::Key) {
      // A Key binding never carries key 0.
      ASSERT_NE(b->key, 0);
    }
  }
}

}  // namespace
