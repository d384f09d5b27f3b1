#include "engine/core/components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

namespace vexa {
namespace {

TEST(Components, RecordDefaults) {
  const RigidBody body{};
  EXPECT_EQ(body.bodyId, 0xFFFFFFFFu);
  EXPECT_EQ(body.motionType, 2);
  EXPECT_EQ(body.shape.type, 0);
  EXPECT_FLOAT_EQ(body.shape.radius, 0.5f);
  EXPECT_EQ(body.shape.convexHullId, -1);
  EXPECT_FLOAT_EQ(body.mass, 1.0f);

  const SpotLight spot{};
  EXPECT_EQ(spot.direction, glm::vec3(0, -1, 0));
  EXPECT_FLOAT_EQ(spot.innerConeAngle, 12.5f);
  EXPECT_FLOAT_EQ(spot.outerConeAngle, 17.5f);
  EXPECT_FLOAT_EQ(spot.range, 50.0f);
  EXPECT_EQ(spot.lightSpaceMatrix, glm::mat4(1.0f));

  const Transform t{};
  EXPECT_EQ(t.rotation.w, 1.0f);
  EXPECT_EQ(t.rotation.x, 0.0f);
  EXPECT_EQ(t.scale, glm::vec3(1.0f));
  EXPECT_STREQ(Interactable{}.prompt, "Interact");
  EXPECT_FLOAT_EQ(Camera{}.aspect, 16.0f / 9.0f);
}

TEST(Components, NamesAreCutAt63BytesOnACharacterBoundary) {
  struct Case {
    std::string input;
    std::string stored;
  };
  const std::string e63(63, 'e');
  const std::string euro = "\xE2\x82\xAC";  // 3-byte character
  const Case cases[] = {
      {e63, e63},
      {e63 + "x", e63},
      {std::string(100, 'n'), std::string(63, 'n')},
      // 62 ASCII bytes then a 3-byte character: the character does not fit.
      {std::string(62, 'a') + euro, std::string(62, 'a')},
      {std::string(60, 'a') + euro, std::string(60, 'a') + euro},
  };
  for (const Case& c : cases) {
    const Name name(c.input.c_str());
    EXPECT_EQ(std::string(name.View()), c.stored) << c.input.size();
    EXPECT_EQ(name.text[63], '\0');
  }
}

TEST(Components, ToMatrixScalesThenRotatesThenTranslates) {
  Transform t;
  t.position = {1, 2, 3};
  t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
  t.scale = {2, 2, 2};
  const glm::vec4 p = t.ToMatrix() * glm::vec4(1, 0, 0, 1);
  // (1,0,0) scaled to (2,0,0), turned about z to (0,2,0), moved by (1,2,3).
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  EXPECT_NEAR(p.y, 4.0f, 1e-5f);
  EXPECT_NEAR(p.z, 3.0f, 1e-5f);
  EXPECT_EQ(t.ToMatrix()[3], glm::vec4(1, 2, 3, 1));  // translation in the fourth column

  // The quaternion is used as stored: (1, 1, 0, 0) unnormalised flips y,
  // where its normalised form would turn y onto z.
  Transform raw;
  raw.rotation = glm::quat(1.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(raw.ToMatrix()[1][1], -1.0f);
}

}  // namespace
}  // namespace vexa
