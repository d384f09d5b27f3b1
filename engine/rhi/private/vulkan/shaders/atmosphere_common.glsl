// Earth-like atmosphere shared by the look-up-table compute shaders.
const float kPlanetRadius = 6371000.0;
const float kAtmosphereTop = 6471000.0;
const vec3 kBetaRayleigh = vec3(5.5e-6, 13.0e-6, 22.4e-6);
const float kRayleighHeight = 7994.0;
const float kBetaMie = 21e-6;
const float kMieHeight = 1200.0;
const float kIsotropicPhase = 0.07957747;

// Far root of |o + t d| = radius, or -1 without an intersection.
float RaySphereExit(vec3 o, vec3 d, float radius) {
  float b = 2.0 * dot(o, d);
  float c = dot(o, o) - radius * radius;
  float disc = b * b - 4.0 * c;
  if (disc < 0.0) return -1.0;
  return (-b + sqrt(disc)) * 0.5;
}
// Near root, or -1 without an intersection.
float RaySphereEnter(vec3 o, vec3 d, float radius) {
  float b = 2.0 * dot(o, d);
  float c = dot(o, o) - radius * radius;
  float disc = b * b - 4.0 * c;
  if (disc < 0.0) return -1.0;
  return (-b - sqrt(disc)) * 0.5;
}

float RayleighPhase(float c) { return 0.059683103 * (1.0 + c * c); }
float MiePhase(float c, float g) {
  float g2 = g * g;
  return (1.0 - g2) / (4.0 * 3.14159265 * pow(1.0 + g2 - 2.0 * g * c, 1.5));
}

vec2 LutUv(float altitude, float cosZenith) {
  return vec2(clamp(cosZenith * 0.5 + 0.5, 0.0, 1.0), clamp(altitude / 100000.0, 0.0, 1.0));
}
