#pragma once
// CSV data tables with typed cells.
//
// A table's header line names the columns; every further line is a row whose
// first field is its key and whose other fields become typed cells (float when
// the field holds a '.', else integer, "true"/"false" booleans, anything that
// does not convert stays text). Tables live by name in the process-wide
// DataTableRegistry, filled at start-up from `Data/Tables/*.csv` on the main
// thread and read there afterwards; nothing is locked. Reads go through the row
// getters, each with a default for a missing cell or a cell of another type.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vexa::core {

// Alternatives in this order: float, int, bool, text.
using DataCell = std::variant<float, std::int32_t, bool, std::string>;

struct DataRow {
  std::string key;
  std::unordered_map<std::string, DataCell> cells;  // by column name; the key column has none

  float GetFloat(const std::string& column, float fallback) const;  // integers convert
  int GetInt(const std::string& column, int fallback) const;
  bool GetBool(const std::string& column, bool fallback) const;
  std::string GetString(const std::string& column, const std::string& fallback) const;
};

struct DataTable {
  std::string name;
  std::vector<std::string> columns;  // header order; the first names the key column
  std::unordered_map<std::string, DataRow> rows;

  // Adds or replaces rows by key; existing rows are never removed. False when
  // the text has no header line or the header is empty.
  bool ParseCsv(std::string_view text);
  const DataRow* FindRow(const std::string& key) const;
};

class DataTableRegistry {
 public:
  static DataTableRegistry& Get();

  DataTable& GetOrCreate(const std::string& name);
  DataTable* Find(const std::string& name);
  // Names of every table, ascending.
  std::vector<std::string> ListTables() const;

  // Replaces the table `name` wholesale with the file's contents; on failure
  // any earlier table of that name stays.
  bool LoadFile(const std::string& name, const std::string& path);
  // Loads every "*.csv" directly in the directory under its stem; returns the count.
  int LoadDirectory(const std::string& directory);

 private:
  std::unordered_map<std::string, DataTable> tables_;
};

// The table the engine adds as "weapons" when no weapons.csv was loaded.
inline constexpr std::string_view kBuiltinWeaponsCsv =
    "key,damage,range,automatic\npistol,15.0,25.0,false\nrifle,28.0,80.0,true\nshotgun,60.0,12.0,false\n";

}  // namespace vexa::core
