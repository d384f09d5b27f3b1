// Cascaded sun shadow maps. The cascades are separate bindings (no dynamic
// indexing of sampler arrays on every device), so they are chosen by switch.
// Depths are compared by hand, so any depth texture and sampler will do.

layout(set = 2, binding = 0) uniform sampler2D shadowMap0;
layout(set = 2, binding = 1) uniform sampler2D shadowMap1;
layout(set = 2, binding = 2) uniform sampler2D shadowMap2;
layout(set = 2, binding = 3) uniform sampler2D shadowMap3;

const float kCascadeBias = 0.002;

int CascadeCount() { return clamp(scene.shadowCascadeCount, 0, 4); }

ivec2 CascadeSize(int cascade) {
  switch (cascade) {
    case 0: return textureSize(shadowMap0, 0);
    case 1: return textureSize(shadowMap1, 0);
    case 2: return textureSize(shadowMap2, 0);
    default: return textureSize(shadowMap3, 0);
  }
}

float CascadeDepth(int cascade, vec2 uv) {
  switch (cascade) {
    case 0: return textureLod(shadowMap0, uv, 0.0).r;
    case 1: return textureLod(shadowMap1, uv, 0.0).r;
    case 2: return textureLod(shadowMap2, uv, 0.0).r;
    default: return textureLod(shadowMap3, uv, 0.0).r;
  }
}

// The cascades are fitted between view-space split distances, so the choice
// compares the fragment's view depth (clip w of viewProjection) with them.
// Requires CascadeCount() > 0.
int SelectCascade(vec3 worldPos) {
  float viewDepth = (scene.viewProjection * vec4(worldPos, 1.0)).w;
  int count = CascadeCount();
  for (int i = 0; i < count; ++i) {
    if (scene.cascadeSplits[i] > viewDepth) return i;
  }
  return count - 1;
}

// Shadow-map uv (xy) and depth (z) of a world position in a cascade.
vec3 CascadeCoord(int cascade, vec3 worldPos) {
  vec4 p = scene.shadowMatrices[cascade] * vec4(worldPos, 1.0);
  p.xyz /= p.w;
  return vec3(p.xy * 0.5 + 0.5, p.z);
}

// 3 x 3 taps one texel apart; the lit fraction.
float SampleShadowMap(int cascade, vec3 coord) {
  if (coord.z < 0.0 || coord.z > 1.0) return 1.0;
  vec2 texel = 1.0 / vec2(CascadeSize(cascade));
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      float stored = CascadeDepth(cascade, coord.xy + vec2(x, y) * texel);
      lit += (coord.z - kCascadeBias <= stored) ? 1.0 : 0.0;
    }
  }
  return lit / 9.0;
}

// Sun visibility from the cascades alone; no cascades means no occluders.
float CascadeShadow(vec3 worldPos) {
  if (CascadeCount() == 0) return 1.0;
  int cascade = SelectCascade(worldPos);
  return SampleShadowMap(cascade, CascadeCoord(cascade, worldPos));
}
