/*
 * Turns INI-style text into a flat string table. Load fetches the file through pal::ReadFile and
 * hands the text to Parse, which fills entries_ line by line. ApplyToCVars and Find then only read
 * that table. Load and Parse both empty the table first, so a later load replaces the earlier one
 * instead of merging with it.
 */
#include "engine/core/config_file.h"

#include "engine/core/cvar_registry.h"
#include "engine/core/platform.h"

namespace vexa::core {

namespace {

// Strips spaces, tabs, CR and LF from both ends. An empty or all-blank view gives an empty view,
// e.g. "  a b \r" gives "a b".
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ConfigFile::Load(std::string_view path) {
  entries_.clear();
  const std::optional<std::string> text = pal::ReadFile(path);
  if (!text) return false;
  Parse(*text);
  return true;
}

void ConfigFile::Parse(std::string_view text) {
  entries_.clear();
  std::string section;
  std::size_t start = 0;
  // The <= bound lets the last line run even without a trailing newline. Text ending in '\n' gets
  // one extra, empty pass, which the blank check skips.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Blanks inside the brackets are kept, so "[ Net ]" makes the section " Net ". "[]" clears
      // the section, so later keys are stored bare.
      section.assign(line.substr(1, line.size() - 2));
      continue;
    }
    // Only the first '=' splits, so "url = a=b" stores key "url" with value "a=b". An empty key is
    // stored as it is.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    std::string storedKey;
    if (!section.empty()) {
      storedKey.reserve(section.size() + 1 + key.size());
      storedKey.append(section).append(".");
    }
    storedKey.append(key);
    entries_[std::move(storedKey)] = std::string(value);
  }
}

void ConfigFile::ApplyToCVars() const {
  CVarRegistry& registry = CVarRegistry::Get();
  for (const auto& [key, value] : entries_) {
    if (CVar* variable = registry.Find(key)) (void)variable->SetFromString(value);
  }
}

std::optional<std::string> ConfigFile::Find(std::string_view key) const {
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vexa::core
