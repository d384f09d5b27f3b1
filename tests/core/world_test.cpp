/*
 * Exercises the entity-component world through its public calls and a few exposed internals
 * (Slots, Locations, Archetypes, HashSignature, FindOrCreateArchetype). Entity handles pack a slot
 * index with a generation, and freed slots are recycled. Components live in archetypes keyed by
 * the set of component types, and each add or remove moves an entity's row between archetypes.
 * Further tests cover query iteration order, TypeId requested from several threads, and system
 * scheduling by phase, order and registration. Each test builds its own World.
 */
#include "engine/core/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "tests/support/log_capture.h"

namespace vexa::core {
namespace {

// Three distinct component types (an int, a double, a 3-byte char array), so archetype columns
// differ in size and alignment.
struct A {
  int value = 0;
};
struct B {
  double value = 0;
};
struct C {
  char bytes[3] = {};
};

// Destroying bumps the slot's generation, so the old handle (generation 1) stops matching slot 0
// even though the new handle (generation 2) reuses index 0.
TEST(WorldEntities, HandlesCarryIndexAndGeneration) {
  World world;
  EXPECT_FALSE(world.IsAlive(kNullEntity));
  const EntityID first = world.CreateEntity();
  EXPECT_EQ(first, EntityID{1} << 32);  // index 0, generation 1
  EXPECT_TRUE(world.IsAlive(first));

  world.DestroyEntity(first);
  const EntityID reused = world.CreateEntity();
  EXPECT_EQ(EntityIndex(reused), 0u);
  EXPECT_EQ(EntityGeneration(reused), 2u);
  EXPECT_FALSE(world.IsAlive(first));
  EXPECT_TRUE(world.IsAlive(reused));
}

// Freed indices behave as a stack: freeing 3 then 5 hands back 5 first, then 3.
TEST(WorldEntities, FreedIndicesAreReusedLastFreedFirst) {
  World world;
  std::vector<EntityID> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(world.CreateEntity());
  world.DestroyEntity(ids[3]);
  world.DestroyEntity(ids[5]);
  EXPECT_EQ(EntityIndex(world.CreateEntity()), 5u);
  EXPECT_EQ(EntityIndex(world.CreateEntity()), 3u);

  for (EntityID id : ids) world.DestroyEntity(id);  // 3 and 5 are stale here
  // Of the twelve handles created, the loop destroys the eight originals still alive; the two
  // re-created handles at indices 5 and 3 survive, hence 2.
  EXPECT_EQ(world.LiveCount(), 2u);
  EXPECT_EQ(world.Slots().size(), 10u);  // slots are never removed
}

// A stale handle shares its index with a live one, so destroy must compare generations before
// acting on the slot.
TEST(WorldEntities, DestroyingStaleOrNullHandlesDoesNothing) {
  World world;
  const EntityID a = world.CreateEntity();
  world.AddComponent(a, A{1});
  world.DestroyEntity(a);
  const EntityID b = world.CreateEntity();  // reuses a's slot
  world.AddComponent(b, A{2});

  world.DestroyEntity(a);  // stale: must not destroy b or free the slot twice
  world.DestroyEntity(kNullEntity);
  // Index 99 was never allocated; this world has a single slot, so the handle points past the slot
  // table.
  world.DestroyEntity(MakeEntityID(99, 1));
  EXPECT_TRUE(world.IsAlive(b));
  EXPECT_EQ(world.GetComponent<A>(b).value, 2);
  EXPECT_EQ(world.LiveCount(), 1u);
  const EntityID c = world.CreateEntity();
  EXPECT_NE(EntityIndex(c), EntityIndex(b));  // slot 0 was not pushed again
}

// Wrapping from 0xFFFFFFFF skips 0 and lands on 1, so a slot that is reused many times never comes
// back to the generation a fresh slot starts from.
TEST(WorldEntities, GenerationNeverWrapsToZero) {
  EXPECT_EQ(detail::NextGeneration(0), 1u);  // a fresh slot's first generation
  EXPECT_EQ(detail::NextGeneration(41), 42u);
  EXPECT_EQ(detail::NextGeneration(0xFFFFFFFFu), 1u);
}

// An entity with no components has no archetype; the first add creates {A}, and the second moves
// the row into a new {A,B}.
TEST(WorldComponents, AddHasGetRemove) {
  World world;
  const EntityID e = world.CreateEntity();
  EXPECT_FALSE(world.HasComponent<A>(e));
  EXPECT_TRUE(world.Archetypes().empty());  // no components, no archetype

  world.AddComponent(e, A{7});
  ASSERT_TRUE(world.HasComponent<A>(e));
  EXPECT_EQ(world.GetComponent<A>(e).value, 7);
  world.AddComponent(e, B{2.5});
  EXPECT_EQ(world.GetComponent<A>(e).value, 7);  // kept across the move
  EXPECT_EQ(world.GetComponent<B>(e).value, 2.5);

  world.RemoveComponent<C>(e);  // absent: nothing changes
  // Removing the absent C created nothing, so the count is still the two from {A} and {A,B}.
  EXPECT_EQ(world.Archetypes().size(), 2u);
  world.RemoveComponent<A>(e);
  EXPECT_FALSE(world.HasComponent<A>(e));
  EXPECT_EQ(world.GetComponent<B>(e).value, 2.5);
  // Dropping the last component detaches the entity (null archetype in its location) without
  // killing it, and every archetype it passed through is left empty.
  world.RemoveComponent<B>(e);
  EXPECT_TRUE(world.IsAlive(e));
  EXPECT_EQ(world.Locations()[EntityIndex(e)].archetype, nullptr);
  for (const auto& archetype : world.Archetypes()) EXPECT_TRUE(archetype->entities.empty());
}

// Re-adding a type the entity already has writes the value in place: the archetype pointer, its
// single row and its two-type signature stay unchanged.
TEST(WorldComponents, AddingAnExistingComponentOverwritesInPlace) {
  World world;
  const EntityID e = world.CreateEntity();
  world.AddComponent(e, A{1});
  world.AddComponent(e, B{1.0});
  const Archetype* before = world.Locations()[EntityIndex(e)].archetype;
  world.AddComponent(e, A{9});
  EXPECT_EQ(world.Locations()[EntityIndex(e)].archetype, before);
  EXPECT_EQ(before->RowCount(), 1u);
  EXPECT_EQ(before->signature.size(), 2u);
  EXPECT_EQ(world.GetComponent<A>(e).value, 9);
}

// A refused add must attach nothing, create no archetype and log exactly once under
// World::AddComponent, yet it still returns a writable reference.
TEST(WorldComponents, AddingToADeadEntityIsRefused) {
  test::LogCapture log;
  World world;
  const EntityID e = world.CreateEntity();
  world.DestroyEntity(e);
  world.AddComponent(e, A{1}).value = 5;  // lands in a scratch copy
  EXPECT_FALSE(world.HasComponent<A>(e));
  EXPECT_TRUE(world.Archetypes().empty());
  EXPECT_EQ(log.Count("World::AddComponent"), 1u);
}

// Presence goes through the generation as well as the index: old and reused share slot 0, but only
// reused matches.
TEST(WorldComponents, PresenceIsFalseForNullDeadAndStaleHandles) {
  World world;
  const EntityID old = world.CreateEntity();
  world.AddComponent(old, A{1});
  world.DestroyEntity(old);
  const EntityID reused = world.CreateEntity();
  world.AddComponent(reused, A{2});
  EXPECT_FALSE(world.HasComponent<A>(kNullEntity));
  EXPECT_FALSE(world.HasComponent<A>(old));
  EXPECT_TRUE(world.HasComponent<A>(reused));
}

// Rows stay dense by swap-removal. Four {A} rows hold values 0..3. Moving ids[1] to {A,B} fills
// row 1 with ids[3], giving rows [0,3,2]. Destroying ids[0] then fills row 0 with ids[2], giving
// [2,3]. Values 1..3 surviving show that each move carried the data and updated the locations.
TEST(WorldComponents, LeavingARowMovesTheLastEntityIntoIt) {
  World world;
  std::vector<EntityID> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(world.CreateEntity());
    world.AddComponent(ids.back(), A{i});
  }
  world.AddComponent(ids[1], B{1.0});  // row 1 is filled by the last entity
  world.DestroyEntity(ids[0]);         // row 0 likewise
  for (int i = 1; i < 4; ++i) EXPECT_EQ(world.GetComponent<A>(ids[i]).value, i) << i;
  const Archetype* onlyA = world.Locations()[EntityIndex(ids[2])].archetype;
  EXPECT_EQ(onlyA->RowCount(), 2u);
  // The removed entity of the last row moves nothing.
  Archetype scratch({ComponentInfo{0, 4, 4}});
  scratch.AddRow(MakeEntityID(0, 1));
  scratch.AddRow(MakeEntityID(1, 1));
  // RemoveRow returns the entity moved into the freed row.
  EXPECT_EQ(scratch.RemoveRow(1), kNullEntity);
  // With row 1 gone, row 0 is now the last row, so removing it also moves nothing.
  EXPECT_EQ(scratch.RemoveRow(0), kNullEntity);
}

// Archetypes are matched by component set, not by the order of adds, and they outlive their
// entities: rebuilding {A,B} returns the same pointer and the archetype count stays the same.
TEST(WorldArchetypes, SignatureOrderDoesNotMatterAndEmptyArchetypesStay) {
  World world;
  const EntityID ab = world.CreateEntity();
  world.AddComponent(ab, A{});
  world.AddComponent(ab, B{});
  const EntityID ba = world.CreateEntity();
  world.AddComponent(ba, B{});
  world.AddComponent(ba, A{});
  EXPECT_EQ(world.Locations()[EntityIndex(ab)].archetype, world.Locations()[EntityIndex(ba)].archetype);

  const Archetype* both = world.Locations()[EntityIndex(ab)].archetype;
  world.DestroyEntity(ab);
  world.DestroyEntity(ba);
  const std::size_t count = world.Archetypes().size();
  const EntityID again = world.CreateEntity();
  world.AddComponent(again, A{});
  world.AddComponent(again, B{});
  EXPECT_EQ(world.Locations()[EntityIndex(again)].archetype, both);
  EXPECT_EQ(world.Archetypes().size(), count);
}

// Two signatures with the same 64-bit hash must still be two archetypes.
// 860938650 and 2756764133 give the same high 32 bits after the first FNV
// step (found offline by a sort-based birthday search); the second ids are
// then chosen to cancel the low 32 bits.
TEST(WorldArchetypes, HashCollisionsKeepSignaturesApart) {
  constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull;
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  const std::uint32_t a = 860938650u;
  const std::uint32_t c = 2756764133u;
  // One hashing step per id: xor the id into the running value, then multiply by the prime.
  const std::uint64_t stepA = (kBasis ^ a) * kPrime;
  const std::uint64_t stepC = (kBasis ^ c) * kPrime;
  ASSERT_EQ(stepA >> 32, stepC >> 32);
  // The states after the first id differ only in these low 32 bits, so stepC equals stepA ^
  // lowDiff.
  const std::uint32_t lowDiff = static_cast<std::uint32_t>(stepA ^ stepC);
  const std::uint32_t b = 0x7FFFFFFFu;  // above a, and b ^ lowDiff lies above c
  // Trace of the second step: stepC ^ d = stepA ^ lowDiff ^ b ^ lowDiff = stepA ^ b. Both states
  // are then multiplied by the same prime, so the two final hashes coincide.
  const std::uint32_t d = b ^ lowDiff;
  ASSERT_GT(b, a);
  const std::vector<ComponentInfo> first{{a, 4, 4}, {b, 4, 4}};
  const std::vector<ComponentInfo> second{{c, 4, 4}, {d, 4, 4}};
  // The two signatures hash alike, so the world must compare the full signatures to tell them
  // apart.
  ASSERT_EQ(World::HashSignature(first), World::HashSignature(second));

  World world;
  Archetype* x = world.FindOrCreateArchetype(first);
  Archetype* y = world.FindOrCreateArchetype(second);
  EXPECT_NE(x, y);
  // The first type id of y being c shows y was built from the second signature and is not x
  // returned from the shared hash.
  EXPECT_EQ(y->signature[0].typeId, c);
  // Repeat lookups still resolve each signature to its own archetype.
  EXPECT_EQ(world.FindOrCreateArchetype(first), x);
  EXPECT_EQ(world.FindOrCreateArchetype(second), y);
}

// Each<T...> walks archetypes in creation order and rows first to last, passing mutable
// references. The archetypes arise as {A}, {B}, {A,B}; {B} lacks A and is skipped, so onlyA comes
// first, then ab1 and ab2 in their {A,B} rows.
TEST(WorldQueries, EachVisitsArchetypesInCreationOrderAndRowsInOrder) {
  World world;
  const EntityID onlyA = world.CreateEntity();
  world.AddComponent(onlyA, A{1});
  const EntityID ab1 = world.CreateEntity();
  world.AddComponent(ab1, B{});  // archetype {B} first, then {A,B}
  world.AddComponent(ab1, A{2});
  const EntityID ab2 = world.CreateEntity();
  world.AddComponent(ab2, A{3});
  world.AddComponent(ab2, B{});
  world.CreateEntity();  // no components: never visited

  std::vector<EntityID> visited;
  world.Each<A>([&](EntityID id, A& a) {
    visited.push_back(id);
    a.value *= 10;
  });
  EXPECT_EQ(visited, (std::vector<EntityID>{onlyA, ab1, ab2}));
  // The callback's reference aliases the stored component: ab2's 3 became 30.
  EXPECT_EQ(world.GetComponent<A>(ab2).value, 30);

  int calls = 0;
  world.Each<B, A>([&](EntityID, B&, A& a) {
    ++calls;
    // Only ab1 and ab2 hold both types, with A values 20 and 30 after the first pass; the
    // callback's B, A order need not match how they were added.
    EXPECT_GE(a.value, 20);
  });
  EXPECT_EQ(calls, 2);
  world.Each<C>([&](EntityID, C&) { ADD_FAILURE() << "no entity has C"; });
}

// Eight threads asking for a fresh type's id at once must all get the same id; a second type gets
// a different one, and const qualification maps to the unqualified type's id.
TEST(WorldTypeIds, ConcurrentFirstRequestsAgree) {
  struct Fresh1 {};
  struct Fresh2 {};
  std::uint32_t ids[8];
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&ids, i] { ids[i] = TypeId<Fresh1>(); });
  for (auto& t : threads) t.join();
  for (std::uint32_t id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_NE(TypeId<Fresh2>(), ids[0]);
  EXPECT_EQ(TypeId<const Fresh2>(), TypeId<Fresh2>());
}

