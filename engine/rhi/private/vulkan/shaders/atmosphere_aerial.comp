#version 450
// Aerial perspective as a 32 x 32 x 32 froxel volume: light in-scattered
// between the camera and each froxel (rgb) and the luminance of the view
// transmittance (a). Slice z covers the distance w^2 x maxDistance.
#include "atmosphere_common.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image3D outLUT;
layout(set = 0, binding = 1) uniform sampler2D uTransmittanceLUT;
layout(push_constant) uniform PushData {
  mat4 invViewProj;
  vec4 cameraWorldPos;
  vec4 sunDirIntensity;
  vec4 params;  // x: max distance, y: density
} pushData;

void main() {
  ivec3 size = imageSize(outLUT);
  ivec3 texel = ivec3(gl_GlobalInvocationID.xyz);
  if (any(greaterThanEqual(texel, size))) return;
  vec2 uv = (vec2(texel.xy) + 0.5) / vec2(size.xy);
  vec4 farH = pushData.invViewProj * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
  vec3 camera = pushData.cameraWorldPos.xyz;
  vec3 ray = normalize(farH.xyz / farH.w - camera);
  float w = (float(texel.z) + 0.5) / float(size.z);
  float distance = w * w * max(pushData.params.x, 1.0);
  // The world plane y = 0 stands for the ground.
  if (ray.y < -0.0001 && camera.y > 0.0) distance = min(distance, camera.y / -ray.y);
  vec3 sun = pushData.sunDirIntensity.xyz;
  float strength = max(pushData.sunDirIntensity.w, 0.001);
  float density = max(pushData.params.y, 0.0001);
  float c = dot(ray, sun);
  float phaseR = RayleighPhase(c), phaseM = MiePhase(c, 0.76);
  vec3 origin = camera + vec3(0.0, kPlanetRadius, 0.0);
  float stepLen = distance / 16.0;
  vec3 scattered = vec3(0.0), tView = vec3(1.0);
  for (int i = 0; i < 16; ++i) {
    vec3 s = origin + ray * ((float(i) + 0.5) * stepLen);
    float r = length(s);
    float h = clamp(r - kPlanetRadius, 0.0, 100000.0);
    float dR = exp(-h / kRayleighHeight) * stepLen * density;
    float dM = exp(-h / kMieHeight) * stepLen * density;
    vec3 tSun = textureLod(uTransmittanceLUT, LutUv(h, dot(s / max(r, 0.001), sun)), 0.0).rgb;
    scattered += (kBetaRayleigh * dR * phaseR + kBetaMie * dM * phaseM) * strength * tSun * tView;
    tView *= exp(-(kBetaRayleigh * dR + kBetaMie * dM));
  }
  imageStore(outLUT, texel, vec4(scattered, dot(tView, vec3(0.299, 0.587, 0.114))));
}
