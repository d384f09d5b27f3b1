// CPU per sealed datagram: sealing and opening alone, and the whole
// seal+send and receive+open paths of the UDP transport over loopback.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/net/net_security.h"
#include "engine/net/reliable_channel.h"
#include "engine/net/udp_transport.h"

namespace {

using vexa::net::NetSession;

struct Sessions {
  Sessions() {
    // One handshake builds a matched pair: the client starts it with the identity's public key,
    // and the server accepts the resulting packet using the same identity.
    vexa::net::NetIdentity id = vexa::net::GenerateIdentity();
    std::uint8_t packet1[vexa::net::kHandshakePacketBytes];
    vexa::net::StartHandshake(client, id.publicKey.data(), packet1);
    vexa::net::AcceptHandshake(server, id, packet1);
  }
  NetSession client, server;
};

void BM_Seal(benchmark::State& state) {
  Sessions s;
  // The payload is filled with 7s, and out is reused across iterations.
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(state.range(0)), 7), out;
  for (auto _ : state) {
    vexa::net::SealDataPayload(s.client, packet.data(), packet.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(100)->Arg(1000)->Arg(1350);

void BM_Open(benchmark::State& state) {
  Sessions s;
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(state.range(0)), 7), plain;
  // 4096 payloads are sealed in advance so that opening is timed without any sealing.
  std::vector<std::vector<std::uint8_t>> sealed(4096);
  for (auto& v : sealed) vexa::net::SealDataPayload(s.client, packet.data(), packet.size(), v);
  std::size_t i = 0;
  for (auto _ : state) {
    // Once all 4096 are used, they are resealed from the client session with timing paused, so
    // each sealed buffer is opened at most once between reseals.
    if (i == sealed.size()) {
      state.PauseTiming();
      for (auto& v : sealed) vexa::net::SealDataPayload(s.client, packet.data(), packet.size(), v);
      i = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(vexa::net::OpenDataPayload(s.server, sealed[i].data(), sealed[i].size(), plain));
    ++i;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Open)->Arg(100)->Arg(1000)->Arg(1350);

struct Link {
  Link() {
    // Port 0 leaves the choice of port to the system, and the client connects to whatever
    // LocalPort then reports.
    server.Listen(0);
    client.Connect("127.0.0.1", server.LocalPort());
    // Runs up to 20 rounds, each advancing both ends by 0.01 s and polling them, and stops early
    // once session 1 is established; the last server poll takes in whatever is still pending.
    for (int i = 0; i < 20 && !client.SessionEstablished(1); ++i) {
      client.Update(0.01);
      server.Update(0.01);
      server.Poll();
      client.Poll();
    }
    server.Poll();
  }
  vexa::net::UdpTransport server, client;
};

// One unreliable 1 KB message: channel packet, seal, sendto.
void BM_SealAndSend(benchmark::State& state) {
  Link link;
  std::vector<std::uint8_t> msg(1000, 1);
  std::size_t sent = 0;
  for (auto _ : state) {
    link.client.Send(1, msg.data(), msg.size(), false);
    // Every 64 sends, the server polls with timing paused.
    if (++sent % 64 == 0) {
      state.PauseTiming();
      link.server.Poll();  // keep the receive buffer from filling
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SealAndSend);

// recvfrom, checks, open, channel and delivery, per datagram.
void BM_ReceiveAndOpen(benchmark::State& state) {
  Link link;
  std::vector<std::uint8_t> msg(1000, 1);
  constexpr int kBatch = 64;
  std::int64_t received = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration sends 64 messages untimed, and only the server's Poll is measured.
    for (int i = 0; i < kBatch; ++i) link.client.Send(1, msg.data(), msg.size(), false);
    state.ResumeTiming();
    received += static_cast<std::int64_t>(link.server.Poll().size());
  }
  // Items are the count that Poll actually returned, so datagrams that were not delivered are not
  // counted.
  state.SetItemsProcessed(received);
}
BENCHMARK(BM_ReceiveAndOpen);

}  // namespace
