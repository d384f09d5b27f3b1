#pragma once
// Engine logging.
//
// Every subsystem reports through one call:
//   vexa::core::Log(LogLevel::Info, "Core", "Loaded {} entities", n);
// The message is formatted, prefixed with its category ("[Core] ..."), offered to
// the optional hook and to every listener, and written to the console and to
// `<dir>/Engine.log` (rotating, 5 MiB x 3). Before InitLogging and after
// ShutdownLogging a call does nothing. Log may be called from any thread;
// InitLogging, ShutdownLogging, the hook and the listener list are changed only
// while no other thread logs.
//
// This header is included everywhere: it carries only fmt/core.h.

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::core {

enum class LogLevel : std::uint8_t {
  Trace = 0,
  Debug = 1,
  Info = 2,
  Warning = 3,
  Error = 4,
  Critical = 5,
};

// Receives the whole line, category prefix included.
using LogHook = void (*)(LogLevel level, const std::string& line);

// Receives the message without the category prefix. The record owns nothing.
struct LogListener {
  std::uint64_t reserved = 0;  // never read by delivery; free for the installer
  void (*callback)(LogLevel level, const char* category, const std::string& message, void* user) = nullptr;
  void* user = nullptr;
};

// Creates the directory, the console and file sinks and the logger "ZodoZezaro".
// False when the log file cannot be opened; nothing is installed then.
bool InitLogging(std::string_view logDirectory);
// Flushes and drops the logger; later log calls do nothing.
void ShutdownLogging();
bool IsLoggingInitialized() noexcept;

std::vector<LogListener>& GetLogListeners();
void SetLogHook(LogHook hook) noexcept;
LogHook GetLogHook() noexcept;

namespace detail {
// False when nothing could observe a message of this level, so the caller can
// skip formatting altogether (no logger, or a level the logger drops with no
// hook or listener installed).
bool LogWanted(LogLevel level) noexcept;
void LogWrite(LogLevel level, const char* category, fmt::string_view format, fmt::format_args args);
}  // namespace detail

template <typename... Args>
inline void Log(LogLevel level, const char* category, fmt::format_string<Args...> format, const Args&... args) {
  if (!detail::LogWanted(level)) return;
  detail::LogWrite(level, category, format, fmt::make_format_args(args...));
}

}  // namespace vexa::core
