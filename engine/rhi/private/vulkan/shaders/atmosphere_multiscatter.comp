#version 450
// Second- and higher-order scattering factor (32 x 32).
#include "atmosphere_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D outLUT;
layout(set = 0, binding = 1) uniform sampler2D uTransmittanceLUT;

void main() {
  ivec2 size = imageSize(outLUT);
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= size.x || texel.y >= size.y) return;
  float muS = 2.0 * float(texel.x) / float(size.x - 1) - 1.0;
  float altitude = float(texel.y) / float(size.y - 1) * 100000.0;
  vec3 p = vec3(0.0, kPlanetRadius + altitude, 0.0);
  vec3 sun = vec3(sqrt(max(0.0, 1.0 - muS * muS)), muS, 0.0);
  vec3 Lf = vec3(0.0), fms = vec3(0.0);
  for (int sIndex = 0; sIndex < 32; ++sIndex) {
    float s = float(sIndex);
    float phi = s * 2.3999631;
    float z = 1.0 - 2.0 * (s + 0.5) / 32.0;
    float r = sqrt(1.0 - z * z);
    vec3 omega = vec3(r * cos(phi), z, r * sin(phi));
    float tExit = RaySphereExit(p, omega, kAtmosphereTop);
    float tEarth = RaySphereEnter(p, omega, kPlanetRadius);
    float len = (tEarth > 0.0 && tEarth < tExit) ? tEarth : tExit;
    if (len <= 0.0) continue;
    float dx = len / 16.0;
    vec3 Tray = vec3(1.0);
    for (int i = 0; i < 16; ++i) {
      vec3 sp = p + omega * ((float(i) + 0.5) * dx);
      float h = length(sp) - kPlanetRadius;
      if (h < 0.0) continue;
      vec3 sigma = kBetaRayleigh * exp(-h / kRayleighHeight) + kBetaMie * exp(-h / kMieHeight);
      vec3 Tsun = textureLod(uTransmittanceLUT, LutUv(h, dot(normalize(sp), sun)), 0.0).rgb;
      Lf += Tray * sigma * kIsotropicPhase * Tsun * dx;
      fms += Tray * sigma * dx;
      Tray *= exp(-sigma * dx);
    }
  }
  Lf /= 32.0;
  fms /= 32.0;
  imageStore(outLUT, texel, vec4(Lf / max(vec3(1.0) - fms, vec3(0.0001)), 1.0));
}
