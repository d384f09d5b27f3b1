/*
 * Replicates entities that carry a Replicated component from a server to its clients. On the
 * server, SendTick runs at the configured tick rate and takes one of two paths. In the first, it
 * flattens the world into a ReplicationState and writes a delta for each connection against the
 * last state handed to that connection. In the second, it writes full snapshots and broadcasts
 * them. PayloadSplitter cuts both kinds of output into self-contained payloads below
 * kMaxMessagePayload. On a client, message handlers copy payloads into an inbox that ApplyTick
 * drains in PreUpdate. It does this through ApplyFull or ApplyDelta, which map net ids to local
 * entities with GetOrCreateEntity. Register ties both systems and both handlers to one
 * SharedState.
 */
#include "engine/net/replication.h"

#include <algorithm>
#include <cstring>

#include "engine/core/components.h"
#include "engine/core/log.h"
#include "engine/net/net_profiler.h"
#include "engine/net/network_manager.h"
#include "engine/net/rpc_manager.h"

namespace vexa::net {
namespace {

// A layout change fails the build instead of silently changing what a peer reads.
static_assert(sizeof(vexa::Transform) == 40, "Transform travels as 40 bytes: position, rotation xyzw, scale");

// Full entity header: server index and generation in bytes 0–7, net id at 8, component count at
// 12.
constexpr std::size_t kFullEntityHeader = 16;
// Delta entity header: net id, then the number of changed components.
constexpr std::size_t kDeltaEntityHeader = 8;
// Per changed component: u32 wire id and u32 byte size, so a reader can skip types it does not
// know.
constexpr std::size_t kDeltaComponentHeader = 8;
// Inbox entries kept between fixed steps; a flood beyond it is dropped.
constexpr std::size_t kMaxInboxEntries = 4096;

// Overwrites in place in host byte order; the caller must already have sized `v` to hold
// at+sizeof(T) bytes. memcpy avoids unaligned stores.
template <typename T>
void PutAt(std::vector<std::uint8_t>& v, std::size_t at, T value) {
  std::memcpy(v.data() + at, &value, sizeof(T));
}

// Packs self-contained payloads of "u32 count, blocks..." below the message
// limit; `reserveTail` keeps room for a trailer (zero-filled in payloads that
// fill up, appended by the caller to the last one).
class PayloadSplitter {
 public:
  // Every payload opens with a 4-byte zero placeholder that Flush or Finish overwrites with the
  // block count.
  explicit PayloadSplitter(std::size_t reserveTail) : reserveTail_(reserveTail) { Start(); }

  // False when the block cannot fit even an empty payload.
  bool Add(const std::vector<std::uint8_t>& block) {
    // A block refused here is one no payload could ever hold, so it is dropped instead of
    // producing an oversized message.
    if (4 + block.size() + reserveTail_ > kMaxMessagePayload) return false;
    // Flushing before the insert keeps a block whole in one payload. The invariant after any
    // successful Add is current_.size() + reserveTail_ <= kMaxMessagePayload.
    if (current_.size() + block.size() + reserveTail_ > kMaxMessagePayload) {
      // A delta payload ends with its removed count: an empty list here.
      current_.resize(current_.size() + reserveTail_, 0);
      Flush();
    }
    current_.insert(current_.end(), block.begin(), block.end());
    ++count_;
    return true;
  }
  // Exposed so WriteDelta can append its removed list straight after the last block.
  std::vector<std::uint8_t>& Current() { return current_; }
  // Pads nothing itself; a caller using a reserved tail must have written that tail first.
  void Flush() {
    PutAt(current_, 0, count_);
    done_.push_back(std::move(current_));
    Start();
  }
  // Always closes the open payload, so even an empty world yields one 4-byte payload with count 0.
  std::vector<std::vector<std::uint8_t>> Finish() {
    PutAt(current_, 0, count_);
    done_.push_back(std::move(current_));
    return std::move(done_);
  }
  std::uint32_t Count() const { return count_; }

