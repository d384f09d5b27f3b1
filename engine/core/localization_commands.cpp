/*
 * Registers the "loc" and "datatable" console commands. Each handler takes the first argument as a
 * subcommand and checks the argument count before indexing further. An empty or unrecognized
 * subcommand returns a summary built by LocalizationOverview or DataTableOverview. The "loc"
 * handler reads and changes the Localization singleton and calls the supplied callback after a
 * locale switch, while the "datatable" handler only reads the DataTableRegistry.
 */
#include "engine/core/localization_commands.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/core/console_system.h"
#include "engine/core/data_tables.h"
#include "engine/core/localization.h"
#include "engine/core/string_table.h"

namespace vexa::core {
namespace {

// Reports the active locale and, for each registered table, its key count and the share of its
// keys that have a string in that locale.
std::string LocalizationOverview() {
  const Localization& loc = Localization::Get();
  std::string reply = "active locale: " + loc.GetLocale() + "\ntables:\n";
  if (loc.GetTables().empty()) return reply + "  (none registered)\n";
  for (const StringTable* table : loc.GetTables()) {
    const std::vector<std::string> keys = table->ListKeys();
    std::size_t translated = 0;
    for (const std::string& key : keys) translated += table->HasString(key, loc.GetLocale()) ? 1 : 0;
    // A table with no keys counts as 100% instead of dividing by zero; 3 translated keys out of 4
    // gives 75.
    const float complete =
        keys.empty() ? 100.0f : 100.0f * static_cast<float>(translated) / static_cast<float>(keys.size());
    // snprintf truncates at 255 characters, so a very long table name cuts the line short rather
    // than overflowing.
    char line[256];
    std::snprintf(line, sizeof(line), "  %s: %zu keys, %.0f%% complete\n", table->name.c_str(), keys.size(),
                  static_cast<double>(complete));
    reply += line;
  }
  return reply;
}

std::string DataTableOverview() {
  DataTableRegistry& reg = DataTableRegistry::Get();
  const std::vector<std::string> names = reg.ListTables();
  if (names.empty()) return "no data tables registered";
  std::string reply = "data tables:\n";
  for (const std::string& name : names) {
    const DataTable* table = reg.Find(name);
    // A name the registry lists but Find cannot resolve is reported as 0 rows.
    reply += "  " + name + ": " + std::to_string(table ? table->rows.size() : 0) + " rows\n";
  }
  return reply;
}

}  // namespace

void RegisterLocalizationCommand(std::function<void()> onLocaleChanged) {
  ConsoleSystem::Get().RegisterCommand(
      "loc", "Localization. Usage: loc | locales | set <locale> | lookup <key>",
      [onLocaleChanged = std::move(onLocaleChanged)](const std::vector<std::string>& args) -> std::string {
        Localization& loc = Localization::Get();
        // With no arguments sub is empty and falls through to the overview at the end, as does any
        // unknown word.
        const std::string sub = args.empty() ? std::string() : args[0];
        if (sub == "set") {
          if (args.size() < 2) return "usage: loc set <locale>";
          loc.SetLocale(args[1]);
          // Runs only after SetLocale, so whatever it rebuilds sees the new locale; an empty
          // std::function is skipped.
          if (onLocaleChanged) onLocaleChanged();
          return "active locale = " + args[1];
        }
        if (sub == "lookup") {
          if (args.size() < 2) return "usage: loc lookup <key>";
          return args[1] + " = " + loc.Translate(args[1]);
        }
        if (sub == "locales") {
          std::set<std::string> all;
          for (const StringTable* table : loc.GetTables()) {
            // The set merges the locales of all tables, dropping duplicates and sorting them for
            // the reply.
            for (std::string& l : table->ListLocales()) all.insert(std::move(l));
          }
          std::string reply = "locales:";
          for (const std::string& l : all) reply += " " + l;
          return reply;
        }
        return LocalizationOverview();
      });
}

void RegisterDataTableCommand() {
  ConsoleSystem::Get().RegisterCommand(
      "datatable", "Inspect runtime data tables. Usage: datatable | dump <name> | get <name> <row> <col>",
      [](const std::vector<std::string>& args) -> std::string {
        DataTableRegistry& reg = DataTableRegistry::Get();
        const std::string sub = args.empty() ? std::string() : args[0];
        if (sub == "dump") {
          if (args.size() < 2) return "usage: datatable dump <name>";
          const DataTable* table = reg.Find(args[1]);
          if (!table) return "no such table: " + args[1];
          std::string reply = "table '" + args[1] + "' columns:";
          for (const std::string& c : table->columns) reply += " " + c;
          reply += "\nrows:";
          for (const auto& [key, row] : table->rows) reply += " " + key;
          return reply;
        }
        if (sub == "get") {
          if (args.size() < 4) return "usage: datatable get <name> <row> <col>";
          const DataTable* table = reg.Find(args[1]);
          if (!table) return "no such table: " + args[1];
          const DataRow* row = table->FindRow(args[2]);
          if (!row) return "no such row: " + args[2];
          const std::string prefix = args[1] + "[" + args[2] + "]." + args[3] + " = ";
          // A non-empty text value is returned as is; an empty one falls through to the numeric
          // form below.
          const std::string text = row->GetString(args[3], "");
          if (!text.empty()) return prefix + text;
          char typed[96];
          // The float, int and bool readings of the same cell are printed together, each read with
          // 0 or false as its default, into a 96-byte buffer that snprintf truncates.
          std::snprintf(typed, sizeof(typed), "%g (i=%d, b=%d)", static_cast<double>(row->GetFloat(args[3], 0.0f)),
                        row->GetInt(args[3], 0), row->GetBool(args[3], false) ? 1 : 0);
          return prefix + typed;
        }
        return DataTableOverview();
      });
}

}  // namespace vexa::core
