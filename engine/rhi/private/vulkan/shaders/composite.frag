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

vec3 TonemapACES(vec3 x) {
  const float a = 2.51, b = 0.03, c = 2.43, d = 0.59, e = 0.14;
  return clamp((x * (a * x + b)) / (x * (c * x + d) + e), 0.0, 1.0);
}
vec3 TonemapReinhard(vec3 x) { return x / (1.0 + x); }
vec3 TonemapAgX(vec3 x) {
  // Log2 encoding over a fixed range, then a sigmoid fit.
  const mat3 inset = mat3(0.842479, 0.0423282, 0.0423756, 0.0784336, 0.878468, 0.0784336, 0.0792237, 0.0791661, 0.879142);
  x = inset * max(x, vec3(1e-10));
  x = clamp((log2(x) + 12.47393) / 16.5, 0.0, 1.0);
  vec3 x2 = x * x, x4 = x2 * x2;
  return clamp(15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232, 0.0, 1.0);
}
vec3 TonemapPbrNeutral(vec3 color) {
  const float startCompression = 0.8 - 0.04;
  const float desaturation = 0.15;
  float x = min(color.r, min(color.g, color.b));
  float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
  color -= offset;
  float peak = max(color.r, max(color.g, color.b));
  if (peak < startCompression) return color;
  const float d = 1.0 - startCompression;
  float newPeak = 1.0 - d * d / (peak + d - startCompression);
  color *= newPeak / peak;
  float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
  return mix(color, vec3(newPeak), g);
}

// Exposure, vignette, curve and grading of one HDR colour.
vec3 ToneMap(vec3 hdr, vec2 uv) {
  vec3 c = max(hdr, vec3(0.0)) * exp2(pc.exposureStops);
  vec2 d = uv - 0.5;
  c *= clamp(1.0 - pc.vignetteIntensity * dot(d, d) * 2.0, 0.0, 1.0);
  int mode = int(pc.tonemapMode + 0.5);
  if (mode == 1) c = TonemapReinhard(c);
  else if (mode == 2) c = TonemapAgX(c);
  else if (mode == 3) c = TonemapPbrNeutral(c);
  else if (mode == 4) c = clamp(c, 0.0, 1.0);
  else c = TonemapACES(c);
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  c = mix(vec3(luma), c, pc.colorSaturation);
  c = (c - 0.5) * pc.colorContrast + 0.5;
  return clamp(c, 0.0, 1.0);
}

// Perceptual luma of an HDR sample, cheap enough for the edge search.
float EdgeLuma(vec3 hdr) {
  float l = dot(max(hdr, vec3(0.0)), vec3(0.299, 0.587, 0.114)) * exp2(pc.exposureStops);
  return sqrt(l / (1.0 + l));
}

// FXAA on the HDR source: edges are found on a compressed luma, the blend is
// made in HDR and tone-mapped once.
vec3 FXAA(vec2 uv) {
  vec2 texel = 1.0 / vec2(textureSize(hdrScene, 0));
  vec3 cM = texture(hdrScene, uv).rgb;
  vec3 cN = texture(hdrScene, uv + vec2(0.0, -texel.y)).rgb;
  vec3 cS = texture(hdrScene, uv + vec2(0.0, texel.y)).rgb;
  vec3 cW = texture(hdrScene, uv + vec2(-texel.x, 0.0)).rgb;
  vec3 cE = texture(hdrScene, uv + vec2(texel.x, 0.0)).rgb;
  float lM = EdgeLuma(cM), lN = EdgeLuma(cN), lS = EdgeLuma(cS), lW = EdgeLuma(cW), lE = EdgeLuma(cE);
  float lMin = min(lM, min(min(lN, lS), min(lW, lE)));
  float lMax = max(lM, max(max(lN, lS), max(lW, lE)));
  float range = lMax - lMin;
  if (range < max(0.0312, lMax * 0.125)) return ToneMap(cM, uv);
  // Blend across the edge: perpendicular to the stronger gradient.
  bool horizontal = abs(lN + lS - 2.0 * lM) >= abs(lW + lE - 2.0 * lM);
  vec3 a = horizontal ? cN : cW;
  vec3 b = horizontal ? cS : cE;
  float blend = clamp(abs((lN + lS + lW + lE) * 0.25 - lM) / range, 0.0, 1.0);
  blend = smoothstep(0.0, 1.0, blend) * 0.75;
  return ToneMap(mix(cM, (a + b) * 0.5, blend * 0.5), uv);
}

vec3 EncodeSrgb(vec3 c) {
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
vec3 DecodeSrgb(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main() {
  vec3 c = pc.fxaaEnabled > 0.5 ? FXAA(fragUV) : ToneMap(texture(hdrScene, fragUV).rgb, fragUV);
  // Dither in output (encoded) space; the gamma curve is applied exactly once:
  // here for UNORM targets, by the hardware for *_SRGB targets.
  vec3 encoded = EncodeSrgb(c);
  float noise = fract(sin(dot(floor(gl_FragCoord.xy), vec2(12.9898, 78.233))) * 43758.5453) - 0.5;
  encoded = clamp(encoded + noise * pc.ditherStrength, 0.0, 1.0);
  outColor = vec4(pc.outputInfo.x > 0.5 ? DecodeSrgb(encoded) : encoded, 1.0);
}
