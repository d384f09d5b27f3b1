#pragma once
// The network section of the health snapshot, read on the main thread from the
// engine's network objects (each may be null; without a network manager the
// section stays zero with role "none").

#include "engine/app/health_snapshot.h"

namespace vexa::net {
class NetworkManager;
class UdpTransport;
class ReplicationManager;
}  // namespace vexa::net

namespace vexa::app {

void FillHealthNetwork(HealthSnapshot& snapshot, const net::NetworkManager* manager,
                       const net::UdpTransport* transport, const net::ReplicationManager* replication);

}  // namespace vexa::app
