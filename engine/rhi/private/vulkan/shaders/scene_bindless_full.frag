#version 450
// Full bindless scene fragment shader: metallic-roughness shading with the
// sun (ray-traced, virtual or cascaded shadow), clustered point lights with
// stochastic sampling for crowded clusters and cube shadows, spot lights with
// the shadow atlas, area lights, and ambient from lightmaps, ray-traced or
// indirect GI or spherical harmonics under ray-traced occlusion, with probe,
// sky-view or ray-traced reflections.
#include "scene_common.glsl"
#include "scene_brdf.glsl"
#include "scene_lights.glsl"
#include "scene_clusters.glsl"
#include "scene_area_lights.glsl"
#include "scene_shadows.glsl"
#include "scene_environment.glsl"
#include "scene_bindless.glsl"

layout(set = 2, binding = 4) uniform sampler2D vsmAtlas;
layout(set = 2, binding = 5) uniform sampler2D uSpotShadowAtlas;
layout(set = 2, binding = 6) uniform samplerCubeArray uPointShadowAtlas;

layout(set = 3, binding = 1) uniform samplerCubeArray uReflectionProbes;
layout(set = 3, binding = 2) uniform sampler2D uBRDFLUT;
layout(set = 3, binding = 3) uniform sampler2D uLucentIndirect;
layout(set = 3, binding = 4) uniform sampler2D uRTAO;
layout(set = 3, binding = 5) uniform sampler2D uRTReflections;
layout(set = 3, binding = 6) uniform sampler2D uRTShadows;
layout(set = 3, binding = 7) uniform sampler2D uRTGI;

// Screen-space images are read at this pixel's position within them.
#define SCREEN_SAMPLE(image) texture(image, gl_FragCoord.xy / vec2(textureSize(image, 0)))

float SampleVSMAtlas(vec3 coord, int level) {
  if (coord.z < 0.0 || coord.z > 1.0 || any(lessThan(coord.xy, vec2(0.0))) || any(greaterThan(coord.xy, vec2(1.0)))) {
    return 1.0;
  }
  vec2 tileOrigin = vec2(float(level & 1), float(level >> 1)) * 0.5;
  vec2 uv = tileOrigin + coord.xy * 0.5;
  vec2 texel = 1.0 / vec2(textureSize(vsmAtlas, 0));
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      float stored = textureLod(vsmAtlas, uv + vec2(x, y) * texel, 0.0).r;
      lit += (coord.z - kCascadeBias <= stored) ? 1.0 : 0.0;
    }
  }
  return lit / 9.0;
}

float ComputeShadow(vec3 worldPos) {
  if (CascadeCount() == 0) return 1.0;
  if (SceneFlag(scene.vsmConfig.x)) {
    float distanceToCamera = length(worldPos - scene.cameraPos);
    int level = 3;
    for (int i = 0; i < 4; ++i) {
      if (scene.vsmLevelExtents[i] > distanceToCamera) {
        level = i;
        break;
      }
    }
    vec4 p = scene.vsmLevelMatrices[level] * vec4(worldPos, 1.0);
    p.xyz /= p.w;
    return SampleVSMAtlas(vec3(p.xy * 0.5 + 0.5, p.z), level);
  }
  return CascadeShadow(worldPos);
}

// 0 when the point light's cube shadow hides the surface, else 1. Unbounded
// lights (radius 0) never cast shadows.
float PointShadow(Surface s, PointLightData light) {
  float layer = light.shadowParams.x;
  float radius = light.positionAndRadius.w;
  vec3 fromLight = s.position - light.positionAndRadius.xyz;
  float d = length(fromLight);
  if (layer < 0.0 || radius <= 0.0 || d >= radius) return 1.0;
  float stored = texture(uPointShadowAtlas, vec4(fromLight, floor(layer + 0.5))).r;
  // Back from the stored perspective depth (near 0.1, far = radius) to a distance.
  float occluder = radius * 0.1 / (radius - stored * (radius - 0.1));
  return (d - 0.05 > occluder) ? 0.0 : 1.0;
}

// Lit fraction from the spot light's tile in the 4 x 4 shadow atlas.
float SpotShadow(Surface s, SpotLightData light) {
  int slot = int(floor(light.outerConeAndPad.y + 0.5));
  if (slot < 0 || slot >= min(scene.spotShadowCount, 16)) return 1.0;
  vec4 p = scene.spotShadowMatrices[slot] * vec4(s.position, 1.0);
  if (p.w <= 0.0) return 1.0;
  vec3 ndc = p.xyz / p.w;
  if (any(lessThan(ndc.xy, vec2(-1.0))) || any(greaterThan(ndc.xy, vec2(1.0))) || ndc.z < 0.0 || ndc.z > 1.0) {
    return 1.0;
  }
  vec2 uv = ((ndc.xy * 0.5 + 0.5) + vec2(float(slot & 3), float(slot >> 2))) * 0.25;
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      float stored = textureLod(uSpotShadowAtlas, uv + vec2(x, y) / 4096.0, 0.0).r;
      lit += (ndc.z - 0.0015 <= stored) ? 1.0 : 0.0;
    }
  }
  return lit / 9.0;
}

