/*
 * Covers StringTable, which stores texts per key and locale, lists keys and locales in sorted
 * order and can load the built-in Engine strings. It also covers Localization, which looks a key
 * up in registered tables in registration order for the active locale and returns the key itself
 * when no table has a non-empty text for it.
 */
#include "engine/core/localization.h"

#include <gtest/gtest.h>

#include "engine/core/string_table.h"

namespace {

using vexa::core::Localization;
using vexa::core::StringTable;

TEST(Localization, BuiltinTableAndLocales) {
  StringTable table;
  table.LoadBuiltinStrings();
  EXPECT_EQ(table.name, "Engine");
  // The built-in strings cover four locales, listed in sorted order.
  EXPECT_EQ(table.ListLocales(), (std::vector<std::string>{"de-DE", "en-US", "es-ES", "fr-FR"}));
  const auto keys = table.ListKeys();
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys.front(), "ui.common.quit");
  EXPECT_EQ(keys.back(), "ui.pause.title");
  EXPECT_EQ(table.GetString("ui.credits.skip", "de-DE"), "ESC zum Ueberspringen");
  EXPECT_EQ(table.GetString("ui.loading.continue", "es-ES"), "Pulsa para continuar...");

  Localization loc;
  EXPECT_EQ(loc.GetLocale(), "en-US");
  loc.AddTable(&table);
  const std::pair<const char*, const char*> expected[] = {
      {"en-US", "PAUSED"}, {"de-DE", "PAUSIERT"}, {"fr-FR", "PAUSE"}, {"es-ES", "PAUSA"},
      {"fr", "ui.pause.title"},  // no fallback to another spelling or locale
      {"", "ui.pause.title"}};
  for (const auto& [locale, text] : expected) {
    // Only an exact locale string matches.
    loc.SetLocale(locale);
    EXPECT_EQ(loc.Translate("ui.pause.title"), text) << locale;
  }
  loc.SetLocale("de-DE");
  EXPECT_EQ(loc.Translate("no.such.key"), "no.such.key");
}

TEST(Localization, RegistrationOrderAndEmptyTexts) {
  StringTable first, second;
  first.SetString("ui.common.quit", "en-US", "Leave");
  second.SetString("ui.common.quit", "en-US", "Quit");
  second.SetString("only.second", "en-US", "Two");

  Localization loc;
  loc.AddTable(&first);
  loc.AddTable(&second);
  // A duplicate and a null pointer are both ignored, so the count stays at 2.
  loc.AddTable(&first);   // already registered
  loc.AddTable(nullptr);  // ignored
  EXPECT_EQ(loc.GetTables().size(), 2u);
  // The table registered first wins when both tables have the key.
  EXPECT_EQ(loc.Translate("ui.common.quit"), "Leave");
  EXPECT_EQ(loc.Translate("only.second"), "Two");

  // The emptied text makes lookup fall through to the second table. The locale is still listed,
  // but HasString reports false.
  first.SetString("ui.common.quit", "en-US", "");  // an empty text counts as missing
  EXPECT_EQ(loc.Translate("ui.common.quit"), "Quit");
  EXPECT_EQ(first.ListLocales(), (std::vector<std::string>{"en-US"}));
  EXPECT_FALSE(first.HasString("ui.common.quit", "en-US"));
  EXPECT_TRUE(second.HasString("ui.common.quit", "en-US"));

  loc.RemoveTable(&second);
  // After removal, "only.second" is found nowhere and comes back unchanged.
  EXPECT_EQ(loc.Translate("only.second"), "only.second");
  EXPECT_EQ(loc.GetTables(), (std::vector<StringTable*>{&first}));
}

TEST(Localization, ReplacingATextKeepsLocales) {
  StringTable t;
  t.SetString("k", "fr-FR", "a");
  t.SetString("k", "en-US", "b");
  t.SetString("k", "fr-FR", "c");
  // Replacing a text or adding a locale that already exists adds no new locale entry.
  t.AddLocale("fr-FR");
  EXPECT_EQ(t.GetString("k", "fr-FR"), "c");
  // StringTable returns an empty string for a missing locale or key, unlike Translate, which
  // returns the key.
  EXPECT_EQ(t.GetString("k", "de-DE"), "");
  EXPECT_EQ(t.GetString("x", "fr-FR"), "");
  EXPECT_EQ(t.ListLocales(), (std::vector<std::string>{"en-US", "fr-FR"}));
}

}  // namespace
