// Scene data shared by the scene shaders; the layouts match scene_constants.h.

layout(std140, set = 1, binding = 0) uniform SceneUBO {
  mat4 viewProjection;
  vec3 cameraPos;
  float _pad0;
  vec3 sunDirection;
  float _pad1;
  vec3 sunColor;
  float sunIntensity;
  vec4 ambientColor;
  int pointLightCount;
  int spotLightCount;
  int shadowCascadeCount;
  int _pad2;
  mat4 shadowMatrices[4];
  vec4 cascadeSplits;
  vec4 shCoefficients[9];
  vec4 iblSpecular;
  vec4 reflectionProbeMode;
  vec4 reflectionProbePositions[4];
  vec4 vsmConfig;
  vec4 vsmLevelExtents;
  mat4 vsmLevelMatrices[4];
  vec4 lucentIndirect;
  vec4 rtReflections;
  vec4 rtShadows;
  vec4 rtGI;
  mat4 spotShadowMatrices[16];
  int spotShadowCount;
  int _padShadow0;
  int _padShadow1;
  int _padShadow2;
  int areaLightCount;
  int _padArea0;
  int _padArea1;
  int _padArea2;
  vec4 clusterParams;
  vec4 clusterDepth;
  vec4 clusterStochastic;
  vec4 meshAmbient;
} scene;

layout(push_constant) uniform PushConstants {
  mat4 model;
  vec4 objectColor;
  uint textureSlot;
  float metallic;
  float roughness;
  uint lightmapSlot;
  vec4 emissive;
} pc;

const float PI = 3.14159265;
// Bindless slot meaning "no texture".
const uint kNoSlot = 0xFFFFFFFFu;

// Scene switches are floats; anything above one half counts as on.
bool SceneFlag(float value) { return value > 0.5; }
