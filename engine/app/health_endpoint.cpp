#include "engine/app/health_endpoint.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/crash_handler.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"

namespace vexa::app {
namespace {

// The routes are GETs; a body of any size is never needed.
constexpr std::size_t kMaxRequestBodyBytes = 16 * 1024;
constexpr int kWorkerThreads = 2;
// A request line and headers from a scraper arrive in far less than this.
constexpr time_t kIdleConnectionSeconds = 1;

// The library's pool, with each worker given its own alternate signal stack
// on its first task so a fault in a handler still gets a crash report.
class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool() : pool_(kWorkerThreads) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn)] {
      if (core::CrashHandler::IsInstalled()) core::CrashHandler::InstallThreadStack();
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

}  // namespace

struct HealthEndpoint::Impl {
  httplib::Server server;
  std::thread listenThread;
  std::atomic<bool> running{false};
  // cpp-httplib has no signal for a listen that failed after the bind.
  std::atomic<bool> listenGaveUp{false};
  int boundPort = 0;
};

HealthEndpoint::HealthEndpoint() : impl_(std::make_unique<Impl>()) {}

HealthEndpoint::~HealthEndpoint() { Stop(); }

bool HealthEndpoint::Start(const std::string& host, std::uint16_t port) {
  Impl& impl = *impl_;
  if (impl.running.load() || impl.listenThread.joinable()) {
    core::Log(core::LogLevel::Error, "App", "HealthEndpoint::Start: already started");
    return false;
  }
  httplib::Server& server = impl.server;
  server.new_task_queue = [] { return new WorkerPool(); };
  // The library's default sets SO_REUSEPORT, which lets a second process bind a
  // port already in use without an error.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.set_payload_max_length(kMaxRequestBodyBytes);
  // Each open connection holds one of the two workers while it idles. With the
  // library's 5 s defaults, two idle sockets stalled every "/health" probe for
  // about 5 s, past many load balancers' probe time-out.
  server.set_read_timeout(kIdleConnectionSeconds, 0);
  server.set_keep_alive_timeout(kIdleConnectionSeconds);
  // Headers and body leave in separate writes: with Nagle on, each response
  // waited ~40 ms for the client's delayed ACK.
  server.set_tcp_nodelay(true);

  server.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
    const double now = pal::GetTimeSeconds();
    bool healthy = false;
    const std::string body = BuildHealthJson(CopySnapshot(), now, &healthy);
    res.status = healthy ? 200 : 503;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
  });
  server.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
    const double now = pal::GetTimeSeconds();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(BuildStatusJson(CopySnapshot(), now), "application/json");
  });
  server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    const double now = pal::GetTimeSeconds();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(BuildMetricsText(CopySnapshot(), now), "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(IndexText(), "text/plain");
  });

  bool bound = false;
  int actualPort = port;
  if (port == 0) {
    // Ephemeral port for tests: the library reports the one it chose.
    actualPort = server.bind_to_any_port(host);
    bound = actualPort > 0;
  } else {
    bound = server.bind_to_port(host, port);
  }
  if (!bound) {
    core::Log(core::LogLevel::Error, "App", "HealthEndpoint: bind_to_port({}:{}) failed", host, port);
    return false;
  }
  impl.boundPort = actualPort;
  impl.listenGaveUp = false;
  impl.running = true;
  impl.listenThread = std::thread([&impl] {
    if (core::CrashHandler::IsInstalled()) core::CrashHandler::InstallThreadStack();
    if (!impl.server.listen_after_bind()) impl.listenGaveUp = true;
  });

  while (!impl.server.is_running() && !impl.listenGaveUp.load()) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  }
  if (impl.listenGaveUp.load() && !impl.server.is_running()) {
    impl.listenThread.join();
    impl.running = false;
    impl.boundPort = 0;
    core::Log(core::LogLevel::Error, "App", "HealthEndpoint: listening on {}:{} failed after the bind", host, port);
    return false;
  }
  return true;
}

void HealthEndpoint::Stop() {
  Impl& impl = *impl_;
  if (!impl.running.load() && !impl.listenThread.joinable()) return;
  impl.server.stop();
  if (impl.listenThread.joinable()) impl.listenThread.join();
  impl.running = false;
  impl.boundPort = 0;
}

bool HealthEndpoint::IsRunning() const { return impl_->running.load(); }

int HealthEndpoint::GetBoundPort() const { return impl_->running.load() ? impl_->boundPort : 0; }

void HealthEndpoint::Publish(const HealthSnapshot& snapshot) {
  std::lock_guard lock(snapshotMutex_);
  snapshot_ = snapshot;
}

HealthSnapshot HealthEndpoint::CopySnapshot() const {
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

bool HealthEndpoint::EvaluateHealth(const HealthSnapshot& snapshot, double now, std::string* reason) {
  auto fail = [reason](std::string text) {
    if (reason) *reason = std::move(text);
    return false;
  };
  if (snapshot.publishTime <= 0.0) return fail("no snapshot published yet");
  if (snapshot.draining) return fail("draining: shutdown in progress");
  const double age = now - snapshot.publishTime;
  if (age > 5.0) {
    char text[96];
    std::snprintf(text, sizeof(text), "main loop stalled: last snapshot %.1f s ago", age);
    return fail(text);
  }
  if (snapshot.networkEnabled && snapshot.role == "server" && !snapshot.listening) {
    return fail("server not listening");
  }
  if (reason) reason->clear();
  return true;
}

const std::string& HealthEndpoint::IndexText() {
  static const std::string text =
      "ZodoZezaro health endpoint\n"
      "  GET /health   liveness (200 ok / 503 unhealthy)\n"
      "  GET /status   JSON status snapshot\n"
      "  GET /metrics  Prometheus text exposition\n";
  return text;
}

}  // namespace vexa::app
