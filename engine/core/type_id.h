#pragma once
// Dense component type ids.
//
// `vexa::core::TypeId<T>()` hands every component type a small number the first
// time it is asked for, from one process-wide counter. Ids are valid for one run
// only: files and messages name components by key, never by id. Callable from
// any thread; concurrent first requests for the same T agree on one id.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace vexa::core {

namespace detail {
// The one counter behind every TypeId; defined in world.cpp so that every
// shared library and executable draws from the same sequence.
std::atomic<std::uint32_t>& TypeIdCounter() noexcept;
}  // namespace detail

namespace detail {
template <typename T>
std::uint32_t TypeIdOf() noexcept {
  // Function-local static: the compiler's thread-safe one-time initialisation.
  static const std::uint32_t id = TypeIdCounter().fetch_add(1, std::memory_order_relaxed);
  return id;
}
}  // namespace detail

// `const T` and `T` are one component type.
template <typename T>
std::uint32_t TypeId() noexcept {
  return detail::TypeIdOf<std::remove_cv_t<T>>();
}

}  // namespace vexa::core
