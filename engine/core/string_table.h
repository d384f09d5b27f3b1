#pragma once
// A table of user-visible texts by key and locale ("ui.pause.title", "de-DE").
//
// The application owns the built-in "Engine" table, fills it with
// LoadBuiltinStrings and registers it with Localization; whoever registers a
// table removes it before destroying it. Main thread only.

#include <string>
#include <unordered_map>
#include <vector>

namespace vexa::core {

class StringTable {
 public:
  void SetString(const std::string& key, const std::string& locale, const std::string& text);
  void AddLocale(const std::string& locale);
  // The stored text, or "" when the key or the locale is absent.
  std::string GetString(const std::string& key, const std::string& locale) const;
  // True when the key has a non-empty text in the locale.
  bool HasString(const std::string& key, const std::string& locale) const;
  std::vector<std::string> ListLocales() const;  // sorted, each once
  std::vector<std::string> ListKeys() const;     // sorted
  // Names the table "Engine" and stores the engine's own strings in en-US,
  // fr-FR, de-DE and es-ES.
  void LoadBuiltinStrings();

  std::string name;

 private:
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> texts_;
  std::vector<std::string> locales_;  // in order of first use
};

}  // namespace vexa::core
