#pragma once
// Pending crash reports and their upload.
//
// A report is pending while its `.dmp` lies in the crash directory
// (CrashHandler::GetCrashDirectory). "crash.list" lists them; "crash.drain
// <http-url>" posts each as multipart/form-data (parts "dump" and, when present,
// "metadata") and deletes the files of every report the endpoint accepted with
// a 2xx. Nothing uploads automatically. Uploads block the calling thread (the
// main thread, through the console): up to 4 attempts per report with waits of
// 1, 2 and 4 s; a 4xx ends the report's attempts at once.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa::core {

struct PendingCrashReport {
  std::string name;      // the dump's file name without ".dmp"
  std::string dumpPath;
  std::string jsonPath;  // empty when there is no sibling ".json"
  std::string logPath;   // empty when there is no sibling ".log"
};

namespace CrashUploader {

struct RetryPolicy {
  std::uint32_t attempts = 4;
  std::uint32_t baseDelayMs = 1000;
  std::uint32_t maxDelayMs = 30000;
};

// Sorted by name (stems sort by date and time). Empty when the directory is
// missing; never throws.
std::vector<PendingCrashReport> EnumeratePending();
// Calls `upload` per pending report and deletes the files of each accepted one.
// Returns how many were uploaded; 0 without looking when `upload` is empty.
std::uint32_t Drain(const std::function<bool(const PendingCrashReport&)>& upload);
// Parses `url` (online::ParseUrl) and posts one report with the retry policy;
// malformed and https endpoints are refused (the HTTP library has no TLS here).
bool UploadReport(const std::string& url, const PendingCrashReport& report, const RetryPolicy& policy = {});
// Posts one report to an already parsed endpoint; `url` is only quoted in logs.
bool UploadReportTo(const std::string& host, std::uint16_t port, const std::string& path, const std::string& url,
                    const PendingCrashReport& report, const RetryPolicy& policy = {});
// The whole file; empty when missing, empty, unreadable or larger than 256 MiB.
std::string ReadWholeFile(const std::string& path);
// Wait before attempt `attempt` (1-based retries): base * 2^min(attempt-1, 5), capped.
std::uint32_t RetryDelayMs(std::uint32_t attempt, const RetryPolicy& policy = {});
// "crash.list" and "crash.drain"; called once by CrashHandler::Install.
void RegisterConsoleCommands();

}  // namespace CrashUploader
}  // namespace vexa::core
