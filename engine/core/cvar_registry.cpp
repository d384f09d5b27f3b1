/*
 * Keeps one process-wide map from names to CVar objects it does not own. Registration rejects an
 * empty name, a null pointer or a taken name; lookups return null for unknown names. Command-line
 * options are applied by name, and names can be listed in sorted order.
 */
#include "engine/core/cvar_registry.h"

#include <algorithm>

#include "engine/core/command_line.h"
#include "engine/core/log.h"

namespace vexa::core {

CVarRegistry& CVarRegistry::Get() {
  static CVarRegistry instance;
  return instance;
}

// The name is moved into the map only after the duplicate check, so a refused call leaves the
// registry unchanged.
bool CVarRegistry::Register(std::string name, CVar* variable) {
  if (name.empty() || variable == nullptr) {
    Log(LogLevel::Warning, "Config", "CVarRegistry::Register: empty name or null variable");
    return false;
  }
  if (vars_.count(name) != 0) {
    Log(LogLevel::Warning, "Config", "CVarRegistry::Register: '{}' already registered", name);
    return false;
  }
  vars_.emplace(std::move(name), variable);
  return true;
}

// Erasing a name that is not registered does nothing.
void CVarRegistry::Unregister(std::string_view name) { vars_.erase(std::string(name)); }

CVar* CVarRegistry::Find(std::string_view name) const {
  const auto it = vars_.find(std::string(name));
  return it == vars_.end() ? nullptr : it->second;
}

// Walks the registered variables, not the options, so an option that names no variable is ignored.
// Log order follows the hash map and is unspecified.
void CVarRegistry::ApplyCommandLine(const CommandLine& commandLine) {
  for (const auto& [name, variable] : vars_) {
    const std::optional<std::string> value = commandLine.GetOption(name);
    if (!value) continue;
    if (variable->SetFromString(*value)) {
      Log(LogLevel::Info, "Config", "CVar '{}' set to '{}' from command line", name, *value);
    } else {
      Log(LogLevel::Warning, "Config", "Failed to parse command line value for CVar '{}'", name);
    }
  }
}

std::vector<std::string> CVarRegistry::GetSortedNames() const {
  std::vector<std::string> names;
  names.reserve(vars_.size());
  for (const auto& entry : vars_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vexa::core
