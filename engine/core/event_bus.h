#pragma once
// Process-wide typed publish/subscribe.
//
//   auto id = EventBus::Get().Subscribe<Damage>([](const Damage& d) { ... });
//   EventBus::Get().Publish(Damage{...});   // delivered now, on this thread
//   EventBus::Get().Enqueue(Damage{...});   // copied; delivered by DispatchQueued
//
// Any thread may Subscribe, Publish and Enqueue. DispatchQueued (once per frame)
// and Clear (at shut-down) run on the main thread. No bus lock is held while a
// handler runs, so handlers may publish, enqueue or subscribe; a subscription
// added during a delivery misses that event and receives every later one.
// Events enqueued during DispatchQueued wait for the next call. Subscriptions
// last until Clear; ids start at 1 and are never reused.
//
// Handlers of one type are shared by concurrent deliveries: keep their state in
// objects they point to, not inside the callable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vexa::core {

namespace detail {
std::uint32_t NextEventTypeId() noexcept;
}  // namespace detail

// Dense id per event type, in order of first use; never stored or sent.
template <typename T>
std::uint32_t EventTypeId() {
  static const std::uint32_t id = detail::NextEventTypeId();
  return id;
}

struct EventSubscriber {
  std::uint64_t id = 0;
  std::function<void(const void* event)> handler;
};

// One queued event: its bytes live in the queue's shared byte buffer.
struct QueuedEvent {
  std::uint32_t eventTypeId = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
};

class EventBus {
 public:
  static EventBus& Get();

  // The new subscription id; 0 (nothing stored) for an empty handler.
  template <typename T>
  std::uint64_t Subscribe(std::function<void(const T&)> handler) {
    if (!handler) return 0;
    return SubscribeRaw(EventTypeId<T>(), [h = std::move(handler)](const void* event) {
      h(*static_cast<const T*>(event));
    });
  }

  template <typename T>
  void Publish(const T& event) {
    PublishRaw(EventTypeId<T>(), &event);
  }

  template <typename T>
  void Enqueue(const T& event) {
    static_assert(std::is_trivially_copyable_v<T>, "queued events are delivered from a byte copy");
    static_assert(alignof(T) <= alignof(std::max_align_t), "queued events cannot be over-aligned");
    EnqueueRaw(EventTypeId<T>(), &event, sizeof(T));
  }

  void DispatchQueued();
  // Forgets every subscriber and drops every queued event undelivered.
  void Clear();

  std::uint64_t SubscribeRaw(std::uint32_t eventTypeId, std::function<void(const void*)> handler);
  void PublishRaw(std::uint32_t eventTypeId, const void* event);
  void EnqueueRaw(std::uint32_t eventTypeId, const void* bytes, std::size_t size);

  // Number of event types with at least one subscriber.
  std::size_t GetSubscribedTypeCount() const;

 private:
  using SubscriberList = std::vector<EventSubscriber>;
  // Readers take a reference to the current list under the lock and call it
  // outside; Subscribe replaces the list, so a delivery in flight keeps its
  // snapshot without copying every handler per event.
  std::shared_ptr<const SubscriberList> Snapshot(std::uint32_t eventTypeId) const;
  void Deliver(const SubscriberList& list, const void* event) const;

  mutable std::mutex subscriberMutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<const SubscriberList>> subscribers_;
  std::uint64_t nextSubscriberId_ = 1;

  std::mutex queueMutex_;
  std::vector<QueuedEvent> queue_;
  // max_align_t elements keep every event's start suitably aligned.
  std::vector<std::max_align_t> queueBytes_;
  std::size_t queueUsed_ = 0;
};

}  // namespace vexa::core
