/*
 * Holds the process arguments in one static instance. Parse copies argv and sorts every argument
 * after the first into options, flags or positionals, which the getters return. ParseUnsigned and
 * GetEngineVersionString are free helpers beside it.
 */
#include "engine/core/command_line.h"

#include <cstdio>

namespace vexa::core {

CommandLine& CommandLine::Get() {
  static CommandLine instance;
  return instance;
}

void CommandLine::Parse(int argc, char** argv) {
  args_.clear();
  options_.clear();
  flags_.clear();
  positionals_.clear();
  if (argc <= 0 || argv == nullptr) return;

  args_.reserve(static_cast<std::size_t>(argc));
  // A null argv entry is kept as an empty string, so args_ always has argc entries.
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] != nullptr ? argv[i] : "");

  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string_view arg = args_[i];
    if (arg.empty()) {
      positionals_.emplace_back();
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
      const std::string_view rest = arg.substr(2);
      const std::size_t eq = rest.find('=');
      if (eq != std::string_view::npos) {
        options_[std::string(rest.substr(0, eq))] = std::string(rest.substr(eq + 1));
      } else {
        flags_.emplace_back(rest);
      }
    } else if (arg[0] == '-') {
      flags_.emplace_back(arg.substr(1));
    } else {
      positionals_.emplace_back(arg);
    }
  }
}

bool CommandLine::HasFlag(std::string_view name) const {
  for (const std::string& flag : flags_) {
    if (flag == name) return true;
  }
  return false;
}

std::optional<std::string> CommandLine::GetOption(std::string_view key) const {
  const auto it = options_.find(std::string(key));
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t maxValue) {
  std::size_t i = 0;
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    const bool negative = text[i] == '-';
    ++i;
    // strtoul would negate "-5" into a huge number; report it as out of range.
    if (negative && i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Only zeros after the minus read as 0: "-000" gives 0 and "-0005" gives no value. A sign
      // followed by a non-digit, as in "-abc", falls through to the digit loop and reads as 0.
      std::size_t j = i;
      while (j < text.size() && text[j] == '0') ++j;
      if (j < text.size() && text[j] >= '0' && text[j] <= '9') return std::nullopt;
      return 0;  // "-0"
    }
  }
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // value * 10 + digit > maxValue, checked without overflowing.
    if (digit > maxValue || value > (maxValue - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

const char* GetEngineVersionString() {
  // Formatted once: rewriting a shared buffer on every call would race between
  // threads that read it.
  struct Version {
    char text[32];
    Version() { std::snprintf(text, sizeof(text), "%u.%u.%u", 0u, 1u, 0u); }
  };
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together.
  static const Version version;
  return version.text;
}

}  // namespace vexa::core
