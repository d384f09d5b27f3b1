#pragma once
// An integer console variable for tests: the engine itself registers none.
#include <charconv>
#include <string>

#include "engine/core/cvar_registry.h"

namespace vexa::test {

class IntCVar : public core::CVar {
 public:
  explicit IntCVar(int value = 0) : value(value) {}
  bool SetFromString(std::string_view text) override {
    int parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    ++sets;
    return true;
  }
  std::string ToString() const override { return std::to_string(value); }

  int value;
  int sets = 0;
};

// Registers a variable with the process-wide registry for one scope.
class ScopedCVar {
 public:
  ScopedCVar(std::string name, core::CVar* var) : name_(name) { core::CVarRegistry::Get().Register(std::move(name), var); }
  ~ScopedCVar() { core::CVarRegistry::Get().Unregister(name_); }
  ScopedCVar(const ScopedCVar&) = delete;
  ScopedCVar& operator=(const ScopedCVar&) = delete;

 private:
  std::string name_;
};

}  // namespace vexa::test
