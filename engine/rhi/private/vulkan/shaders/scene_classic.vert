#version 450
// Classic scene vertex shader: one model matrix and colour per draw (or per
// instance from instanceBuf), optional skinning.
#include "scene_common.glsl"
#include "scene_instances.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;
layout(location = 7) in vec4 inColor;

layout(location = 0) out vec3 fragWorldPos;
layout(location = 1) out vec3 fragWorldNormal;
layout(location = 2) out vec2 fragTexCoord;
layout(location = 3) out vec4 fragColor;

void main() {
  InstanceData object = SelectObject();
  vec4 position = vec4(inPosition, 1.0);
  vec3 normal = inNormal;
  SkinVertex(inBoneIndices, inBoneWeights, position, normal);
  vec4 world = object.model * position;
  fragWorldPos = world.xyz;
  fragWorldNormal = mat3(object.model) * normal;
  fragTexCoord = inTexCoord;
  fragColor = object.objectColor * inColor;
  gl_Position = scene.viewProjection * world;
}
