/*
 * Routes type-erased events to the handlers registered for their event type id, either at once
 * through PublishRaw or later through EnqueueRaw and DispatchQueued. Each subscribe replaces that
 * type's subscriber list with a new immutable copy. Delivery therefore runs outside the subscriber
 * lock, and a handler that subscribes during delivery does not change the list being walked.
 * Queued events are copied into a buffer of max_align_t units under a separate queue lock.
 * DispatchQueued takes the whole buffer, delivers from it, then hands the storage back for reuse.
 */
#include "engine/core/event_bus.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vexa::core {

namespace detail {

std::uint32_t NextEventTypeId() noexcept {
  // The bus's own counter: event ids are unrelated to component type ids.
  static std::atomic<std::uint32_t> counter{0};
  // Each call returns the next id, starting at 0.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

EventBus& EventBus::Get() {
  static EventBus instance;
  return instance;
}

std::uint64_t EventBus::SubscribeRaw(std::uint32_t eventTypeId, std::function<void(const void*)> handler) {
  // An empty handler stores nothing and returns 0.
  if (!handler) return 0;
  std::lock_guard<std::mutex> lock(subscriberMutex_);
  const std::uint64_t id = nextSubscriberId_++;
  std::shared_ptr<const SubscriberList>& slot = subscribers_[eventTypeId];
  // Copy-on-write: deliveries in flight keep the list they started with.
  auto next = slot ? std::make_shared<SubscriberList>(*slot) : std::make_shared<SubscriberList>();
  next->push_back(EventSubscriber{id, std::move(handler)});
  slot = std::move(next);
  return id;
}

std::shared_ptr<const EventBus::SubscriberList> EventBus::Snapshot(std::uint32_t eventTypeId) const {
  std::lock_guard<std::mutex> lock(subscriberMutex_);
  const auto it = subscribers_.find(eventTypeId);
  return it == subscribers_.end() ? nullptr : it->second;
}

void EventBus::Deliver(const SubscriberList& list, const void* event) const {
  for (const EventSubscriber& subscriber : list) subscriber.handler(event);
}

void EventBus::PublishRaw(std::uint32_t eventTypeId, const void* event) {
  if (const auto list = Snapshot(eventTypeId)) Deliver(*list, event);
}

void EventBus::EnqueueRaw(std::uint32_t eventTypeId, const void* bytes, std::size_t size) {
  // Every event starts on a max_align_t boundary, so handlers may read it in place.
  constexpr std::size_t kUnit = sizeof(std::max_align_t);
  // Sizes are rounded up to whole units. With a 16-byte unit, a 20-byte event takes 2 units;
  // offsets are kept in units here and stored in bytes.
  const std::size_t units = (size + kUnit - 1) / kUnit;
  std::lock_guard<std::mutex> lock(queueMutex_);
  const std::size_t offsetUnits = queueUsed_;
  if (queueBytes_.size() < offsetUnits + units) {
    // Grows to twice what is needed, and to at least 64 units.
    queueBytes_.resize(std::max<std::size_t>(64, 2 * (offsetUnits + units)));
  }
  if (size > 0) std::memcpy(queueBytes_.data() + offsetUnits, bytes, size);
  queueUsed_ = offsetUnits + units;
  queue_.push_back(QueuedEvent{eventTypeId, offsetUnits * kUnit, size});
}

void EventBus::DispatchQueued() {
  std::vector<QueuedEvent> batch;
  std::vector<std::max_align_t> batchBytes;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The queue is swapped out under the lock, so handlers may enqueue during dispatch; those
    // events wait for the next DispatchQueued.
    batch.swap(queue_);
    batchBytes.swap(queueBytes_);
    queueUsed_ = 0;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(batchBytes.data());
  for (const QueuedEvent& event : batch) {
    if (const auto list = Snapshot(event.eventTypeId)) Deliver(*list, base + event.offset);
  }
  // Hand the storage back so a steady stream of events stops allocating.
  batch.clear();
  batchBytes.clear();
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Storage is handed back only if nothing was queued meanwhile and it is larger than what the
  // queue holds now.
  if (queue_.empty() && queue_.capacity() < batch.capacity()) queue_.swap(batch);
  if (queueUsed_ == 0 && queueBytes_.capacity() < batchBytes.capacity()) queueBytes_.swap(batchBytes);
}

void EventBus::Clear() {
  {
    std::lock_guard<std::mutex> lock(subscriberMutex_);
    subscribers_.clear();
  }
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.clear();
  queueBytes_.clear();
  queueUsed_ = 0;
}

std::size_t EventBus::GetSubscribedTypeCount() const {
  std::lock_guard<std::mutex> lock(subscriberMutex_);
  return subscribers_.size();
}

}  // namespace vexa::core
