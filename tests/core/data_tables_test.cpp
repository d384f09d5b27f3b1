#include "engine/core/data_tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

using namespace vexa::core;

TEST(DataTables, BuiltinWeaponsTable) {
  DataTable t;
  ASSERT_TRUE(t.ParseCsv(kBuiltinWeaponsCsv));
  EXPECT_EQ(t.columns, (std::vector<std::string>{"key", "damage", "range", "automatic"}));
  ASSERT_EQ(t.rows.size(), 3u);
  const DataRow* rifle = t.FindRow("rifle");
  ASSERT_NE(rifle, nullptr);
  EXPECT_FLOAT_EQ(rifle->GetFloat("damage", -1.0f), 28.0f);
  EXPECT_FLOAT_EQ(rifle->GetFloat("range", -1.0f), 80.0f);
  EXPECT_TRUE(rifle->GetBool("automatic", false));
  EXPECT_EQ(rifle->GetInt("damage", -7), -7);  // a float cell is not an integer
  EXPECT_EQ(rifle->GetString("damage", "none"), "none");
  EXPECT_EQ(rifle->GetString("key", "dflt"), "dflt");  // the key has no cell
  EXPECT_EQ(rifle->GetFloat("missing", 3.5f), 3.5f);
  EXPECT_FALSE(t.FindRow("pistol")->GetBool("automatic", true));
  EXPECT_EQ(t.FindRow("Rifle"), nullptr);
}

TEST(DataTables, FieldTyping) {
  struct Case {
    const char* field;
    std::size_t type;  // variant index: 0 float, 1 int, 2 bool, 3 text
    double number;
  };
  const Case cases[] = {
      {"15", 1, 15},          {"-2147483648", 1, -2147483648.0}, {"2147483647", 1, 2147483647.0},
      {" 7", 1, 7},           {"12abc", 1, 12},                   {"1e5", 1, 1},  // no '.': integer prefix
      {"1.5x", 0, 1.5f},      {"-3.25", 0, -3.25f},               {".5", 0, 0.5f},
      {"1e3.0", 0, 1000.0f},  {"true", 2, 1},                     {"false", 2, 0},
      {"True", 3, 0},         {"abc.def", 3, 0},                  {"", 3, 0},
      {".", 3, 0},            {"2147483648", 3, 0},               {"-2147483649", 3, 0},
      {"99999999999999999999999", 3, 0},                          {"1e40.0", 3, 0},  // float overflow
      {"1.0e-60", 3, 0},      {"x1", 3, 0},                       {"\"5\"", 3, 0},
  };
  for (const Case& c : cases) {
    DataTable t;
    ASSERT_TRUE(t.ParseCsv(std::string("key,v\nrow,") + c.field + "\n"));
    const DataCell& cell = t.FindRow("row")->cells.at("v");
    ASSERT_EQ(cell.index(), c.type) << '"' << c.field << '"';
    if (c.type == 0) {
      EXPECT_FLOAT_EQ(std::get<float>(cell), static_cast<float>(c.number)) << c.field;
    } else if (c.type == 1) {
      EXPECT_EQ(std::get<std::int32_t>(cell), static_cast<std::int64_t>(c.number)) << c.field;
    } else if (c.type == 2) {
      EXPECT_EQ(std::get<bool>(cell), c.number != 0) << c.field;
    } else {
      EXPECT_EQ(std::get<std::string>(cell), c.field);
    }
  }
  DataTable t;
  ASSERT_TRUE(t.ParseCsv("key,n,e\nr,15,\n"));
  const DataRow* r = t.FindRow("r");
  EXPECT_FLOAT_EQ(r->GetFloat("n", 0.0f), 15.0f);  // integers convert for the float getter
  EXPECT_EQ(r->GetString("e", "dflt"), "");
  EXPECT_EQ(r->GetInt("e", 42), 42);
}

