/*
 * Tests the uploader, which lists pending crash dumps in the crash directory, posts each as a
 * multipart HTTP request and deletes the accepted ones. A fixture points CrashHandler's
 * process-wide directory into a temp dir and restores the old value afterwards, and Put seeds
 * files there. UploadServer is a loopback cpp-httplib server whose scripted statuses drive the
 * retry and refusal paths. Uploads run either through UploadReportTo with an explicit host, port,
 * path and fast retry policy, or through the crash.list and crash.drain console commands. Their
 * replies and log lines are compared exactly.
 */
#include "engine/core/crash_uploader.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/console_system.h"
#include "engine/core/crash_handler.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

namespace fs = std::filesystem;

class CrashUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prior directory is saved so TearDown can restore the process-wide setting for later
    // tests.
    previousDir_ = CrashHandler::GetCrashDirectory();
    // The Crashes directory is not created here, so each test starts with it missing.
    dir_ = (tmp_ / "Crashes").string();
    ASSERT_TRUE(CrashHandler::SetCrashDirectory(dir_));
    // Makes crash.list and crash.drain available to ConsoleSystem::Get().Execute.
    CrashUploader::RegisterConsoleCommands();
  }
  void TearDown() override { CrashHandler::SetCrashDirectory(previousDir_); }

  // The default content is one byte, so seeded dumps are never empty unless a test asks for it.
  void Put(const std::string& file, const std::string& bytes = "x") { test::WriteFile(fs::path(dir_) / file, bytes); }
  bool Has(const std::string& file) const { return fs::exists(fs::path(dir_) / file); }

  test::TempDir tmp_;
  std::string dir_;
  std::string previousDir_;
};

// A local upload endpoint answering with a scripted list of statuses.
class UploadServer {
 public:
  // Each POST is recorded under the mutex. The request at zero-based index i gets statuses_[i],
  // and any request beyond the list gets 200, so an empty list accepts everything.
  explicit UploadServer(std::vector<int> statuses) : statuses_(std::move(statuses)) {
    server_.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      const std::size_t i = requests_.size() - 1;
      res.status = i < statuses_.size() ? statuses_[i] : 200;
      res.set_content("ok", "text/plain");
    });
    // The port is bound and read before the listen thread starts, so port() is valid as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor then polls is_running, so no test sends before the server is listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UploadServer() {
    // stop comes before join because listen_after_bind blocks its thread until the server stops.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, since the server thread may still be appending.
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::vector<int> statuses_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  int port_ = 0;
};

// A port nothing listens on: bound once by the kernel's choice, then released.
int UnusedLoopbackPort() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. Closing the
  // socket leaves nothing listening there, so connections fail.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Four attempts with waits of 1, 2 and 4 ms between them, matching the "retry in" log lines below.
constexpr CrashUploader::RetryPolicy kFast{4, 1, 30};

TEST_F(CrashUploaderTest, ListingFindsDumpsOnly) {
  ConsoleSystem& console = ConsoleSystem::Get();
  // The directory does not exist yet, and the listing treats that as no reports.
  EXPECT_EQ(console.Execute("crash.list"), "crash.list: no pending reports");  // directory missing
  Put("crash_20240102_030405.dmp");
  Put("crash_20240102_030405.log");
  Put("crash_20240101_000000.dmp");
  Put("crash_20240101_000000.json");
  Put("crash_20240101_000000.log");
  Put("orphan.json");
  Put("orphan.log");
  Put("upper.DMP");
  fs::create_directories(fs::path(dir_) / "dir.dmp");

  // Only regular files ending in lowercase .dmp count, so the orphan .json and .log, upper.DMP and
  // the directory dir.dmp are skipped. Results are sorted by name, so crash_20240101_000000 comes
  // first. jsonPath is filled only when a sibling .json exists.
  const auto reports = CrashUploader::EnumeratePending();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].name, "crash_20240101_000000");
  EXPECT_EQ(reports[0].dumpPath, (fs::path(dir_) / "crash_20240101_000000.dmp").string());
  EXPECT_FALSE(reports[0].jsonPath.empty());
  EXPECT_TRUE(reports[1].jsonPath.empty());
  // Each line shows a name plus a tag for each sibling found, and the last line gives the total.
  EXPECT_EQ(console.Execute("crash.list"),
            "crash_20240101_000000 [+json] [+log]\ncrash_20240102_030405 [+log]\n(2 total)");
}

