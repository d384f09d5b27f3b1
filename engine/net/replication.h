#pragma once
// Replication: copies chosen components from a dedicated server's world to
// its clients' worlds.
//
//   ReplicationManager rep;
//   rep.RegisterType<vexa::Transform>("Transform");   // same order on both sides
//   network_system::Register(world, &net, &rep, &rpc);
//
// On the server the world system "NetworkReplicationSend" (phase 2, order 100)
// gives every entity with vexa::Replicated a net id and, at the snapshot rate,
// sends each connected client a reliable delta against what it was last sent
// (or broadcasts an unreliable full snapshot in full mode). On the client the
// handlers for message types 4 and 8 queue payloads and the system
// "NetworkReplicationApply" (phase 0, order -90) creates, updates and destroys
// replicated entities. A payload above the message limit is split into
// several self-contained messages. Received payloads are untrusted: counts
// are checked against the bytes that remain, and a short payload stops the
// apply instead of inventing zeros. Main thread only.
//
// Full snapshot: u32 count, then per entity u32 index, u32 generation, u32 net
// id, u32 component count, then per component u32 wire id and the raw record.
// Delta: u32 changed count, then per entity u32 net id, u32 component count,
// then per component u32 wire id, u32 byte size, bytes; then u32 removed
// count and the removed net ids. Net ids and wire ids ascend.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/type_id.h"
#include "engine/core/world.h"
#include "engine/net/net_hash.h"
#include "engine/net/net_message.h"

namespace vexa::net {

class NetworkManager;
class RPCManager;

// Net ids from here up name entities a scene placed with a fixed id.
inline constexpr std::uint32_t kSceneNetIdBase = 0x40000000u;
// Most net ids a client maps at once; a server cannot grow it further.
inline constexpr std::size_t kMaxClientReplicatedEntities = 1u << 18;

struct ReplicatedType {
  std::uint32_t componentTypeId = 0;
  std::string name;
  std::uint64_t size = 0;
  std::function<void(core::World&, EntityID, std::vector<std::uint8_t>&)> serialize;
  std::function<void(core::World&, EntityID, ByteReader&)> deserialize;
  std::function<bool(core::World&, EntityID)> has;
};

// What one send saw: entities by ascending net id, each with its components'
// bytes by ascending wire id, all in one byte buffer.
struct ReplicationState {
  struct Component {
    std::uint32_t wireId = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Entity {
    std::uint32_t netId = 0;
    std::uint32_t firstComponent = 0;
    std::uint32_t componentCount = 0;
  };
  std::vector<Entity> entities;
  std::vector<Component> components;
  std::vector<std::uint8_t> bytes;
};

class ReplicationManager {
 public:
  template <typename T>
  void RegisterType(const std::string& name);

  void AssignNetIds(core::World& world);
  // Full-snapshot payloads of every replicated entity, split so that none
  // passes the message limit (one payload for up to about a thousand
  // Transforms). Counts one snapshot in the statistics.
  std::vector<std::vector<std::uint8_t>> WriteFullSnapshot(core::World& world);
  ReplicationState BuildState(core::World& world) const;
  // Delta payloads taking `baseline` to `current`, split like full snapshots;
  // `entities` receives changed plus removed. Empty when nothing changed.
  std::vector<std::vector<std::uint8_t>> WriteDelta(const ReplicationState& current,
                                                    const ReplicationState& baseline,
                                                    std::uint32_t& entities) const;
  EntityID GetOrCreateEntity(core::World& world, std::uint32_t netId);
  // Apply one received payload; false when it was cut short or malformed
  // (what came before the fault stays applied).
  bool ApplyFull(core::World& world, const std::vector<std::uint8_t>& payload);
  bool ApplyDelta(core::World& world, const std::vector<std::uint8_t>& payload);
  // Destroys every mapped entity (a new session); returns how many died.
  std::size_t DropMappedEntities(core::World& world);

  const std::vector<ReplicatedType>& Types() const { return types_; }
  std::uint32_t nextNetId = 1;

  std::uint64_t snapshotsOut = 0;
  std::uint64_t entitiesOut = 0;
  std::uint64_t snapshotsIn = 0;
  std::uint64_t entitiesIn = 0;
  std::uint32_t lastEntitiesOut = 0;
  std::uint32_t lastEntitiesIn = 0;
  std::uint64_t deltasOut = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t deltasApplied = 0;

  const std::unordered_map<std::uint32_t, EntityID, U32Hash>& NetIdMap() const { return netIdToEntity_; }

 private:
  const ReplicatedType* FindType(std::uint32_t wireId) const {
    return wireId < types_.size() ? &types_[wireId] : nullptr;
  }

  std::vector<ReplicatedType> types_;
  std::unordered_map<std::uint32_t, EntityID, U32Hash> netIdToEntity_;
  bool capWarned_ = false;
};

template <typename T>
void ReplicationManager::RegisterType(const std::string& name) {
  static_assert(std::is_trivially_copyable_v<T>, "replicated components travel as raw bytes");
  ReplicatedType t;
  t.componentTypeId = core::TypeId<T>();
  t.name = name;
  t.size = sizeof(T);
  t.has = [](core::World& w, EntityID e) { return w.HasComponent<T>(e); };
  t.serialize = [](core::World& w, EntityID e, std::vector<std::uint8_t>& out) { AppendPod(out, w.GetComponent<T>(e)); };
  t.deserialize = [](core::World& w, EntityID e, ByteReader& r) {
    const T value = r.Read<T>();
    w.AddComponent<T>(e, value);  // overwrites an existing T in place
  };
  types_.push_back(std::move(t));
}

namespace network_system {
// Registers the send system, the snapshot handlers and the apply system when
// a replication manager is given, and the RPC handler when an RPC manager is.
void Register(core::World& world, NetworkManager& manager, ReplicationManager* replication, RPCManager* rpc);
}  // namespace network_system

}  // namespace vexa::net
