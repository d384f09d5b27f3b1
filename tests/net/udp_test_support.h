#pragma once
// Loopback fixtures for the transport tests: a raw UDP socket and a relay
// that forwards between a client and a server, recording and optionally
// dropping datagrams. Everything binds and sends on 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace vexa::net::test {

inline std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

class RawSocket {
 public:
  RawSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Loopback();
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawSocket() { ::close(fd_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  std::uint16_t Port() const { return port_; }
  void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Loopback();
    to.sin_port = htons(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // One pending datagram and its source port, if any.
  std::optional<std::pair<std::vector<std::uint8_t>, std::uint16_t>> Receive() const {
    std::vector<std::uint8_t> buf(2048);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return std::make_pair(std::move(buf), ntohs(from.sin_port));
  }
  // Waits at most `timeoutMs` for a datagram.
  std::optional<std::pair<std::vector<std::uint8_t>, std::uint16_t>> ReceiveWithin(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    return Receive();
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Client <-> relay <-> server. The client connects to the relay's port; the
// relay forwards to the server from its own second socket, so the server sees
// one stable address for the client.
class LossyRelay {
 public:
  explicit LossyRelay(std::uint16_t serverPort, std::uint64_t seed = 99) : serverPort_(serverPort), rng_(seed) {}

  std::uint16_t Port() const { return front_.Port(); }
  void SetLoss(double loss) { loss_ = loss; }
  // Forwards everything pending; returns the number of datagrams moved.
  int Pump() {
    int moved = 0;
    while (auto d = front_.Receive()) {
      clientPort_ = d->second;
      toServer.push_back(d->first);
      if (!Drop() && !(dropToServer && dropToServer(d->first))) back_.SendTo(serverPort_, d->first);
      ++moved;
    }
    while (auto d = back_.Receive()) {
      if (clientPort_ != 0 && !Drop()) front_.SendTo(clientPort_, d->first);
      ++moved;
    }
    return moved;
  }
  // Sends bytes to the server as if from the client.
  void InjectToServer(const std::vector<std::uint8_t>& bytes) { back_.SendTo(serverPort_, bytes); }

  std::vector<std::vector<std::uint8_t>> toServer;  // everything the client sent
  // Drops the client's datagrams for which it returns true.
  std::function<bool(const std::vector<std::uint8_t>&)> dropToServer;

 private:
  bool Drop() { return loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_; }

  RawSocket front_, back_;
  std::uint16_t serverPort_;
  std::uint16_t clientPort_ = 0;
  double loss_ = 0;
  std::mt19937_64 rng_;
};

}  // namespace vexa::net::test
