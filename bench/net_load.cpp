// Loopback load program for the networking layer (run by hand, Release):
//   bench_net_load [throughput|loss|server|vexa]   (no argument: all)
// 1. reliable-ordered throughput of 1 KB messages, vexa against ENet's
//    reliable channel, same pacing, same process, same run;
// 2. delivery at 10/30/60% simulated loss (every message once, in order);
// 3. a dedicated server with 32 clients at 30 snapshots/s: server CPU share.
// Everything stays on 127.0.0.1 and every loop is bounded in count and time.
#include <enet/enet.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/components.h"
#include "engine/core/world.h"
#include "engine/net/net_commands.h"
#include "engine/net/network_manager.h"
#include "engine/net/replication.h"
#include "engine/net/rpc_manager.h"
#include "engine/net/udp_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
// Count for the throughput runs; main's "vexa" mode sends five times as many (100000).
constexpr int kMessages = 20000;
constexpr std::size_t kMessageSize = 1000;
constexpr int kInFlight = 256;  // messages sent but not yet delivered
constexpr int kBurst = 32;      // sends between two receive passes
// Wall-clock cap in seconds on each delivery loop. A run that reaches it reports fewer messages
// than it was asked to deliver.
constexpr double kTimeLimit = 60.0;

// Time from a to b in seconds; two points 1500 ms apart give 1.5.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU time of the calling thread alone. ServerLoad uses it to time the server's calls without the
// client frames that run on the same thread.
double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// inOrder starts true and is only ever cleared; only RunVexa fills resends.
struct Result {
  double seconds = 0;
  int delivered = 0;
  bool inOrder = true;
  std::uint64_t resends = 0;
};

Result RunVexa(int count, float loss) {
  vexa::net::UdpTransport server, client;
  server.Listen(0);
  client.Connect("127.0.0.1", server.LocalPort());
  // Handshake of up to 50 ticks of 10 ms, run before loss is switched on so it is never lossy. The
  // id 1 checked here is the one Send uses below.
  for (int i = 0; i < 50 && !client.SessionEstablished(1); ++i) {
    client.Update(0.01);
    server.Update(0.01);
    server.Poll();
    client.Poll();
  }
  // Takes whatever the server received during the handshake, so the counting loop sees only test
  // messages.
  server.Poll();
  server.SetSimulatedConditions(loss, 0, 0);
  client.SetSimulatedConditions(loss, 0, 0);
  std::vector<std::uint8_t> msg(kMessageSize, 0xAB);
  Result r;
  int sent = 0;
  const auto start = Clock::now();
  auto last = start;
  while (r.delivered < count) {
    const auto now = Clock::now();
    if (Seconds(start, now) > kTimeLimit) break;
    const double dt = Seconds(last, now);
    last = now;
    // Sends at most kBurst per pass and keeps at most kInFlight undelivered. With 256 sent and 0
    // delivered, nothing more is sent until the server takes some.
    for (int b = 0; b < kBurst && sent < count && sent - r.delivered < kInFlight; ++b, ++sent) {
      // The first four bytes hold the send index, which the receiver compares with its delivery
      // count.
      std::memcpy(msg.data(), &sent, sizeof sent);
      client.Send(1, msg.data(), msg.size(), true);
    }
    // Both transports tick with the real time since the previous pass, so resend timers follow
    // wall time.
    client.Update(dt);
    server.Update(dt);
    for (const auto& m : server.Poll()) {
      int index = -1;
      std::memcpy(&index, m.data.data(), sizeof index);
      // One wrong index or size clears inOrder for the rest of the run. For example, message 5
      // must be the sixth delivery.
      r.inOrder = r.inOrder && index == r.delivered && m.data.size() == kMessageSize;
      ++r.delivered;
    }
    client.Poll();
  }
  r.seconds = Seconds(start, Clock::now());
  r.resends = client.GetTotalResends();
  return r;
}