 private:
  void Start() {
    current_.assign(4, 0);
    count_ = 0;
  }
  std::size_t reserveTail_;
  std::vector<std::uint8_t> current_;
  std::uint32_t count_ = 0;
  std::vector<std::vector<std::uint8_t>> done_;
};

// Binary search within the entity's slice of s.components. It relies on BuildState having appended
// that slice in ascending wire id order, and returns null when the entity lacks the type.
const ReplicationState::Component* FindComponent(const ReplicationState& s, const ReplicationState::Entity& e,
                                                 std::uint32_t wireId) {
  const auto* begin = s.components.data() + e.firstComponent;
  const auto* end = begin + e.componentCount;
  const auto* it = std::lower_bound(begin, end, wireId,
                                    [](const ReplicationState::Component& c, std::uint32_t w) { return c.wireId < w; });
  return it != end && it->wireId == wireId ? it : nullptr;
}

}  // namespace

// Net id 0 means unassigned. Only such entities get a new id, so existing ids never change.
void ReplicationManager::AssignNetIds(core::World& world) {
  world.Each<vexa::Replicated>([this](EntityID, vexa::Replicated& r) {
    if (r.netId == 0) r.netId = nextNetId++;
  });
}

// Each block holds the 16-byte header, then a u32 wire id and the serialized bytes for each
// present type, with no size. A reader therefore needs the same type sizes. The component count is
// patched in after the loop.
std::vector<std::vector<std::uint8_t>> ReplicationManager::WriteFullSnapshot(core::World& world) {
  PayloadSplitter splitter(0);
  std::vector<std::uint8_t> block;
  std::uint32_t entities = 0;
  world.Each<vexa::Replicated>([&](EntityID e, vexa::Replicated& r) {
    block.assign(kFullEntityHeader, 0);
    PutAt(block, 0, EntityIndex(e));
    PutAt(block, 4, EntityGeneration(e));
    PutAt(block, 8, r.netId);
    std::uint32_t count = 0;
    for (std::uint32_t wire = 0; wire < types_.size(); ++wire) {
      if (!types_[wire].has(world, e)) continue;
      AppendPod(block, wire);
      types_[wire].serialize(world, e, block);
      ++count;
    }
    PutAt(block, 12, count);
    if (splitter.Add(block)) {
      ++entities;
    } else {
      core::Log(core::LogLevel::Error, "Network", "ReplicationManager: entity net id {} is too large to replicate",
                r.netId);
    }
  });
  auto payloads = splitter.Finish();
  ++snapshotsOut;
  entitiesOut += entities;
  lastEntitiesOut = entities;
  // Counts whole payloads, including their 4-byte count headers.
  for (const auto& p : payloads) bytesOut += p.size();
  return payloads;
}

// Builds a flat, netId-sorted list of entities, each with a contiguous run of components whose
// bytes live in one shared buffer. The sorted order lets WriteDelta merge two states in one pass.
ReplicationState ReplicationManager::BuildState(core::World& world) const {
  struct Row {
    std::uint32_t netId;
    EntityID entity;
  };
  std::vector<Row> rows;
  world.Each<vexa::Replicated>([&rows](EntityID e, vexa::Replicated& r) { rows.push_back({r.netId, e}); });
  // Stable, so that of two entities sharing a net id the later one wins.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.netId < b.netId; });
  ReplicationState s;
  s.entities.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Only the last row of a run of equal ids is kept. For example, rows with ids [3, 5a, 5b] keep
    // 3 and 5b.
    if (i + 1 < rows.size() && rows[i + 1].netId == rows[i].netId) continue;
    ReplicationState::Entity ent{rows[i].netId, static_cast<std::uint32_t>(s.components.size()), 0};
    for (std::uint32_t wire = 0; wire < types_.size(); ++wire) {
      if (!types_[wire].has(world, rows[i].entity)) continue;
      const std::size_t at = s.bytes.size();
      types_[wire].serialize(world, rows[i].entity, s.bytes);
      s.components.push_back({wire, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(s.bytes.size() - at)});
      ++ent.componentCount;
    }
    s.entities.push_back(ent);
  }
  return s;
}