TEST_F(CrashUploaderTest, DrainDeletesOnlyAcceptedReports) {
  test::LogCapture log;
  Put("a.dmp");
  Put("a.json");
  Put("a.log");
  Put("b.dmp");
  Put("c.dmp");
  Put("c.log");
  // The callback decides per report. True deletes the dump and its siblings, and false keeps them.
  // A throw counts as false without stopping the drain, so b survives and n is 2.
  const std::uint32_t n = CrashUploader::Drain([](const PendingCrashReport& r) {
    if (r.name == "b") throw std::runtime_error("boom");
    return r.name == "a" || r.name == "c";
  });
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(Has("a.dmp") || Has("a.json") || Has("a.log") || Has("c.dmp") || Has("c.log"));
  EXPECT_TRUE(Has("b.dmp"));
  EXPECT_TRUE(log.Contains("Drained 2 crash report(s)"));
  // An empty callback drains nothing.
  EXPECT_EQ(CrashUploader::Drain({}), 0u);
}

TEST_F(CrashUploaderTest, DrainCommandWithoutReportsSaysNothing) {
  test::LogCapture log;
  ConsoleSystem& console = ConsoleSystem::Get();
  EXPECT_EQ(console.Execute("crash.drain"), "usage: crash.drain <http-url>");
  // With no reports, even an invalid URL gets a "posted 0" reply and no log lines, because the URL
  // is only checked per report.
  EXPECT_EQ(console.Execute("crash.drain not-a-url"), "crash.drain: posted 0 report(s) to not-a-url");
  EXPECT_TRUE(log.Lines().empty());
  const std::string longUrl = "http://h/" + std::string(300, 'p');
  // The prefix plus the 309-character URL would be 344 characters, but the reply comes back as
  // 159, so it is cut short.
  EXPECT_EQ(console.Execute("crash.drain " + longUrl).size(), 159u);
}

TEST_F(CrashUploaderTest, RetriesServerErrorsThenSucceeds) {
  test::LogCapture log;
  // The dump contains a NUL byte, so the request must carry binary content byte for byte.
  Put("crash_1.dmp", std::string("DUMP\0BYTES", 10));
  Put("crash_1.json", R"({"exceptionType":"AccessViolation"})");
  UploadServer server({503, 503, 503, 200});
  const auto reports = CrashUploader::EnumeratePending();
  ASSERT_EQ(reports.size(), 1u);
  // Host, port and path are the real target. The fourth argument appears only in log lines.
  EXPECT_TRUE(CrashUploader::UploadReportTo("127.0.0.1", static_cast<std::uint16_t>(server.port()), "/upload",
                                            "http://x/upload", reports[0], kFast));
  const auto requests = server.requests();
  // Three 503s are each retried and the fourth request is accepted. The 35-byte metadata in the
  // final log line is the length of the JSON seeded above.
  ASSERT_EQ(requests.size(), 4u);
  const auto& req = requests.back();
  ASSERT_TRUE(req.has_file("dump"));
  EXPECT_EQ(req.get_file_value("dump").filename, "crash_1.dmp");
  EXPECT_EQ(req.get_file_value("dump").content, std::string("DUMP\0BYTES", 10));
  EXPECT_EQ(req.get_file_value("dump").content_type, "application/octet-stream");
  ASSERT_TRUE(req.has_file("metadata"));
  EXPECT_EQ(req.get_file_value("metadata").filename, "crash_1.json");
  EXPECT_EQ(req.get_file_value("metadata").content_type, "application/json");
  EXPECT_EQ(log.Count("CrashUploader: POST to http://x/upload returned HTTP 503"), 3u);
  // Waits double from the 1 ms base of kFast: 1, 2, then 4.
  EXPECT_TRUE(log.Contains("attempt 1/4 failed, retry in 1ms"));
  EXPECT_TRUE(log.Contains("attempt 2/4 failed, retry in 2ms"));
  EXPECT_TRUE(log.Contains("attempt 3/4 failed, retry in 4ms"));
  EXPECT_TRUE(log.Contains("CrashUploader: posted crash_1 (10 bytes dump + 35 bytes metadata) -> 200"));
}

