#version 450
#include "sky_common.glsl"

layout(push_constant) uniform PushConstants {
  mat4 inverseVP;
  vec4 sunDirIntensity;
  vec4 cameraPosAndPad;
} pc;

layout(location = 0) in vec2 fragClip;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

void main() {
  vec4 farPoint = pc.inverseVP * vec4(fragClip, 1.0, 1.0);
  vec4 nearPoint = pc.inverseVP * vec4(fragClip, 0.0, 1.0);
  vec3 dir = normalize(farPoint.xyz / farPoint.w - nearPoint.xyz / nearPoint.w);
  // sunDirIntensity.w carries intensity x 6; the sky function expects the sun's own scale.
  outColor = vec4(SkyRadiance(dir, normalize(pc.sunDirIntensity.xyz), pc.sunDirIntensity.w / 6.0), 1.0);
  outNormal = vec4(0.5, 0.5, 0.5, 1.0);
}
