#pragma once
// Reader of `Config/engine.ini`.
//
// Lines are "key = value" entries, "[Section]" headers (keys under a non-empty
// section are stored as "Section.key") and "#" / ";" comment lines. Surrounding
// blanks are trimmed; quotes and later "#" are ordinary text; malformed lines
// are skipped silently. The last assignment of a key wins. Start-up loads the
// file, applies it to the console variables and drops the table.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vexa::core {

class ConfigFile {
 public:
  // Clears the table and reads the file; false (table empty) when the file
  // cannot be read. A file without one usable line still returns true.
  bool Load(std::string_view path);
  // Clears the table and reads entries from text already in memory.
  void Parse(std::string_view text);

  // Sets every variable named by a key to its value; unknown keys and rejected
  // values are skipped silently.
  void ApplyToCVars() const;

  std::optional<std::string> Find(std::string_view key) const;
  const std::unordered_map<std::string, std::string>& GetEntries() const { return entries_; }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace vexa::core
