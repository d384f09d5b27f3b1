#version 450
// The sky dome from the sky-view look-up table, with the sun disk and stars.
layout(set = 0, binding = 0) uniform sampler2D uSkyViewLUT;

layout(push_constant) uniform PushConstants {
  mat4 inverseVP;
  vec4 sunDirIntensity;
  vec4 cameraPosAndPad;
} pc;

layout(location = 0) in vec2 fragClip;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

float Hash3(vec3 p) {
  p = fract(p * 0.3183099 + vec3(0.1, 0.2, 0.3)) * 17.0;
  return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

vec3 NightStars(vec3 d) {
  vec3 cell = floor(d * 512.0);
  if (Hash3(cell) < 0.995) return vec3(0.0);
  float brightness = 0.6 + 0.4 * Hash3(cell + vec3(7.13, 11.07, 13.37));
  float t = Hash3(cell + vec3(23.0, 29.0, 31.0));
  return mix(vec3(1.0, 0.85, 0.75), vec3(0.85, 0.9, 1.0), t) * brightness;
}

void main() {
  vec4 worldH = pc.inverseVP * vec4(fragClip, 1.0, 1.0);
  vec3 d = normalize(worldH.xyz / worldH.w - pc.cameraPosAndPad.xyz);
  vec3 sun = length(pc.sunDirIntensity.xyz) > 0.0001 ? normalize(pc.sunDirIntensity.xyz) : vec3(0.0, 1.0, 0.0);
  float strength = pc.sunDirIntensity.w > 0.0 ? pc.sunDirIntensity.w : 20.0;
  float lon = atan(d.z, d.x);
  if (lon < 0.0) lon += 6.2831853;
  float lat = asin(clamp(d.y, -1.0, 1.0));
  vec3 sky = texture(uSkyViewLUT, vec2(lon / 6.2831853, (lat + 1.5707963) / 3.14159265)).rgb;
  float angle = acos(clamp(dot(d, sun), -1.0, 1.0));
  if (angle < 0.015) sky += vec3(strength * 2.0 * (1.0 - smoothstep(0.012, 0.015, angle)));
  float night = 1.0 - smoothstep(-0.15, 0.1, sun.y);
  if (night > 0.0 && d.y > 0.0) sky += NightStars(d) * d.y * night * 4.0;
  outColor = vec4(sky, 1.0);
  outNormal = vec4(0.0);
}
