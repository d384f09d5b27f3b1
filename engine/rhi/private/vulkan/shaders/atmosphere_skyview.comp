#version 450
// Sky radiance seen from 100 m above the ground, by longitude and latitude
// (192 x 108), for the current sun.
#include "atmosphere_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outLUT;
layout(set = 0, binding = 1) uniform sampler2D uTransmittanceLUT;
layout(set = 0, binding = 2) uniform sampler2D uMultiscatterLUT;
layout(push_constant) uniform PushData { vec4 sunDirIntensity; } pushData;

vec3 IntegrateSky(vec3 ray, vec3 sun, float strength) {
  vec3 O = vec3(0.0, 6371100.0, 0.0);
  float tMax = RaySphereExit(O, ray, kAtmosphereTop);
  if (tMax < 0.0) return vec3(0.0);
  float b = 2.0 * dot(O, ray);
  float c = dot(O, O) - 4.0589643e13;
  float disc = b * b - 4.0 * c;
  if (disc > 0.0) {
    float tGround = (-b - sqrt(disc)) * 0.5;
    if (tGround > 0.0 && tGround < tMax) tMax = tGround;
  }
  float seg = tMax / 16.0;
  float lengthR = 0.0, lengthM = 0.0;
  vec3 totalR = vec3(0.0), totalM = vec3(0.0);
  for (int i = 0; i < 16; ++i) {
    vec3 p = O + ray * ((float(i) + 0.5) * seg);
    float h = length(p) - kPlanetRadius;
    float dR = exp(-h / kRayleighHeight) * seg;
    float dM = exp(-h / kMieHeight) * seg;
    lengthR += dR;
    lengthM += dM;
    vec2 uv = LutUv(h, dot(p / length(p), sun));
    vec3 T = textureLod(uTransmittanceLUT, uv, 0.0).rgb;
    vec3 A = exp(-(kBetaRayleigh * lengthR + kBetaMie * lengthM));
    totalR += T * A * dR;
    totalM += T * A * dM;
    vec3 Lms = textureLod(uMultiscatterLUT, uv, 0.0).rgb;
    totalR += Lms * dR * kIsotropicPhase * A;
    totalM += Lms * dM * kIsotropicPhase * A;
  }
  float cosTheta = dot(ray, sun);
  return strength * (totalR * kBetaRayleigh * RayleighPhase(cosTheta) + totalM * kBetaMie * MiePhase(cosTheta, 0.76));
}

void main() {
  ivec2 size = imageSize(outLUT);
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= size.x || texel.y >= size.y) return;
  float lon = (float(texel.x) + 0.5) / float(size.x) * 6.2831853;
  float lat = (float(texel.y) + 0.5) / float(size.y) * 3.14159265 - 1.5707963;
  vec3 ray = vec3(cos(lat) * cos(lon), sin(lat), cos(lat) * sin(lon));
  vec3 sun = pushData.sunDirIntensity.xyz;
  float strength = max(pushData.sunDirIntensity.w, 0.001);
  imageStore(outLUT, texel, vec4(IntegrateSky(ray, sun, strength), 1.0));
}
