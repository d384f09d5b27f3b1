/*
 * Turns command-line networking options into a running session. FromCommandLine captures the raw
 * option strings, and BuildConfig parses and range-checks them into a NetConfig. Start then builds
 * the UDP transport, gives a server its stored or new identity or a client its pinned key, and
 * hands the transport to a NetworkManager that listens or connects. The replication and RPC
 * managers and the world's network systems are created only after that succeeds. Update forwards
 * each frame to the manager, and Shutdown disconnects and prints the CPU profile when profiling is
 * on.
 */
#include "engine/net/network_stack.h"

#include <cstdlib>

#include "engine/core/command_line.h"
#include "engine/core/components.h"
#include "engine/core/console_system.h"
#include "engine/core/log.h"
#include "engine/net/net_commands.h"
#include "engine/net/net_profiler.h"
#include "engine/net/net_security.h"
#include "engine/net/replication.h"
#include "engine/net/rpc_manager.h"
#include "engine/net/udp_transport.h"

namespace vexa::net {
namespace {

// An unsigned decimal option; text without digits reads as 0 and a value too
// large for 64 bits as out of range, so neither passes a range check.
std::optional<std::uint64_t> ReadUnsigned(const std::string& text) {
  return core::ParseUnsigned(text, UINT64_MAX);
}

// An empty optional fails whatever the bounds, and both bounds are inclusive, so InRange(v, 1,
// 65535) accepts 1 and 65535.
bool InRange(const std::optional<std::uint64_t>& v, std::uint64_t lo, std::uint64_t hi) {
  return v.has_value() && *v >= lo && *v <= hi;
}

// An absent option gives 0. Text that std::atof cannot read also gives 0, and the parsed value is
// used as it is.
float ReadDecimal(const std::optional<std::string>& text) {
  return text ? static_cast<float>(std::atof(text->c_str())) : 0.0f;
}

}  // namespace

// Only records what was given. Nothing is parsed until BuildConfig, and an option missing from the
// command line stays an empty optional.
NetStartupOptions NetStartupOptions::FromCommandLine(const core::CommandLine& cl) {
  NetStartupOptions o;
  o.server = cl.HasFlag("server");
  o.connect = cl.GetOption("connect");
  o.port = cl.GetOption("port");
  o.maxConnections = cl.GetOption("max-connections");
  o.replication = cl.GetOption("replication");
  o.snapshotRate = cl.GetOption("snapshot-rate");
  o.simLoss = cl.GetOption("sim-loss");
  o.simLatency = cl.GetOption("sim-latency");
  o.simJitter = cl.GetOption("sim-jitter");
  o.serverKey = cl.GetOption("server-key");
  o.netProfile = cl.HasFlag("net-profile");
  return o;
}

NetworkStack::NetworkStack() = default;

NetworkStack::~NetworkStack() = default;

// Starts from NetConfig's defaults and overrides a field only when its option is present and
// valid. A bad value logs a warning and keeps the default, so for example --port=0 or --port=abc
// keep 27015 instead of failing start-up.
NetConfig NetworkStack::BuildConfig(const NetStartupOptions& o) {
  NetConfig c;
  if (o.port) {
    const auto v = ReadUnsigned(*o.port);
    if (InRange(v, 1, 65535)) {
      c.port = static_cast<std::uint16_t>(*v);
    } else {
      core::Log(core::LogLevel::Warning, "Network", "--port={} out of range; using {}", *o.port, c.port);
    }
  }
  if (o.maxConnections) {
    const auto v = ReadUnsigned(*o.maxConnections);
    if (InRange(v, 1, 1024)) {
      c.maxConnections = static_cast<std::uint32_t>(*v);
    } else {
      core::Log(core::LogLevel::Warning, "Network", "--max-connections={} out of range (1-1024); using {}",
                *o.maxConnections, c.maxConnections);
    }
  }
  if (o.replication) {
    // The comparison is exact and case-sensitive, so --replication=Full keeps delta.
    if (*o.replication == "full") {
      c.deltaReplication = false;
    } else if (*o.replication == "delta") {
      c.deltaReplication = true;
    } else {
      core::Log(core::LogLevel::Warning, "Network", "--replication={} unknown (delta|full); keeping {}", *o.replication,
                c.deltaReplication ? "delta" : "full");
    }
  }
  if (o.snapshotRate) {
    const auto v = ReadUnsigned(*o.snapshotRate);
    if (InRange(v, 1, 240)) {
      c.tickRate = static_cast<std::uint32_t>(*v);
    } else {
      core::Log(core::LogLevel::Warning, "Network", "--snapshot-rate={} out of range (1-240); using {}",
                *o.snapshotRate, c.tickRate);
    }
  }
  // These are always assigned, so absent options mean no simulated loss, latency or jitter.
  c.simulatedLoss = ReadDecimal(o.simLoss);
  c.simulatedLatency = ReadDecimal(o.simLatency);
  c.simulatedJitter = ReadDecimal(o.simJitter);
  return c;
}

bool NetworkStack::Start(const NetStartupOptions& options, core::World& world, const std::string& savedDirectory) {
  NetConfig config = BuildConfig(options);
  if (options.netProfile) {
    NetworkCpuProfiler::Reset();
    core::Log(core::LogLevel::Info, "Network", "--net-profile: network CPU profile enabled");
  }
  auto transport = std::make_unique<UdpTransport>();
  // For example, the default 32 connections allow the transport 40 peers.
  transport->SetMaxPeers(config.maxConnections + 8);
  transport->SetSimulatedConditions(config.simulatedLoss, config.simulatedLatency, config.simulatedJitter);

  if (options.server) {
    const std::string path = savedDirectory + "/Net/server_identity.key";
    NetIdentity identity;
    // Reusing the stored identity keeps the server's public key the same across starts. If the new
    // identity cannot be saved, the server still runs, but it gets another key on the next start.
    if (!LoadIdentity(identity, path)) {
      identity = GenerateIdentity();
      if (SaveIdentity(identity, path)) {
        core::Log(core::LogLevel::Info, "Network", "Generated server identity -> {}", path);
      } else {
        core::Log(core::LogLevel::Warning, "Network", "Could not save server identity to {}; key is ephemeral", path);
      }
    }
    transport->SetIdentity(identity);
    core::Log(core::LogLevel::Info, "Network", "Server public key: {}  (clients pin it with --server-key=...)",
              PublicKeyToHex(identity));
    // Called once the transport has been given the identity and its public key has been printed;
    // nothing after this block reads it.
    WipeIdentity(identity);
  } else if (!options.serverKey || options.serverKey->empty()) {
    core::Log(core::LogLevel::Warning, "Network",
              "No --server-key: the session will be encrypted but the server is not authenticated (an on-path "
              "impostor is not detected)");
  } else {
    std::uint8_t key[kKeyBytes];
    // A pinned key that does not decode makes start-up fail rather than fall back to an
    // unauthenticated session.
    if (!DecodeHex(*options.serverKey, key, sizeof key)) {
      core::Log(core::LogLevel::Error, "Network", "--server-key must be 64 hex characters; got '{}'",
                *options.serverKey);
      return false;
    }
    transport->SetPinnedServerKey(key);
    config.serverKey = *options.serverKey;
    core::Log(core::LogLevel::Info, "Network", "Pinned server key {}", *options.serverKey);
  }

  // The raw pointer has to be taken before the move. The manager then owns the transport, so
  // transport_ is valid only while manager_ lives.
  transport_ = transport.get();
  manager_ = std::make_unique<NetworkManager>();
  manager_->Initialize(config, std::move(transport));

  if (options.server) {
    if (!manager_->StartServer(config.port)) {
      core::Log(core::LogLevel::Error, "Network", "Failed to bind UDP port {} \u2014 cannot start server", config.port);
      return false;
    }
    core::Log(core::LogLevel::Info, "Network", "Dedicated server listening on UDP {} (max {} connections)",
              transport_->LocalPort(), config.maxConnections);
  } else {
    std::string host = options.connect.value_or("");
    std::uint16_t port = config.port;
    if (const auto colon = host.rfind(':'); colon != std::string::npos) {
      const auto v = ReadUnsigned(host.substr(colon + 1));
      if (InRange(v, 1, 65535)) port = static_cast<std::uint16_t>(*v);
      host.erase(colon);
    }
    // An empty host, as from --connect with no value, fails here before any connect attempt.
    if (host.empty() || !manager_->Connect(host, port)) {
      core::Log(core::LogLevel::Error, "Network", "Failed to start connecting to '{}:{}'", host, port);
      return false;
    }
    core::Log(core::LogLevel::Info, "Network", "Connecting to {}:{} ...", host, port);
  }

  replication_ = std::make_unique<ReplicationManager>();
  replication_->RegisterType<vexa::Transform>("Transform");
  rpc_ = std::make_unique<RPCManager>();
  network_system::Register(world, *manager_, replication_.get(), rpc_.get());
  return true;
}

void NetworkStack::RegisterCommands(core::ConsoleSystem& console, core::World* world) {
  RegisterNetCommands(console, *this, world);
}

void NetworkStack::Update(double frameSeconds) {
  if (manager_) manager_->Update(frameSeconds);
}

void NetworkStack::Shutdown() {
  // Peers are told goodbye before the profile report. With no manager, only the report step can
  // run.
  if (manager_) manager_->Disconnect();
  if (NetworkCpuProfiler::Enabled()) {
    core::Log(core::LogLevel::Info, "Network", "{}", NetworkCpuProfiler::Report(-1.0));
  }
}

}  // namespace vexa::net