// Expected order: PreUpdate, then Update, then PostUpdate; ascending order value within a phase;
// ties in registration order, so u10 runs before tie1.
TEST(WorldSystems, RunInPhaseThenOrderThenRegistration) {
  World world;
  std::vector<std::string> ran;
  auto add = [&](std::string name, SystemPhase phase, int order) {
    world.AddSystem({name, phase, order, [&ran, name](World&, double) { ran.push_back(name); }});
  };
  add("u10", SystemPhase::Update, 10);
  add("pre5", SystemPhase::PreUpdate, 5);
  add("post-1", SystemPhase::PostUpdate, -1);
  add("u-3", SystemPhase::Update, -3);
  add("tie1", SystemPhase::Update, 10);
  add("pre1000", SystemPhase::PreUpdate, 1000);
  world.RunSystems(1.0 / 60.0);
  EXPECT_EQ(ran, (std::vector<std::string>{"pre5", "pre1000", "u-3", "u10", "tie1", "post-1"}));

  ran.clear();
  add("late", SystemPhase::Update, 0);  // runs from the next step, in its place
  world.RunSystems(1.0 / 60.0);
  // late (order 0) lands between u-3 and u10 even though it was registered last.
  EXPECT_EQ(ran, (std::vector<std::string>{"pre5", "pre1000", "u-3", "late", "u10", "tie1", "post-1"}));
}

// Each system receives the world that runs it and the step passed to RunSystems; a system with an
// empty callable is not stored and produces one log line under World::AddSystem.
TEST(WorldSystems, EveryTickGetsTheStepAndTicklessSystemsAreRefused) {
  test::LogCapture log;
  World world;
  std::vector<double> steps;
  world.AddSystem({"a", SystemPhase::Update, 0, [&](World& w, double s) {
                     EXPECT_EQ(&w, &world);
                     steps.push_back(s);
                   }});
  world.AddSystem({"b", SystemPhase::PostUpdate, 0, [&](World&, double s) { steps.push_back(s); }});
  world.AddSystem({"empty", SystemPhase::Update, 0, {}});
  EXPECT_EQ(world.Systems().size(), 2u);
  EXPECT_EQ(log.Count("World::AddSystem"), 1u);
  world.RunSystems(0.25);
  EXPECT_EQ(steps, (std::vector<double>{0.25, 0.25}));
}

}  // namespace
}  // namespace vexa::core
