/*
 * Stores user-visible texts in a two-level map, key then locale, and keeps a separate list of
 * locales in order of first use. SetString is the one writer of texts and also records the locale;
 * GetString and HasString look up both levels. The List methods return sorted copies, so callers
 * see a stable order whatever the hash order. LoadBuiltinStrings fills the table through
 * SetString.
 */
#include "engine/core/string_table.h"

#include <algorithm>

namespace vexa::core {

void StringTable::SetString(const std::string& key, const std::string& locale, const std::string& text) {
  // Overwrites any earlier text for the same key and locale; storing "" keeps the entry, but
  // HasString then reports false.
  texts_[key][locale] = text;
  AddLocale(locale);
}

void StringTable::AddLocale(const std::string& locale) {
  // A linear scan keeps each locale once, so locales_ holds first-use order without duplicates.
  if (std::find(locales_.begin(), locales_.end(), locale) == locales_.end()) locales_.push_back(locale);
}

std::string StringTable::GetString(const std::string& key, const std::string& locale) const {
  auto byKey = texts_.find(key);
  if (byKey == texts_.end()) return {};
  auto byLocale = byKey->second.find(locale);
  // A missing key, a missing locale and a stored empty text all give "".
  return byLocale == byKey->second.end() ? std::string() : byLocale->second;
}

bool StringTable::HasString(const std::string& key, const std::string& locale) const {
  auto byKey = texts_.find(key);
  if (byKey == texts_.end()) return false;
  auto byLocale = byKey->second.find(locale);
  return byLocale != byKey->second.end() && !byLocale->second.empty();
}

std::vector<std::string> StringTable::ListLocales() const {
  std::vector<std::string> out = locales_;
  std::sort(out.begin(), out.end());
  // Sorting replaces first-use order with alphabetical order; unique then drops adjacent repeats,
  // so each locale appears once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> StringTable::ListKeys() const {
  std::vector<std::string> out;
  out.reserve(texts_.size());
  // texts_ iterates in hash order; the sort below makes the result deterministic.
  for (const auto& [key, byLocale] : texts_) out.push_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

void StringTable::LoadBuiltinStrings() {
  struct Row {
    const char* key;
    const char* en;
    const char* fr;
    const char* de;
    const char* es;
  };
  static constexpr Row kRows[] = {
      {"ui.menu.title", "ZODOZEZARO", "ZODOZEZARO", "ZODOZEZARO", "ZODOZEZARO"},
      {"ui.menu.start", "Start Game", "Demarrer", "Spiel starten", "Iniciar juego"},
      {"ui.pause.title", "PAUSED", "PAUSE", "PAUSIERT", "PAUSA"},
      {"ui.pause.resume", "Resume", "Reprendre", "Fortsetzen", "Reanudar"},
      {"ui.pause.quit_to_menu", "Quit to Menu", "Menu principal", "Zum Menue", "Salir al menu"},
      {"ui.common.settings", "Settings", "Parametres", "Einstellungen", "Ajustes"},
      {"ui.common.quit", "Quit", "Quitter", "Beenden", "Salir"},
      {"ui.gameover.respawn", "Respawn", "Reapparaitre", "Wiederbeleben", "Reaparecer"},
      {"ui.gameover.load_last", "Load Last Save", "Charger la sauvegarde", "Letzten laden", "Cargar partida"},
      {"ui.credits.skip", "Press Escape to skip", "Echap pour passer", "ESC zum Ueberspringen", "ESC para saltar"},
      {"ui.loading.status", "Loading...", "Chargement...", "Laedt...", "Cargando..."},
      {"ui.loading.continue", "Press any key to continue...", "Appuyez pour continuer...", "Taste zum Fortfahren...",
       "Pulsa para continuar..."},
  };
  name = "Engine";
  // Each row writes four locales through SetString, which on a fresh table registers them in the
  // order en-US, fr-FR, de-DE, es-ES; calling again rewrites the same texts.
  for (const Row& row : kRows) {
    SetString(row.key, "en-US", row.en);
    SetString(row.key, "fr-FR", row.fr);
    SetString(row.key, "de-DE", row.de);
    SetString(row.key, "es-ES", row.es);
  }
}

}  // namespace vexa::core
