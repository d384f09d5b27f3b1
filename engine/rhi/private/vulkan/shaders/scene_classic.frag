#version 450
// Classic scene fragment shader: metallic-roughness shading (metallic 0,
// roughness 0.5) with the sun, every point and spot light, spherical-harmonic
// ambient and the procedural sky as specular environment.
#include "scene_common.glsl"
#include "sky_common.glsl"

layout(set = 0, binding = 0) uniform sampler2D baseColorTex;

struct PointLightData {
  vec4 positionAndRadius;
  vec4 colorAndIntensity;
  vec4 shadowParams;
};
struct SpotLightData {
  vec4 positionAndRange;
  vec4 directionAndInnerCone;
  vec4 colorAndIntensity;
  vec4 outerConeAndPad;
};
layout(std430, set = 1, binding = 1) readonly buffer PointLights { PointLightData items[]; } pointLights;
layout(std430, set = 1, binding = 4) readonly buffer SpotLights { SpotLightData items[]; } spotLights;

layout(location = 0) in vec3 fragWorldPos;
layout(location = 1) in vec3 fragWorldNormal;
layout(location = 2) in vec2 fragTexCoord;
layout(location = 3) in vec4 fragColor;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

const float PI = 3.14159265;

float DistributionGGX(vec3 N, vec3 H, float roughness) {
  float a = roughness * roughness;
  float a2 = a * a;
  float h = max(dot(N, H), 0.0);
  float d = h * h * (a2 - 1.0) + 1.0;
  return a2 / (PI * d * d);
}
float GeometrySchlickGGX(float NdotV, float roughness) {
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  return NdotV / (NdotV * (1.0 - k) + k);
}
float GeometrySmith(vec3 N, vec3 V, vec3 L, float roughness) {
  return GeometrySchlickGGX(max(dot(N, V), 0.0), roughness) * GeometrySchlickGGX(max(dot(N, L), 0.0), roughness);
}
vec3 FresnelSchlick(float cosTheta, vec3 F0) {
  return F0 + (1.0 - F0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}
vec3 FresnelSchlickRoughness(float cosTheta, vec3 F0, float roughness) {
  return F0 + (max(vec3(1.0 - roughness), F0) - F0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}
vec3 CookTorranceBRDF(vec3 N, vec3 V, vec3 L, vec3 albedo, float metallic, float roughness, vec3 F0) {
  vec3 H = normalize(V + L);
  float NdotL = max(dot(N, L), 0.0);
  vec3 F = FresnelSchlick(max(dot(H, V), 0.0), F0);
  vec3 specular = DistributionGGX(N, H, roughness) * GeometrySmith(N, V, L, roughness) * F /
                  (4.0 * max(dot(N, V), 0.0) * NdotL + 0.0001);
  vec3 kD = (1.0 - F) * (1.0 - metallic);
  return (kD * albedo / PI + specular) * NdotL;
}
vec3 EvaluateSH(vec3 n) {
  vec3 c[9];
  for (int i = 0; i < 9; ++i) c[i] = scene.shCoefficients[i].rgb;
  vec3 r = 0.886227 * c[0] + 1.023328 * (c[1] * n.y + c[2] * n.z + c[3] * n.x) +
           0.858086 * (c[4] * n.x * n.y + c[5] * n.y * n.z + c[7] * n.x * n.z) +
           0.247708 * c[6] * (3.0 * n.z * n.z - 1.0) + 0.429043 * c[8] * (n.x * n.x - n.y * n.y);
  return max(r, vec3(0.0));
}

void main() {
  vec4 texel = texture(baseColorTex, fragTexCoord);
  vec3 albedo = texel.rgb * fragColor.rgb;
  const float metallic = 0.0;
  const float roughness = 0.5;
  vec3 N = normalize(fragWorldNormal);
  vec3 V = normalize(scene.cameraPos - fragWorldPos);
  vec3 F0 = mix(vec3(0.04), albedo, metallic);

  // No cascade maps exist yet on this path: the sun is unshadowed.
  vec3 Lo = CookTorranceBRDF(N, V, normalize(scene.sunDirection), albedo, metallic, roughness, F0) *
            scene.sunColor * scene.sunIntensity;

  for (int i = 0; i < scene.pointLightCount; ++i) {
    PointLightData light = pointLights.items[i];
    vec3 L = light.positionAndRadius.xyz - fragWorldPos;
    float d = length(L);
    L /= max(d, 1e-5);
    float attenuation = 1.0 / (d * d + 1.0);
    float radius = light.positionAndRadius.w;
    if (radius > 0.0) {
      float f = clamp(1.0 - d / radius, 0.0, 1.0);
      attenuation *= f * f;
    }
    Lo += CookTorranceBRDF(N, V, L, albedo, metallic, roughness, F0) * light.colorAndIntensity.rgb *
          light.colorAndIntensity.w * attenuation;
  }
  for (int i = 0; i < scene.spotLightCount; ++i) {
    SpotLightData light = spotLights.items[i];
    vec3 L = light.positionAndRange.xyz - fragWorldPos;
    float d = length(L);
    L /= max(d, 1e-5);
    float attenuation = 1.0 / (d * d + 1.0);
    float range = light.positionAndRange.w;
    if (range > 0.0) {
      float f = clamp(1.0 - d / range, 0.0, 1.0);
      attenuation *= f * f;
    }
    attenuation *= smoothstep(light.outerConeAndPad.x, light.directionAndInnerCone.w,
                              dot(-L, light.directionAndInnerCone.xyz));
    Lo += CookTorranceBRDF(N, V, L, albedo, metallic, roughness, F0) * light.colorAndIntensity.rgb *
          light.colorAndIntensity.w * attenuation;
  }

  float NoV = max(dot(N, V), 0.0);
  vec3 F_env = FresnelSchlickRoughness(NoV, F0, roughness);
  vec3 kD_env = (1.0 - F_env) * (1.0 - metallic);
  vec3 diffuse = kD_env * EvaluateSH(N) * albedo;

  vec3 R = reflect(-V, N);
  R = length(R) < 0.00001 ? vec3(0.0, 1.0, 0.0) : normalize(R);
  vec3 specEnv = SkyRadiance(R, normalize(scene.sunDirection), scene.sunIntensity) * 0.25 +
                 scene.iblSpecular.rgb * scene.iblSpecular.w;
  vec3 specular = specEnv * F_env * (1.0 - roughness * roughness);

  vec3 color = diffuse + specular + Lo;
  outColor = vec4(color, texel.a * fragColor.a);
  outNormal = vec4(N * 0.5 + 0.5, roughness);
}
