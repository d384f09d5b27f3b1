// Procedural sky radiance shared by the sky pass and the scene shaders'
// specular environment, so reflections match the visible sky.

vec3 SkyRadiance(vec3 dir, vec3 sunDir, float sunIntensity) {
  float sunY = sunDir.y;
  float day = smoothstep(0.0, 1.0, clamp((sunY + 0.1) / 0.4, 0.0, 1.0));
  float horizonGlow = smoothstep(0.0, 1.0, clamp((sunY + 0.1) / 0.2, 0.0, 1.0)) *
                      (1.0 - smoothstep(0.0, 1.0, clamp(2.0 * sunY, 0.0, 1.0)));
  vec3 zenith = mix(vec3(0.01, 0.015, 0.03), vec3(0.18, 0.36, 0.85), day);
  vec3 horizon = mix(vec3(0.02, 0.025, 0.04), vec3(0.62, 0.74, 0.92), day) + vec3(0.95, 0.55, 0.25) * 0.4 * horizonGlow;
  float y = dir.y;
  vec3 color;
  if (y >= 0.0) {
    color = mix(horizon, zenith, pow(y, 0.45));
  } else {
    // Below the horizon: a dim ground bounce fading out of the horizon colour.
    color = mix(horizon, vec3(0.10, 0.08, 0.06) * (0.2 + 0.8 * day), clamp(-y * 4.0, 0.0, 1.0));
  }
  float cosSun = max(dot(dir, sunDir), 0.0);
  color += vec3(1.0, 0.85, 0.6) * pow(cosSun, 48.0) * 0.35 * day;
  color += vec3(1.0, 0.95, 0.85) * smoothstep(0.9994, 0.9997, cosSun) * 8.0 * step(0.0, y);
  return color * (sunIntensity / 3.0);
}
