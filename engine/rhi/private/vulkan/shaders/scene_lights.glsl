// Sun, point and spot lights for the scene fragment shaders (shadows are the
// caller's: each shader has its own shadow terms).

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

// Counts come from the uniform block; never read past what the buffers hold.
int PointLightCount() { return clamp(scene.pointLightCount, 0, pointLights.items.length()); }
int SpotLightCount() { return clamp(scene.spotLightCount, 0, spotLights.items.length()); }

vec3 ShadeSun(Surface s) {
  return SurfaceBRDF(s, normalize(scene.sunDirection)) * scene.sunColor * scene.sunIntensity;
}

vec3 ShadePointLight(Surface s, PointLightData light) {
  vec3 L = light.positionAndRadius.xyz - s.position;
  float d = length(L);
  L /= max(d, 1e-5);
  float attenuation = DistanceAttenuation(d, light.positionAndRadius.w);
  return SurfaceBRDF(s, L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
}

// Distance and cone attenuation of a spot light at the surface.
float SpotAttenuation(Surface s, SpotLightData light, out vec3 L) {
  L = light.positionAndRange.xyz - s.position;
  float d = length(L);
  L /= max(d, 1e-5);
  return DistanceAttenuation(d, light.positionAndRange.w) *
         smoothstep(light.outerConeAndPad.x, light.directionAndInnerCone.w,
                    dot(-L, light.directionAndInnerCone.xyz));
}

vec3 ShadeSpotLight(Surface s, SpotLightData light, float visibility) {
  vec3 L;
  float attenuation = SpotAttenuation(s, light, L) * visibility;
  return SurfaceBRDF(s, L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
}
