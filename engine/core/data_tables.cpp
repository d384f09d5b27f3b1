/*
 * Loads comma-separated text files into named tables whose rows are keyed by the first column.
 * LoadDirectory calls LoadFile for each `.csv`; LoadFile parses into a fresh table and replaces
 * the registry entry only on success. TypeField turns each other field into a bool, float, 32-bit
 * int or string. DataRow getters return the fallback when the column is absent or holds another
 * type. There is no quoting: every comma splits a field.
 */
#include "engine/core/data_tables.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/core/log.h"

namespace vexa::core {
namespace {

// Larger files are not game data; refusing them keeps a stray file from
// exhausting memory at start-up.
constexpr std::uint64_t kMaxTableFileBytes = 256ull * 1024 * 1024;

// Reads fields the way repeated getline(',') would: "a,,b" gives a, "", b and a
// trailing ',' adds no empty last field.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : line_(line) {}
  // Walkthrough for "a,," : "a" (pos 2), then "" (pos 3), then pos equals size and Next returns
  // false. An empty line yields no field at all.
  bool Next(std::string_view& field) {
    if (pos_ >= line_.size()) return false;
    const std::size_t comma = line_.find(',', pos_);
    const std::size_t end = comma == std::string_view::npos ? line_.size() : comma;
    field = line_.substr(pos_, end - pos_);
    pos_ = comma == std::string_view::npos ? line_.size() : comma + 1;
    return true;
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// Only lowercase "true" and "false" become bools. Any '.' selects float, and only the leading
// number must parse, so "1.5x" gives 1.5. Otherwise the field is read as base-10: "12" is int 12,
// while "3000000000" (out of int32 range), "abc" and "" stay text.
DataCell TypeField(const std::string& field) {
  if (field == "true") return true;
  if (field == "false") return false;
  const char* begin = field.c_str();
  char* end = nullptr;
  if (!field.empty() && field.find('.') != std::string::npos) {
    errno = 0;
    const float value = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE) return field;
    return value;
  }
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return field;
  return static_cast<std::int32_t>(value);
}

// Lets files with CRLF line endings parse like LF ones.
std::string_view StripCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// The only getter that converts: an int cell 3 reads as 3.0f. GetInt on a "2.0" cell returns the
// fallback, since that cell is a float.
float DataRow::GetFloat(const std::string& column, float fallback) const {
  auto it = cells.find(column);
  if (it == cells.end()) return fallback;
  if (const float* f = std::get_if<float>(&it->second)) return *f;
  if (const std::int32_t* i = std::get_if<std::int32_t>(&it->second)) return static_cast<float>(*i);
  return fallback;
}

int DataRow::GetInt(const std::string& column, int fallback) const {
  auto it = cells.find(column);
  if (it == cells.end()) return fallback;
  const std::int32_t* i = std::get_if<std::int32_t>(&it->second);
  return i ? *i : fallback;
}

bool DataRow::GetBool(const std::string& column, bool fallback) const {
  auto it = cells.find(column);
  if (it == cells.end()) return fallback;
  const bool* b = std::get_if<bool>(&it->second);
  return b ? *b : fallback;
}

std::string DataRow::GetString(const std::string& column, const std::string& fallback) const {
  auto it = cells.find(column);
  if (it == cells.end()) return fallback;
  const std::string* s = std::get_if<std::string>(&it->second);
  return s ? *s : fallback;
}

bool DataTable::ParseCsv(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = text.find('\n');
  std::string_view header = StripCarriageReturn(text.substr(0, pos));
  pos = pos == std::string_view::npos ? text.size() : pos + 1;

  columns.clear();
  FieldReader headerFields(header);
  for (std::string_view piece; headerFields.Next(piece);) columns.emplace_back(piece);
  if (columns.empty()) return false;

  // Blank lines are skipped, and fields beyond the header count are dropped.
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = StripCarriageReturn(text.substr(pos, end - pos));
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line.empty()) continue;

    DataRow row;
    FieldReader fields(line);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string_view field;
      if (!fields.Next(field)) field = {};  // a short line: the rest are empty text
      if (i == 0) {
        row.key = std::string(field);
      } else {
        // A missing field becomes TypeField(""), an empty string cell, not an absent column.
        row.cells[columns[i]] = TypeField(std::string(field));
      }
    }
    // Copied so the map key does not depend on whether row.key or row is moved from first. A
    // repeated key replaces the earlier row.
    std::string key = row.key;
    rows.insert_or_assign(std::move(key), std::move(row));
  }
  return true;
}

const DataRow* DataTable::FindRow(const std::string& key) const {
  auto it = rows.find(key);
  return it == rows.end() ? nullptr : &it->second;
}

DataTableRegistry& DataTableRegistry::Get() {
  static DataTableRegistry instance;
  return instance;
}

// The name is set only when the entry is new; an existing table keeps its contents.
DataTable& DataTableRegistry::GetOrCreate(const std::string& name) {
  auto [it, inserted] = tables_.try_emplace(name);
  if (inserted) it->second.name = name;
  return it->second;
}

DataTable* DataTableRegistry::Find(const std::string& name) {
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

std::vector<std::string> DataTableRegistry::ListTables() const {
  std::vector<std::string> names;
  names.reserve(tables_.size());
  for (const auto& [name, table] : tables_) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Returns false without logging for missing paths, directories and open failures; only an
// oversized file is logged. A parse failure leaves any table already under this name untouched.
bool DataTableRegistry::LoadFile(const std::string& name, const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return false;  // missing, unreadable, or not a regular file
  if (size > kMaxTableFileBytes) {
    Log(LogLevel::Warning, "Core", "DataTableRegistry::LoadFile: '{}' is {} bytes, over the {} byte limit", path,
        static_cast<std::uint64_t>(size), kMaxTableFileBytes);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // Trims to what was actually read, in case the file shrank between sizing and reading.
  text.resize(static_cast<std::size_t>(in.gcount()));

  DataTable fresh;
  fresh.name = name;
  if (!fresh.ParseCsv(text)) return false;
  // Assigning into the existing node keeps references to the table valid.
  tables_[name] = std::move(fresh);
  return true;
}

// Returns how many files loaded; a path that is not a directory gives 0 silently. The walk is not
// recursive, and each table is named by its file's stem, so "items.csv" becomes "items".
int DataTableRegistry::LoadDirectory(const std::string& directory) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) return 0;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) {
    Log(LogLevel::Warning, "Core", "DataTableRegistry::LoadDirectory: cannot list '{}': {}", directory, ec.message());
    return 0;
  }
  int loaded = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() == ".csv" && LoadFile(p.stem().string(), p.string())) ++loaded;
  }
  // Tables loaded before the listing failed are kept and counted.
  if (ec) {
    Log(LogLevel::Warning, "Core", "DataTableRegistry::LoadDirectory: listing '{}' stopped: {}", directory,
        ec.message());
  }
  return loaded;
}

}  // namespace vexa::core
