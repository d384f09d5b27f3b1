#pragma once
// GPU records with fixed byte layouts shared by the code that fills them and
// the scene shaders (std140 uniform block, std430 light arrays). The offsets
// are checked at compile time; scene_common.glsl declares the same blocks.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>

namespace vexa::rhi {

inline constexpr std::uint32_t kMaxPointLights = 64;
inline constexpr std::uint32_t kMaxSpotLights = 32;
inline constexpr std::uint32_t kMaxAreaLights = 16;

struct SceneUBO {
  glm::mat4 viewProjection;
  glm::vec3 cameraPos;
  float _pad0;
  glm::vec3 sunDirection;
  float _pad1;
  glm::vec3 sunColor;
  float sunIntensity;
  glm::vec4 ambientColor;
  std::int32_t pointLightCount;
  std::int32_t spotLightCount;
  std::int32_t shadowCascadeCount;
  std::int32_t _pad2;
  glm::mat4 shadowMatrices[4];
  glm::vec4 cascadeSplits;
  glm::vec4 shCoefficients[9];
  glm::vec4 iblSpecular;
  glm::vec4 reflectionProbeMode;
  glm::vec4 reflectionProbePositions[4];
  glm::vec4 vsmConfig;
  glm::vec4 vsmLevelExtents;
  glm::mat4 vsmLevelMatrices[4];
  glm::vec4 lucentIndirect;
  glm::vec4 rtReflections;
  glm::vec4 rtShadows;
  glm::vec4 rtGI;
  glm::mat4 spotShadowMatrices[16];
  std::int32_t spotShadowCount;
  std::int32_t _padShadow[3];
  std::int32_t areaLightCount;
  std::int32_t _padArea[3];
  glm::vec4 clusterParams;
  glm::vec4 clusterDepth;
  glm::vec4 clusterStochastic;
  glm::vec4 meshAmbient;
};
static_assert(sizeof(SceneUBO) == 2128);
static_assert(offsetof(SceneUBO, pointLightCount) == 128);
static_assert(offsetof(SceneUBO, shCoefficients) == 416);
static_assert(offsetof(SceneUBO, iblSpecular) == 560);
static_assert(offsetof(SceneUBO, vsmLevelMatrices) == 688);
static_assert(offsetof(SceneUBO, spotShadowMatrices) == 1008);
static_assert(offsetof(SceneUBO, spotShadowCount) == 2032);
static_assert(offsetof(SceneUBO, areaLightCount) == 2048);
static_assert(offsetof(SceneUBO, clusterParams) == 2064);
static_assert(offsetof(SceneUBO, meshAmbient) == 2112);

struct PointLightData {
  glm::vec4 positionAndRadius;
  glm::vec4 colorAndIntensity;
  glm::vec4 shadowParams;
};
static_assert(sizeof(PointLightData) == 48);

struct SpotLightData {
  glm::vec4 positionAndRange;
  glm::vec4 directionAndInnerCone;
  glm::vec4 colorAndIntensity;
  glm::vec4 outerConeAndPad;
};
static_assert(sizeof(SpotLightData) == 64);

struct AreaLightData {
  glm::vec4 positionAndShape;
  glm::vec4 rightAndWidth;
  glm::vec4 upAndHeight;
  glm::vec4 forwardAndRadius;
  glm::vec4 colorAndIntensity;
  glm::vec4 rangeFalloffTwoSided;
};
static_assert(sizeof(AreaLightData) == 96);

// The scene shaders' push block (112 bytes used).
struct ScenePushConstants {
  glm::mat4 model;
  glm::vec4 objectColor;
  std::uint32_t textureSlot;
  float metallic;
  float roughness;
  std::uint32_t lightmapSlot;
  glm::vec4 emissive;
};
static_assert(sizeof(ScenePushConstants) == 112);

struct SkyPushConstants {
  glm::mat4 inverseVP;
  glm::vec4 sunDirIntensity;
  glm::vec4 cameraPosAndPad;
};
static_assert(sizeof(SkyPushConstants) == 96);

// The composite pass's parameter block. Devices whose push-constant limit is
// below 256 bytes get it through a uniform buffer with the same layout, plus
// one trailing vec4 of output facts (x: 1 when the target encodes sRGB itself).
struct CompositeParams {
  float ssaoRadius, ssaoBias, ssaoIntensity, nearPlane, farPlane;
  float ssaoEnabled, ssrEnabled, ssrMaxDistance;
  float fogEnabled, fogDensity, fogHeightFalloff, fogGodRayIntensity;
  float dofEnabled, dofFocusDistance, dofFocusRange, dofBokehRadius;
  float motionBlurEnabled, motionBlurIntensity;
  float chromaticAberrationEnabled, chromaticAberrationIntensity;
  float contactShadowsEnabled, contactShadowLength;
  float colorSaturation, colorContrast;
  float bloomEnabled, bloomIntensity, bloomThreshold, bloomRadius;
  float tonemapMode, vignetteIntensity, ditherStrength, exposureStops;
  float fxaaEnabled, lensFlareIntensity;
  float sunScreenPos[2];
  float sunOnScreen, lucentSDFVizMesh, aerialEnabled, aerialMaxDistance;
  float vsmDebugEnabled, renderScale, rtAOVizEnabled, preRotation;
  glm::vec4 lucentCameraPos;
  glm::mat4 lucentInvViewProj;
  glm::vec4 output;
};
static_assert(offsetof(CompositeParams, sunScreenPos) == 136);
static_assert(offsetof(CompositeParams, lucentCameraPos) == 176);
static_assert(offsetof(CompositeParams, output) == 256);

// Procedural ambient of the scene constants: sky and ground colours for a
// normalised sun height y.
struct ProceduralSky {
  glm::vec3 sky;
  glm::vec3 ground;
  float day;
  float night;
};
ProceduralSky EvaluateProceduralSky(float sunY);

}  // namespace vexa::rhi
