#pragma once
// The developer-command registry.
//
// A command is a name, a one-line help text and a handler that receives the
// words after the name and returns the reply text. Execute splits a line at
// ASCII whitespace (no quoting), records it in a 256-line history, and calls the
// command of that name; a name that is no command is looked up among the console
// variables ("name" reads it, "name value" sets it).
//
// Everything runs on the main thread; there is no lock. Handlers run inside
// Execute and must not replace or unregister their own command while running.
// Handlers answer unparsable arguments with their usage line; Execute itself
// catches nothing.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::core {

using ConsoleHandler = std::function<std::string(const std::vector<std::string>& args)>;

struct ConsoleCommand {
  std::string name;
  std::string help;
  ConsoleHandler handler;
};

class ConsoleSystem {
 public:
  static constexpr std::size_t kMaxHistory = 256;

  static ConsoleSystem& Get();

  // Insert or replace; a replaced command keeps its place.
  void RegisterCommand(std::string_view name, std::string_view help, ConsoleHandler handler);
  void UnregisterCommand(std::string_view name);
  bool HasCommand(const std::string& name) const;

  // Runs one line and returns the reply; "" for an empty or blank line.
  std::string Execute(std::string_view line);

  // help, quit, set, get, list_cvars, stat.memory, echo, clear, stat.fps,
  // stat.physics, exec, spawn.
  void RegisterBuiltinCommands();

  // Registered names in byte order (help listing, name completion).
  std::vector<std::string> GetCommandNames() const;
  std::size_t GetCommandCount() const { return commands_.size(); }
  const ConsoleCommand* FindCommand(std::string_view name) const;
  // Recent non-blank lines, oldest first, as typed.
  const std::vector<std::string>& GetHistory() const { return history_; }

 private:
  std::unordered_map<std::string, ConsoleCommand> commands_;
  std::vector<std::string> history_;
};

}  // namespace vexa::core
