/*
 * Exercises the HTTP health endpoint end to end. Each fixture test starts an endpoint on a
 * loopback port the OS picks, talks to it with an httplib client, and checks status codes, headers
 * and bodies. The /health answer follows the last snapshot handed to Publish, so the tests publish
 * fresh, draining or no snapshots and watch the result, while /status and /metrics keep answering
 * 200. Other tests cover port clashes, repeated Stop, idle connections holding workers, readers
 * racing a publisher, and the option handling of StartHealthEndpoint and StopHealthEndpoint.
 */
#include "engine/app/health_endpoint.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/app/health_publisher.h"
#include "engine/core/platform.h"
#include "tests/support/log_capture.h"

namespace vexa::app {
namespace {

// publishTime is set to the current time, so the snapshot is as recent as possible when the
// endpoint evaluates it; role "none" is the unnetworked value.
HealthSnapshot Fresh() {
  HealthSnapshot s;
  s.role = "none";
  s.publishTime = pal::GetTimeSeconds();
  return s;
}

class HealthEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the OS choose a free port, so tests never depend on a fixed number; GetBoundPort
    // reports the one actually bound.
    ASSERT_TRUE(endpoint.Start("127.0.0.1", 0));
    port = endpoint.GetBoundPort();
    ASSERT_GT(port, 0);
  }
  // Each call builds a new client with 2-second connect and read timeouts, so a hung server fails
  // the request instead of blocking the test.
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    return c;
  }
  HealthEndpoint endpoint;
  int port = 0;
};

TEST_F(HealthEndpointTest, HealthFollowsThePublishedSnapshot) {
  auto c = Client();
  // Before any Publish, /health must answer 503 with an exact body; comparing the whole string
  // also pins key order and the zeroed fields.
  auto r = c.Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body,
            R"({"connections":0,"draining":false,"reason":"no snapshot published yet","role":"","status":"unhealthy","uptimeSec":0.0})");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");

  // A fresh snapshot alone is enough to turn /health to 200 with status "ok".
  endpoint.Publish(Fresh());
  r = c.Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(R"("status":"ok")"), std::string::npos);

  HealthSnapshot draining = Fresh();
  // Only the draining flag changes, yet /health drops back to 503 with the draining reason.
  draining.draining = true;
  endpoint.Publish(draining);
  r = c.Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_NE(r->body.find("draining: shutdown in progress"), std::string::npos);

  // The other documents still answer 200 while unhealthy.
  r = c.Get("/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("\"status\": \"unhealthy\""), std::string::npos);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  r = c.Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // vexa_up is 0 because the last published snapshot is unhealthy, even though the route itself
  // answers 200.
  EXPECT_NE(r->body.find("\nvexa_up 0\n"), std::string::npos);
}

