/*
 * Finds pending crash reports in the crash directory, uploads them over plain HTTP as
 * multipart/form-data with retries, and deletes the files of each report the endpoint accepts. A
 * report is a `.dmp`, plus a `.json` and `.log` with the same stem when those exist.
 * EnumeratePending feeds Drain, which calls a caller-supplied upload function for each report. The
 * "crash.drain" command wires Drain to UploadReport, which parses the URL and passes host, port
 * and path to UploadReportTo. That function reads the files through ReadWholeFile and spaces its
 * attempts with RetryDelayMs, blocking the calling thread throughout.
 */
#include "engine/core/crash_uploader.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/console_system.h"
#include "engine/core/crash_handler.h"
#include "engine/core/log.h"
#include "engine/online/url.h"

namespace vexa::core::CrashUploader {
namespace {

namespace fs = std::filesystem;

// Our own dumps stay near 1 MiB; anything much larger is not worth holding in
// memory for one POST.
constexpr std::uintmax_t kMaxUploadFileBytes = 256ull * 1024 * 1024;
// Longest host or path SafeUrlText accepts; UploadReport also cuts a rejected URL to this length
// before logging it.
constexpr std::size_t kMaxUrlBytes = 2048;

// Report names go into the multipart headers as file names: a CR, LF or quote
// there would let a crafted file name forge headers.
bool SafeHeaderText(const std::string& text) {
  return text.find_first_of("\r\n\"") == std::string::npos;
}

// Refuses text over 2048 bytes and any byte that is a space, a control character or DEL; bytes
// above 0x7F pass.
bool SafeUrlText(const std::string& url) {
  if (url.size() > kMaxUrlBytes) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// Reports an error as "absent" instead of throwing, so a sibling that cannot be checked is simply
// left out of the report.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// An empty path marks a sibling that was absent at enumeration; removal errors are ignored.
void RemoveQuietly(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// Only regular files ending exactly in ".dmp" count: "crash_x.dmp" gives name "crash_x" and looks
// for "crash_x.json" and "crash_x.log" next to it.
std::vector<PendingCrashReport> EnumeratePending() {
  std::vector<PendingCrashReport> reports;
  const fs::path dir(CrashHandler::GetCrashDirectory());
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec) return reports;

  fs::directory_iterator it(dir, ec);
  const fs::directory_iterator end;
  // An entry whose status cannot be read is skipped; a failure to advance ends
  // the walk with what was found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entryEc;
    if (!it->is_regular_file(entryEc) || entryEc) continue;
    const fs::path& path = it->path();
    if (path.extension() != ".dmp") continue;
    PendingCrashReport report;
    report.name = path.stem().string();
    report.dumpPath = path.string();
    const fs::path json = dir / (report.name + ".json");
    const fs::path log = dir / (report.name + ".log");
    if (Exists(json)) report.jsonPath = json.string();
    if (Exists(log)) report.logPath = log.string();
    reports.push_back(std::move(report));
  }
  std::sort(reports.begin(), reports.end(),
            [](const PendingCrashReport& a, const PendingCrashReport& b) { return a.name < b.name; });
  return reports;
}

// The list is taken once before any upload. A report counts as drained once `upload` accepts it,
// even if removing one of its files then fails.
std::uint32_t Drain(const std::function<bool(const PendingCrashReport&)>& upload) {
  if (!upload) return 0;
  std::uint32_t count = 0;
  for (const PendingCrashReport& report : EnumeratePending()) {
    bool accepted = false;
    try {
      accepted = upload(report);
    } catch (...) {
      // A throwing upload function (third-party client code) keeps the report.
      accepted = false;
    }
    if (!accepted) continue;
    RemoveQuietly(report.dumpPath);
    RemoveQuietly(report.jsonPath);
    RemoveQuietly(report.logPath);
    ++count;
  }
  if (count != 0) Log(LogLevel::Info, "Core", "Drained {} crash report(s)", count);
  return count;
}

// Opening at the end lets tellg give the size. A zero-size or over-limit file yields empty, which
// callers treat the same as missing. The gcount check rejects a file that shrank after it was
// sized.
std::string ReadWholeFile(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<std::uintmax_t>(size) > kMaxUploadFileBytes) return {};
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  if (in.gcount() != size) return {};
  return bytes;
}

// Worked with defaults (base 1000, max 30000): attempts 0 and 1 wait 1000, attempt 2 waits 2000,
// attempt 3 waits 4000. From attempt 6 on the shift stays at 5, giving 32000, which the cap cuts
// to 30000. The 64-bit intermediate keeps the shift from overflowing.
std::uint32_t RetryDelayMs(std::uint32_t attempt, const RetryPolicy& policy) {
  const std::uint32_t shift = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 5);
  const std::uint64_t delay = static_cast<std::uint64_t>(policy.baseDelayMs) << shift;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, policy.maxDelayMs));
}

