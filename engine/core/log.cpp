/*
 * Keeps one engine logger in a function-local static, built by InitLogging with a colored console
 * sink and a rotating file sink and also installed as spdlog's default. A Log call first asks
 * LogWanted, which is false before InitLogging and after ShutdownLogging. It then goes to
 * LogWrite, which formats once and hands the text to the hook, then to each listener, then to the
 * logger.
 */
#include "engine/core/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>

namespace vexa::core {
namespace {

// Read without a lock: changed only while no other thread logs.
std::shared_ptr<spdlog::logger>& EngineLogger() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

LogHook g_hook = nullptr;

// Each log file rolls over at 5 MiB, and at most three rotated files are kept.
constexpr std::size_t kMaxLogFileBytes = 5u * 1024u * 1024u;
constexpr std::size_t kMaxLogFiles = 3;

}  // namespace

std::vector<LogListener>& GetLogListeners() {
  static std::vector<LogListener> listeners;
  return listeners;
}

void SetLogHook(LogHook hook) noexcept { g_hook = hook; }
LogHook GetLogHook() noexcept { return g_hook; }

bool IsLoggingInitialized() noexcept { return EngineLogger() != nullptr; }

bool InitLogging(std::string_view logDirectory) {
  std::string dir(logDirectory);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows up as the file sink failing
  const std::string path = dir + "/Engine.log";

  std::shared_ptr<spdlog::logger> logger;
  try {
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_pattern("[%H:%M:%S.%e] [%^%l%$] %v");
    // The false argument means no rotation at open, so an existing Engine.log keeps growing until
    // it reaches the size limit.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxLogFileBytes, kMaxLogFiles, false);
    file->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    logger = std::make_shared<spdlog::logger>("ZodoZezaro", spdlog::sinks_init_list{console, file});
  } catch (const spdlog::spdlog_ex& e) {
    fmt::print(stderr, "[Core] InitLogging: cannot open log file '{}': {}\n", path, e.what());
    return false;
  }

  // Info is the lowest level the sinks write, matching the Info-to-Critical range that LogWanted
  // treats as written.
  logger->set_level(spdlog::level::info);
  // Flushing from trace upward means every written message is flushed at once, so the file is
  // complete up to the last line.
  logger->flush_on(spdlog::level::trace);
  EngineLogger() = logger;
  // Plain spdlog calls elsewhere then reach the same two sinks.
  spdlog::set_default_logger(logger);
  return true;
}

void ShutdownLogging() {
  auto& logger = EngineLogger();
  if (logger) {
    logger->flush();
    logger.reset();
  }
  // Also clears spdlog's registry and default logger, so a later InitLogging starts from nothing.
  spdlog::shutdown();
}

namespace detail {

bool LogWanted(LogLevel level) noexcept {
  if (!EngineLogger()) return false;
  const bool written = level >= LogLevel::Info && level <= LogLevel::Critical;
  // Trace and Debug are still wanted when a hook or listener could see them, even though the
  // logger drops them.
  return written || g_hook != nullptr || !GetLogListeners().empty();
}

void LogWrite(LogLevel level, const char* category, fmt::string_view format, fmt::format_args args) {
  // The copy keeps the logger alive for the whole call.
  auto logger = EngineLogger();
  if (!logger) return;
  std::string message = fmt::vformat(format, args);
  std::string line = fmt::format("[{}] {}", category, message);
  // The hook gets the category-prefixed line, while listeners get the bare message plus the
  // category separately.
  if (g_hook) g_hook(level, line);
  for (const LogListener& l : GetLogListeners()) {
    if (l.callback) l.callback(level, category, message, l.user);
  }
  switch (level) {
    case LogLevel::Trace:
    case LogLevel::Debug:
    case LogLevel::Info:
    case LogLevel::Warning:
    case LogLevel::Error:
      // The cast relies on Trace through Error being numbered 0 to 4, like spdlog's trace through
      // err.
      logger->log(spdlog::source_loc{}, static_cast<spdlog::level::level_enum>(level), line);
      break;
    case LogLevel::Critical:
      logger->log(spdlog::source_loc{}, spdlog::level::critical, line);
      logger->flush();
      break;
    default:
      break;  // unknown levels reach the hook and listeners only
  }
}

}  // namespace detail
}  // namespace vexa::core
