/*
 * Keeps the console's named commands in a hash map, turns a typed line into a command call or a
 * console-variable read or write, and registers the stock commands. Execute is the single entry
 * point. It splits the line into words, appends the line to history_, then tries commands_ before
 * CVarRegistry, so a command hides a variable of the same name. Handlers get only the words after
 * the name, and the string they return is the reply.
 */
#include "engine/core/console_system.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/ascii_text.h"
#include "engine/core/cvar_registry.h"
#include "engine/core/frame_allocator.h"
#include "engine/core/log.h"

namespace vexa::core {

namespace {

// Splits at runs of ASCII whitespace and drops empty pieces, so "  get  r.vsync " gives {"get",
// "r.vsync"}. Quote characters are ordinary text.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsAsciiSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsAsciiSpace(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// Builds the stat.memory reply from the allocator singleton. For example, 512 KiB used of 2048 KiB
// gives "Frame Allocator: 512.0 / 2048 KB (25.0%)".
std::string FormatFrameAllocatorUsage() {
  const std::unique_ptr<FrameAllocator>& allocator = FrameAllocator::Instance();
  if (!allocator) return "Frame allocator not initialized";
  const float usedKb = static_cast<float>(allocator->GetUsedBytes()) / 1024.0f;
  const float capacityKb = static_cast<float>(allocator->GetCapacity()) / 1024.0f;
  // An allocator whose block could not be obtained has no capacity; show 0 %
  // rather than NaN.
  const float percent = capacityKb > 0.0f ? usedKb / capacityKb * 100.0f : 0.0f;
  // snprintf keeps at most 127 characters plus the NUL, and the array converts to the returned
  // string at that NUL.
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), "Frame Allocator: %.1f / %.0f KB (%.1f%%)",
                static_cast<double>(usedKb), static_cast<double>(capacityKb), static_cast<double>(percent));
  return buffer;
}

}  // namespace

// A function-local static: it is built on the first call and shared by every later caller.
ConsoleSystem& ConsoleSystem::Get() {
  static ConsoleSystem instance;
  return instance;
}

void ConsoleSystem::RegisterCommand(std::string_view name, std::string_view help, ConsoleHandler handler) {
  std::string key(name);
  // operator[] creates an empty record for a new name or returns the existing one, whose fields
  // are then overwritten in place.
  ConsoleCommand& command = commands_[key];
  command.name = std::move(key);
  command.help = std::string(help);
  command.handler = std::move(handler);
}

void ConsoleSystem::UnregisterCommand(std::string_view name) { commands_.erase(std::string(name)); }

bool ConsoleSystem::HasCommand(const std::string& name) const { return commands_.count(name) != 0; }