bool UploadReportTo(const std::string& host, std::uint16_t port, const std::string& path, const std::string& url,
                    const PendingCrashReport& report, const RetryPolicy& policy) {
  // Checks come before any file is read, so a refused report costs no I/O and is kept.
  if (!SafeHeaderText(report.name) || !SafeUrlText(path) || !SafeUrlText(host)) {
    Log(LogLevel::Error, "Core", "CrashUploader: refusing report '{}' or endpoint with control characters",
        report.name);
    return false;
  }
  const std::string dump = ReadWholeFile(report.dumpPath);
  if (dump.empty()) {
    Log(LogLevel::Error, "Core", "CrashUploader: dump missing/empty: {}", report.dumpPath);
    return false;
  }
  // A missing or empty `.json` gives an empty string, and the metadata part is then left out.
  const std::string metadata = ReadWholeFile(report.jsonPath);

  // One client serves every attempt. Each attempt may take up to 5 s to connect plus 15 s per read
  // or write, on top of the retry waits.
  httplib::Client client(host, port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(15, 0);
  client.set_write_timeout(15, 0);
  httplib::MultipartFormDataItems items;
  items.push_back({"dump", dump, report.name + ".dmp", "application/octet-stream"});
  if (!metadata.empty()) items.push_back({"metadata", metadata, report.name + ".json", "application/json"});

  // With attempts == 0 nothing is posted and the report is kept; the default 4 attempts wait 1, 2
  // and 4 s between them.
  for (std::uint32_t attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) {
      const std::uint32_t wait = RetryDelayMs(attempt, policy);
      Log(LogLevel::Warning, "Core", "CrashUploader: attempt {}/{} failed, retry in {}ms", attempt, policy.attempts,
          wait);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    httplib::Result result = client.Post(path, items);
    if (result) {
      const int status = result->status;
      if (status >= 200 && status <= 299) {
        Log(LogLevel::Info, "Core", "CrashUploader: posted {} ({} bytes dump + {} bytes metadata) -> {}", report.name,
            dump.size(), metadata.size(), status);
        return true;
      }
      Log(LogLevel::Warning, "Core", "CrashUploader: POST to {} returned HTTP {}", url, status);
      // A 4xx gives up at once; transport errors and other non-2xx statuses fall through to the
      // next attempt.
      if (status >= 400 && status <= 499) return false;
    } else {
      Log(LogLevel::Warning, "Core", "CrashUploader: POST to {} failed (error {})", url,
          static_cast<int>(result.error()));
    }
  }
  return false;
}

bool UploadReport(const std::string& url, const PendingCrashReport& report, const RetryPolicy& policy) {
  const online::ParsedUrl endpoint = online::ParseUrl(url);
  if (!endpoint.ok) {
    Log(LogLevel::Error, "Core", "CrashUploader: invalid endpoint URL: '{}'", url.substr(0, kMaxUrlBytes));
    return false;
  }
  if (endpoint.scheme == "https") {
    Log(LogLevel::Error, "Core", "CrashUploader: https endpoints unsupported (cpp-httplib built without SSL)");
    return false;
  }
  return UploadReportTo(endpoint.host, endpoint.port, endpoint.path, url, report, policy);
}

void RegisterConsoleCommands() {
  ConsoleSystem& console = ConsoleSystem::Get();
  console.RegisterCommand("crash.list", "List pending crash reports in the dump directory.",
                          [](const std::vector<std::string>&) -> std::string {
                            const auto reports = EnumeratePending();
                            if (reports.empty()) return "crash.list: no pending reports";
                            std::string reply;
                            for (const PendingCrashReport& r : reports) {
                              reply += r.name;
                              if (!r.jsonPath.empty()) reply += " [+json]";
                              if (!r.logPath.empty()) reply += " [+log]";
                              reply += '\n';
                            }
                            reply += '(';
                            reply += std::to_string(reports.size());
                            reply += " total)";
                            return reply;
                          });
  console.RegisterCommand(
      "crash.drain",
      "Upload every pending crash report to <endpoint> via HTTP POST (multipart). Successful uploads delete the "
      "report. Usage: crash.drain http://host[:port]/path",
      [](const std::vector<std::string>& args) -> std::string {
        if (args.empty()) return "usage: crash.drain <http-url>";
        // Only the first argument is used; any further words are ignored.
        const std::string url = args[0];
        const std::uint32_t count =
            Drain([&url](const PendingCrashReport& report) { return UploadReport(url, report); });
        // snprintf cuts a long URL short in the reply instead of writing past the 160 bytes.
        char reply[160];
        std::snprintf(reply, sizeof(reply), "crash.drain: posted %u report(s) to %s", count, url.c_str());
        return reply;
      });
}

}  // namespace vexa::core::CrashUploader
