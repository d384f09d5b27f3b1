#version 450
// Bindless scene vertex shader: the classic transform and skinning plus the
// per-object material values (texture and lightmap slots, metallic, roughness,
// emissive) handed flat to the fragment stage.
#include "scene_common.glsl"
#include "scene_instances.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec3 inTangent;  // part of the vertex format; no normal mapping yet
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;
layout(location = 6) in vec2 inLightmapUV;
layout(location = 7) in vec4 inColor;

layout(location = 0) out vec3 fragWorldPos;
layout(location = 1) out vec3 fragWorldNormal;
layout(location = 2) out vec2 fragTexCoord;
layout(location = 3) out vec4 fragColor;
layout(location = 4) flat out uint fragTextureSlot;
layout(location = 5) flat out float fragMetallic;
layout(location = 6) flat out float fragRoughness;
layout(location = 7) out vec2 fragLightmapUV;
layout(location = 8) flat out uint fragLightmapSlot;
layout(location = 9) flat out vec4 fragEmissive;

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
  fragTextureSlot = object.textureSlot;
  fragMetallic = object.metallic;
  fragRoughness = object.roughness;
  fragLightmapUV = inLightmapUV;
  fragLightmapSlot = object.lightmapSlot;
  fragEmissive = object.emissive;
  gl_Position = scene.viewProjection * world;
}
