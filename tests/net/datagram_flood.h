#pragma once
// Hostile traffic for a running server: random bytes, well-framed datagrams
// of every type with random contents, hellos, forged handshakes, and replays
// (exact and with one byte flipped) of datagrams recorded from a real client.
// Seeded, so a failing run can be repeated. Loopback only.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tests/net/udp_test_support.h"

namespace vexa::net::test {

class DatagramFlood {
 public:
  using Sink = std::function<void(const std::vector<std::uint8_t>&)>;

  DatagramFlood(std::uint16_t serverPort, std::vector<std::vector<std::uint8_t>> recorded, std::uint64_t seed)
      : port_(serverPort), recorded_(std::move(recorded)), rng_(seed) {}

  // Sends `count` datagrams; replays go through `replay` (which should send
  // them from the recorded client's address) when there is something to
  // replay and a sink is given. Returns the number sent.
  std::uint64_t Burst(int count, const Sink& replay = {}) {
    std::vector<std::uint8_t> d;
    for (int i = 0; i < count; ++i) {
      const unsigned kind = Pick(6);
      const bool canReplay = replay && !recorded_.empty();
      if ((kind == 4 || kind == 5) && canReplay) {
        d = recorded_[Pick(static_cast<unsigned>(recorded_.size()))];
        if (kind == 5 && !d.empty()) d[Pick(static_cast<unsigned>(d.size()))] ^= static_cast<std::uint8_t>(1 + Pick(255));
        replay(d);
        continue;
      }
      switch (kind) {
        case 0:  // anything at all
          d.resize(Pick(1401));
          for (auto& b : d) b = static_cast<std::uint8_t>(rng_());
          break;
        case 1: {  // framed, any type, a size some type expects, random content
          static constexpr std::size_t kSizes[] = {0, 44, 48, 63, 64, 65, 200, 1394};
          Frame(d, static_cast<std::uint8_t>(Pick(7)), kSizes[Pick(8)]);
          for (std::size_t j = 6; j < d.size(); ++j) d[j] = static_cast<std::uint8_t>(rng_());
          break;
        }
        case 2:  // a hello: costs the server a challenge, never state
          Frame(d, 1, 64);
          break;
        default:  // a handshake with a made-up cookie and key
          Frame(d, 3, 64);
          for (std::size_t j = 6; j < d.size(); ++j) d[j] = static_cast<std::uint8_t>(rng_());
          break;
      }
      sources_[Pick(kSources)].SendTo(port_, d);
    }
    // The challenges that come back are of no interest; keep the buffers empty.
    for (auto& s : sources_) {
      for (int n = 0; n < 4096 && s.Receive(); ++n) {
      }
    }
    return static_cast<std::uint64_t>(count);
  }

 private:
  static constexpr unsigned kSources = 4;

  unsigned Pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  static void Frame(std::vector<std::uint8_t>& d, std::uint8_t type, std::size_t payload) {
    d.assign(6 + payload, 0);
    const std::uint8_t header[] = {'V', 'E', 'X', 'A', 2, type};
    std::copy(std::begin(header), std::end(header), d.begin());
  }

  std::uint16_t port_;
  std::vector<std::vector<std::uint8_t>> recorded_;
  std::mt19937_64 rng_;
  RawSocket sources_[kSources];
};

}  // namespace vexa::net::test
