/*
 * Backs the net.* console commands. RegisterNetCommands binds each name to a lambda that reads the
 * manager, transport and replication from the NetworkStack at call time and forwards them to a
 * Run* function returning the text to print. RunNetStatusCommand builds a summary line plus
 * indented lines for replication counters, connections and per-peer channels. RunNetRepTestCommand
 * spawns replicated test entities on a server, some of which orbit their spawn point through a
 * mover system registered when first needed.
 */
#include "engine/net/net_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/core/components.h"
#include "engine/core/console_system.h"
#include "engine/core/world.h"
#include "engine/net/net_profiler.h"
#include "engine/net/network_manager.h"
#include "engine/net/network_stack.h"
#include "engine/net/replication.h"
#include "engine/net/udp_transport.h"

namespace vexa::net {
namespace {

// Once per process: later net.reptest calls share the first clock.
bool g_moverRegistered = false;

void RegisterMoverSystem(core::World& world) {
  // The elapsed time lives in a shared_ptr captured by the tick lambda, so it persists between
  // ticks and every mover reads the same accumulated time.
  auto clock = std::make_shared<double>(0.0);
  world.AddSystem({"NetRepTestMover", core::SystemPhase::PreUpdate, 0, [clock](core::World& w, double dt) {
                     *clock += dt;
                     const auto t = static_cast<float>(*clock);
                     w.Each<vexa::NetRepTestMover, vexa::Transform>(
                         [t](EntityID, vexa::NetRepTestMover& m, vexa::Transform& tr) {
                           // Each mover circles its stored center at radius 1 on the x-z plane,
                           // with its phase offsetting its start angle; y stays at the center's
                           // height.
                           const float angle = t + m.phase;
                           tr.position = glm::vec3(m.center.x + std::sin(angle), m.center.y,
                                                   m.center.z + std::cos(angle));
                         });
                   }});
}

}  // namespace

std::string RunNetStatusCommand(const NetworkManager* manager, const UdpTransport* transport,
                                const ReplicationManager* replication) {
  if (manager == nullptr) return "no network session";
  std::string out = "role=";
  // Any role other than Server or Client prints as none.
  out += manager->Role() == NetRole::Server ? "server" : manager->Role() == NetRole::Client ? "client" : "none";
  out += " transport=";
  out += manager->Transport() ? std::string(manager->Transport()->Name()) : std::string("unknown");
  if (transport != nullptr) {
    // Any non-null transport is reported as encrypted; a server prints its own identity key, a
    // client the server key it has seen, if any.
    out += " encrypted=yes";
    if (manager->Role() == NetRole::Server) {
      out += " serverKey=" + PublicKeyToHex(transport->Identity());
    } else if (transport->ServerKeyKnown()) {
      out += " serverKey=" + HexEncode(transport->SeenServerKey().data(), transport->SeenServerKey().size());
      out += transport->IsPinned() ? " (pinned)" : " (unpinned)";
    }
    out += " rejectedDatagrams=" + std::to_string(transport->RejectedDatagrams());
    out += " datagrams=" + std::to_string(transport->DatagramsSent()) + "/" +
           std::to_string(transport->DatagramsReceived());
    out += " sendFailures=" + std::to_string(transport->SendFailures());
    if (transport->SendFailures() != 0)
      out += " (last OS error " + std::to_string(static_cast<std::int32_t>(transport->LastSendError())) + ")";
    out += " fragmentGroupsDropped=" + std::to_string(transport->FragmentGroupsDropped());
    out += " resends=" + std::to_string(transport->GetTotalResends());
    if (transport->IsSimulatingConditions()) {
      out += " SIMULATED(dropped=" + std::to_string(transport->SimulatedDrops()) +
             " held=" + std::to_string(transport->HeldDatagramCount()) + ")";
    }
  }
  out += " connections=" + std::to_string(manager->ConnectedCount());
  if (manager->IsReconnecting()) out += " RECONNECTING attempt " + std::to_string(manager->ReconnectAttempt());
  out += " session=" + std::to_string(manager->SessionGeneration());
  if (manager->Role() == NetRole::Server) {
    out += " snapshotRate=" + std::to_string(manager->Config().tickRate) + "/s";
    out += manager->Config().deltaReplication ? " replication=delta" : " replication=full";
  }
  out += " sent=" + std::to_string(manager->BytesSent()) + "B recv=" + std::to_string(manager->BytesReceived()) + "B";
  if (replication != nullptr) {
    const ReplicationManager& r = *replication;
    out += "\n  replication: snapshots out=" + std::to_string(r.snapshotsOut) + " (" + std::to_string(r.entitiesOut) +
           " entities, last " + std::to_string(static_cast<std::int32_t>(r.lastEntitiesOut)) + ") in=" +
           std::to_string(r.snapshotsIn) + " (" + std::to_string(r.entitiesIn) + " entities, last " +
           std::to_string(static_cast<std::int32_t>(r.lastEntitiesIn)) + ") deltas=" + std::to_string(r.deltasOut) +
           " bytesOut=" + std::to_string(r.bytesOut) + " deltasApplied=" + std::to_string(r.deltasApplied);
  }
  // Each connection and channel line is formatted into this buffer, and snprintf cuts any line
  // longer than 159 characters.
  char line[160];
  for (const ConnectionInfo& c : manager->GetConnections()) {
    std::snprintf(line, sizeof line, "\n  conn %u player %u ping %fms", c.connectionId, unsigned{c.playerId},
                  static_cast<double>(c.rttMs));
    out += line;
  }
  if (transport != nullptr) {
    for (const PeerChannelStats& s : transport->GetPeerStats()) {
      std::snprintf(line, sizeof line, "\n  channel %u: rtt %.1fms resendAfter %.0fms resends %llu pending %u",
                    s.connectionId, static_cast<double>(s.rttMs), static_cast<double>(s.resendTimeoutMs),
                    static_cast<unsigned long long>(s.resends), s.pendingReliable);
      out += line;
    }
  }
  return out;
}

std::string RunNetProfileCommand() {
  if (!NetworkCpuProfiler::Enabled()) return "net.profile: start with --net-profile";
  return NetworkCpuProfiler::Report(-1.0);
}

std::string RunNetRepTestCommand(const std::vector<std::string>& args, NetworkManager* manager,
                                 ReplicationManager* replication, core::World* world) {
  if (manager == nullptr || replication == nullptr || world == nullptr) return "no network session";
  if (manager->Role() != NetRole::Server) return "net.reptest: server only";
  long long count = 100;
  if (!args.empty()) {
    // A non-numeric argument parses as 0 and spawns nothing, as does any value below 1; e.g. '-5'
    // gives 0, and '2000000' is cut to kMaxSpawn.
    count = std::strtoll(args[0].c_str(), nullptr, 10);
    if (count < 1) count = 0;
  }
  // Keeps a typo from creating billions of entities; net ids are 32-bit.
  constexpr long long kMaxSpawn = 1'000'000;
  if (count > kMaxSpawn) count = kMaxSpawn;
  float fraction = 0;
  if (args.size() >= 2) {
    const double f = std::strtod(args[1].c_str(), nullptr);
    // NaN is filtered out before the clamp, so a NaN fraction means no movers; '1.5' becomes 1 and
    // '-0.2' becomes 0.
    fraction = std::isnan(f) ? 0.0f : std::clamp(static_cast<float>(f), 0.0f, 1.0f);
  }
  // count 100 with fraction 0.25 gives 25 movers, and count 3 with 0.5 gives llround(1.5) = 2.
  const auto movers = static_cast<long long>(std::llround(static_cast<double>(fraction) * static_cast<double>(count)));
  // The mover system is added only to the world passed on the first call that needs movers; calls
  // with zero movers do not register it.
  if (movers > 0 && !g_moverRegistered) {
    g_moverRegistered = true;
    RegisterMoverSystem(*world);
  }
  for (long long i = 0; i < count; ++i) {
    const EntityID e = world->CreateEntity();
    vexa::Transform t;
    // Entities are laid out in rows of 32 along x, with z stepping once per row: i = 33 sits at
    // (1, 0, 1).
    t.position = glm::vec3(static_cast<float>(i % 32), 0.0f, static_cast<float>(i / 32));
    t.rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    t.scale = glm::vec3(1.0f);
    world->AddComponent(e, t);
    // Each entity takes the replication manager's next net id, which then advances.
    world->AddComponent(e, vexa::Replicated{replication->nextNetId++});
    // The first `movers` entities move; their phase grows by 0.37 per index so they spread around
    // their circles, each centered on its spawn position.
    if (i < movers) world->AddComponent(e, vexa::NetRepTestMover{static_cast<float>(i) * 0.37f, t.position});
  }
  return "spawned " + std::to_string(count) + " replicated entities (" + std::to_string(movers) + " moving)";
}

// The stack is captured by reference and the world pointer by value, so the stack must outlive
// these commands; the session parts are fetched on each call, so a session started later is seen.
void RegisterNetCommands(core::ConsoleSystem& console, NetworkStack& stack, core::World* world) {
  console.RegisterCommand("net.status", "Network session status: role, connections, ping, traffic.",
                          [&stack](const std::vector<std::string>&) {
                            return RunNetStatusCommand(stack.Manager(), stack.Transport(), stack.Replication());
                          });
  console.RegisterCommand("net.profile", "Network CPU profile since boot (start with --net-profile).",
                          [](const std::vector<std::string>&) { return RunNetProfileCommand(); });
  console.RegisterCommand("net.reptest",
                          "net.reptest <count> - server only: spawn <count> replicated Transform entities.",
                          [&stack, world](const std::vector<std::string>& args) {
                            return RunNetRepTestCommand(args, stack.Manager(), stack.Replication(), world);
                          });
}

}  // namespace vexa::net
