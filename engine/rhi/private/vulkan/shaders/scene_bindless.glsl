// Fragment-side interface of the bindless scene shaders: the texture array and
// the values the bindless vertex shader hands over.
#extension GL_EXT_nonuniform_qualifier : require

layout(set = 0, binding = 0) uniform sampler2D uTextures[];

layout(location = 0) in vec3 fragWorldPos;
layout(location = 1) in vec3 fragWorldNormal;
layout(location = 2) in vec2 fragTexCoord;
layout(location = 3) in vec4 fragColor;
layout(location = 4) flat in uint fragTextureSlot;
layout(location = 5) flat in float fragMetallic;
layout(location = 6) flat in float fragRoughness;
layout(location = 7) in vec2 fragLightmapUV;
layout(location = 8) flat in uint fragLightmapSlot;
layout(location = 9) flat in vec4 fragEmissive;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

// A texture without a bindless slot reads as white instead of indexing past
// the array.
vec4 SampleBindless(uint slot, vec2 uv) {
  if (slot == kNoSlot) return vec4(1.0);
  return texture(uTextures[nonuniformEXT(slot)], uv);
}

Surface BindlessSurface(out vec4 texel) {
  texel = SampleBindless(fragTextureSlot, fragTexCoord);
  return MakeSurface(fragWorldPos, fragWorldNormal, texel.rgb * fragColor.rgb, clamp(fragMetallic, 0.0, 1.0),
                     clamp(fragRoughness, 0.04, 1.0));
}

bool HasLightmap() { return fragLightmapSlot != kNoSlot; }

vec3 LightmapIrradiance() { return SampleBindless(fragLightmapSlot, fragLightmapUV).rgb; }

vec3 MeshAmbient(Surface s) { return s.albedo * scene.meshAmbient.rgb * scene.meshAmbient.w; }

void WriteBindlessOutputs(Surface s, vec3 color, float texelAlpha) {
  outColor = vec4(color, texelAlpha * fragColor.a);
  outNormal = vec4(s.N * 0.5 + 0.5, s.roughness);
}
