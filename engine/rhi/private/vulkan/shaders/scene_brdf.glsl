// Metallic-roughness shading terms shared by the scene fragment shaders.

struct Surface {
  vec3 position;
  vec3 N;
  vec3 V;
  vec3 albedo;
  float metallic;
  float roughness;
  vec3 F0;
};

Surface MakeSurface(vec3 position, vec3 worldNormal, vec3 albedo, float metallic, float roughness) {
  Surface s;
  s.position = position;
  s.N = normalize(worldNormal);
  s.V = normalize(scene.cameraPos - position);
  s.albedo = albedo;
  s.metallic = metallic;
  s.roughness = roughness;
  s.F0 = mix(vec3(0.04), albedo, metallic);
  return s;
}

float DistributionGGX(vec3 N, vec3 H, float roughness) {
  float a = roughness * roughness;
  float a2 = a * a;
  float h = max(dot(N, H), 0.0);
  float d = h * h * (a2 - 1.0) + 1.0;
  return a2 / (PI * d * d);
}

float GeometrySchlickGGX(float NdotV, float roughness) {
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  return NdotV / (NdotV * (1.0 - k) + k);
}

float GeometrySmith(vec3 N, vec3 V, vec3 L, float roughness) {
  return GeometrySchlickGGX(max(dot(N, V), 0.0), roughness) *
         GeometrySchlickGGX(max(dot(N, L), 0.0), roughness);
}

vec3 FresnelSchlick(float cosTheta, vec3 F0) {
  return F0 + (1.0 - F0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}

vec3 FresnelSchlickRoughness(float cosTheta, vec3 F0, float roughness) {
  return F0 + (max(vec3(1.0 - roughness), F0) - F0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}

vec3 CookTorranceBRDF(vec3 N, vec3 V, vec3 L, vec3 albedo, float metallic, float roughness, vec3 F0) {
  vec3 H = normalize(V + L);
  float NdotL = max(dot(N, L), 0.0);
  vec3 F = FresnelSchlick(max(dot(H, V), 0.0), F0);
  vec3 specular = DistributionGGX(N, H, roughness) * GeometrySmith(N, V, L, roughness) * F /
                  (4.0 * max(dot(N, V), 0.0) * NdotL + 0.0001);
  vec3 kD = (1.0 - F) * (1.0 - metallic);
  return (kD * albedo / PI + specular) * NdotL;
}

vec3 SurfaceBRDF(Surface s, vec3 L) {
  return CookTorranceBRDF(s.N, s.V, L, s.albedo, s.metallic, s.roughness, s.F0);
}

vec3 EvaluateSH(vec3 n) {
  vec3 c[9];
  for (int i = 0; i < 9; ++i) c[i] = scene.shCoefficients[i].rgb;
  vec3 r = 0.886227 * c[0] + 1.023328 * (c[1] * n.y + c[2] * n.z + c[3] * n.x) +
           0.858086 * (c[4] * n.x * n.y + c[5] * n.y * n.z + c[7] * n.x * n.z) +
           0.247708 * c[6] * (3.0 * n.z * n.z - 1.0) + 0.429043 * c[8] * (n.x * n.x - n.y * n.y);
  return max(r, vec3(0.0));
}

// Inverse-square falloff that stays finite at the light, cut smoothly to zero
// at range; a range of 0 leaves the light unbounded.
float DistanceAttenuation(float d, float range) {
  float attenuation = 1.0 / (d * d + 1.0);
  if (range > 0.0) {
    float f = clamp(1.0 - d / range, 0.0, 1.0);
    attenuation *= f * f;
  }
  return attenuation;
}

vec3 AmbientFresnel(Surface s) {
  return FresnelSchlickRoughness(max(dot(s.N, s.V), 0.0), s.F0, s.roughness);
}