// Walks both sorted entity lists in step. Baseline ids passed over are removals, a matched id
// sends only changed components, and an unmatched one sends all its components. On return,
// `entities` counts the changed blocks that fit plus the removed ids.
std::vector<std::vector<std::uint8_t>> ReplicationManager::WriteDelta(const ReplicationState& current,
                                                                      const ReplicationState& baseline,
                                                                      std::uint32_t& entities) const {
  entities = 0;
  PayloadSplitter splitter(4);  // room for the removed count
  std::vector<std::uint32_t> removed;
  std::vector<std::uint8_t> block;
  std::size_t b = 0;
  for (const auto& cur : current.entities) {
    while (b < baseline.entities.size() && baseline.entities[b].netId < cur.netId)
      removed.push_back(baseline.entities[b++].netId);
    const ReplicationState::Entity* base = nullptr;
    if (b < baseline.entities.size() && baseline.entities[b].netId == cur.netId) base = &baseline.entities[b++];
    block.assign(kDeltaEntityHeader, 0);
    std::uint32_t changed = 0;
    for (std::uint32_t i = 0; i < cur.componentCount; ++i) {
      const auto& c = current.components[cur.firstComponent + i];
      const auto* old = base ? FindComponent(baseline, *base, c.wireId) : nullptr;
      // Unchanged means same size and identical bytes; anything else is resent in full.
      if (old && old->size == c.size &&
          std::memcmp(baseline.bytes.data() + old->offset, current.bytes.data() + c.offset, c.size) == 0)
        continue;
      AppendPod(block, c.wireId);
      AppendPod(block, c.size);
      block.insert(block.end(), current.bytes.begin() + c.offset, current.bytes.begin() + c.offset + c.size);
      ++changed;
    }
    if (changed == 0) continue;
    PutAt(block, 0, cur.netId);
    PutAt(block, 4, changed);
    if (splitter.Add(block)) ++entities;
  }
  while (b < baseline.entities.size()) removed.push_back(baseline.entities[b++].netId);
  entities += static_cast<std::uint32_t>(removed.size());
  // When nothing changed or left, no payload is produced at all.
  if (entities == 0) return {};

  // The removed list closes the last payload; what does not fit goes on in
  // payloads of its own with no changed entities.
  std::size_t next = 0;
  while (true) {
    auto& p = splitter.Current();
    // The splitter's 4-byte reserve guarantees the count itself fits, so this never underflows.
    // For example, 20 free bytes give (20 - 4) / 4 = 4 ids.
    const std::size_t room = (kMaxMessagePayload - p.size() - 4) / 4;
    const std::size_t take = std::min(room, removed.size() - next);
    AppendPod(p, static_cast<std::uint32_t>(take));
    for (std::size_t i = 0; i < take; ++i) AppendPod(p, removed[next + i]);
    next += take;
    if (next == removed.size()) break;
    // The next payload carries a changed count of 0 and continues the removed list.
    splitter.Flush();
  }
  // Writes the changed count of the final payload, whose removed list was appended above.
  return splitter.Finish();
}

// A live mapping is returned as is. Ids at or above kSceneNetIdBase are next matched against a
// local Replicated entity already carrying that id, which is adopted. Otherwise a new entity is
// created, unless the cap is reached, in which case kNullEntity is returned and callers skip the
// data.
EntityID ReplicationManager::GetOrCreateEntity(core::World& world, std::uint32_t netId) {
  auto it = netIdToEntity_.find(netId);
  if (it != netIdToEntity_.end() && world.IsAlive(it->second)) return it->second;
  if (netId >= kSceneNetIdBase) {
    EntityID found = kNullEntity;
    world.Each<vexa::Replicated>([&found, netId](EntityID e, vexa::Replicated& r) {
      if (found == kNullEntity && r.netId == netId) found = e;
    });
    if (found != kNullEntity) {
      netIdToEntity_[netId] = found;
      return found;
    }
  }
  // An id whose mapped entity died reuses its map slot, so recreating it is not limited by the
  // cap.
  if (it == netIdToEntity_.end() && netIdToEntity_.size() >= kMaxClientReplicatedEntities) {
    // Warns once per manager.
    if (!capWarned_) {
      capWarned_ = true;
      core::Log(core::LogLevel::Warning, "Network",
                "ReplicationManager: more than {} replicated entities; further ones are ignored",
                kMaxClientReplicatedEntities);
    }
    return kNullEntity;
  }
  const EntityID e = world.CreateEntity();
  netIdToEntity_[netId] = e;
  // Tagging the new entity with its net id lets the adoption scan above find it later.
  world.AddComponent(e, vexa::Replicated{netId});
  return e;
}

