#version 450
// Classic scene vertex shader: one model matrix and colour per draw (or per
// instance from instanceBuf), optional skinning.
#include "scene_common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;
layout(location = 7) in vec4 inColor;

struct InstanceData {
  mat4 model;
  vec4 objectColor;
  uint textureSlot;
  float metallic;
  float roughness;
  uint lightmapSlot;
  vec4 emissive;
};
layout(std430, set = 1, binding = 2) readonly buffer BoneMatrices { mat4 bones[]; } skinning;
layout(std430, set = 1, binding = 3) readonly buffer Instances { InstanceData items[]; } instanceBuf;

layout(location = 0) out vec3 fragWorldPos;
layout(location = 1) out vec3 fragWorldNormal;
layout(location = 2) out vec2 fragTexCoord;
layout(location = 3) out vec4 fragColor;

void main() {
  mat4 model = pc.model;
  vec4 color = pc.objectColor;
  if (gl_InstanceIndex > 0 || pc.objectColor.a < -0.5) {
    model = instanceBuf.items[gl_InstanceIndex].model;
    color = instanceBuf.items[gl_InstanceIndex].objectColor;
  }
  vec4 position = vec4(inPosition, 1.0);
  vec3 normal = inNormal;
  float weightSum = inBoneWeights.x + inBoneWeights.y + inBoneWeights.z + inBoneWeights.w;
  if (weightSum > 0.0) {
    mat4 skin = inBoneWeights.x * skinning.bones[min(inBoneIndices.x, 255u)] +
                inBoneWeights.y * skinning.bones[min(inBoneIndices.y, 255u)] +
                inBoneWeights.z * skinning.bones[min(inBoneIndices.z, 255u)] +
                inBoneWeights.w * skinning.bones[min(inBoneIndices.w, 255u)];
    position = skin * position;
    normal = mat3(skin) * normal;
  }
  vec4 world = model * position;
  fragWorldPos = world.xyz;
  fragWorldNormal = mat3(model) * normal;
  fragTexCoord = inTexCoord;
  fragColor = color * inColor;
  gl_Position = scene.viewProjection * world;
}
