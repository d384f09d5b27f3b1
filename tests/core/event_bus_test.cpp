/*
 * Tests EventBus. Subscribe returns increasing ids, and Publish delivers at once in subscription
 * order. Enqueue copies events into a queue that DispatchQueued drains in enqueue order across
 * types while keeping each type's alignment. Events enqueued during dispatch wait for the next
 * call, and a subscriber added while an event is being delivered misses that event but receives
 * later ones in the same batch. Clear drops subscribers and queued events without resetting ids,
 * and the last case runs producers on several threads against a main thread that dispatches.
 */
#include "engine/core/event_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vexa::core {
namespace {

struct Damage {
  int amount;
};
struct Heal {
  int amount;
};
// Over-aligned, to check that queued storage keeps 16-byte alignment.
struct alignas(16) Wide {
  double values[2];
};
// A one-byte event placed among larger ones in the queue.
struct Tiny {
  char c;
};
// Never subscribed to, so such events must be dropped and register no type.
struct Unsubscribed {
  int x;
};

TEST(EventBus, IdsStartAtOneAndContinueAfterClear) {
  EventBus bus;
  EXPECT_EQ(bus.Subscribe<Damage>([](const Damage&) {}), 1u);
  EXPECT_EQ(bus.Subscribe<Heal>([](const Heal&) {}), 2u);
  // Clear does not reset the id counter, so the next id is 3.
  bus.Clear();
  EXPECT_EQ(bus.Subscribe<Damage>([](const Damage&) {}), 3u);
  EXPECT_EQ(bus.Subscribe<Damage>(nullptr), 0u);  // refused, no id spent
  EXPECT_EQ(bus.Subscribe<Damage>([](const Damage&) {}), 4u);
}

TEST(EventBus, EventTypeIdsAreStablePerType) {
  EXPECT_EQ(EventTypeId<Damage>(), EventTypeId<Damage>());
  EXPECT_NE(EventTypeId<Damage>(), EventTypeId<Heal>());
}

TEST(EventBus, HandlersRunInSubscriptionOrderForPublishAndQueue) {
  EventBus bus;
  std::vector<std::string> calls;
  bus.Subscribe<Damage>([&](const Damage& d) { calls.push_back("first " + std::to_string(d.amount)); });
  bus.Subscribe<Damage>([&](const Damage& d) { calls.push_back("second " + std::to_string(d.amount)); });
  bus.Publish(Damage{1});
  bus.Enqueue(Damage{2});
  EXPECT_EQ(calls.size(), 2u);  // queued event waits for dispatch
  bus.DispatchQueued();
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "first 2", "second 2"}));
}

TEST(EventBus, QueuedEventsKeepEnqueueOrderAcrossTypesAndAlignment) {
  EventBus bus;
  std::vector<std::string> calls;
  bool aligned = true;
  bus.Subscribe<Damage>([&](const Damage& d) { calls.push_back("damage " + std::to_string(d.amount)); });
  bus.Subscribe<Heal>([&](const Heal& h) { calls.push_back("heal " + std::to_string(h.amount)); });
  bus.Subscribe<Tiny>([&](const Tiny& t) { calls.push_back(std::string("tiny ") + t.c); });
  bus.Subscribe<Wide>([&](const Wide& w) {
    // Checks the address of the object handed to the handler against alignof(Wide).
    aligned = aligned && reinterpret_cast<std::uintptr_t>(&w) % alignof(Wide) == 0;
    calls.push_back("wide " + std::to_string(static_cast<int>(w.values[1])));
  });
  bus.Enqueue(Damage{1});
  bus.Enqueue(Tiny{'x'});
  bus.Enqueue(Wide{{0.0, 7.0}});
  bus.Enqueue(Heal{2});
  bus.Enqueue(Damage{3});
  bus.Enqueue(Unsubscribed{9});  // dropped undelivered
  bus.DispatchQueued();
  EXPECT_EQ(calls, (std::vector<std::string>{"damage 1", "tiny x", "wide 7", "heal 2", "damage 3"}));
  EXPECT_TRUE(aligned);
  calls.clear();
  bus.DispatchQueued();  // the batch was consumed
  EXPECT_TRUE(calls.empty());
}

TEST(EventBus, QueuedEventIsACopyOfTheCallersObject) {
  EventBus bus;
  int received = 0;
  bus.Subscribe<Damage>([&](const Damage& d) { received = d.amount; });
  Damage event{5};
  bus.Enqueue(event);
  // Changing the original after Enqueue does not reach the handler.
  event.amount = 99;
  bus.DispatchQueued();
  EXPECT_EQ(received, 5);
}

