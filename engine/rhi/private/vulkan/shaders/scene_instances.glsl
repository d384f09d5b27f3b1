// Per-object values and skinning for the scene vertex shaders.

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

// Instanced draws, and single draws that flag it with objectColor.a = -1, take
// their values from instanceBuf; the rest from the push constants.
InstanceData SelectObject() {
  InstanceData object;
  if (gl_InstanceIndex > 0 || pc.objectColor.a < -0.5) {
    // An index past the buffer would read another allocation; use the last entry.
    uint last = uint(max(instanceBuf.items.length() - 1, 0));
    object = instanceBuf.items[min(uint(gl_InstanceIndex), last)];
  } else {
    object.model = pc.model;
    object.objectColor = pc.objectColor;
    object.textureSlot = pc.textureSlot;
    object.metallic = pc.metallic;
    object.roughness = pc.roughness;
    object.lightmapSlot = pc.lightmapSlot;
    object.emissive = pc.emissive;
  }
  return object;
}

mat4 BoneMatrix(uint index) {
  uint last = uint(max(skinning.bones.length() - 1, 0));
  return skinning.bones[min(index, last)];
}

// Weights summing to 0 mean an unskinned vertex, whatever its indices say.
void SkinVertex(uvec4 boneIndices, vec4 boneWeights, inout vec4 position, inout vec3 normal) {
  float weightSum = boneWeights.x + boneWeights.y + boneWeights.z + boneWeights.w;
  if (weightSum > 0.0) {
    mat4 skin = boneWeights.x * BoneMatrix(boneIndices.x) + boneWeights.y * BoneMatrix(boneIndices.y) +
                boneWeights.z * BoneMatrix(boneIndices.z) + boneWeights.w * BoneMatrix(boneIndices.w);
    position = skin * position;
    normal = mat3(skin) * normal;
  }
}
