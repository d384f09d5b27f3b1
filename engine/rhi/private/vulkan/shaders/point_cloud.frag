#version 450
layout(push_constant) uniform PushConstants {
  mat4 mvp;
  vec4 color;
} pc;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

void main() {
  outColor = pc.color;
  // Points carry no surface normal: the encoded zero vector, as the sky writes.
  outNormal = vec4(0.5, 0.5, 0.5, 1.0);
}