// Same load, window and time cap as RunVexa, over ENet's reliable channel 0 without simulated
// loss; resends stays zero.
Result RunEnet(int count) {
  Result r;
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  // Port 0 lets the system pick the port; the connect target below takes it from the server host.
  address.port = 0;
  ENetHost* server = enet_host_create(&address, 4, 1, 0, 0);
  ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
  if (!server || !client) {
    std::printf("ENet: host creation failed\n");
    return r;
  }
  ENetAddress target{};
  enet_address_set_host(&target, "127.0.0.1");
  target.port = server->address.port;
  ENetPeer* peer = enet_host_connect(client, &target, 1, 0);
  ENetEvent ev;
  bool connected = false;
  // Up to 1000 rounds, each waiting at most 1 ms on the client. The server is serviced without
  // waiting so it answers the handshake; its events are dropped.
  for (int i = 0; i < 1000 && !connected; ++i) {
    while (enet_host_service(client, &ev, 1) > 0)
      if (ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
    while (enet_host_service(server, &ev, 0) > 0) {
    }
  }
  std::vector<std::uint8_t> msg(kMessageSize, 0xAB);
  int sent = 0;
  const auto start = Clock::now();
  while (r.delivered < count && Seconds(start, Clock::now()) < kTimeLimit) {
    for (int b = 0; b < kBurst && sent < count && sent - r.delivered < kInFlight; ++b, ++sent) {
      std::memcpy(msg.data(), &sent, sizeof sent);
      enet_peer_send(peer, 0, enet_packet_create(msg.data(), msg.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    // The client is serviced every pass so its traffic keeps flowing. Any packet it receives must
    // be destroyed by the caller.
    while (enet_host_service(client, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    }
    while (enet_host_service(server, &ev, 0) > 0) {
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      int index = -1;
      std::memcpy(&index, ev.packet->data, sizeof index);
      r.inOrder = r.inOrder && index == r.delivered && ev.packet->dataLength == kMessageSize;
      ++r.delivered;
      enet_packet_destroy(ev.packet);
    }
  }
  r.seconds = Seconds(start, Clock::now());
  enet_host_destroy(client);
  enet_host_destroy(server);
  return r;
}

void Throughput() {
  const Result v = RunVexa(kMessages, 0);
  const Result e = RunEnet(kMessages);
  // Rate is deliveries per second: 20000 messages in 2 s is 10000 msg/s, printed as 10.0 MB/s
  // because each message is 1000 bytes.
  const double vRate = v.delivered / v.seconds, eRate = e.delivered / e.seconds;
  std::printf("Reliable-ordered 1 KB messages over loopback (%d messages, %d in flight):\n", kMessages, kInFlight);
  // "yes" needs an unbroken order and all kMessages delivered within the time cap.
  std::printf("  vexa  %8.0f msg/s  %7.1f MB/s  in order: %s  resends %llu\n", vRate, vRate * kMessageSize / 1e6,
              v.inOrder && v.delivered == kMessages ? "yes" : "NO", static_cast<unsigned long long>(v.resends));
  std::printf("  ENet  %8.0f msg/s  %7.1f MB/s  in order: %s\n", eRate, eRate * kMessageSize / 1e6,
              e.inOrder && e.delivered == kMessages ? "yes" : "NO");
  std::printf("  ratio vexa/ENet: %.2f\n\n", vRate / eRate);
}

void LossDelivery() {
  std::printf("Delivery under simulated outbound loss on both sides (2000 reliable 1 KB messages):\n");
  // Each fraction applies to outbound traffic on both transports. A run cut off by the 60 s cap
  // shows fewer than 2000 delivered.
  for (float loss : {0.1f, 0.3f, 0.6f}) {
    const Result r = RunVexa(2000, loss);
    std::printf("  loss %2.0f%%: delivered %d/2000 in order: %s in %.2f s, %llu resends\n", loss * 100, r.delivered,
                r.inOrder ? "yes" : "NO", r.seconds, static_cast<unsigned long long>(r.resends));
  }
  std::printf("\n");
}

// Runs a server and 32 clients in one thread, all stepped at 60 Hz, and charges CPU only to the
// server. delta sets only the server's replication mode.
void ServerLoad(bool delta) {
  constexpr int kClients = 32;
  constexpr double kStep = 1.0 / 60.0;
  constexpr int kSeconds = 10;
  vexa::core::World serverWorld;
  vexa::net::NetworkManager server;
  vexa::net::ReplicationManager serverRep;
  vexa::net::NetConfig config;
  config.deltaReplication = delta;
  server.Initialize(config, std::make_unique<vexa::net::UdpTransport>());
  server.StartServer(0);
  // The transport belongs to the manager after Initialize, so its bound port is read back through
  // the manager.
  const auto port = static_cast<vexa::net::UdpTransport*>(server.Transport())->LocalPort();
  serverRep.RegisterType<vexa::Transform>("Transform");
  vexa::net::network_system::Register(serverWorld, server, &serverRep, nullptr);
  vexa::net::RunNetRepTestCommand({"256", "0.25"}, &server, &serverRep, &serverWorld);

  // Each client sits behind a unique_ptr, so its World and NetworkManager keep their addresses as
  // the vector grows. Register is given them before push_back.
  struct ClientSide {
    vexa::core::World world;
    vexa::net::NetworkManager manager;
    vexa::net::ReplicationManager rep;
  };
  std::vector<std::unique_ptr<ClientSide>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = std::make_unique<ClientSide>();
    c->manager.Initialize(vexa::net::NetConfig{}, std::make_unique<vexa::net::UdpTransport>());
    c->manager.Connect("127.0.0.1", port);
    c->rep.RegisterType<vexa::Transform>("Transform");
    vexa::net::network_system::Register(c->world, c->manager, &c->rep, nullptr);
    clients.push_back(std::move(c));
  }
  auto clientFrame = [&] {
    for (auto& c : clients) {
      c->manager.Update(kStep);
      c->world.RunSystems(kStep);
    }
  };
  for (int i = 0; i < 60; ++i) {  // connect everyone first
    server.Update(kStep);
    serverWorld.RunSystems(kStep);
    clientFrame();
  }
  double serverCpu = 0;
  // 600 steps of 1/60 s make kSeconds of simulated time. Nothing sleeps, so wall time can differ.
  for (int frame = 0; frame < kSeconds * 60; ++frame) {
    const double t0 = ThreadCpu();
    server.Update(kStep);
    serverWorld.RunSystems(kStep);
    serverCpu += ThreadCpu() - t0;
    clientFrame();
  }
  std::size_t mirrored = 0;
  // Sums the net id maps of all clients. It reaches 8192 when all 32 clients mirror all 256
  // entities.
  for (auto& c : clients) mirrored += c->rep.NetIdMap().size();
  std::printf("Server, %u clients connected, 30 snapshots/s, %s mode, 256 replicated entities (64 moving):\n",
              server.ConnectedCount(), delta ? "delta" : "full");
  // BytesSent also counts the 60 connect frames, so the total covers 11 simulated seconds, hence
  // kSeconds + 1. A CPU time of 0.5 s prints 5.00%.
  std::printf("  server CPU %.3f s over %d s simulated = %.2f%% of one core; %.1f KB/s sent; clients mirror %zu/%d\n\n",
              serverCpu, kSeconds, 100.0 * serverCpu / kSeconds, server.BytesSent() / 1024.0 / (kSeconds + 1),
              mirrored, 256 * kClients);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // ENet is initialized before RunEnet creates any host, and this happens for every mode.
  if (enet_initialize() != 0) {
    std::printf("ENet failed to initialize\n");
    return 1;
  }
  std::printf("Per-datagram overhead: 6 B header + 44 B seal (8 id, 20 nonce field, 16 tag) = 50 B per datagram,\n"
              "plus 10 B packet header and 5 B per message inside the sealed packet.\n\n");
  if (only == "vexa") {  // for profiling the transport alone
    const Result v = RunVexa(kMessages * 5, 0);
    std::printf("vexa %.0f msg/s\n", v.delivered / v.seconds);
    return 0;
  }
  // With no argument all three sections run in order; an unrecognised argument runs none of them.
  if (only.empty() || only == "throughput") Throughput();
  if (only.empty() || only == "loss") LossDelivery();
  if (only.empty() || only == "server") {
    // Delta replication first, then full, each with a fresh server and fresh clients.
    ServerLoad(true);
    ServerLoad(false);
  }
  enet_deinitialize();
  return 0;
}