// Components carry no size, so each known type's size decides how far the reader moves. Returns
// false on a truncated or malformed payload. Entities read before the failure stay applied.
bool ReplicationManager::ApplyFull(core::World& world, const std::vector<std::uint8_t>& payload) {
  ByteReader r(payload);
  const std::uint32_t count = r.Read<std::uint32_t>();
  // Each entity needs at least 16 bytes. With 100 bytes left, a count of at most 6 is accepted, so
  // a forged count cannot drive a long loop.
  bool ok = r.Offset() == 4 && count <= r.Remaining() / kFullEntityHeader;
  std::uint32_t applied = 0;
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    if (r.Remaining() < kFullEntityHeader) {
      ok = false;
      break;
    }
    r.Skip(8);  // the server's entity index and generation
    const std::uint32_t netId = r.Read<std::uint32_t>();
    const std::uint32_t components = r.Read<std::uint32_t>();
    // Each component needs at least its 4-byte wire id.
    if (components > r.Remaining() / 4) {
      ok = false;
      break;
    }
    // For net id 0 or a refused entity, the data is still read past so the next entity starts at
    // the right offset.
    const EntityID e = netId == 0 ? kNullEntity : GetOrCreateEntity(world, netId);
    for (std::uint32_t c = 0; c < components; ++c) {
      const std::uint32_t wire = r.Read<std::uint32_t>();
      const ReplicatedType* type = FindType(wire);
      if (type == nullptr) {
        core::Log(core::LogLevel::Warning, "Network", "Unknown replicated component wireID={} during deserialization",
                  wire);
        break;
      }
      if (r.Remaining() < type->size) {
        ok = false;
        break;
      }
      if (e != kNullEntity) {
        type->deserialize(world, e, r);
      } else {
        r.Skip(type->size);
      }
    }
    // Counts entities parsed, whether or not they were applied.
    ++applied;
  }
  ++snapshotsIn;
  entitiesIn += applied;
  lastEntitiesIn = applied;
  return ok;
}

// Reads the layout WriteDelta writes: changed entities, then a mandatory removed list. The
// explicit sizes let unknown or mismatched components be skipped.
bool ReplicationManager::ApplyDelta(core::World& world, const std::vector<std::uint8_t>& payload) {
  ByteReader r(payload);
  const std::uint32_t changed = r.Read<std::uint32_t>();
  bool ok = r.Offset() == 4 && changed <= r.Remaining() / kDeltaEntityHeader;
  std::uint32_t applied = 0;
  for (std::uint32_t i = 0; ok && i < changed; ++i) {
    if (r.Remaining() < kDeltaEntityHeader) {
      ok = false;
      break;
    }
    const std::uint32_t netId = r.Read<std::uint32_t>();
    const std::uint32_t components = r.Read<std::uint32_t>();
    if (components > r.Remaining() / kDeltaComponentHeader) {
      ok = false;
      break;
    }
    const EntityID e = netId == 0 ? kNullEntity : GetOrCreateEntity(world, netId);
    for (std::uint32_t c = 0; ok && c < components; ++c) {
      const std::uint32_t wire = r.Read<std::uint32_t>();
      const std::uint32_t size = r.Read<std::uint32_t>();
      if (size > r.Remaining()) {
        ok = false;
        break;
      }
      const ReplicatedType* type = FindType(wire);
      // A record of another size than ours would desynchronise the reader.
      if (e != kNullEntity && type != nullptr && type->size == size) {
        type->deserialize(world, e, r);
      } else {
        r.Skip(size);
      }
    }
    ++applied;
  }
  // A payload that ends without its removed count fails.
  if (ok) ok = r.Remaining() >= 4;
  const std::uint32_t removed = ok ? r.Read<std::uint32_t>() : 0;
  if (ok) ok = removed <= r.Remaining() / 4;
  for (std::uint32_t i = 0; ok && i < removed; ++i) {
    const std::uint32_t netId = r.Read<std::uint32_t>();
    // Removed ids count toward the statistics even when unmapped.
    ++applied;
    auto it = netId == 0 ? netIdToEntity_.end() : netIdToEntity_.find(netId);
    if (it == netIdToEntity_.end()) continue;
    // The mapping is erased even when its entity is already dead.
    if (world.IsAlive(it->second)) world.DestroyEntity(it->second);
    netIdToEntity_.erase(it);
  }
  ++deltasApplied;
  ++snapshotsIn;
  entitiesIn += applied;
  lastEntitiesIn = applied;
  return ok;
}

