#pragma once
// Remote procedure calls: a registry of named procedures and the dispatch of
// received calls (message type 5).
//
//   RPCManager rpc;
//   std::uint32_t id = rpc.Register("Jump", [](ByteReader& args) { ... });
//   rpc.Call(manager, connection, id, bytes, n, /*reliable=*/true);
//
// Payload: u32 procedure id, u32 argument length n, n argument bytes (any
// bytes after them are ignored). The procedure gets a reader over a private
// copy of exactly n bytes. Calls arrive from peers and are untrusted: unknown
// ids and lengths past the payload are logged and dropped. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/net/net_hash.h"
#include "engine/net/net_message.h"

namespace vexa::net {

class NetworkManager;

inline constexpr std::size_t kRpcHeaderSize = 8;
inline constexpr std::size_t kMaxRpcArguments = kMaxMessagePayload - kRpcHeaderSize;

struct RpcEntry {
  std::string name;
  std::uint32_t id = 0;
  std::function<void(ByteReader&)> handler;
};

class RPCManager {
 public:
  using Handler = std::function<void(ByteReader&)>;

  // The procedure's id. Registering a name again replaces its handler and
  // keeps its id, so ids stay stable for callers that cached them.
  std::uint32_t Register(const std::string& name, Handler handler);
  std::optional<std::uint32_t> FindId(const std::string& name) const;
  const RpcEntry* Find(std::uint32_t id) const;

  // The call message; nothing when the arguments pass the message limit.
  static std::optional<NetMessage> MakeCall(std::uint32_t id, const std::uint8_t* args, std::size_t size);
  bool Call(NetworkManager& manager, std::uint32_t connectionId, std::uint32_t id, const std::uint8_t* args,
            std::size_t size, bool reliable) const;
  bool CallAll(NetworkManager& manager, std::uint32_t id, const std::uint8_t* args, std::size_t size,
               bool reliable) const;

  // Handles one received Rpc message.
  void Dispatch(std::uint32_t connectionId, const NetMessage& message);

 private:
  std::vector<RpcEntry> entries_;
  std::unordered_map<std::string, std::uint32_t> idsByName_;
  std::unordered_map<std::uint32_t, std::uint32_t, U32Hash> indexById_;
  std::uint32_t nextId_ = 1;
};

}  // namespace vexa::net