// A 4xx status is final: one request, no retry line, and a false result.
TEST_F(CrashUploaderTest, ClientErrorStopsAtOnce) {
  test::LogCapture log;
  Put("solo.dmp", "D");
  UploadServer server({413});
  const auto reports = CrashUploader::EnumeratePending();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(CrashUploader::UploadReportTo("127.0.0.1", static_cast<std::uint16_t>(server.port()), "/upload",
                                             "u", reports[0], kFast));
  EXPECT_EQ(server.requests().size(), 1u);
  // With no sibling JSON, the request holds only the dump part.
  EXPECT_FALSE(server.requests()[0].has_file("metadata"));  // no sibling json: dump only
  EXPECT_EQ(log.Count("returned HTTP 413"), 1u);
  EXPECT_FALSE(log.Contains("retry in"));
}

// Connection failures are retried like 5xx, so all four attempts log an error. The dump stays on
// disk because nothing deletes it.
TEST_F(CrashUploaderTest, UnreachableEndpointTriesFourTimes) {
  test::LogCapture log;
  Put("solo.dmp", "D");
  const int freePort = UnusedLoopbackPort();
  const auto reports = CrashUploader::EnumeratePending();
  EXPECT_FALSE(CrashUploader::UploadReportTo("127.0.0.1", static_cast<std::uint16_t>(freePort), "/", "u",
                                             reports.at(0), kFast));
  EXPECT_EQ(log.Count("CrashUploader: POST to u failed (error"), 4u);
  EXPECT_TRUE(Has("solo.dmp"));
}

// A name containing CR LF, a request path containing CR LF and an empty dump are each refused
// before any request reaches the server.
TEST_F(CrashUploaderTest, RefusesHeaderInjectionAndEmptyDumps) {
  test::LogCapture log;
  UploadServer server({200});
  const auto port = static_cast<std::uint16_t>(server.port());
  PendingCrashReport evil{"x\r\nX-Evil: 1", (fs::path(dir_) / "x.dmp").string(), "", ""};
  Put("x.dmp", "D");
  EXPECT_FALSE(CrashUploader::UploadReportTo("127.0.0.1", port, "/upload", "u", evil, kFast));
  PendingCrashReport badPath{"ok", (fs::path(dir_) / "x.dmp").string(), "", ""};
  EXPECT_FALSE(CrashUploader::UploadReportTo("127.0.0.1", port, "/upload\r\nHost: evil", "u", badPath, kFast));
  Put("empty.dmp", "");
  PendingCrashReport empty{"empty", (fs::path(dir_) / "empty.dmp").string(), "", ""};
  EXPECT_FALSE(CrashUploader::UploadReportTo("127.0.0.1", port, "/upload", "u", empty, kFast));
  // The empty dump is refused with a log line naming its path.
  EXPECT_TRUE(log.Contains("CrashUploader: dump missing/empty: " + empty.dumpPath));
  EXPECT_TRUE(server.requests().empty());
}

