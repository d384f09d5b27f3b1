#version 450
// Face-mesh points: one world-space position per vertex, drawn as single
// pixels (a size of 1 is the only one every device must offer).
layout(location = 0) in vec3 aPos;

layout(push_constant) uniform PushConstants {
  mat4 mvp;
  vec4 color;
} pc;

void main() {
  gl_Position = pc.mvp * vec4(aPos, 1.0);
  gl_PointSize = 1.0;
}