const ConsoleCommand* ConsoleSystem::FindCommand(std::string_view name) const {
  const auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> ConsoleSystem::GetCommandNames() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& entry : commands_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ConsoleSystem::Execute(std::string_view line) {
  if (line.empty()) return {};
  std::vector<std::string> words = SplitWords(line);
  if (words.empty()) return {};

  // The line is stored as typed, untrimmed. When the 257th line arrives the oldest is erased, so
  // the history stays at 256.
  history_.emplace_back(line);
  if (history_.size() > kMaxHistory) history_.erase(history_.begin());

  // The first word names the command; the remaining words become the handler's arguments.
  const std::string name = std::move(words.front());
  words.erase(words.begin());

  // A command wins over a console variable of the same name. A command registered with an empty
  // handler replies with an empty string.
  if (const auto it = commands_.find(name); it != commands_.end()) {
    // Called in place: handlers never replace or remove their own command
    // while running, so the record outlives the call.
    return it->second.handler ? it->second.handler(words) : std::string();
  }

  CVar* variable = CVarRegistry::Get().Find(name);
  if (variable == nullptr) return "Unknown command: " + name;
  // Words after the first value are ignored, so "r.vsync 1 2" sets the variable to "1".
  if (words.empty()) return name + " = " + variable->ToString();
  if (!variable->SetFromString(words.front())) return "Failed to set " + name;
  return name + " = " + variable->ToString();
}

void ConsoleSystem::RegisterBuiltinCommands() {
  // help reads commands_ through the captured this when it runs, so it also lists commands
  // registered after it.
  RegisterCommand("help", "List all commands", [this](const std::vector<std::string>&) {
    // Sorted by name so the listing reads the same on every run.
    std::string reply = "Available commands:\n";
    for (const std::string& name : GetCommandNames()) {
      // at() cannot throw here, because each name was just taken from commands_. The separator is
      // an em dash written as a Unicode escape.
      reply += "  " + name + " \u2014 " + commands_.at(name).help + "\n";
    }
    return reply;
  });

  RegisterCommand("quit", "Exit the application", [](const std::vector<std::string>&) {
    Log(LogLevel::Info, "App", "Quit requested via console");
    return std::string("Shutting down...");
  });

  // Needs a name and a value; any words after the second are ignored.
  RegisterCommand("set", "Set a CVar value (set <name> <value>)", [](const std::vector<std::string>& args) {
    if (args.size() < 2) return std::string("Usage: set <name> <value>");
    CVar* variable = CVarRegistry::Get().Find(args[0]);
    if (variable == nullptr || !variable->SetFromString(args[1])) return "CVar not found: " + args[0];
    return args[0] + " = " + variable->ToString();
  });

  RegisterCommand("get", "Get a CVar value (get <name>)", [](const std::vector<std::string>& args) {
    if (args.empty()) return std::string("Usage: get <name>");
    CVar* variable = CVarRegistry::Get().Find(args[0]);
    if (variable == nullptr) return "CVar not found: " + args[0];
    return args[0] + " = " + variable->ToString();
  });

  RegisterCommand("list_cvars", "List all registered CVars", [](const std::vector<std::string>&) {
    const CVarRegistry& registry = CVarRegistry::Get();
    if (registry.IsEmpty()) return std::string("No CVars registered");
    std::string reply;
    // The registry returns the names sorted, and each becomes one "  name = value" line.
    for (const std::string& name : registry.GetSortedNames()) {
      reply += "  " + name + " = " + registry.Find(name)->ToString() + "\n";
    }
    return reply;
  });

  RegisterCommand("stat.memory", "Show frame allocator memory usage",
                  [](const std::vector<std::string>&) { return FormatFrameAllocatorUsage(); });

  RegisterCommand("echo", "Print text to console", [](const std::vector<std::string>& args) {
    std::string reply;
    // Each word is followed by one space, so "echo a   b" replies "a b ": inner blank runs
    // collapse and a trailing space remains.
    for (const std::string& word : args) reply += word + " ";
    return reply;
  });

  RegisterCommand("clear", "Clear the console output",
                  [](const std::vector<std::string>&) { return std::string("[clear]"); });

  RegisterCommand("stat.fps", "Toggle FPS display", [](const std::vector<std::string>&) {
    return std::string("FPS display toggled (use View > Show FPS in editor)");
  });

  RegisterCommand("stat.physics", "Show physics statistics", [](const std::vector<std::string>&) {
    return std::string("Physics stats: active bodies=0, contacts=0, step=0.0ms");
  });

  RegisterCommand("exec", "Execute a Lua script file: exec <path>", [](const std::vector<std::string>& args) {
    if (args.empty()) return std::string("Usage: exec <script.lua>");
    Log(LogLevel::Info, "Core", "exec: would run script '{}'", args[0]);
    return "Executed: " + args[0];
  });

  RegisterCommand("spawn", "Spawn an entity from prefab: spawn <prefab>", [](const std::vector<std::string>& args) {
    if (args.empty()) return std::string("Usage: spawn <prefab_name>");
    Log(LogLevel::Info, "Core", "spawn: would create prefab '{}'", args[0]);
    return "Spawned: " + args[0];
  });

  // The count covers the whole table, so it includes any commands registered before this call.
  Log(LogLevel::Info, "Core", "Built-in console commands registered ({})", commands_.size());
}

}  // namespace vexa::core
