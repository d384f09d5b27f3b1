// Runs the vexa executable and checks what operators see of its health
// endpoint, telemetry file and crash reports from outside the process.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/free_port.h"
#include "tests/app/process_runner.h"

namespace vexa::test {
namespace {

using nlohmann::json;

// The key a server logged, or empty.
std::string LoggedServerKey(const std::filesystem::path& out) {
  // Takes the 64 characters after the first occurrence of the prefix, which the client passes back
  // as --server-key; without the prefix the key is empty.
  const std::string text = ReadFile(out);
  const std::string prefix = "Server public key: ";
  const auto at = text.find(prefix);
  return at == std::string::npos ? std::string() : text.substr(at + prefix.size(), 64);
}

// status stays 0 when a request got no response at all, which tells an unreachable endpoint apart
// from an HTTP error.
struct HttpReply {
  int status = 0;
  httplib::Headers headers;
  std::string body;
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

HttpReply Get(int port, const std::string& path) {
  // Two-second connect and read limits keep a hung endpoint from stalling the test.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  HttpReply reply;
  if (auto res = client.Get(path.c_str())) {
    reply.status = res->status;
    reply.headers = res->headers;
    reply.body = res->body;
  }
  return reply;
}

// promtool's findings on a metrics text (empty when it is clean).
std::string PromtoolFindings(const std::filesystem::path& metricsFile) {
  // The file goes in on stdin and stderr is merged, so lint findings and any shell error about a
  // missing promtool both land in the returned text.
  const std::string cmd = "promtool check metrics < '" + metricsFile.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TelemetryExeTest : public ::testing::Test {
 protected:
  // Each test gets its own runner; vexa.dir() is where the executable leaves its Saved files.
  VexaRunner vexa{VEXA_EXE_PATH};
};

TEST_F(TelemetryExeTest, ServerServesItsDocumentsAndLeavesItsEventsFile) {
  // The health endpoint listens on TCP while the game server port is UDP, so each takes a free
  // port of its own kind.
  const int healthPort = FreePort(SOCK_STREAM);
  ASSERT_NE(healthPort, 0);
  // Filled in by requests made from the run callback while the server is alive, and checked after
  // it exits.
  HttpReply health, status, metrics, index, unknown;
  RunResult second;
  const std::string serverPort = std::to_string(FreePort(SOCK_DGRAM));
  // before and after bracket the run so every event timestamp can be checked to fall inside it.
  const std::int64_t before = std::time(nullptr);
  const RunResult run = vexa.Run(
      {"--server", "--port=" + serverPort, "--health-port=" + std::to_string(healthPort),
       "--health-bind=127.0.0.1"},
      "", [&](pid_t pid, const std::filesystem::path& out) {
        // If the main loop never starts the process is killed outright so the run ends instead of
        // hanging.
        if (!WaitForText(out, "Entering main loop (dedicated server)")) {
          ADD_FAILURE() << ReadFile(out);
          kill(pid, SIGKILL);
          return;
        }
        health = Get(healthPort, "/health");
        index = Get(healthPort, "/");
        unknown = Get(healthPort, "/nope");
        VexaRunner other{VEXA_EXE_PATH};
        // Runs to completion while the server still holds the health port, to observe the bind
        // failure.
        second = other.Run({"--headless", "--frames=1", "--health-port=" + std::to_string(healthPort),
                            "--health-bind=127.0.0.1"});
        // With a client connected the documents carry its peer entry.
        VexaRunner client{VEXA_EXE_PATH};
        // The client checks the server against the key the server logged.
        client.Run({"--headless", "--connect=127.0.0.1:" + serverPort, "--server-key=" + LoggedServerKey(out)}, "",
                   [&](pid_t clientPid, const std::filesystem::path& clientOut) {
                     EXPECT_TRUE(WaitForText(clientOut, "Connected to server, assigned playerID="))
                         << ReadFile(clientOut);
                     // Polls for up to five seconds until the published snapshot shows the
                     // connection.
                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                     // The snapshot is republished every half second.
                     do {
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                       status = Get(healthPort, "/status");
                     } while (status.body.find("\"connections\": 1,") == std::string::npos &&
                              std::chrono::steady_clock::now() < deadline);
                     metrics = Get(healthPort, "/metrics");
                     // SIGINT lets the client shut down through its handler; SIGKILL is only the
                     // fallback when no handler appeared in time.
                     kill(clientPid, WaitForSignalHandler(clientPid, SIGINT) ? SIGINT : SIGKILL);
                   });
        // The server is stopped only after the client callback returns; a SIGINT shutdown is what
        // lets it exit with code 0 and log the flushed events checked below.
        kill(pid, WaitForSignalHandler(pid, SIGINT) ? SIGINT : SIGKILL);
      });
  const std::int64_t after = std::time(nullptr);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Health endpoint listening on http://127.0.0.1:" + std::to_string(healthPort) +
                         " (GET /health, /status, /metrics)"),
            std::string::npos)
      << run.out;

