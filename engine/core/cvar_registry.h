#pragma once
// Console variables: named settings read and written as text.
//
// The registry maps names to variables it does not own. Three paths address it:
// the console (a line whose first word names a variable, and `set`, `get`,
// `list_cvars`), command-line options `--<name>=<value>` through
// ApplyCommandLine, and `Config/engine.ini` through ConfigFile::ApplyToCVars.
// The engine registers no variable of its own, so by default every path finds
// nothing. Main thread only; creation inside Get is safe against a race.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::core {

class CommandLine;

class CVar {
 public:
  virtual ~CVar() = default;
  // Parses and stores the text; false leaves the value unchanged.
  virtual bool SetFromString(std::string_view value) = 0;
  virtual std::string ToString() const = 0;
};

class CVarRegistry {
 public:
  static CVarRegistry& Get();

  // Adds a variable the caller keeps alive until it unregisters it; false when
  // the name is empty, the pointer null or the name taken.
  bool Register(std::string name, CVar* variable);
  void Unregister(std::string_view name);

  CVar* Find(std::string_view name) const;
  // For every registered variable that names a command-line option, sets it
  // from the option's value and logs the outcome.
  void ApplyCommandLine(const CommandLine& commandLine);

  bool IsEmpty() const { return vars_.empty(); }
  // Registered names in byte order, so listings are stable.
  std::vector<std::string> GetSortedNames() const;

 private:
  std::unordered_map<std::string, CVar*> vars_;
};

}  // namespace vexa::core
