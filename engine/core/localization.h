#pragma once
// Translates text keys through the registered string tables in the active locale.
//
// One process-wide registry (Localization::Get). Tables are owned elsewhere and
// registered with AddTable; their owner calls RemoveTable before destroying
// them. Translate asks the tables in registration order for the active locale
// and falls back to the key itself; there is no fallback to another locale.
// Main thread only.

#include <string>
#include <vector>

namespace vexa::core {

class StringTable;

class Localization {
 public:
  static Localization& Get();

  void AddTable(StringTable* table);     // null or already registered: ignored
  void RemoveTable(StringTable* table);
  const std::vector<StringTable*>& GetTables() const { return tables_; }

  void SetLocale(const std::string& locale) { activeLocale_ = locale; }
  const std::string& GetLocale() const { return activeLocale_; }

  std::string Translate(const std::string& key) const;

 private:
  std::vector<StringTable*> tables_;
  std::string activeLocale_ = "en-US";
};

}  // namespace vexa::core
