#version 450
// Transmittance from a point to the top of the atmosphere (256 x 64).
#include "atmosphere_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outLUT;

void main() {
  ivec2 size = imageSize(outLUT);
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= size.x || texel.y >= size.y) return;
  float mu = 2.0 * float(texel.x) / float(size.x - 1) - 1.0;
  float altitude = float(texel.y) / float(size.y - 1) * 100000.0;
  vec3 p = vec3(0.0, kPlanetRadius + altitude, 0.0);
  vec3 d = vec3(sqrt(max(0.0, 1.0 - mu * mu)), mu, 0.0);
  float tExit = RaySphereExit(p, d, kAtmosphereTop);
  float tEarth = RaySphereEnter(p, d, kPlanetRadius);
  if (tEarth > 0.0 && tEarth < tExit) {
    imageStore(outLUT, texel, vec4(0.0, 0.0, 0.0, 1.0));
    return;
  }
  float dx = tExit / 64.0;
  float lengthR = 0.0, lengthM = 0.0;
  for (int i = 0; i < 64; ++i) {
    vec3 s = p + d * ((float(i) + 0.5) * dx);
    float h = length(s) - kPlanetRadius;
    if (h < 0.0) continue;
    lengthR += exp(-h / kRayleighHeight) * dx;
    lengthM += exp(-h / kMieHeight) * dx;
  }
  imageStore(outLUT, texel, vec4(exp(-(kBetaRayleigh * lengthR + kBetaMie * lengthM)), 1.0));
}
