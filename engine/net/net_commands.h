#pragma once
// The network console commands: net.status, net.profile and net.reptest.
//
// The Run* functions build the reply from the objects given (any may be null
// where the text says so); RegisterNetCommands installs the three commands on
// the console once networking has started. Main thread only.

#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace vexa {

// Moves a net.reptest entity on a 1 m circle around `center`.
struct NetRepTestMover {
  float phase = 0;  // radians
  glm::vec3 center{0.0f, 0.0f, 0.0f};
};

namespace core {
class World;
class ConsoleSystem;
}  // namespace core

namespace net {

class NetworkManager;
class ReplicationManager;
class UdpTransport;
class NetworkStack;

std::string RunNetStatusCommand(const NetworkManager* manager, const UdpTransport* transport,
                                const ReplicationManager* replication);
std::string RunNetProfileCommand();
std::string RunNetRepTestCommand(const std::vector<std::string>& args, NetworkManager* manager,
                                 ReplicationManager* replication, core::World* world);

// Registers net.status, net.profile and net.reptest against the stack's
// objects; the stack must outlive the console's use of the commands.
void RegisterNetCommands(core::ConsoleSystem& console, NetworkStack& stack, core::World* world);

}  // namespace net
}  // namespace vexa
