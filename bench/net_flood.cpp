// Flood load program (run by hand, Release):
//   bench_net_flood [--seconds=10]
// Starts a real vexa dedicated server on 127.0.0.1, connects one client
// through a recording relay, then floods the server for the given time with
// random datagrams, forged handshakes and replays of the client's traffic.
// Prints the flood rate, the server's resident memory each second, and
// whether the first client stayed connected and a new client can connect.
// Exit code 0 when the server survived all of that. Bounded in time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/net/datagram_flood.h"
#include "tests/net/udp_test_support.h"
#include "tests/net/vexa_process.h"

namespace {

using namespace std::chrono_literals;
using vexa::net::test::DatagramFlood;
using vexa::net::test::LossyRelay;
using vexa::net::test::VexaProcess;

// Returns the 64 characters after the prefix in the server's output, or an empty string if the
// prefix is missing.
std::string KeyFrom(const std::string& out) {
  const std::string prefix = "Server public key: ";
  const auto at = out.find(prefix);
  return at == std::string::npos ? std::string() : out.substr(at + prefix.size(), 64);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // atof gives 0 for text it cannot parse, and the range check below then replaces that with 10.
    if (arg.rfind("--seconds=", 0) == 0) seconds = std::atof(arg.c_str() + 10);
  }
  // Only values in (0, 600] are kept, which bounds the run time.
  if (seconds <= 0 || seconds > 600) seconds = 10.0;

  std::uint16_t port = 0;
  {
    vexa::net::test::RawSocket probe;
    port = probe.Port();
  }
  VexaProcess server;
  if (!server.Start({"--server", "--port=" + std::to_string(port)}) ||
      !server.WaitFor("Dedicated server listening on UDP " + std::to_string(port))) {
    std::printf("server did not start\n%s\n", server.Out().c_str());
    return 1;
  }
  const std::string key = KeyFrom(server.Out());

  // The first client connects through the relay rather than directly, so the relay carries and
  // records its traffic.
  LossyRelay relay(port);
  VexaProcess first;
  first.Start({"--headless", "--connect=127.0.0.1:" + std::to_string(relay.Port()), "--server-key=" + key});
  // Pumps the relay until end, sleeping 1 ms whenever nothing moved, and returns true as soon as
  // text appears in the first client's output. With nullptr it pumps for the whole time and
  // returns true.
  const auto pumpUntil = [&](std::chrono::steady_clock::time_point end, const char* text) {
    while (std::chrono::steady_clock::now() < end) {
      if (relay.Pump() == 0) std::this_thread::sleep_for(1ms);
      if (text && first.Out().find(text) != std::string::npos) return true;
    }
    return text == nullptr;
  };
  if (!pumpUntil(std::chrono::steady_clock::now() + 10s, "Connected to server")) {
    std::printf("first client did not connect\n");
    return 1;
  }
  // Keeps pumping for 300 ms after connecting, before the flood begins.
  pumpUntil(std::chrono::steady_clock::now() + 300ms, nullptr);

  // The flood gets the server port, the relay's client-to-server traffic and a fixed seed, so runs
  // repeat.
  DatagramFlood flood(port, relay.toServer, 20261212);
  const std::size_t before = server.ResidentBytes();
  std::size_t peak = before;
  std::uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  // Resident memory is sampled about once a second, and peak keeps the highest value, starting
  // from the pre-flood reading.
  auto nextSample = start + 1s;
  constexpr std::uint64_t kMaxDatagrams = 100'000'000;
  // The flood stops at the time limit or at 100,000,000 datagrams, whichever comes first.
  while (std::chrono::steady_clock::now() < end && sent < kMaxDatagrams) {
    // Generated datagrams are injected through the relay toward the server, and Burst's return is
    // added to sent; pumping the relay keeps the first client's own traffic flowing.
    sent += flood.Burst(256, [&](const std::vector<std::uint8_t>& d) { relay.InjectToServer(d); });
    relay.Pump();
    if (std::chrono::steady_clock::now() >= nextSample) {
      const std::size_t rss = server.ResidentBytes();
      peak = std::max(peak, rss);
      std::printf("  t=%4.1fs sent=%llu server resident %.1f MiB\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  static_cast<unsigned long long>(sent), static_cast<double>(rss) / (1 << 20));
      nextSample += 1s;
    }
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Pumps for 300 ms after the flood before the final memory reading.
  pumpUntil(std::chrono::steady_clock::now() + 300ms, nullptr);
  const std::size_t after = server.ResidentBytes();
  const bool alive = server.Running();

  VexaProcess second;
  // The second client connects straight to the server port, bypassing the relay, and must be
  // assigned playerID 2.
  second.Start({"--headless", "--connect=127.0.0.1:" + std::to_string(port), "--server-key=" + key});
  const bool newClient = second.WaitFor("Connected to server, assigned playerID=2");
  pumpUntil(std::chrono::steady_clock::now() + 200ms, nullptr);
  // The first client counts as kept only if the server printed no "disconnected" and the client
  // printed no "Lost connection".
  const bool firstKept = server.Out().find("disconnected") == std::string::npos &&
                         first.Out().find("Lost connection") == std::string::npos;
  // All processes are stopped before the server's final output is read.
  second.Stop();
  first.Stop();
  server.Stop();
  const std::string out = server.Out();
  const auto at = out.rfind("rejectedDatagrams=");
  // 18 is the length of "rejectedDatagrams=", and the last occurrence is used; the value runs to
  // the next space, or to the end if there is none, and shows "?" if the prefix is absent.
  const std::string rejected = at == std::string::npos ? "?" : out.substr(at + 18, out.find(' ', at) - at - 18);

  std::printf("flood: %llu datagrams in %.1f s (%.0f/s); server rejected %s\n", static_cast<unsigned long long>(sent),
              spent, static_cast<double>(sent) / spent, rejected.c_str());
  std::printf("server resident: %.1f MiB before, %.1f MiB peak, %.1f MiB after\n",
              static_cast<double>(before) / (1 << 20), static_cast<double>(peak) / (1 << 20),
              static_cast<double>(after) / (1 << 20));
  std::printf("server alive: %s; first client kept: %s; new client connected: %s\n", alive ? "yes" : "NO",
              firstKept ? "yes" : "NO", newClient ? "yes" : "NO");
  // Exits 0 only when the server is still running, the first client stayed connected and the
  // second client connected.
  return alive && firstKept && newClient ? 0 : 1;
}
