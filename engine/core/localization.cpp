/*
 * Registers externally owned string tables and answers each key with the first non-empty text a
 * table gives for the active locale, falling back to the key.
 */
#include "engine/core/localization.h"

#include <algorithm>

#include "engine/core/string_table.h"

namespace vexa::core {

Localization& Localization::Get() {
  static Localization instance;
  return instance;
}

void Localization::AddTable(StringTable* table) {
  // Refusing duplicates means each table is asked at most once per Translate.
  if (table == nullptr || std::find(tables_.begin(), tables_.end(), table) != tables_.end()) return;
  tables_.push_back(table);
}

void Localization::RemoveTable(StringTable* table) { std::erase(tables_, table); }

std::string Localization::Translate(const std::string& key) const {
  for (const StringTable* table : tables_) {
    if (table == nullptr) continue;
    std::string text = table->GetString(key, activeLocale_);
    if (!text.empty()) return text;  // an empty text counts as missing
  }
  // Reached also when no table is registered.
  return key;
}

}  // namespace vexa::core
