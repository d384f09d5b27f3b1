#version 450
// Lite bindless scene fragment shader for low-end devices: cascaded sun shadow
// with a bilinear 2 x 2 filter, clustered point lights and spot lights without
// shadows, lightmap or spherical-harmonic ambient and sky-view reflections.
#include "scene_common.glsl"
#include "scene_brdf.glsl"
#include "scene_lights.glsl"
#include "scene_clusters.glsl"
#include "scene_shadows.glsl"
#include "scene_environment.glsl"
#include "scene_bindless.glsl"

float ShadowDepthLite(int cascade, ivec2 texel) {
  ivec2 size = CascadeSize(cascade);
  vec2 uv = (vec2(clamp(texel, ivec2(0), size - 1)) + 0.5) / vec2(size);
  return CascadeDepth(cascade, uv);
}

// Four depth comparisons blended bilinearly: soft edges at four taps.
float SampleShadowMapLite(int cascade, vec3 coord) {
  if (coord.z < 0.0 || coord.z > 1.0) return 1.0;
  vec2 st = coord.xy * vec2(CascadeSize(cascade)) - 0.5;
  ivec2 base = ivec2(floor(st));
  vec2 f = fract(st);
  float depth = coord.z - kCascadeBias;
  float l00 = depth <= ShadowDepthLite(cascade, base) ? 1.0 : 0.0;
  float l10 = depth <= ShadowDepthLite(cascade, base + ivec2(1, 0)) ? 1.0 : 0.0;
  float l01 = depth <= ShadowDepthLite(cascade, base + ivec2(0, 1)) ? 1.0 : 0.0;
  float l11 = depth <= ShadowDepthLite(cascade, base + ivec2(1, 1)) ? 1.0 : 0.0;
  return mix(mix(l00, l10, f.x), mix(l01, l11, f.x), f.y);
}

float ComputeShadowLite(vec3 worldPos) {
  if (CascadeCount() == 0) return 1.0;
  int cascade = SelectCascade(worldPos);
  return SampleShadowMapLite(cascade, CascadeCoord(cascade, worldPos));
}

void main() {
  vec4 texel;
  Surface s = BindlessSurface(texel);

  vec3 Lo = ShadeSun(s) * ComputeShadowLite(s.position);
  PointLightList list = GatherPointLights(s.position);
  for (uint k = 0u; k < list.count; ++k) {
    int index = PointLightIndex(list, k);
    if (index >= 0) Lo += ShadePointLight(s, pointLights.items[index]);
  }
  int spotCount = SpotLightCount();
  for (int i = 0; i < spotCount; ++i) Lo += ShadeSpotLight(s, spotLights.items[i], 1.0);

  vec3 F_env = AmbientFresnel(s);
  vec3 kD_env = (1.0 - F_env) * (1.0 - s.metallic);
  vec3 irradiance = HasLightmap() ? LightmapIrradiance() : EvaluateSH(s.N);
  vec3 ambient = kD_env * irradiance * s.albedo + SkySpecular(s, F_env) + MeshAmbient(s);
  WriteBindlessOutputs(s, ambient + Lo, texel.a);
}