  // A second engine on the same port gives up start-up.
  const std::string bind = "127.0.0.1:" + std::to_string(healthPort);
  // The second engine, launched while the first held the port, must refuse to start with exit code
  // 1 and name the address.
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.out.find("HealthEndpoint: bind_to_port(" + bind + ") failed"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("--health-port=" + std::to_string(healthPort) + ": could not bind " + bind +
                            " - cannot start"),
            std::string::npos);

  // /health: compact, keys in byte order, no reason while healthy.
  EXPECT_EQ(health.status, 200);
  // The regex lists the keys in sequence, which pins their byte order and the absence of a reason
  // key.
  EXPECT_TRUE(std::regex_match(health.body, std::regex(R"(\{"connections":0,"draining":false,"role":"server",)"
                                                       R"("status":"ok","uptimeSec":[0-9.e+-]+\})")))
      << health.body;

  // /status: the whole snapshot, indented by two.
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.Header("Cache-Control"), "no-store");
  EXPECT_EQ(status.Header("Content-Type"), "application/json");
  // The body must begin with the engine object at two-space indentation.
  ASSERT_EQ(status.body.rfind("{\n  \"engine\": {\n    \"buildConfig\": ", 0), 0u) << status.body;
  const json doc = json::parse(status.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << status.body;
  std::vector<std::string> keys;
  // nlohmann::json stores objects in sorted key order, so this list checks the key set rather than
  // the order in the body.
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"engine", "game", "loop", "network", "process", "snapshotAgeSec",
                                            "status"}));
  EXPECT_EQ(doc["status"], "ok");
  EXPECT_TRUE(doc["snapshotAgeSec"].is_number_float());
  EXPECT_GE(doc["snapshotAgeSec"].get<double>(), 0.0);
  EXPECT_EQ(doc["engine"]["platform"], "Linux x64");
  EXPECT_EQ(doc["engine"]["version"], "0.1.0");
  EXPECT_EQ(doc["engine"]["pid"].get<int>() > 0, true);
  EXPECT_EQ(doc["engine"]["headless"], true);
  EXPECT_EQ(doc["engine"]["draining"], false);
  EXPECT_TRUE(doc["engine"]["uptimeSec"].is_number_float());
  for (const char* key : {"fixedDtSec", "frameBusyMsAvg", "frameBusyMsMax", "framePeriodMsAvg", "simHz"}) {
    EXPECT_TRUE(doc["loop"][key].is_number_float()) << key;
  }
  EXPECT_TRUE(doc["loop"]["frames"].is_number_unsigned());
  const json& net = doc["network"];
  EXPECT_EQ(net["enabled"], true);
  EXPECT_EQ(net["role"], "server");
  EXPECT_EQ(net["listening"], true);
  // The one connection is the client started above.
  EXPECT_EQ(net["connections"], 1);
  ASSERT_EQ(net["peers"].size(), 1u) << net;
  EXPECT_TRUE(net["peers"][0]["pingMs"].is_number_float()) << net;
  EXPECT_TRUE(std::regex_match(net.value("serverKey", std::string()), std::regex("[0-9a-f]{64}"))) << net;
  EXPECT_TRUE(doc["process"]["residentBytes"].get<std::uint64_t>() > 0);

  // /metrics: lint-clean but for promtool's advice on millisecond units.
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(metrics.Header("Cache-Control"), "no-store");
  ASSERT_FALSE(metrics.body.empty());
  EXPECT_EQ(metrics.body.find('\r'), std::string::npos);
  EXPECT_NE(metrics.body.find("\nvexa_up 1\n"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("\nvexa_net_listening 1\n"), std::string::npos);
  EXPECT_NE(metrics.body.find("\nvexa_net_connections 1\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(metrics.body, std::regex("\nvexa_net_peer_ping_milliseconds\\{connection=\"[0-9]+\","
                                                         "player=\"[0-9]+\"\\} [0-9.e+-]+\n")))
      << metrics.body;
  // 24 metric families, counted by their TYPE lines.
  EXPECT_EQ(CountOf(metrics.body, "# TYPE "), 24);
  WriteFile(vexa.dir() / "metrics.txt", metrics.body);
  // Every finding line must mention _milliseconds; the first check confirms promtool actually ran,
  // since an absent tool would leave only a shell error and no findings.
  const std::string findings = PromtoolFindings(vexa.dir() / "metrics.txt");
  EXPECT_NE(findings.find("vexa_frame_busy_milliseconds"), std::string::npos) << "promtool did not run: " << findings;
  for (const std::string& line : Lines(findings)) {
    EXPECT_NE(line.find("_milliseconds"), std::string::npos) << findings;
  }

  // "/" is a plain index without caching advice; other paths are the library's 404.
  EXPECT_EQ(index.status, 200);
  // The index text is fixed, so its exact size catches any change to it.
  EXPECT_EQ(index.body.size(), 157u) << index.body;
  EXPECT_EQ(index.body.rfind("ZodoZezaro health endpoint\n  GET /health   liveness", 0), 0u) << index.body;
  EXPECT_FALSE(index.HasHeader("Cache-Control"));
  EXPECT_EQ(unknown.status, 404);

  // Events: one compact line each, keys sorted, whole-second timestamps.
  const std::string events = ReadFile(vexa.dir() / "Saved/Telemetry/events.ndjson");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), '\n');
  EXPECT_EQ(events.find('\r'), std::string::npos);
  std::vector<std::string> names;
  for (const std::string& line : Lines(events)) {
    const json event = json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    EXPECT_EQ(event.dump(), line);
    EXPECT_EQ(event.size(), 4u) << line;
    EXPECT_EQ(event["category"], "engine");
    ASSERT_TRUE(event["timestamp"].is_number_integer()) << line;
    EXPECT_GE(event["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(event["timestamp"].get<std::int64_t>(), after);
    names.push_back(event["name"]);
    const json& props = event["properties"];
    if (names.back() == "engine.boot") {
      EXPECT_EQ(props, (json{{"platform", "Linux x64"}, {"version", "0.1.0"}}));
    } else if (names.back() == "experiment.exposure") {
      EXPECT_EQ(props["experiment"], "ui.menu_layout");
      EXPECT_TRUE(props["variant"] == "classic" || props["variant"] == "compact") << props;
      EXPECT_NE(run.out.find("Experiment 'ui.menu_layout' -> '" + props["variant"].get<std::string>() + "'"),
                std::string::npos);
    } else if (names.back() == "engine.shutdown") {
      EXPECT_EQ(props.size(), 1u);
      EXPECT_TRUE(props["sessionSeconds"].is_number_unsigned()) << props;
    }
  }
  // Exactly these three events in this order; the variant recorded must also match the one logged
  // on stdout.
  EXPECT_EQ(names, (std::vector<std::string>{"engine.boot", "experiment.exposure", "engine.shutdown"}));
  EXPECT_NE(run.out.find("Telemetry flushed 3 event(s) to "), std::string::npos) << run.out;
}

// Disabling telemetry through --exec persists a consent file; the next run must read it, hold zero
// events and write no events file.
TEST_F(TelemetryExeTest, DeclinedConsentFromTheConsoleHoldsInTheNextRun) {
  const RunResult declining = vexa.Run({"--headless", "--frames=1", "--exec=telemetry disable"});
  ASSERT_EQ(declining.exitCode, 0) << declining.err;
  EXPECT_NE(declining.out.find("--exec: telemetry disable -> telemetry disabled (consent persisted)"),
            std::string::npos)
      << declining.out;
  EXPECT_EQ(ReadFile(vexa.dir() / "Saved/telemetry_consent.json"),
            "{\n  \"enabled\": false,\n  \"type\": \"telemetryConsent\",\n  \"version\": 1\n}");
  // Removing the first run's Telemetry folder means an events file found after the second run
  // could only come from that run.
  std::filesystem::remove_all(vexa.dir() / "Saved/Telemetry");

  const RunResult run = vexa.Run({"--headless", "--frames=2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Telemetry consent: declined (persisted)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Telemetry live: enabled=false, 0 event(s) in ring"), std::string::npos);
  EXPECT_NE(run.out.find("Telemetry flushed 0 event(s) to "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(vexa.dir() / "Saved/Telemetry/events.ndjson"));
}

// A collector that refuses the first post with 503 and keeps what it accepts.
class CrashCollector {
 public:
  // One received request: the status it was answered with and its uploaded multipart parts.
  struct Post {
    int answeredWith = 0;
    std::vector<httplib::MultipartFormData> parts;
  };

  CrashCollector() {
    // The first post is answered 503 and each later one 200, so the uploader's retry path runs;
    // refused posts are recorded too.
    server_.Post("/crashes", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Post post;
      for (const auto& [name, part] : req.files) post.parts.push_back(part);
      post.answeredWith = posts_.empty() ? 503 : 200;
      res.status = post.answeredWith;
      posts_.push_back(std::move(post));
    });
    // Binds a free loopback port; a non-positive result means no server thread is started.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bounded wait for the accept loop (this library version has no ready hook).
    for (int i = 0; port_ > 0 && !server_.is_running() && i < 2000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~CrashCollector() {
    // stop ends listen_after_bind so the thread can be joined.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy under the lock, since the handler appends from the server thread.
  std::vector<Post> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::vector<Post> posts_;
};

// The first run is crashed with SIGSEGV once its handler is installed, leaving a report in
// Saved/Crashes; the second run lists it, drains it to CrashCollector and lists again.
TEST_F(TelemetryExeTest, CrashLeavesAReportThatTheNextRunListsAndDrains) {
  int termSignal = 0;
  vexa.Run({"--headless"}, "", [&](pid_t pid, const std::filesystem::path& out) {
    // Without the handler the signal would kill it without a report; the
    // checks below then fail.
    EXPECT_TRUE(WaitForText(out, "Entering main loop (headless)"));
    EXPECT_TRUE(WaitForSignalHandler(pid, SIGSEGV));
    kill(pid, SIGSEGV);
    siginfo_t info{};
    // WNOWAIT observes how the process ended without reaping it, leaving the child for the runner
    // to collect.
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    // Only a death by signal sets termSignal, so a normal exit leaves 0 and fails the check below.
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) termSignal = info.si_status;
  });
  EXPECT_EQ(termSignal, SIGSEGV);

  const auto crashes = vexa.dir() / "Saved/Crashes";
  std::string stem;
  std::error_code ec;
  // Takes the stem of a .dmp file; the three report files share it.
  for (const auto& entry : std::filesystem::directory_iterator(crashes, ec)) {
    if (entry.path().extension() == ".dmp") stem = entry.path().stem().string();
  }
  // The stem is crash_ followed by groups of eight and six digits.
  ASSERT_TRUE(std::regex_match(stem, std::regex("crash_[0-9]{8}_[0-9]{6}"))) << stem;
  const std::string dump = ReadFile(crashes / (stem + ".dmp"));
  const std::string metadata = ReadFile(crashes / (stem + ".json"));
  const std::string log = ReadFile(crashes / (stem + ".log"));
  EXPECT_FALSE(dump.empty());
  // The log's layout is fixed line by line and ends with a rule of 35 equals signs.
  EXPECT_TRUE(std::regex_match(log, std::regex("=== ZODOZEZARO CRASH REPORT ===\n"
                                               "Exception: AccessViolation\n"
                                               "Address:   0x[0-9a-f]+\n"
                                               "Thread:    [0-9]+\n"
                                               "RAM:       [0-9]+ MB available / [0-9]+ MB total\n"
                                               "={35}\n")))
      << log;
  // Fields the handler leaves empty must stay empty strings; the address has 16 hex digits and
  // totalRAM must be nonzero.
  EXPECT_TRUE(std::regex_match(
      metadata, std::regex(R"(\{"exceptionType":"AccessViolation","message":"Unhandled exception: AccessViolation",)"
                           R"("callstack":"","logTail":"","exceptionAddress":"0x[0-9a-f]{16}","threadID":[0-9]+,)"
                           R"("osVersion":"","gpuName":"","engineVersion":"","totalRAM":[1-9][0-9]*,)"
                           R"("availableRAM":[0-9]+,"stackFingerprint":[0-9]+\})")))
      << metadata;

  CrashCollector collector;
  ASSERT_GT(collector.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/crashes";
  // Semicolon-separated commands run in order within the one run.
  const RunResult next = vexa.Run({"--headless", "--frames=1", "--exec=crash.list;crash.drain " + url + ";crash.list"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.out.find("1 pending crash report(s) in " + vexa.dir().str() +
                          "/Saved/Crashes \xE2\x80\x94 run crash.drain to upload"),
            std::string::npos)
      << next.out;
  EXPECT_NE(next.out.find("--exec: crash.list -> " + stem + " [+json] [+log]\n(1 total)"), std::string::npos);

  // The refused first attempt is retried after a second; the second is accepted.
  EXPECT_NE(next.out.find("CrashUploader: POST to " + url + " returned HTTP 503"), std::string::npos) << next.out;
  // Attempt 1 of 4 fails on the 503 and is retried after 1000 ms.
  EXPECT_NE(next.out.find("CrashUploader: attempt 1/4 failed, retry in 1000ms"), std::string::npos);
  EXPECT_NE(next.out.find("CrashUploader: posted " + stem + " (" + std::to_string(dump.size()) + " bytes dump + " +
                          std::to_string(metadata.size()) + " bytes metadata) -> 200"),
            std::string::npos);
  EXPECT_NE(next.out.find("Drained 1 crash report(s)"), std::string::npos);
  EXPECT_NE(next.out.find("--exec: crash.drain " + url + " -> crash.drain: posted 1 report(s) to " + url),
            std::string::npos);
  EXPECT_NE(next.out.find("--exec: crash.list -> crash.list: no pending reports"), std::string::npos);

  const auto posts = collector.posts();
  // Two posts, the refused one and the accepted one, each carrying the dump and metadata parts
  // with their file names and content types.
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& post : posts) {
    ASSERT_EQ(post.parts.size(), 2u);
    for (const auto& part : post.parts) {
      if (part.name == "dump") {
        EXPECT_EQ(part.filename, stem + ".dmp");
        EXPECT_EQ(part.content_type, "application/octet-stream");
        EXPECT_EQ(part.content, dump);
      } else {
        EXPECT_EQ(part.name, "metadata");
        EXPECT_EQ(part.filename, stem + ".json");
        EXPECT_EQ(part.content_type, "application/json");
        EXPECT_EQ(part.content, metadata);
      }
    }
  }
  // A successful drain removes all three files of the report.
  for (const char* ext : {".dmp", ".json", ".log"}) {
    EXPECT_FALSE(std::filesystem::exists(crashes / (stem + ext))) << ext;
  }
}

}  // namespace
}  // namespace vexa::test
