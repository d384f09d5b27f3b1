#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/components.h"
#include "engine/core/transform_system.h"
#include "engine/core/world.h"
#include "tests/support/log_capture.h"

namespace vexa::core {
namespace {

EntityID Spawn(World& world, glm::vec3 position, bool withMatrix) {
  const EntityID e = world.CreateEntity();
  Transform t;
  t.position = position;
  world.AddComponent(e, t);
  if (withMatrix) world.AddComponent(e, WorldMatrix{});
  return e;
}

// Runs `fn` on a thread with a 256 KiB stack, where a walk that recursed once
// per level of a 100,000-deep hierarchy would overflow.
void RunWithSmallStack(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Hierarchy, SetParentLinksListsAndTagsTheSubtree) {
  World world;
  const EntityID p = world.CreateEntity();
  const EntityID c = world.CreateEntity();
  const EntityID g = world.CreateEntity();
  world.SetParent(g, c);
  world.RemoveComponent<TransformDirty>(g);
  world.SetParent(c, p);
  EXPECT_EQ(world.GetComponent<Parent>(c).Entity(), p);
  EXPECT_EQ(world.GetChildren(p), std::vector<EntityID>{c});
  EXPECT_TRUE(world.HasComponent<TransformDirty>(c));
  EXPECT_TRUE(world.HasComponent<TransformDirty>(g));  // below c, tagged again
  EXPECT_FALSE(world.HasComponent<TransformDirty>(p));

  // Attaching again moves the child to the end of the list, never twice in it.
  const EntityID d = world.CreateEntity();
  world.SetParent(d, p);
  world.SetParent(c, p);
  EXPECT_EQ(world.GetChildren(p), (std::vector<EntityID>{d, c}));
  // Re-parenting removes it from the old list.
  world.SetParent(c, d);
  EXPECT_EQ(world.GetChildren(p), std::vector<EntityID>{d});
  EXPECT_EQ(world.GetChildren(d), std::vector<EntityID>{c});
  EXPECT_TRUE(world.GetChildren(g).empty());
}

TEST(Hierarchy, DestroyingAParentErasesItsListOnly) {
  World world;
  const EntityID p = world.CreateEntity();
  const EntityID c = world.CreateEntity();
  world.SetParent(c, p);
  world.DestroyEntity(p);
  EXPECT_TRUE(world.IsAlive(c));
  EXPECT_EQ(world.GetComponent<Parent>(c).Entity(), p);
  EXPECT_TRUE(world.GetChildren(p).empty());
  const EntityID reuse = world.CreateEntity();  // same slot, starts childless
  EXPECT_EQ(EntityIndex(reuse), EntityIndex(p));
  EXPECT_TRUE(world.GetChildren(reuse).empty());
}

TEST(Hierarchy, CyclesAndInvalidParentsAreRefused) {
  test::LogCapture log;
  World world;
  const EntityID a = world.CreateEntity();
  const EntityID b = world.CreateEntity();
  const EntityID c = world.CreateEntity();
  const EntityID dead = world.CreateEntity();
  world.DestroyEntity(dead);
  world.SetParent(b, a);
  world.SetParent(c, b);

  world.SetParent(a, c);     // a -> c -> b -> a
  world.SetParent(a, a);     // itself
  world.SetParent(a, dead);  // dead parent
  world.SetParent(dead, a);  // dead child
  EXPECT_FALSE(world.HasComponent<Parent>(a));
  EXPECT_TRUE(world.GetChildren(c).empty());
  EXPECT_TRUE(world.GetChildren(a) == std::vector<EntityID>{b});
  EXPECT_EQ(log.Count("World::SetParent"), 4u);
  EXPECT_EQ(log.Count(core::LogLevel::Warning), 4u);
  world.MarkSubtreeDirty(a);  // terminates: the hierarchy is still a forest
}

TEST(Hierarchy, DeepChainsNeedNoDeepRecursion) {
  World world;
  constexpr int kDepth = 100000;
  std::vector<EntityID> chain;
  for (int i = 0; i < kDepth; ++i) chain.push_back(world.CreateEntity());
  for (int i = 1; i < kDepth; ++i) world.SetParent(chain[i], chain[i - 1]);
  for (EntityID id : chain) world.RemoveComponent<TransformDirty>(id);

  const EntityID top = world.CreateEntity();
  RunWithSmallStack([&] {
    world.SetParent(chain[0], top);      // tags the whole chain
    world.SetParent(top, chain.back());  // would close a 100,001-long cycle
  });
  EXPECT_TRUE(world.HasComponent<TransformDirty>(chain.back()));
  EXPECT_FALSE(world.HasComponent<Parent>(top));
}

TEST(Hierarchy, MarkSubtreeDirtySkipsDeadIdsAndWhatIsBelowThem) {
  World world;
  const EntityID p = world.CreateEntity();
  const EntityID c = world.CreateEntity();
  const EntityID g = world.CreateEntity();
  world.SetParent(c, p);
  world.SetParent(g, c);
  world.RemoveComponent<TransformDirty>(g);
  world.DestroyEntity(c);  // g's parent is gone; g is no longer below p
  world.MarkSubtreeDirty(p);
  EXPECT_TRUE(world.HasComponent<TransformDirty>(p));
  EXPECT_FALSE(world.HasComponent<TransformDirty>(g));
  world.MarkSubtreeDirty(c);  // dead id
  EXPECT_FALSE(world.HasComponent<TransformDirty>(g));
}

TEST(TransformSystem, ComposesWithParentsInGatherOrder) {
  World world;
  transform_system::Register(world);
  ASSERT_EQ(world.Systems().size(), 1u);
  EXPECT_EQ(world.Systems()[0].name, "TransformSystem");
  EXPECT_EQ(world.Systems()[0].phase, SystemPhase::PreUpdate);
  EXPECT_EQ(world.Systems()[0].order, 0);

  // p and c end up in one archetype ({Transform, WorldMatrix, Parent, dirty}),
  // p's row first, so c is composed with p's new matrix.
  const EntityID root = world.CreateEntity();  // no WorldMatrix: p counts as a root
  const EntityID p = Spawn(world, {10, 0, 0}, true);
  const EntityID c = Spawn(world, {0, 1, 0}, true);
  world.SetParent(p, root);
  world.SetParent(c, p);
  world.RunSystems(1.0 / 60.0);
  EXPECT_EQ(world.GetComponent<WorldMatrix>(p).matrix[3], glm::vec4(10, 0, 0, 1));
  EXPECT_EQ(world.GetComponent<WorldMatrix>(c).matrix[3], glm::vec4(10, 1, 0, 1));
  EXPECT_FALSE(world.HasComponent<TransformDirty>(c));
  EXPECT_FALSE(world.HasComponent<TransformDirty>(p));

  // Child gathered before its parent (the child's archetype is older): it is
  // composed with the value the parent's matrix held before this step.
  const EntityID parent2 = Spawn(world, {3, 0, 0}, true);
  const EntityID child2 = Spawn(world, {0, 0, 5}, true);
  world.GetComponent<WorldMatrix>(parent2).matrix = glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0));
  world.SetParent(child2, parent2);
  world.MarkSubtreeDirty(parent2);  // {Transform, WorldMatrix, dirty}: created after child2's
  world.RunSystems(1.0 / 60.0);
  EXPECT_EQ(world.GetComponent<WorldMatrix>(child2).matrix[3], glm::vec4(100, 0, 5, 1));
  EXPECT_EQ(world.GetComponent<WorldMatrix>(parent2).matrix[3], glm::vec4(3, 0, 0, 1));
}

