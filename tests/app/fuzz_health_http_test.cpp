// Seeded mutation fuzzing of the health endpoint's request handling over
// loopback: malformed request lines, headers and bodies must never take the
// server down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "engine/app/health_endpoint.h"
#include "engine/core/platform.h"

namespace vexa::app {
namespace {

// Sends raw bytes and reads until the server closes or 200 ms pass.
void SendRaw(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // 200 ms timeouts on receive and send keep one stuck connection from stalling the loop.
  timeval tv{0, 200 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is tolerated: the socket is only closed and the loop goes on. The final
  // well-formed request decides whether the server is still up.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    while (::recv(fd, buf, sizeof(buf), 0) > 0) {
    }
  }
  ::close(fd);
}

// Applies 1 to 8 random edits, each one of six kinds: overwrite a byte, insert a control
// character, erase up to 16 bytes, insert a run of up to 9000 letters, inject a Content-Length
// with a random value, or inject a chunked header with a huge chunk size.
std::string Mutate(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    // at may equal size, so inserts can append, while overwrite and erase skip that position.
    const std::size_t at = rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < s.size()) s[at] = static_cast<char>(rng());
        break;
      // The literal holds eight characters before its terminator, the last an explicit NUL, so % 8
      // can insert a NUL byte.
      case 1: s.insert(at, 1, "\r\n :/?%\0"[rng() % 8]); break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng() % 16);
        break;
      case 3: s.insert(at, std::string(1 + rng() % 9000, static_cast<char>('A' + rng() % 26))); break;
      case 4: s.insert(at, "Content-Length: " + std::to_string(rng()) + "\r\n"); break;
      default: s.insert(at, "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n"); break;
    }
  }
  return s;
}

TEST(FuzzHealthHttp, MalformedRequestsLeaveTheServerServing) {
  HealthEndpoint endpoint;
  ASSERT_TRUE(endpoint.Start("127.0.0.1", 0));
  const int port = endpoint.GetBoundPort();
  HealthSnapshot s;
  s.role = "server";
  s.networkEnabled = true;
  s.listening = true;
  s.project = "fuzz";
  s.peers = {{1, 1, 3.0f}};

  const std::string seeds[] = {
      "GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
      "GET /?a=%zz&b=%00 HTTP/1.0\r\nRange: bytes=0-1,5-2\r\n\r\n",
  };
  // The fixed seed makes every run send the same sequence of requests.
  std::mt19937 rng(0x4EA17Bu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int sent = 0;
  // Stops at 1500 requests or 6 s, whichever comes first; more than 20 must be sent.
  for (; sent < 1500 && std::chrono::steady_clock::now() < deadline; ++sent) {
    // The snapshot is published again with a fresh time on each pass, so age never makes the
    // server unhealthy.
    s.publishTime = pal::GetTimeSeconds();
    endpoint.Publish(s);
    SendRaw(port, Mutate(seeds[rng() % std::size(seeds)], rng));
  }
  EXPECT_GT(sent, 20);

  // After the fuzzing, a well-formed /health request must still get 200.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(2, 0);
  s.publishTime = pal::GetTimeSeconds();
  endpoint.Publish(s);
  auto r = client.Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  endpoint.Stop();
}

}  // namespace
}  // namespace vexa::app
