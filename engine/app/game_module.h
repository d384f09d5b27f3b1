#pragma once
// The interface through which compiled game code plugs into the engine.
//
// The engine creates the module that the open project names (through the
// GameModuleRegistry), calls Initialize once, then from the frame loop calls
// FixedUpdate once per fixed step (after the world's systems), Update once per
// frame, LateUpdate with the simulated time, CollectDebugLines once per rendered
// frame, and Shutdown right before destroying it. A module whose Initialize
// returns false is destroyed without Shutdown. Every call is on the main thread.

#include <vector>

#include "engine/app/game_context.h"

namespace vexa::app {

class GameModule {
 public:
  virtual ~GameModule() = default;

  virtual bool Initialize(const GameContext& context) = 0;
  virtual void FixedUpdate(double step) = 0;
  virtual void Update() = 0;
  // `simulatedTime`: fixed steps run times the fixed step; stands still while paused.
  virtual void LateUpdate(double simulatedTime) { (void)simulatedTime; }
  virtual void CollectDebugLines(std::vector<DebugLine>& lines) { (void)lines; }
  virtual void Shutdown() = 0;
};

}  // namespace vexa::app
