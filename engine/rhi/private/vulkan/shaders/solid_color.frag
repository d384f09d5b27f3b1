#version 450
layout(push_constant) uniform Params {
  vec4 color;
} params;

layout(location = 0) out vec4 outColor;

void main() {
  outColor = params.color;
}
