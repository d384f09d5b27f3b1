#pragma once
// NetworkStack: the engine's networking start-up, per-frame step and
// shut-down in one object, so that Engine::Initialize/Run/Shutdown only call
// it.
//
//   auto options = NetStartupOptions::FromCommandLine(core::CommandLine::Get());
//   if (options.Wanted()) {
//     stack = std::make_unique<NetworkStack>();
//     if (!stack->Start(options, world, savedDir)) return false;   // Initialize fails
//     stack->RegisterCommands(core::ConsoleSystem::Get(), &world);
//   }
//   per frame, before the fixed steps: stack->Update(frameSeconds);
//   Shutdown: stack->Shutdown(); later destroy it.
//
// The stack owns the network manager (which owns the UDP transport), the
// replication manager and the RPC manager; game modules get plain pointers.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/net/network_manager.h"

namespace vexa::core {
class CommandLine;
class ConsoleSystem;
class World;
}  // namespace vexa::core

namespace vexa::net {

class ReplicationManager;
class RPCManager;
class UdpTransport;

// The networking options as given on the command line (values unparsed).
struct NetStartupOptions {
  bool server = false;                 // --server
  std::optional<std::string> connect;  // --connect=host[:port]
  std::optional<std::string> port, maxConnections, replication, snapshotRate;
  std::optional<std::string> simLoss, simLatency, simJitter, serverKey;
  bool netProfile = false;  // --net-profile

  static NetStartupOptions FromCommandLine(const core::CommandLine& commandLine);
  // Networking runs only for a dedicated server or a client.
  bool Wanted() const { return server || connect.has_value(); }
};

class NetworkStack {
 public:
  NetworkStack();
  ~NetworkStack();
  NetworkStack(const NetworkStack&) = delete;
  NetworkStack& operator=(const NetworkStack&) = delete;

  // Builds the configuration, the transport with its identity or pinned key,
  // the manager (listening or connecting), the replication and RPC managers
  // and the world systems. False when start-up must fail; what was created
  // stays owned here and is released by the destructor.
  bool Start(const NetStartupOptions& options, core::World& world, const std::string& savedDirectory);
  void RegisterCommands(core::ConsoleSystem& console, core::World* world);
  void Update(double frameSeconds);
  // Says goodbye to the peers and closes the transport; prints the CPU
  // profile when profiling is on.
  void Shutdown();

  // The configuration after the options were applied.
  static NetConfig BuildConfig(const NetStartupOptions& options);

  NetworkManager* Manager() const { return manager_.get(); }
  ReplicationManager* Replication() const { return replication_.get(); }
  RPCManager* Rpc() const { return rpc_.get(); }
  UdpTransport* Transport() const { return transport_; }

 private:
  std::unique_ptr<NetworkManager> manager_;
  std::unique_ptr<ReplicationManager> replication_;
  std::unique_ptr<RPCManager> rpc_;
  UdpTransport* transport_ = nullptr;  // owned by the manager
};

}  // namespace vexa::net
