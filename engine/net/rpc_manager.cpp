/*
 * Keeps a registry of named procedures and moves calls into and out of Rpc messages. Register
 * keeps three structures in step: entries_ holds name, id and handler in registration order,
 * idsByName_ maps a name to its id, and indexById_ maps an id to its slot in entries_. MakeCall
 * builds the payload that Call and CallAll hand to the NetworkManager, and Dispatch reads the same
 * layout back, finds the entry through indexById_ and runs its handler over the argument bytes.
 */
#include "engine/net/rpc_manager.h"

#include <cstring>

#include "engine/core/log.h"
#include "engine/net/network_manager.h"

namespace vexa::net {

// A known name keeps both its id and its entries_ slot; only the handler changes, so indexById_
// needs no update.
std::uint32_t RPCManager::Register(const std::string& name, Handler handler) {
  if (auto it = idsByName_.find(name); it != idsByName_.end()) {
    entries_[indexById_.at(it->second)].handler = std::move(handler);
    return it->second;
  }
  // A new entry's index is the size of entries_ before the push. For example, the third new name
  // gets id 3 and index 2, because re-registering a name never advances nextId_.
  const std::uint32_t id = nextId_++;
  idsByName_[name] = id;
  indexById_[id] = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({name, id, std::move(handler)});
  return id;
}

std::optional<std::uint32_t> RPCManager::FindId(const std::string& name) const {
  auto it = idsByName_.find(name);
  if (it == idsByName_.end()) return std::nullopt;
  return it->second;
}

const RpcEntry* RPCManager::Find(std::uint32_t id) const {
  auto it = indexById_.find(id);
  return it == indexById_.end() ? nullptr : &entries_[it->second];
}

std::optional<NetMessage> RPCManager::MakeCall(std::uint32_t id, const std::uint8_t* args, std::size_t size) {
  // The limit leaves room for the 8-byte header, so the finished payload never passes
  // kMaxMessagePayload.
  if (size > kMaxRpcArguments) {
    core::Log(core::LogLevel::Error, "Network", "RPCManager::MakeCall: {} argument bytes exceed {}", size,
              kMaxRpcArguments);
    return std::nullopt;
  }
  NetMessage m(NetMessageType::Rpc);
  AppendPod(m.buffer, id);
  AppendPod(m.buffer, static_cast<std::uint32_t>(size));
  if (size > 0) m.buffer.insert(m.buffer.end(), args, args + size);
  m.Finalize();
  return m;
}

bool RPCManager::Call(NetworkManager& manager, std::uint32_t connectionId, std::uint32_t id,
                      const std::uint8_t* args, std::size_t size, bool reliable) const {
  auto m = MakeCall(id, args, size);
  return m && manager.SendTo(connectionId, *m, reliable);
}

bool RPCManager::CallAll(NetworkManager& manager, std::uint32_t id, const std::uint8_t* args, std::size_t size,
                         bool reliable) const {
  auto m = MakeCall(id, args, size);
  return m && manager.Broadcast(*m, reliable);
}

void RPCManager::Dispatch(std::uint32_t, const NetMessage& message) {
  const std::vector<std::uint8_t>& p = message.payload;
  // Fewer than 8 bytes cannot hold both the id and the length, so the call is dropped.
  if (p.size() < kRpcHeaderSize) {
    core::Log(core::LogLevel::Warning, "Network", "Unknown RPC received");
    return;
  }
  std::uint32_t id = 0, n = 0;
  std::memcpy(&id, p.data(), 4);
  std::memcpy(&n, p.data() + 4, 4);
  auto it = indexById_.find(id);
  if (it == indexById_.end()) {
    core::Log(core::LogLevel::Warning, "Network", "Received unknown RPC id={}", id);
    core::Log(core::LogLevel::Warning, "Network", "Unknown RPC received");
    return;
  }
  // Copy the entry's handler: a procedure may register further procedures.
  const RpcEntry& entry = entries_[it->second];
  const std::function<void(ByteReader&)> handler = entry.handler;
  // A zero length gives the handler an empty reader and never reads past the header.
  if (n == 0) {
    ByteReader empty;
    if (handler) handler(empty);
    return;
  }
  // 64-bit arithmetic: n near 2^32 must not wrap past the check.
  if (std::uint64_t{n} <= std::uint64_t{p.size()} - kRpcHeaderSize) {
    const std::vector<std::uint8_t> args(p.begin() + kRpcHeaderSize, p.begin() + kRpcHeaderSize + n);
    ByteReader reader(args);
    if (handler) handler(reader);
    return;
  }
  core::Log(core::LogLevel::Warning, "Network", "RPC '{}' has insufficient data (expected {} bytes)", entry.name, n);
  core::Log(core::LogLevel::Warning, "Network", "Unknown RPC received");
}

}  // namespace vexa::net
