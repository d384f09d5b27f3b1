#version 450
// Depth-only caster pass over the mesh vertex format. Only the position moves
// the vertex; the other inputs of the format are declared so the program's
// interface names them, and the pipeline describes just what it reads.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;

layout(push_constant) uniform PushConstants {
  mat4 mvp;
  vec4 _pad;
} pc;

void main() {
  gl_Position = pc.mvp * vec4(inPosition, 1.0);
}
