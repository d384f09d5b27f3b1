#pragma once
// Copies the world's light components into the renderer each rendered frame:
// point, spot and area lights into its per-frame lists, directional lights
// into its sun. Pairs: the first of each takes entities with a Transform
// (position offset, direction rotated), the second those without.
// Call order per frame: the directional pair after the time of day has set the
// sun; clear the lists, then point, spot and area pairs before DrawScene.

namespace vexa::core {
class World;
}

namespace vexa::rhi {

class Renderer;

void GatherPointLights(core::World& world, Renderer& renderer);
void GatherUnparentedPointLights(core::World& world, Renderer& renderer);
void GatherSpotLights(core::World& world, Renderer& renderer);
void GatherUnparentedSpotLights(core::World& world, Renderer& renderer);
void GatherAreaLights(core::World& world, Renderer& renderer);
void GatherUnparentedAreaLights(core::World& world, Renderer& renderer);
// A DirectionalLight's direction is the way its light travels; the renderer's
// sun direction points towards the sun, so it is stored negated.
void GatherDirectionalLight(core::World& world, Renderer& renderer, bool& found);
void GatherUnparentedDirectionalLight(core::World& world, Renderer& renderer, bool& found);

}  // namespace vexa::rhi