TEST(DataTables, LineAndFieldShapes) {
  DataTable t;
  const std::string text =
      "\xEF\xBB\xBFid,a,,b,a\r\n"   // byte-order mark, an empty and a repeated column name
      "\r\n"                        // only a carriage return: skipped
      "short,1\r\n"                 // fewer fields than columns
      "long,1,2,3,4,5,6\n"          // more fields than columns
      "\n"
      "dup,1,2,3,4\n"
      "\"q,uote\",x\n"              // quotes have no meaning
      "dup,9,8,7,6";                // last line without a line feed, same key
  ASSERT_TRUE(t.ParseCsv(text));
  EXPECT_EQ(t.columns, (std::vector<std::string>{"\xEF\xBB\xBFid", "a", "", "b", "a"}));
  EXPECT_EQ(t.rows.size(), 4u);

  const DataRow* s = t.FindRow("short");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetString("b", "dflt"), "");  // missing fields are empty text
  EXPECT_EQ(s->GetString("a", "dflt"), "");  // the later "a" column overwrote the first
  const DataRow* l = t.FindRow("long");
  EXPECT_EQ(l->GetInt("b", 0), 3);
  EXPECT_EQ(l->GetInt("a", 0), 4);
  EXPECT_EQ(l->cells.size(), 3u);
  EXPECT_EQ(t.FindRow("dup")->GetInt("b", 0), 7);  // the later row replaced the earlier one
  ASSERT_NE(t.FindRow("\"q"), nullptr);
  EXPECT_EQ(t.FindRow("\"q")->GetString("", ""), "x");

  DataTable trailing;
  ASSERT_TRUE(trailing.ParseCsv("k, spaced ,\nr,1\n"));
  EXPECT_EQ(trailing.columns, (std::vector<std::string>{"k", " spaced "}));
}

TEST(DataTables, HeaderFailuresKeepRowsAndReparsingMerges) {
  DataTable t;
  EXPECT_FALSE(t.ParseCsv(""));
  ASSERT_TRUE(t.ParseCsv("k,v\na,1\nb,2\n"));
  ASSERT_TRUE(t.ParseCsv("k,v\nb,20\nc,30\n"));
  EXPECT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.FindRow("b")->GetInt("v", 0), 20);
  EXPECT_FALSE(t.ParseCsv("\nz,1\n"));
  EXPECT_FALSE(t.ParseCsv("\r\nz,1\n"));
  EXPECT_TRUE(t.columns.empty());
  EXPECT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.FindRow("z"), nullptr);
}

TEST(DataTables, LoadDirectoryAndReplaceByFile) {
  vexa::test::TempDir dir;
  vexa::test::WriteFile(dir / "items.csv", "id,price\nsword,10\n");
  vexa::test::WriteFile(dir / "enemies.csv", "id,hp\norc,5\n");
  vexa::test::WriteFile(dir / ".csv", "id,x\na,1\n");           // no stem: not a table
  vexa::test::WriteFile(dir / "Upper.CSV", "id,x\na,1\n");      // extension is case-sensitive
  vexa::test::WriteFile(dir / "notes.txt", "id,x\na,1\n");
  vexa::test::WriteFile(dir / "empty.csv", "");                 // fails to load
  vexa::test::WriteFile(dir / "sub/nested.csv", "id,x\na,1\n");  // subdirectories are not walked
  std::filesystem::create_directories(dir / "folder.csv");      // opens as nothing

  DataTableRegistry reg;
  EXPECT_EQ(reg.LoadDirectory(dir.str()), 2);
  EXPECT_EQ(reg.ListTables(), (std::vector<std::string>{"enemies", "items"}));
  EXPECT_EQ(reg.Find("Upper"), nullptr);
  EXPECT_EQ(reg.Find("nested"), nullptr);

  DataTable& items = reg.GetOrCreate("items");
  EXPECT_EQ(items.FindRow("sword")->GetInt("price", 0), 10);
  vexa::test::WriteFile(dir / "items2.csv", "name,cost,weight\naxe,4.5,2\n");
  ASSERT_TRUE(reg.LoadFile("items", (dir / "items2.csv").string()));
  EXPECT_EQ(&items, reg.Find("items"));  // same object, new content
  EXPECT_EQ(items.FindRow("sword"), nullptr);
  EXPECT_EQ(items.columns.size(), 3u);
  EXPECT_FALSE(reg.LoadFile("items", (dir / "empty.csv").string()));
  EXPECT_FALSE(reg.LoadFile("items", (dir / "missing.csv").string()));
  EXPECT_NE(items.FindRow("axe"), nullptr);  // failed loads keep the earlier table

  EXPECT_EQ(reg.LoadDirectory((dir / "nope").string()), 0);
  EXPECT_EQ(reg.LoadDirectory((dir / "items.csv").string()), 0);
  EXPECT_EQ(reg.GetOrCreate("fresh").name, "fresh");
}

// An unlistable directory is a log line and a count of 0, not an exception.
// Root can list anything, so the check runs in a child that drops to "nobody".
TEST(DataTablesDeathTest, UnlistableDirectoryDoesNotThrow) {
  vexa::test::TempDir dir;
  vexa::test::WriteFile(dir / "locked/a.csv", "id,x\na,1\n");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  const std::string locked = (dir / "locked").string();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        DataTableRegistry reg;
        std::_Exit(10 + reg.LoadDirectory(locked));
      },
      ::testing::ExitedWithCode(10), "");
  ::chmod((dir / "locked").c_str(), 0700);
}

}  // namespace
