/*
 * Copies light components from the world into the renderer for one frame. Point and spot lights
 * are appended as copies, so the world's components are never modified. Area lights go through
 * SubmitAreaLight with a position and three basis axes. Directional lights overwrite the
 * renderer's single set of sun fields. Each pair splits entities by whether they have a Transform,
 * so running both functions of a pair visits every light of that kind once.
 */
#include "engine/rhi/private/light_gathering.h"

#include "engine/core/world.h"
#include "engine/rhi/private/renderer.h"

#include <glm/geometric.hpp>

namespace vexa::rhi {

namespace {
// v' = v + 2w(q x v) + 2 q x (q x v): the quaternion as stored, not normalised.
glm::vec3 Rotate(const glm::quat& q, const glm::vec3& v) {
  const glm::vec3 u(q.x, q.y, q.z);
  const glm::vec3 t = glm::cross(u, v);
  return v + 2.0f * q.w * t + 2.0f * glm::cross(u, t);
}
}  // namespace

void GatherPointLights(core::World& world, Renderer& renderer) {
  world.Each<PointLight, Transform>([&](EntityID, PointLight& light, Transform& t) {
    PointLight copy = light;
    // Only the Transform's position is applied, so the component's own position acts as an offset
    // from the entity.
    copy.position += t.position;
    renderer.pointLights.push_back(copy);
  });
}

void GatherUnparentedPointLights(core::World& world, Renderer& renderer) {
  world.Each<PointLight>([&](EntityID id, PointLight& light) {
    // Entities with a Transform are skipped because GatherPointLights already appended them.
    if (!world.HasComponent<Transform>(id)) renderer.pointLights.push_back(light);
  });
}

void GatherSpotLights(core::World& world, Renderer& renderer) {
  world.Each<SpotLight, Transform>([&](EntityID, SpotLight& light, Transform& t) {
    SpotLight copy = light;
    copy.position += t.position;
    copy.direction = Rotate(t.rotation, light.direction);
    renderer.spotLights.push_back(copy);
  });
}

void GatherUnparentedSpotLights(core::World& world, Renderer& renderer) {
  world.Each<SpotLight>([&](EntityID id, SpotLight& light) {
    if (!world.HasComponent<Transform>(id)) renderer.spotLights.push_back(light);
  });
}

void GatherAreaLights(core::World& world, Renderer& renderer) {
  world.Each<AreaLight, Transform>([&](EntityID, AreaLight& light, Transform& t) {
    // The rotated unit x, y and z axes give the light's orientation as a basis.
    renderer.SubmitAreaLight(light, t.position, Rotate(t.rotation, {1, 0, 0}), Rotate(t.rotation, {0, 1, 0}),
                             Rotate(t.rotation, {0, 0, 1}));
  });
}

void GatherUnparentedAreaLights(core::World& world, Renderer& renderer) {
  world.Each<AreaLight>([&](EntityID id, AreaLight& light) {
    // Without a Transform the light sits at the origin with the unrotated axes.
    if (!world.HasComponent<Transform>(id)) renderer.SubmitAreaLight(light, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  });
}

void GatherDirectionalLight(core::World& world, Renderer& renderer, bool& found) {
  world.Each<DirectionalLight, Transform>([&](EntityID, DirectionalLight& light, Transform& t) {
    // Each directional light overwrites the sun fields, so with several the last one visited wins.
    // found is only ever set to true, so the caller must clear it first.
    renderer.sunDirection = -Rotate(t.rotation, light.direction);
    renderer.sunColor = light.color;
    renderer.sunIntensity = light.intensity;
    renderer.sunShadowsEnabled = light.castShadows;
    found = true;
  });
}

void GatherUnparentedDirectionalLight(core::World& world, Renderer& renderer, bool& found) {
  world.Each<DirectionalLight>([&](EntityID id, DirectionalLight& light) {
    if (world.HasComponent<Transform>(id)) return;
    renderer.sunDirection = -light.direction;
    renderer.sunColor = light.color;
    renderer.sunIntensity = light.intensity;
    renderer.sunShadowsEnabled = light.castShadows;
    found = true;
  });
}

}  // namespace vexa::rhi