// The console path end to end: the endpoint is parsed, a 503 is retried after
// the real first wait of 1000 ms, and only accepted reports leave the directory.
TEST_F(CrashUploaderTest, DrainCommandPostsToParsedEndpointAndRetries) {
  test::LogCapture log;
  Put("crash_20240101_000000.dmp", "DUMP-A");
  Put("crash_20240101_000000.json", R"({"a":1})");
  Put("crash_20240101_000000.log", "log");
  Put("crash_20240102_000000.dmp", "DUMP-B");
  // Sorting puts crash_20240101_000000 first, so it receives the 503. Its retry is request 1, and
  // the second report, which has no JSON, is request 2.
  UploadServer server({503, 200, 200});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload";

  // The console command takes no policy, so the default applies and its first wait is 1000 ms.
  EXPECT_EQ(ConsoleSystem::Get().Execute("crash.drain " + url), "crash.drain: posted 2 report(s) to " + url);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].get_file_value("dump").content, "DUMP-A");
  EXPECT_EQ(requests[1].get_file_value("metadata").content, R"({"a":1})");
  EXPECT_EQ(requests[2].get_file_value("dump").content, "DUMP-B");
  EXPECT_FALSE(requests[2].has_file("metadata"));
  EXPECT_EQ(log.Count("CrashUploader: POST to " + url + " returned HTTP 503"), 1u);
  EXPECT_TRUE(log.Contains("CrashUploader: attempt 1/4 failed, retry in 1000ms"));
  EXPECT_TRUE(log.Contains("Drained 2 crash report(s)"));
  // Accepted reports leave with their siblings, so nothing is pending afterwards.
  EXPECT_TRUE(CrashUploader::EnumeratePending().empty());
  EXPECT_FALSE(Has("crash_20240101_000000.json") || Has("crash_20240101_000000.log"));
}

// Each bad endpoint is rejected once per report, giving two Error lines in category Core. Nothing
// is sent, both reports remain, and the reply still says 0 posted. https is refused because the
// library lacks SSL. Port 0, a non-http scheme and a string without a scheme count as invalid
// URLs.
TEST_F(CrashUploaderTest, DrainRefusesHttpsAndMalformedEndpointsPerReport) {
  Put("a.dmp", "D");
  Put("b.dmp", "D");
  UploadServer server({});
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::string> cases[] = {
      {"https://127.0.0.1:" + port + "/upload",
       "CrashUploader: https endpoints unsupported (cpp-httplib built without SSL)"},
      {"http://127.0.0.1:0/upload", "CrashUploader: invalid endpoint URL: 'http://127.0.0.1:0/upload'"},
      {"ftp://127.0.0.1:" + port + "/upload",
       "CrashUploader: invalid endpoint URL: 'ftp://127.0.0.1:" + port + "/upload'"},
      {"not-a-url", "CrashUploader: invalid endpoint URL: 'not-a-url'"},
  };
  for (const auto& [url, line] : cases) {
    SCOPED_TRACE(url);
    test::LogCapture log;
    EXPECT_EQ(ConsoleSystem::Get().Execute("crash.drain " + url), "crash.drain: posted 0 report(s) to " + url);
    EXPECT_EQ(log.Count(line), 2u);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_EQ(lines[0].category, "Core");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(CrashUploader::EnumeratePending().size(), 2u);
}

// With the default policy, attempt n waits 1000 * 2^(n-1) ms, capped at 30000. Attempt 6 would be
// 32000, so it and every later attempt tested give 30000.
TEST(CrashUploaderPolicyTest, RetryDelays) {
  const CrashUploader::RetryPolicy policy;
  EXPECT_EQ(CrashUploader::RetryDelayMs(1, policy), 1000u);
  EXPECT_EQ(CrashUploader::RetryDelayMs(2, policy), 2000u);
  EXPECT_EQ(CrashUploader::RetryDelayMs(3, policy), 4000u);
  EXPECT_EQ(CrashUploader::RetryDelayMs(6, policy), 30000u);
  EXPECT_EQ(CrashUploader::RetryDelayMs(60, policy), 30000u);
}

// An empty path, a missing file and an empty file all read as the empty string. A file with an
// embedded NUL comes back whole, all 3 bytes.
TEST(CrashUploaderPolicyTest, ReadWholeFile) {
  test::TempDir tmp;
  EXPECT_EQ(CrashUploader::ReadWholeFile(""), "");
  EXPECT_EQ(CrashUploader::ReadWholeFile((tmp / "missing").string()), "");
  test::WriteFile(tmp / "empty", "");
  EXPECT_EQ(CrashUploader::ReadWholeFile((tmp / "empty").string()), "");
  test::WriteFile(tmp / "bin", std::string("a\0b", 3));
  EXPECT_EQ(CrashUploader::ReadWholeFile((tmp / "bin").string()), std::string("a\0b", 3));
}

}  // namespace
}  // namespace vexa::core
