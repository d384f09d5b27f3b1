#pragma once
// The one record handed between the main thread and the health endpoint.
//
// The main thread builds a fresh HealthSnapshot about twice a second
// (health_publisher.h) and publishes it into the endpoint, which keeps a copy
// under its lock; request handlers only ever read copies. A default snapshot
// has publishTime 0, which the endpoint reads as "nothing published yet".

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::app {

struct HealthPeer {
  std::uint32_t id = 0;
  std::uint32_t playerID = 0;
  float pingMs = 0.0f;
};

struct HealthSnapshot {
  std::string version;
  std::string buildConfig;
  std::string platform;
  std::string role;  // "server", "client" or "none"
  std::string project;
  std::string gameModule;
  std::uint32_t pid = 0;
  bool headless = false;
  double publishTime = 0.0;  // monotonic seconds; 0 = never published
  double uptimeSec = 0.0;
  bool draining = false;

  std::uint64_t frames = 0;
  std::uint64_t ticks = 0;
  double fixedDtSec = 0.0;
  double frameBusyMsAvg = 0.0;
  double frameBusyMsMax = 0.0;
  double framePeriodMsAvg = 0.0;

  // Everything from here to `peers` stays zero without networking.
  bool networkEnabled = false;
  bool listening = false;
  std::uint16_t port = 0;
  std::uint32_t connections = 0;
  std::uint32_t maxConnections = 0;
  std::uint32_t snapshotRate = 0;
  bool deltaReplication = false;
  bool encrypted = false;
  bool reconnecting = false;
  std::uint32_t sessionGeneration = 0;
  std::string serverKey;  // 64 lower-case hex digits on a server with a transport
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t datagramsReceived = 0;
  std::uint64_t sendFailures = 0;
  std::uint64_t rejectedDatagrams = 0;
  std::uint64_t fragmentGroupsDropped = 0;
  std::uint64_t resends = 0;
  std::uint64_t snapshotsOut = 0;
  std::uint64_t deltasOut = 0;
  std::uint64_t replicationBytesOut = 0;
  std::uint64_t snapshotsIn = 0;
  std::uint64_t deltasApplied = 0;
  std::vector<HealthPeer> peers;  // every connection-table entry, in table order

  std::uint64_t residentBytes = 0;  // with or without networking
};

}  // namespace vexa::app