// Destroys every live mapped entity, adopted ones included, and returns how many were destroyed.
std::size_t ReplicationManager::DropMappedEntities(core::World& world) {
  std::size_t n = 0;
  for (const auto& [netId, e] : netIdToEntity_) {
    if (world.IsAlive(e)) {
      world.DestroyEntity(e);
      ++n;
    }
  }
  netIdToEntity_.clear();
  return n;
}

namespace network_system {
namespace {

// Holds a copy of the received payload until the next ApplyTick.
struct ReplicationInboxEntry {
  bool isDelta = false;
  std::vector<std::uint8_t> payload;
};

// Shared by the send system, the apply system and both handlers. `baselines` holds the last state
// handed to each connection, and lastGeneration 0 means no session has been seen yet.
struct SharedState {
  double accumulator = 0;
  std::unordered_map<std::uint32_t, std::shared_ptr<const ReplicationState>, U32Hash> baselines;
  std::vector<ReplicationInboxEntry> inbox;
  std::uint32_t lastGeneration = 0;
  bool inboxWarned = false;
};

// Only a server with at least one connection sends. Net ids are assigned first so BuildState and
// WriteFullSnapshot see no id 0.
void SendTick(core::World& world, double dt, NetworkManager& manager, ReplicationManager& rep, SharedState& st) {
  if (!manager.IsServer() || manager.ConnectedCount() == 0) return;
  rep.AssignNetIds(world);
  const std::uint32_t rate = manager.Config().tickRate;
  // A tick rate of 0 sends every frame.
  if (rate != 0) {
    st.accumulator += dt;
    const double interval = 1.0 / rate;
    // The epsilon absorbs float error. At rate 20 the interval is 0.05, and an accumulator of
    // 0.0499999995 still sends.
    if (interval > st.accumulator + 0.000001) return;
    st.accumulator -= interval;
    // After a stall, at most one interval stays owed. With dt 0.3 at rate 20, 0.3 - 0.05 = 0.25 is
    // clamped to 0.05, so there is one extra send rather than a burst.
    if (st.accumulator > interval) st.accumulator = interval;
  }
  if (manager.Config().deltaReplication) {
    NetworkCpuProfiler::Scope zone(NetProfileZone::Serialize);
    // One immutable state is shared as the baseline of every connection.
    auto current = std::make_shared<const ReplicationState>(rep.BuildState(world));
    zone.Close();
    const auto connections = manager.GetConnections();
    const auto isConnected = [&connections](std::uint32_t id) {
      for (const auto& c : connections)
        if (c.connectionId == id && c.state == static_cast<std::uint8_t>(ConnectionState::Connected)) return true;
      return false;
    };
    // Baselines of connections no longer Connected are dropped, so a returning id starts over from
    // kEmpty.
    std::erase_if(st.baselines, [&isConnected](const auto& b) { return !isConnected(b.first); });
    static const ReplicationState kEmpty;
    for (const auto& c : connections) {
      if (c.state != static_cast<std::uint8_t>(ConnectionState::Connected)) continue;
      auto base = st.baselines.find(c.connectionId);
      std::uint32_t entities = 0;
      // Without a baseline, every entity is written as new and nothing as removed.
      auto payloads = rep.WriteDelta(*current, base == st.baselines.end() ? kEmpty : *base->second, entities);
      if (entities != 0) {
        ++rep.snapshotsOut;
        ++rep.deltasOut;
        rep.entitiesOut += entities;
        rep.lastEntitiesOut = entities;
        for (auto& p : payloads) {
          rep.bytesOut += p.size();
          NetworkCpuProfiler::AddBytes(NetProfileZone::Serialize, p.size());
          NetMessage m(NetMessageType::DeltaSnapshot);
          m.payload = std::move(p);
          m.length = static_cast<std::uint16_t>(m.payload.size());
          manager.SendTo(c.connectionId, m, true);
        }
      }
      // The baseline advances even when nothing was sent. The next delta is computed against it,
      // as if this one arrived.
      st.baselines[c.connectionId] = current;
    }
    return;
  }
  NetworkCpuProfiler::Scope zone(NetProfileZone::Serialize);
  auto payloads = rep.WriteFullSnapshot(world);
  for (const auto& p : payloads) NetworkCpuProfiler::AddBytes(NetProfileZone::Serialize, p.size());
  zone.Close();
  // Each full-snapshot payload is sent to all connections through Broadcast.
  for (auto& p : payloads) {
    NetMessage m(NetMessageType::Snapshot);
    m.payload = std::move(p);
    m.length = static_cast<std::uint16_t>(m.payload.size());
    manager.Broadcast(m, false);
  }
}

// Applies queued payloads in arrival order and ignores their return values. A non-client drops its
// inbox unread.
void ApplyTick(core::World& world, NetworkManager& manager, ReplicationManager& rep, SharedState& st) {
  if (st.inbox.empty()) return;
  if (!manager.IsClient()) {
    st.inbox.clear();
    return;
  }
  if (manager.SessionGeneration() != st.lastGeneration) {
    // The first generation seen has no older entities to drop.
    if (st.lastGeneration != 0) {
      const std::size_t dropped = rep.DropMappedEntities(world);
      core::Log(core::LogLevel::Info, "Network", "New session (generation {}): dropped {} replicated entities from the old one",
                manager.SessionGeneration(), dropped);
    }
    st.lastGeneration = manager.SessionGeneration();
  }
  for (const auto& entry : st.inbox) {
    if (entry.isDelta) {
      rep.ApplyDelta(world, entry.payload);
    } else {
      rep.ApplyFull(world, entry.payload);
    }
  }
  st.inbox.clear();
}

}  // namespace

// `manager` and `replication` are captured by reference or pointer and must outlive the world's
// systems and the handlers.
void Register(core::World& world, NetworkManager& manager, ReplicationManager* replication, RPCManager* rpc) {
  if (replication != nullptr) {
    auto st = std::make_shared<SharedState>();
    world.AddSystem({"NetworkReplicationSend", core::SystemPhase::PostUpdate, 100,
                     [&manager, replication, st](core::World& w, double dt) { SendTick(w, dt, manager, *replication, *st); }});
    auto queue = [st](bool isDelta) {
      return [st, isDelta](std::uint32_t, const NetMessage& m) {
        // Once the inbox is full, further payloads are discarded until ApplyTick clears it. The
        // warning fires once per SharedState, since inboxWarned is never reset.
        if (st->inbox.size() >= kMaxInboxEntries) {
          if (!st->inboxWarned) {
            st->inboxWarned = true;
            core::Log(core::LogLevel::Warning, "Network", "Replication inbox full ({} payloads); dropping snapshots",
                      kMaxInboxEntries);
          }
          return;
        }
        st->inbox.push_back({isDelta, m.payload});
      };
    };
    manager.RegisterHandler(static_cast<std::uint8_t>(NetMessageType::Snapshot), queue(false));
    manager.RegisterHandler(static_cast<std::uint8_t>(NetMessageType::DeltaSnapshot), queue(true));
    world.AddSystem({"NetworkReplicationApply", core::SystemPhase::PreUpdate, -90,
                     [&manager, replication, st](core::World& w, double) { ApplyTick(w, manager, *replication, *st); }});
  }
  if (rpc != nullptr) {
    manager.RegisterHandler(static_cast<std::uint8_t>(NetMessageType::Rpc),
                            [rpc](std::uint32_t connectionId, const NetMessage& m) { rpc->Dispatch(connectionId, m); });
  }
  core::Log(core::LogLevel::Info, "Network", "Network systems registered with ECS world (tick={}, replication={}, rpc={})",
            false, replication != nullptr, rpc != nullptr);
}

}  // namespace network_system
}  // namespace vexa::net
