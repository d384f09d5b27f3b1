#pragma once
// A/B experiments with deterministic, storage-free assignment.
//
// Start-up sets the user id (signed-in uid or the install id), registers the
// engine's experiments and records one exposure per assigned experiment. A
// user's variant is a pure function of (user id, experiment name, variant
// list): FNV-1a of "<uid>::<name>" modulo the total weight picks the variant,
// so it is the same on every machine and run. A variant of weight 0 never wins.
//
// One mutex guards the registry; in the engine every caller is on the main
// thread (start-up, console commands, script functions).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::core {

struct ExperimentVariant {
  std::string name;
  std::uint32_t weight = 0;
};

struct Experiment {
  std::string name;
  std::vector<ExperimentVariant> variants;  // order matters for picking
};

class ExperimentRegistry {
 public:
  static ExperimentRegistry& Get();

  ExperimentRegistry();
  ~ExperimentRegistry();
  ExperimentRegistry(const ExperimentRegistry&) = delete;
  ExperimentRegistry& operator=(const ExperimentRegistry&) = delete;

  // Ignores an empty name or an empty variant list; replaces a same-named one.
  void Register(Experiment experiment);
  // Names in ascending byte order.
  std::vector<std::string> ListExperiments() const;
  std::optional<std::string> PickVariant(std::string_view experiment, std::string_view userId) const;

  void SetUserId(std::string userId);
  std::string GetUserId() const;
  // PickVariant for the stored user id.
  std::optional<std::string> GetVariant(std::string_view experiment) const;

  // Forgets every experiment and the user id; for tests sharing the singleton.
  void ResetForTesting();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Records "experiment.exposure" {experiment, variant}; false while telemetry is off.
bool TrackExperimentExposure(std::string_view experiment, std::string_view variant);

}  // namespace vexa::core
