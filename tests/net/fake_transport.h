/*
 * Implements NetTransport in memory. Each Send is appended to `sent`, and tests inject received
 * frames into `inbox` (directly or through Deliver) and connection ids into newConnections. The
 * code under test drains these through Poll and the Pop methods. All state is public, so a test
 * sets the listen and connect results, reads the counters and clears what it has checked.
 */
#pragma once
// An in-memory NetTransport for driving the network manager step by step:
// it records what is sent and delivers what a test injects.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/net/net_message.h"
#include "engine/net/net_transport.h"

namespace vexa::net::test {

class FakeTransport final : public NetTransport {
 public:
  // One recorded Send: the target connection, a copy of the bytes, and the reliability flag.
  struct Sent {
    std::uint32_t connectionId;
    std::vector<std::uint8_t> bytes;
    bool reliable;
  };

  bool Listen(std::uint16_t) override { return listenResult; }
  bool Connect(std::string_view, std::uint16_t) override {
    ++connects;
    return connectResult;
  }
  void Disconnect() override { ++disconnects; }
  // A dropped peer is also queued as a disconnection, so the next PopDisconnection reports it.
  void DisconnectPeer(std::uint32_t id) override {
    droppedPeers.push_back(id);
    disconnections.push_back(id);
  }
  bool Send(std::uint32_t id, const std::uint8_t* data, std::size_t size, bool reliable) override {
    sent.push_back({id, std::vector<std::uint8_t>(data, data + size), reliable});
    return true;
  }
  // The swap hands over everything injected so far and leaves the inbox empty, so each frame is
  // delivered once.
  std::vector<ReceivedMessage> Poll() override {
    std::vector<ReceivedMessage> out;
    out.swap(inbox);
    return out;
  }
  std::uint32_t PopNewConnection() override { return Pop(newConnections); }
  std::uint32_t PopDisconnection() override { return Pop(disconnections); }
  void Update(double) override {}
  std::string_view Name() const override { return "fake"; }

  // Frames m with SerializeMessage, so the code under test receives real wire bytes.
  void Deliver(std::uint32_t id, const NetMessage& m) {
    std::vector<std::uint8_t> bytes;
    SerializeMessage(m, bytes);
    inbox.push_back({id, bytes});
  }
  // Messages of one type sent to one connection.
  std::vector<Sent> SentOfType(std::uint8_t type, std::uint32_t id) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (!s.bytes.empty() && s.bytes[0] == type && s.connectionId == id) out.push_back(s);
    return out;
  }

  bool listenResult = true;
  bool connectResult = true;
  int connects = 0;
  int disconnects = 0;
  std::vector<Sent> sent;
  std::vector<ReceivedMessage> inbox;
  std::vector<std::uint32_t> newConnections, disconnections, droppedPeers;

 private:
  // Pops from the back, so ids come out newest first; an empty queue yields kInvalidConnection.
  static std::uint32_t Pop(std::vector<std::uint32_t>& q) {
    if (q.empty()) return kInvalidConnection;
    const std::uint32_t id = q.back();
    q.pop_back();
    return id;
  }
};

}  // namespace vexa::net::test