vec3 ShadePointLights(Surface s) {
  PointLightList list = GatherPointLights(s.position);
  uint budget = uint(max(scene.clusterStochastic.x, 0.0));
  vec3 Lo = vec3(0.0);
  if (list.clustered && budget > 0u && list.count > budget) {
    // A crowded cluster: evaluate a per-pixel random subset, scaled up so the
    // expected sum stays that of the whole list.
    float weight = float(list.count) / float(budget);
    uint seed = uint(gl_FragCoord.x) * 1973u + uint(gl_FragCoord.y) * 9277u + uint(scene.clusterStochastic.y);
    for (uint k = 0u; k < budget; ++k) {
      int index = PointLightIndex(list, StochasticPickLightIndex(list.count, k, seed));
      if (index < 0) continue;
      PointLightData light = pointLights.items[index];
      Lo += ShadePointLight(s, light) * PointShadow(s, light) * weight;
    }
  } else {
    for (uint k = 0u; k < list.count; ++k) {
      int index = PointLightIndex(list, k);
      if (index < 0) continue;
      PointLightData light = pointLights.items[index];
      Lo += ShadePointLight(s, light) * PointShadow(s, light);
    }
  }
  return Lo;
}

vec3 DiffuseAmbient(Surface s, vec3 kD_env) {
  vec3 diffuse;
  if (HasLightmap()) {
    diffuse = kD_env * LightmapIrradiance() * s.albedo;
  } else if (SceneFlag(scene.rtGI.x)) {
    diffuse = kD_env * scene.rtGI.y * SCREEN_SAMPLE(uRTGI).rgb * s.albedo;
  } else if (SceneFlag(scene.lucentIndirect.x)) {
    diffuse = kD_env * scene.lucentIndirect.y * SCREEN_SAMPLE(uLucentIndirect).rgb * s.albedo / PI;
  } else {
    diffuse = kD_env * EvaluateSH(s.N) * s.albedo;
  }
  return diffuse * SCREEN_SAMPLE(uRTAO).r;
}

// Weighted blend of the probes around the surface, or the nearest probe when
// the surface lies outside every probe's radius.
vec3 SampleReflectionProbes(Surface s, vec3 R) {
  int count = clamp(int(scene.reflectionProbeMode.z + 0.5), 1, 4);
  float maxMip = scene.reflectionProbeMode.y;
  float lod = clamp(s.roughness * maxMip, 0.0, maxMip);
  vec3 weighted = vec3(0.0);
  float totalWeight = 0.0;
  vec3 nearestSample = vec3(0.0);
  float nearestDistance = 3.4e38;
  for (int i = 0; i < count; ++i) {
    vec4 probe = scene.reflectionProbePositions[i];
    float d = length(s.position - probe.xyz);
    vec3 probeSample = textureLod(uReflectionProbes, vec4(R, float(i)), lod).rgb;
    float w = smoothstep(0.0, 1.0, 1.0 - d / max(probe.w, 0.0001));
    weighted += probeSample * w;
    totalWeight += w;
    if (d < nearestDistance) {
      nearestDistance = d;
      nearestSample = probeSample;
    }
  }
  return totalWeight > 0.0001 ? weighted / totalWeight : nearestSample;
}

vec3 SpecularAmbient(Surface s, vec3 F_env) {
  vec3 R = ReflectionVector(s);
  bool probesUsed = false;
  vec3 environment;
  if (SceneFlag(scene.rtReflections.x)) {
    environment = SCREEN_SAMPLE(uRTReflections).rgb * scene.rtReflections.y;
  } else if (SceneFlag(scene.reflectionProbeMode.x)) {
    environment = SampleReflectionProbes(s, R);
    probesUsed = true;
  } else {
    environment = SampleSkyView(R);
  }
  vec3 specEnv = SpecularEnvironment(environment);
  if (probesUsed) {
    vec2 brdf = texture(uBRDFLUT, vec2(max(dot(s.N, s.V), 0.0), s.roughness)).rg;
    return specEnv * (s.F0 * brdf.x + brdf.y);
  }
  return ApproximateSpecular(specEnv, F_env, s.roughness);
}

void main() {
  vec4 texel;
  Surface s = BindlessSurface(texel);

  float sunShadow = SceneFlag(scene.rtShadows.x) ? SCREEN_SAMPLE(uRTShadows).r : ComputeShadow(s.position);
  vec3 Lo = ShadeSun(s) * sunShadow;
  Lo += ShadePointLights(s);
  int spotCount = SpotLightCount();
  for (int i = 0; i < spotCount; ++i) {
    SpotLightData light = spotLights.items[i];
    Lo += ShadeSpotLight(s, light, SpotShadow(s, light));
  }
  int areaCount = AreaLightCount();
  for (int i = 0; i < areaCount; ++i) Lo += ShadeAreaLight(s, areaLights.items[i]);

  vec3 F_env = AmbientFresnel(s);
  vec3 kD_env = (1.0 - F_env) * (1.0 - s.metallic);
  vec3 ambient = DiffuseAmbient(s, kD_env) + SpecularAmbient(s, F_env) + MeshAmbient(s);
  WriteBindlessOutputs(s, ambient + Lo + fragEmissive.rgb, texel.a);
}