TEST_F(HealthEndpointTest, IndexAndOtherPaths) {
  auto c = Client();
  auto r = c.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The index is fixed plain text of 157 bytes and, unlike the JSON routes, carries no
  // Cache-Control header.
  EXPECT_EQ(r->body.size(), 157u);
  EXPECT_EQ(r->body, HealthEndpoint::IndexText());
  EXPECT_FALSE(r->has_header("Cache-Control"));
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");

  r = c.Get("/nope");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = c.Post("/health", std::string(64 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);  // bodies are bounded before any route sees them
}

TEST_F(HealthEndpointTest, PortInUseFailsTheSecondEndpoint) {
  test::LogCapture log;
  HealthEndpoint second;
  // The fixture's endpoint already holds this port, so the second Start must fail, leave it not
  // running and log the bind failure with address and port.
  EXPECT_FALSE(second.Start("127.0.0.1", static_cast<std::uint16_t>(port)));
  EXPECT_FALSE(second.IsRunning());
  EXPECT_TRUE(log.Contains("HealthEndpoint: bind_to_port(127.0.0.1:" + std::to_string(port) + ") failed"));
  // The first one is unaffected.
  auto r = Client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HealthEndpointTest, StopIsIdempotentAndClosesThePort) {
  // Calling Stop twice must be harmless; afterwards a request gets no response at all, and a new
  // endpoint can bind the same port.
  endpoint.Stop();
  endpoint.Stop();
  EXPECT_FALSE(endpoint.IsRunning());
  auto c = Client();
  EXPECT_FALSE(c.Get("/health"));
  // The port can be taken again once stopped.
  HealthEndpoint again;
  EXPECT_TRUE(again.Start("127.0.0.1", static_cast<std::uint16_t>(port)));
}

// Connections that never send a request must not starve the liveness probe
// for long: each holds a worker until it times out.
TEST_F(HealthEndpointTest, IdleConnectionsReleaseTheWorkersQuickly) {
  endpoint.Publish(Fresh());
  // Two raw TCP sockets connect but never send a request, so each occupies a server worker until
  // the server gives up on it.
  int idle[2] = {-1, -1};
  for (int& fd : idle) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both are accepted and waiting
  auto c = Client();
  // The read timeout is raised to 4 s so the probe can wait for a worker; requiring it to finish
  // in under 2 s shows the idle sockets did not hold it up for long.
  c.set_read_timeout(4, 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = c.Get("/health");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The sockets are closed before any assertion, because a failing ASSERT returns early and would
  // leave them open.
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(seconds, 2.0);
}

TEST_F(HealthEndpointTest, ConcurrentRequestsWhilePublishing) {
  std::atomic<bool> stop{false};
  // The publisher replaces the snapshot as fast as it can, with a rising frame count and project
  // strings of 0 to 63 characters, so readers race with changing data.
  std::thread publisher([&] {
    std::uint64_t frames = 0;
    while (!stop.load()) {
      HealthSnapshot s = Fresh();
      s.frames = ++frames;
      s.project = std::string(frames % 64, 'p');
      endpoint.Publish(s);
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  // Four clients send 25 requests each, /metrics for even n and /status for odd n; all 100 must
  // come back 200.
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      auto c = Client();
      for (int n = 0; n < 25; ++n) {
        auto r = c.Get(n % 2 ? "/status" : "/metrics");
        if (r && r->status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  // stop is set only after every client has joined, so publishing overlaps every request.
  stop = true;
  publisher.join();
  EXPECT_EQ(ok.load(), 100);
}

TEST(HealthStartTest, OptionHandling) {
  test::LogCapture log;
  std::unique_ptr<HealthEndpoint> ep;
  // With neither a port nor an address given, nothing is started and ep is left alone.
  EXPECT_EQ(StartHealthEndpoint(std::nullopt, std::nullopt, ep), HealthStartResult::NotRequested);
  // Zero, a value above 65535, text, an empty string and a negative number all disable the
  // endpoint, leave ep null and log the range message.
  for (const char* bad : {"0", "65536", "abc", "", "-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(StartHealthEndpoint(std::string(bad), std::nullopt, ep), HealthStartResult::Disabled);
    EXPECT_EQ(ep, nullptr);
    EXPECT_TRUE(log.Contains("--health-port=" + std::string(bad) + " out of range (1-65535); health endpoint disabled"));
  }

  // A free port, taken with a trailing suffix that strtoul ignores.
  int free = 0;
  {
    // A throwaway endpoint finds a free port and releases it when probe leaves scope at the
    // closing brace.
    HealthEndpoint probe;
    ASSERT_TRUE(probe.Start("127.0.0.1", 0));
    free = probe.GetBoundPort();
  }
  EXPECT_EQ(StartHealthEndpoint(std::to_string(free) + "x", std::string("127.0.0.1"), ep), HealthStartResult::Started);
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(ep->GetBoundPort(), free);
  EXPECT_TRUE(log.Contains("Health endpoint listening on http://127.0.0.1:" + std::to_string(free) +
                      " (GET /health, /status, /metrics)"));

  std::unique_ptr<HealthEndpoint> clash;
  // The port ep now holds cannot be bound twice, which gives Failed rather than Disabled and logs
  // that it cannot start.
  EXPECT_EQ(StartHealthEndpoint(std::to_string(free), std::string("127.0.0.1"), clash), HealthStartResult::Failed);
  EXPECT_TRUE(log.Contains("--health-port=" + std::to_string(free) + ": could not bind 127.0.0.1:" +
                      std::to_string(free) + " - cannot start"));
  // A valid port with an address that cannot be parsed also gives Failed.
  EXPECT_EQ(StartHealthEndpoint(std::string("8080"), std::string("not-an-address"), clash), HealthStartResult::Failed);

  // StopHealthEndpoint resets the pointer as well as stopping the endpoint, and logs that it
  // stopped.
  StopHealthEndpoint(ep);
  EXPECT_EQ(ep, nullptr);
  EXPECT_TRUE(log.Contains("Health endpoint stopped"));
}

}  // namespace
}  // namespace vexa::app
