/*
 * Runs the functions that copy light components from a core::World into a Renderer's light lists
 * and sun settings, with no device involved. The first test places a point, spot and area light,
 * some under a Transform and some without one. It then runs the parented and unparented gather for
 * each kind once. The second test checks how a directional light sets the sun, and that an empty
 * world leaves found false and the sun as it was.
 */
#include "engine/rhi/private/light_gathering.h"

#include "engine/core/world.h"
#include "engine/rhi/private/renderer.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

namespace vexa::rhi {
namespace {

TEST(LightGatheringTest, TransformOffsetsPositionsAndRotatesDirectionsOnly) {
  core::World world;
  const glm::quat quarterY = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  Transform t;
  t.position = {10, 0, 0};
  t.rotation = quarterY;
  // The scale of 3 and the quarter turn about y must not reach point positions.
  t.scale = {3, 3, 3};

  EntityID p = world.CreateEntity();
  world.AddComponent(p, t);
  PointLight point;
  point.position = {1, 0, 0};
  // The expected x of 11 is this 1 plus the transform's 10, with no rotation or scaling applied.
  world.AddComponent(p, point);
  EntityID bare = world.CreateEntity();
  // A point light with no Transform, expected as the second entry of pointLights.
  world.AddComponent(bare, PointLight{});

  EntityID s = world.CreateEntity();
  world.AddComponent(s, t);
  SpotLight spot;
  spot.position = {0, 1, 0};
  spot.direction = {1, 0, 0};
  world.AddComponent(s, spot);

  EntityID a = world.CreateEntity();
  world.AddComponent(a, AreaLight{});

  Renderer r;  // no device needed: the gathers only fill lists
  GatherPointLights(world, r);
  GatherUnparentedPointLights(world, r);
  GatherSpotLights(world, r);
  GatherUnparentedSpotLights(world, r);
  GatherAreaLights(world, r);
  GatherUnparentedAreaLights(world, r);

  ASSERT_EQ(r.pointLights.size(), 2u);
  EXPECT_FLOAT_EQ(r.pointLights[0].position.x, 11.0f);  // offset, never rotated or scaled
  EXPECT_FLOAT_EQ(r.pointLights[0].position.z, 0.0f);
  ASSERT_EQ(r.spotLights.size(), 1u);
  // Rotation about y keeps y, and the offset (10, 0, 0) adds nothing to it, so y stays 1.
  EXPECT_FLOAT_EQ(r.spotLights[0].position.y, 1.0f);
  EXPECT_NEAR(r.spotLights[0].direction.x, 0.0f, 1e-6f);
  // A quarter turn about +y takes (1, 0, 0) to (0, 0, -1), so the direction is rotated but not
  // offset or scaled by 3.
  EXPECT_NEAR(r.spotLights[0].direction.z, -1.0f, 1e-6f);
  ASSERT_EQ(r.areaLights.size(), 1u);
  // A default AreaLight without a Transform gives zero position and shape and a +z forward.
  EXPECT_EQ(r.areaLights[0].positionAndShape, glm::vec4(0, 0, 0, 0));
  EXPECT_EQ(glm::vec3(r.areaLights[0].forwardAndRadius), glm::vec3(0, 0, 1));
}

// A directional light's direction is where its light goes; the sun direction
// points the other way, so a light shining down puts the sun overhead.
TEST(LightGatheringTest, DirectionalLightSetsTheSunTowardsTheLight) {
  core::World world;
  EntityID e = world.CreateEntity();
  world.AddComponent(e, DirectionalLight{{-0.4f, -0.8f, -0.45f}, {1.0f, 0.9f, 0.8f}, 2.5f, false});
  Renderer r;
  bool found = false;
  GatherUnparentedDirectionalLight(world, r, found);
  GatherDirectionalLight(world, r, found);
  EXPECT_TRUE(found);
  EXPECT_GT(r.sunDirection.y, 0.0f);
  // 0.4 is the light's -0.4 negated. The light vector has length about 1.00125, so a normalized x
  // would be about 0.3995 and fail this check. The stored direction is therefore flipped but not
  // renormalized.
  EXPECT_FLOAT_EQ(r.sunDirection.x, 0.4f);
  EXPECT_FLOAT_EQ(r.sunIntensity, 2.5f);
  EXPECT_FALSE(r.sunShadowsEnabled);

  core::World empty;
  Renderer untouched;
  found = false;
  GatherUnparentedDirectionalLight(empty, untouched, found);
  EXPECT_FALSE(found);
  // A fresh Renderer's sun points straight up, and an empty world leaves it there.
  EXPECT_FLOAT_EQ(untouched.sunDirection.y, 1.0f);
}

}  // namespace
}  // namespace vexa::rhi
