// Sky-view specular environment shared by the scene fragment shaders.

layout(set = 3, binding = 0) uniform sampler2D uSkyViewLUT;

vec3 ReflectionVector(Surface s) {
  vec3 R = reflect(-s.V, s.N);
  return length(R) < 0.00001 ? vec3(0.0, 1.0, 0.0) : normalize(R);
}

// The sky-view texture is laid out by longitude (0..2 pi) and latitude.
vec3 SampleSkyView(vec3 R) {
  float longitude = atan(R.z, R.x);
  if (longitude < 0.0) longitude += 2.0 * PI;
  float latitude = asin(clamp(R.y, -1.0, 1.0));
  return texture(uSkyViewLUT, vec2(longitude / (2.0 * PI), (latitude + 0.5 * PI) / PI)).rgb;
}

// Environment colour plus the constant specular term, before the BRDF.
vec3 SpecularEnvironment(vec3 environment) {
  return environment + scene.iblSpecular.rgb * scene.iblSpecular.w;
}

// Split-sum stand-in used where no BRDF look-up applies.
vec3 ApproximateSpecular(vec3 specEnv, vec3 F_env, float roughness) {
  return specEnv * F_env * (1.0 - roughness * roughness);
}

vec3 SkySpecular(Surface s, vec3 F_env) {
  return ApproximateSpecular(SpecularEnvironment(SampleSkyView(ReflectionVector(s))), F_env, s.roughness);
}