TEST(EventBus, EventsEnqueuedDuringDispatchWaitForTheNextCall) {
  EventBus bus;
  std::vector<int> seen;
  bus.Subscribe<Damage>([&](const Damage& d) {
    seen.push_back(d.amount);
    // Each delivery enqueues the next amount up to 3, one per DispatchQueued call.
    if (d.amount < 3) bus.Enqueue(Damage{d.amount + 1});
  });
  bus.Enqueue(Damage{1});
  bus.DispatchQueued();
  EXPECT_EQ(seen, std::vector<int>{1});
  bus.DispatchQueued();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  bus.DispatchQueued();
  // The fourth call finds nothing queued, since amount 3 enqueues nothing more.
  bus.DispatchQueued();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(EventBus, SubscriptionDuringDeliveryMissesCurrentEventOnly) {
  EventBus bus;
  std::vector<std::string> calls;
  bool added = false;
  bus.Subscribe<Damage>([&](const Damage& d) {
    calls.push_back("outer " + std::to_string(d.amount));
    if (!added) {
      added = true;
      // Subscribes a second handler while Damage 1 is being delivered.
      bus.Subscribe<Damage>([&](const Damage& e) { calls.push_back("inner " + std::to_string(e.amount)); });
    }
  });
  bus.Publish(Damage{1});
  EXPECT_EQ(calls, std::vector<std::string>{"outer 1"});

  // Within one queued batch, the new subscriber receives the later events.
  calls.clear();
  added = false;
  EventBus batchBus;
  batchBus.Subscribe<Damage>([&](const Damage& d) {
    calls.push_back("outer " + std::to_string(d.amount));
    if (!added) {
      added = true;
      batchBus.Subscribe<Damage>([&](const Damage& e) { calls.push_back("inner " + std::to_string(e.amount)); });
    }
  });
  batchBus.Enqueue(Damage{1});
  batchBus.Enqueue(Damage{2});
  batchBus.DispatchQueued();
  // inner misses event 1 but receives event 2, after outer.
  EXPECT_EQ(calls, (std::vector<std::string>{"outer 1", "outer 2", "inner 2"}));
}

TEST(EventBus, ClearDropsQueuedEventsAndSubscribers) {
  EventBus bus;
  int calls = 0;
  bus.Subscribe<Damage>([&](const Damage&) { ++calls; });
  bus.Enqueue(Damage{1});
  bus.Clear();
  bus.DispatchQueued();
  bus.Publish(Damage{2});
  EXPECT_EQ(calls, 0);
  // Clear also forgets which types had subscribers.
  EXPECT_EQ(bus.GetSubscribedTypeCount(), 0u);
}

TEST(EventBus, PublishingUnsubscribedTypesCreatesNoEntry) {
  EventBus bus;
  bus.Publish(Unsubscribed{1});
  bus.Enqueue(Unsubscribed{2});
  bus.DispatchQueued();
  // Publishing or enqueueing a type with no subscribers leaves the count at 0.
  EXPECT_EQ(bus.GetSubscribedTypeCount(), 0u);
}

TEST(EventBus, HandlerMayPublishReentrantly) {
  EventBus bus;
  std::vector<std::string> calls;
  bus.Subscribe<Damage>([&](const Damage& d) {
    calls.push_back("damage");
    // Heal is delivered before this nested Publish returns, so "heal" follows "damage".
    bus.Publish(Heal{d.amount});
  });
  bus.Subscribe<Heal>([&](const Heal&) { calls.push_back("heal"); });
  bus.Publish(Damage{1});
  EXPECT_EQ(calls, (std::vector<std::string>{"damage", "heal"}));
}

// Producers on several threads publish, enqueue and subscribe while the main
// thread dispatches: every event arrives exactly once and nothing races.
TEST(EventBus, ConcurrentProducersAndDispatcher) {
  EventBus bus;
  std::atomic<int> published{0};
  std::atomic<long> queuedSum{0};
  bus.Subscribe<Heal>([&](const Heal&) { published.fetch_add(1, std::memory_order_relaxed); });
  bus.Subscribe<Damage>([&](const Damage& d) { queuedSum.fetch_add(d.amount, std::memory_order_relaxed); });

  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        bus.Enqueue(Damage{1});
        bus.Publish(Heal{i});
        // Every 500th iteration subscribes while the main thread may be dispatching.
        if (i % 500 == 0) bus.Subscribe<Tiny>([](const Tiny&) {});
      }
      done.fetch_add(1);
    });
  }
  while (done.load() < kThreads) bus.DispatchQueued();
  for (std::thread& p : producers) p.join();
  // One last dispatch picks up events queued after the final loop pass.
  bus.DispatchQueued();
  EXPECT_EQ(published.load(), kThreads * kPerThread);
  // Each Damage carries 1, so the sum equals the number of queued events: 4 × 2000 = 8000.
  EXPECT_EQ(queuedSum.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace vexa::core
