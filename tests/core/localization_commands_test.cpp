/*
 * Drives the "loc" and "datatable" console commands through ConsoleSystem::Get().Execute and
 * compares the returned text exactly. The fixture empties the global Localization of tables, sets
 * the locale to en-US, and registers the loc command with a callback that counts locale changes.
 * TearDown unregisters the fixture's two tables so that the singleton keeps no pointers to
 * destroyed members.
 */
#include "engine/core/localization_commands.h"

#include <gtest/gtest.h>

#include "engine/core/console_system.h"
#include "engine/core/data_tables.h"
#include "engine/core/localization.h"
#include "engine/core/string_table.h"

namespace vexa::core {
namespace {

class LocalizationCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table list is copied first because RemoveTable changes the vector being looped over.
    for (StringTable* t : std::vector<StringTable*>(Localization::Get().GetTables())) Localization::Get().RemoveTable(t);
    Localization::Get().SetLocale("en-US");
    // The callback captures this, so it counts changes for the current fixture only.
    RegisterLocalizationCommand([this] { ++changes; });
  }
  void TearDown() override {
    Localization::Get().RemoveTable(&engine);
    Localization::Get().RemoveTable(&game);
    Localization::Get().SetLocale("en-US");
  }
  std::string Run(const std::string& line) { return ConsoleSystem::Get().Execute(line); }

  StringTable engine;
  StringTable game;
  int changes = 0;
};

TEST_F(LocalizationCommandTest, OverviewLocalesSetAndLookup) {
  EXPECT_EQ(Run("loc"), "active locale: en-US\ntables:\n  (none registered)\n");
  EXPECT_EQ(Run("loc locales"), "locales:");

  engine.name = "Engine";
  engine.SetString("a", "en-US", "A");
  engine.SetString("b", "en-US", "B");
  engine.SetString("c", "en-US", "C");
  engine.SetString("a", "fr-FR", "Ah");
  game.name = "Game";
  game.SetString("x", "de-DE", "X");
  Localization::Get().AddTable(&engine);
  Localization::Get().AddTable(&game);

  // The locales are the sorted union across all registered tables.
  EXPECT_EQ(Run("loc locales"), "locales: de-DE en-US fr-FR");
  EXPECT_EQ(Run("loc set fr-FR"), "active locale = fr-FR");
  EXPECT_EQ(changes, 1);
  // Engine has 3 keys and only "a" has fr-FR text, so it is 1 of 3, or 33%. Game's only key has no
  // fr-FR text, so it is 0%. An unknown subcommand prints the overview.
  EXPECT_EQ(Run("loc whatever"), "active locale: fr-FR\ntables:\n  Engine: 3 keys, 33% complete\n  Game: 1 keys, 0% complete\n");
  EXPECT_EQ(Run("loc lookup a"), "a = Ah");
  // A missing key translates to the key itself.
  EXPECT_EQ(Run("loc lookup missing.key"), "missing.key = missing.key");
  EXPECT_EQ(Run("loc set xx-XX"), "active locale = xx-XX");  // no table needs to have it
  EXPECT_EQ(Run("loc set"), "usage: loc set <locale>");
  EXPECT_EQ(Run("loc lookup"), "usage: loc lookup <key>");
  // Only the two successful sets call the callback. The usage errors do not.
  EXPECT_EQ(changes, 2);
}

TEST(DataTableCommandTest, DumpAndTypedReads) {
  // The registry is global, so "cmdtest" remains registered after this test.
  RegisterDataTableCommand();
  auto run = [](const std::string& line) { return ConsoleSystem::Get().Execute(line); };
  DataTable& t = DataTableRegistry::Get().GetOrCreate("cmdtest");
  ASSERT_TRUE(t.ParseCsv("key,count,flag,rate,label\nrow1,5,true,2.5,hello\n"));

  // find is used because other tables may already be registered.
  EXPECT_NE(run("datatable").find("  cmdtest: 1 rows\n"), std::string::npos);
  EXPECT_EQ(run("datatable dump cmdtest"), "table 'cmdtest' columns: key count flag rate label\nrows: row1");
  EXPECT_EQ(run("datatable dump nope"), "no such table: nope");
  EXPECT_EQ(run("datatable dump"), "usage: datatable dump <name>");
  EXPECT_EQ(run("datatable get cmdtest row1"), "usage: datatable get <name> <row> <col>");
  EXPECT_EQ(run("datatable get nope row1 count"), "no such table: nope");
  EXPECT_EQ(run("datatable get cmdtest row9 count"), "no such row: row9");
  EXPECT_EQ(run("datatable get cmdtest row1 label"), "cmdtest[row1].label = hello");
  // For non-text cells the reply shows the integer and bool reads. The bool read is 1 only for
  // "true", the integer read is 0 for "true" and "2.5", and an absent column reads as zero
  // throughout.
  EXPECT_EQ(run("datatable get cmdtest row1 count"), "cmdtest[row1].count = 5 (i=5, b=0)");
  EXPECT_EQ(run("datatable get cmdtest row1 flag"), "cmdtest[row1].flag = 0 (i=0, b=1)");
  EXPECT_EQ(run("datatable get cmdtest row1 rate"), "cmdtest[row1].rate = 2.5 (i=0, b=0)");
  EXPECT_EQ(run("datatable get cmdtest row1 missing"), "cmdtest[row1].missing = 0 (i=0, b=0)");
}

}  // namespace
}  // namespace vexa::core
