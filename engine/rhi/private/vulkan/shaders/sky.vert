#version 450
// Full-screen triangle at the far plane; passes the clip position on so the
// fragment shader can rebuild the view ray.
layout(push_constant) uniform PushConstants {
  mat4 inverseVP;
  vec4 sunDirIntensity;
  vec4 cameraPosAndPad;
} pc;

layout(location = 0) out vec2 fragClip;

void main() {
  vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  fragClip = uv * 2.0 - 1.0;
  gl_Position = vec4(fragClip, 1.0, 1.0);
}