TEST(TransformSystem, UntaggedOrMatrixlessEntitiesAreNotWritten) {
  World world;
  const EntityID p = Spawn(world, {1, 0, 0}, false);  // no WorldMatrix
  const EntityID c = Spawn(world, {0, 2, 0}, false);
  world.SetParent(c, p);
  const EntityID untouched = Spawn(world, {7, 7, 7}, true);
  transform_system::Update(world, 0.0);
  EXPECT_TRUE(world.HasComponent<TransformDirty>(c));  // never selected, tag stays
  EXPECT_EQ(world.GetComponent<WorldMatrix>(untouched).matrix, glm::mat4(1.0f));

  // A parent without a matrix, or a destroyed one, counts as no parent.
  world.AddComponent(c, WorldMatrix{});
  transform_system::Update(world, 0.0);
  EXPECT_EQ(world.GetComponent<WorldMatrix>(c).matrix[3], glm::vec4(0, 2, 0, 1));

  const EntityID q = Spawn(world, {5, 0, 0}, true);
  const EntityID d = Spawn(world, {0, 0, 1}, true);
  world.SetParent(d, q);
  world.DestroyEntity(q);
  transform_system::Update(world, 0.0);
  EXPECT_EQ(world.GetComponent<WorldMatrix>(d).matrix[3], glm::vec4(0, 0, 1, 1));
}

}  // namespace
}  // namespace vexa::core
