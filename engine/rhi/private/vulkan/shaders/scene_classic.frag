#version 450
// Classic scene fragment shader for devices without descriptor indexing:
// metallic 0 / roughness 0.5 shading with the cascade-shadowed sun, every point
// and spot light unshadowed, spherical-harmonic ambient and the sky-view texture
// as specular environment.
#include "scene_common.glsl"
#include "scene_brdf.glsl"
#include "scene_lights.glsl"
#include "scene_shadows.glsl"
#include "scene_environment.glsl"

layout(set = 0, binding = 0) uniform sampler2D baseColorTex;

layout(location = 0) in vec3 fragWorldPos;
layout(location = 1) in vec3 fragWorldNormal;
layout(location = 2) in vec2 fragTexCoord;
layout(location = 3) in vec4 fragColor;

layout(location = 0) out vec4 outColor;
// The composite pass reads the normal target, so this path fills it too.
layout(location = 1) out vec4 outNormal;

void main() {
  vec4 texel = texture(baseColorTex, fragTexCoord);
  Surface s = MakeSurface(fragWorldPos, fragWorldNormal, texel.rgb * fragColor.rgb, 0.0, 0.5);

  vec3 Lo = ShadeSun(s) * CascadeShadow(s.position);
  int pointCount = PointLightCount();
  for (int i = 0; i < pointCount; ++i) Lo += ShadePointLight(s, pointLights.items[i]);
  int spotCount = SpotLightCount();
  for (int i = 0; i < spotCount; ++i) Lo += ShadeSpotLight(s, spotLights.items[i], 1.0);

  vec3 F_env = AmbientFresnel(s);
  vec3 kD_env = (1.0 - F_env) * (1.0 - s.metallic);
  vec3 diffuse = kD_env * EvaluateSH(s.N) * s.albedo;
  vec3 specular = SkySpecular(s, F_env);

  outColor = vec4(diffuse + specular + Lo, texel.a * fragColor.a);
  outNormal = vec4(s.N * 0.5 + 0.5, s.roughness);
}
