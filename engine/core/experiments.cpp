/*
 * Keeps a mutex-guarded map of named experiments and assigns users to variants by hashing.
 * Register and ResetForTesting change the map, PickVariant reads it under the same lock, and
 * GetVariant feeds PickVariant the user id stored by SetUserId. TrackExperimentExposure does not
 * touch the registry; it only forwards an experiment and variant name to telemetry.
 */
#include "engine/core/experiments.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "engine/core/fnv1a.h"
#include "engine/core/telemetry.h"

namespace vexa::core {
namespace {

// Hashes map keys with the engine's FNV-1a, cut down to size_t on targets where that is narrower
// than 64 bits.
struct NameHash {
  std::size_t operator()(const std::string& s) const { return static_cast<std::size_t>(Fnv1a(s)); }
};

}  // namespace

struct ExperimentRegistry::State {
  mutable std::mutex mutex;
  std::unordered_map<std::string, Experiment, NameHash> experiments;
  std::string userId;
};

ExperimentRegistry& ExperimentRegistry::Get() {
  static ExperimentRegistry instance;
  return instance;
}

ExperimentRegistry::ExperimentRegistry() : state_(std::make_unique<State>()) {}
ExperimentRegistry::~ExperimentRegistry() = default;

void ExperimentRegistry::Register(Experiment experiment) {
  if (experiment.name.empty() || experiment.variants.empty()) return;
  std::lock_guard lock(state_->mutex);
  // The key is copied before the experiment is moved into the map, so the result does not depend
  // on the order in which the two arguments are evaluated.
  std::string key = experiment.name;
  state_->experiments.insert_or_assign(std::move(key), std::move(experiment));
}

std::vector<std::string> ExperimentRegistry::ListExperiments() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(state_->mutex);
    names.reserve(state_->experiments.size());
    for (const auto& [name, experiment] : state_->experiments) names.push_back(name);
  }
  // Sorting happens after the lock is released, because the map's own order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ExperimentRegistry::PickVariant(std::string_view experiment,
                                                           std::string_view userId) const {
  if (userId.empty()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  const auto it = state_->experiments.find(std::string(experiment));
  if (it == state_->experiments.end()) return std::nullopt;
  const std::vector<ExperimentVariant>& variants = it->second.variants;
  std::uint64_t total = 0;
  for (const ExperimentVariant& v : variants) total += v.weight;
  if (variants.empty() || total == 0) return std::nullopt;

  // Folding the pieces one after another gives the same value as hashing the joined string,
  // without building it. Example: weights 1 and 3 give a total of 4, so r of 0 picks the first
  // variant and r of 1 to 3 picks the second.
  std::uint64_t h = Fnv1a(userId);
  h = Fnv1aFold(h, "::");
  h = Fnv1aFold(h, experiment);
  const std::uint64_t r = h % total;
  std::uint64_t running = 0;
  for (const ExperimentVariant& v : variants) {
    running += v.weight;
    if (r < running) return v.name;
  }
  return std::nullopt;  // unreachable: r < total
}

void ExperimentRegistry::SetUserId(std::string userId) {
  std::lock_guard lock(state_->mutex);
  state_->userId = std::move(userId);
}

std::string ExperimentRegistry::GetUserId() const {
  std::lock_guard lock(state_->mutex);
  return state_->userId;
}

std::optional<std::string> ExperimentRegistry::GetVariant(std::string_view experiment) const {
  // GetUserId takes and releases the lock before PickVariant takes it again, so the non-recursive
  // mutex is never locked twice. Before SetUserId the id is empty and the result is nullopt.
  return PickVariant(experiment, GetUserId());
}

void ExperimentRegistry::ResetForTesting() {
  std::lock_guard lock(state_->mutex);
  state_->experiments.clear();
  state_->userId.clear();
}

bool TrackExperimentExposure(std::string_view experiment, std::string_view variant) {
  nlohmann::json p = nlohmann::json::object();
  p["experiment"] = std::string(experiment);
  p["variant"] = std::string(variant);
  return Telemetry::Get().Track("experiment.exposure", "engine", std::move(p));
}

}  // namespace vexa::core
