#version 450
// HDR scene to the output image: exposure, vignette, tone mapping, grading,
// FXAA, sRGB encoding (only when the target does not encode it itself) and
// output-space dither.
layout(set = 0, binding = 0) uniform sampler2D hdrScene;
layout(set = 0, binding = 1) uniform sampler2D depthBuffer;

layout(std140, set = 0, binding = 12) uniform CompositePC {
  float ssaoRadius, ssaoBias, ssaoIntensity, nearPlane, farPlane;
  float ssaoEnabled, ssrEnabled, ssrMaxDistance;
  float fogEnabled, fogDensity, fogHeightFalloff, fogGodRayIntensity;
  float dofEnabled, dofFocusDistance, dofFocusRange, dofBokehRadius;
  float motionBlurEnabled, motionBlurIntensity;
  float chromaticAberrationEnabled, chromaticAberrationIntensity;
  float contactShadowsEnabled, contactShadowLength;
  float colorSaturation, colorContrast;
  float bloomEnabled, bloomIntensity, bloomThreshold, bloomRadius;
  float tonemapMode, vignetteIntensity, ditherStrength, exposureStops;
  float fxaaEnabled, lensFlareIntensity;
  vec2 sunScreenPos;
  float sunOnScreen, lucentSDFVizMesh, aerialEnabled, aerialMaxDistance;
  float vsmDebugEnabled, renderScale, rtAOVizEnabled, preRotation;
  vec4 lucentCameraPos;
  mat4 lucentInvViewProj;
  vec4 outputInfo;  // x: 1 when the target encodes sRGB on write
} pc;

layout(location = 0) in vec2 fragUV;
layout(location = 0) out vec4 outColor;

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec2 PreRotateUV(vec2 uv) {
  int r = int(pc.preRotation + 0.5);
  if (r == 1) return vec2(uv.y, 1.0 - uv.x);
  if (r == 2) return vec2(1.0 - uv.x, 1.0 - uv.y);
  if (r == 3) return vec2(1.0 - uv.y, uv.x);
  return uv;
}

vec3 ACESFilm(vec3 x) { return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }
vec3 Reinhard(vec3 x) { return x / (1.0 + x); }
vec3 AgX(vec3 x) {
  const mat3 m = mat3(0.84247905, 0.042328242, 0.042375654, 0.0784336, 0.87846863, 0.0784336, 0.079223745,
                      0.07916613, 0.879143);
  x = m * x;
  x = log2(max(x, vec3(1e-5)));
  x = clamp((x + 12.47393) / 16.5, 0.0, 1.0);
  vec3 x2 = x * x, x4 = x2 * x2;
  return clamp(15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232,
               0.0, 1.0);
}
vec3 PBRNeutral(vec3 x) {
  float m = max(x.r, max(x.g, x.b));
  float offset = m < 0.08 ? m - 6.25 * m * m : 0.04;
  x -= offset;
  float peak = m - offset;
  if (peak < 0.76) return clamp(x, 0.0, 1.0);
  float newPeak = 1.0 - 0.24 * 0.24 / (peak + 0.24 - 0.76);
  x *= newPeak / peak;
  float g = 1.0 - 1.0 / (0.15 * (peak - newPeak) + 1.0);
  return clamp(mix(x, vec3(newPeak), g), 0.0, 1.0);
}

vec3 FXAA(vec2 uv) {
  vec2 texel = 1.0 / vec2(textureSize(hdrScene, 0));
  vec3 centre = texture(hdrScene, uv).rgb;
  float M = Luma(centre);
  float N = Luma(texture(hdrScene, uv + vec2(0.0, -texel.y)).rgb);
  float S = Luma(texture(hdrScene, uv + vec2(0.0, texel.y)).rgb);
  float W = Luma(texture(hdrScene, uv + vec2(-texel.x, 0.0)).rgb);
  float E = Luma(texture(hdrScene, uv + vec2(texel.x, 0.0)).rgb);
  float lMax = max(M, max(max(N, S), max(W, E)));
  float lMin = min(M, min(min(N, S), min(W, E)));
  float range = lMax - lMin;
  if (range < max(0.0312, 0.125 * lMax)) return centre;
  float NW = Luma(texture(hdrScene, uv + vec2(-texel.x, -texel.y)).rgb);
  float NE = Luma(texture(hdrScene, uv + vec2(texel.x, -texel.y)).rgb);
  float SW = Luma(texture(hdrScene, uv + vec2(-texel.x, texel.y)).rgb);
  float SE = Luma(texture(hdrScene, uv + vec2(texel.x, texel.y)).rgb);
  float edgeH = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
  float edgeV = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
  bool horizontal = edgeH >= edgeV;
  float stepSize = horizontal ? texel.y : texel.x;
  float g1 = abs((horizontal ? N : W) - M);
  float g2 = abs((horizontal ? S : E) - M);
  float blend = clamp(0.5 - 0.25 * M / range, 0.0, 0.5);
  if (g1 < g2) stepSize = -stepSize;
  vec2 shifted = uv;
  if (horizontal) shifted.y += stepSize * blend;
  else shifted.x += stepSize * blend;
  return texture(hdrScene, shifted).rgb;
}

void main() {
  vec2 uv = PreRotateUV(fragUV);
  vec3 c = pc.fxaaEnabled > 0.5 ? FXAA(uv) : texture(hdrScene, uv).rgb;
  if (pc.exposureStops != 0.0) c *= exp2(pc.exposureStops);
  if (pc.vignetteIntensity > 0.0) {
    vec2 d = uv - vec2(0.5);
    c *= 1.0 - pc.vignetteIntensity * smoothstep(0.4, 1.6, 4.0 * dot(d, d));
  }
  int mode = int(pc.tonemapMode);
  if (mode == 1) c = Reinhard(c);
  else if (mode == 2) c = AgX(c);
  else if (mode == 3) c = PBRNeutral(c);
  else if (mode == 4) c = clamp(c, 0.0, 1.0);
  else c = ACESFilm(c);
  if (pc.colorSaturation != 1.0 || pc.colorContrast != 1.0) {
    c = 0.18 * pow(max(c, vec3(0.0)) / 0.18, vec3(pc.colorContrast));
    c = clamp(mix(vec3(Luma(c)), c, pc.colorSaturation), 0.0, 1.0);
  }
  // Gamma is encoded exactly once: here for UNORM targets; an *_SRGB target
  // encodes on write, so the value is handed back in linear form after the
  // output-space dither.
  c = pow(max(c, vec3(0.0)), vec3(0.45454547));
  if (pc.ditherStrength > 0.0) {
    float n = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.547);
    c += (n - 0.5) * pc.ditherStrength;
  }
  if (pc.outputInfo.x > 0.5) c = pow(clamp(c, 0.0, 1.0), vec3(2.2));
  outColor = vec4(c, 1.0);
}
