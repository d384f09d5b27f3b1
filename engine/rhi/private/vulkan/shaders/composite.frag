#version 450
// HDR scene to the output image: exposure, vignette, tone mapping, grading,
// FXAA, sRGB encoding (only when the target does not encode it itself) and
// output-space dither.
layout(set = 0, binding = 0) uniform sampler2D hdrScene;
layout(set = 0, binding = 1) uniform sampler2D depthBuffer;
layout(set = 0, binding = 2) uniform sampler2D skyViewLUT;
layout(set = 0, binding = 3) uniform sampler3D aerialLUT;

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

float LinearizeDepth(float d) { return pc.nearPlane * pc.farPlane / (pc.farPlane - d * (pc.farPlane - pc.nearPlane)); }
float Hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.547); }
float DepthAt(vec2 uv) { return texture(depthBuffer, uv).r; }
float LinearAt(vec2 uv) { return LinearizeDepth(DepthAt(uv)); }

vec3 NormalFromDepth(vec2 uv, vec2 texel) {
  float c = LinearAt(uv);
  float r = LinearAt(uv + vec2(texel.x, 0.0)), l = LinearAt(uv - vec2(texel.x, 0.0));
  float d = LinearAt(uv + vec2(0.0, texel.y)), u = LinearAt(uv - vec2(0.0, texel.y));
  float dzdx = abs(r - c) < abs(c - l) ? r - c : c - l;
  float dzdy = abs(d - c) < abs(c - u) ? d - c : c - u;
  return normalize(cross(vec3(1.0, 0.0, dzdx), vec3(0.0, 1.0, dzdy)));
}

// n: NormalFromDepth at uv, shared with the reflections.
float ComputeSSAO(vec2 uv, float depth, vec3 n) {
  if (depth >= 1.0) return 1.0;
  float z = LinearizeDepth(depth);
  vec2 texel = 1.0 / vec2(textureSize(depthBuffer, 0));
  float occlusion = 0.0, weight = 0.0;
  for (int i = 0; i < 16; ++i) {
    float angle = Hash(uv * 1000.0 + float(i)) * 6.2831;
    float radius = Hash(uv * 2000.0 + float(i) + 0.5) * pc.ssaoRadius;
    vec2 offset = vec2(cos(angle), sin(angle)) * radius * texel * (20.0 / z);
    vec2 s = clamp(uv + offset, 0.001, 0.999);
    float diff = z - LinearAt(s);
    vec3 dir = normalize(vec3(offset, -diff));
    float w = max(0.0, dot(dir, n));
    float t = clamp((diff - 5.0 * pc.ssaoRadius) / (0.25 * pc.ssaoRadius - 5.0 * pc.ssaoRadius), 0.0, 1.0);
    float fade = t * t * (3.0 - 2.0 * t);
    if (diff > pc.ssaoBias) occlusion += w * fade;
    weight += w;
  }
  float ao = weight > 1e-4 ? occlusion / weight : 0.0;
  return 1.0 - ao * pc.ssaoIntensity;
}

float ComputeContactShadow(vec2 uv) {
  float depth = DepthAt(uv);
  if (depth >= 1.0) return 1.0;
  float z = LinearizeDepth(depth);
  vec2 stepV = vec2(0.3939193, -0.91914505) * pc.contactShadowLength / 8.0;
  vec2 p = uv;
  for (int i = 0; i < 8; ++i) {
    p += stepV;
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) return 1.0;
    float s = LinearAt(p);
    if (s < z - 0.01 && z - s < 0.5) return 0.5;
  }
  return 1.0;
}

vec3 ComputeSSR(vec2 uv, vec3 colour, float depth, vec3 n) {
  if (depth >= 1.0) return colour;
  float z = LinearizeDepth(depth);
  vec3 r = reflect(normalize(vec3(uv * 2.0 - 1.0, 1.0)), n);
  vec2 stepV = r.xy * 0.01;
  vec2 p = uv;
  float rayZ = z;
  for (int i = 0; i < 32; ++i) {
    p += stepV;
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) return colour;
    float s = LinearAt(p);
    rayZ += r.z * pc.ssrMaxDistance / 32.0;
    if (s < rayZ && rayZ - s < 0.5) {
      float edge = 1.0 - smoothstep(0.8, 1.0, max(abs(2.0 * p.x - 1.0), abs(2.0 * p.y - 1.0)));
      float fresnel = 0.5 * pow(1.0 - abs(n.z), 3.0);
      return mix(colour, texture(hdrScene, p).rgb, edge * fresnel);
    }
  }
  return colour;
}

vec3 ComputeVolumetricFog(vec2 uv, vec3 colour) {
  float depth = DepthAt(uv);
  float z = depth >= 1.0 ? pc.farPlane : LinearizeDepth(depth);
  float amount = clamp(1.0 - exp(-pc.fogDensity * max(z - 5.0, 0.0)), 0.0, 1.0) *
                 exp(-pc.fogHeightFalloff * max(uv.y - 0.5, 0.0) * 10.0);
  vec3 fogColour = texture(skyViewLUT, vec2(uv.x, 0.5)).rgb;
  if (pc.fogGodRayIntensity > 0.001 && pc.sunOnScreen > 0.5) {
    vec2 d = pc.sunScreenPos - uv;
    float len = length(d);
    d /= max(len, 0.001);
    float stepLen = len / 16.0;
    float sum = 0.0;
    for (int i = 0; i < 16; ++i) {
      vec2 s = clamp(uv + d * stepLen * float(i), 0.001, 0.999);
      if (DepthAt(s) >= 0.999) sum += 0.0625;
    }
    fogColour += vec3(1.0, 0.9, 0.7) * sum * pc.fogGodRayIntensity * (1.0 - len);
  }
  return mix(colour, fogColour, amount);
}

vec3 ComputeDOF(vec2 uv) {
  float z = LinearAt(uv);
  float dist = abs(z - pc.dofFocusDistance);
  float halfRange = pc.dofFocusRange * 0.5;
  float coc = dist > halfRange ? clamp((dist - halfRange) / pc.dofFocusDistance, 0.0, 1.0) : 0.0;
  vec3 base = texture(hdrScene, uv).rgb;
  if (coc < 0.01) return base;
  vec2 texel = 1.0 / vec2(textureSize(hdrScene, 0));
  float radius = coc * pc.dofBokehRadius;
  vec3 sum = vec3(0.0);
  float weight = 0.0;
  for (int i = 0; i < 12; ++i) {
    float angle = float(i) * 6.2831 / 12.0;
    float r = radius * (0.5 + 0.5 * Hash(uv + float(i)));
    vec2 s = clamp(uv + vec2(cos(angle), sin(angle)) * r * texel, 0.001, 0.999);
    float w = max(smoothstep(0.0, 2.0 * halfRange, abs(LinearAt(s) - pc.dofFocusDistance)), 0.1);
    sum += texture(hdrScene, s).rgb * w;
    weight += w;
  }
  return mix(base, sum / max(weight, 0.001), coc);
}

vec3 ApplyMotionBlur(vec2 uv, vec3 colour) {
  vec2 b = (uv - vec2(0.5)) * pc.motionBlurIntensity * 0.01;
  vec3 sum = colour;
  float weight = 1.0;
  for (int i = 1; i <= 8; ++i) {
    sum += texture(hdrScene, clamp(uv - b * float(i) / 8.0, 0.001, 0.999)).rgb;
    weight += 1.0;
  }
  return sum / weight;
}

vec3 ApplyChromaticAberration(vec2 uv, vec3 colour) {
  vec2 d = uv - vec2(0.5);
  float o = length(d) * pc.chromaticAberrationIntensity;
  return vec3(texture(hdrScene, uv + d * o).r, colour.g, texture(hdrScene, uv - d * o).b);
}

vec3 ComputeLensFlare(vec2 uv, vec2 texel) {
  const float w[8] = float[8](0.197, 0.175, 0.121, 0.066, 0.028, 0.0093, 0.0024, 0.0005);
  vec3 sum = vec3(0.0);
  for (int i = -7; i <= 7; ++i) {
    vec3 s = max(texture(hdrScene, uv + vec2(8.0 * float(i) * texel.x, 0.0)).rgb - 1.5 * pc.bloomThreshold, 0.0);
    sum += s * w[abs(i)];
  }
  return sum * vec3(0.75, 0.85, 1.05) * pc.lensFlareIntensity;
}

void main() {
  vec2 uv = PreRotateUV(fragUV);
  vec3 c = pc.fxaaEnabled > 0.5 ? FXAA(uv) : texture(hdrScene, uv).rgb;
  float depth = DepthAt(uv);
  vec3 n = vec3(0.0, 0.0, 1.0);
  if (depth < 1.0 && (pc.ssaoEnabled > 0.5 || pc.ssrEnabled > 0.5)) {
    n = NormalFromDepth(uv, 1.0 / vec2(textureSize(depthBuffer, 0)));
  }
  if (pc.ssaoEnabled > 0.5) c *= ComputeSSAO(uv, depth, n);
  if (pc.contactShadowsEnabled > 0.5) c *= ComputeContactShadow(uv);
  if (pc.ssrEnabled > 0.5) c = ComputeSSR(uv, c, depth, n);
  if (pc.fogEnabled > 0.5) c = ComputeVolumetricFog(uv, c);
  if (pc.aerialEnabled > 0.5) {
    float depth = DepthAt(uv);
    if (depth < 1.0) {
      float t = clamp(LinearizeDepth(depth) / max(pc.aerialMaxDistance, 1.0), 0.0, 1.0);
      vec4 a = texture(aerialLUT, vec3(uv, sqrt(t)));
      c = c * a.a + a.rgb;
    }
  }
  if (pc.dofEnabled > 0.5) c = ComputeDOF(uv);
  if (pc.motionBlurEnabled > 0.5) c = ApplyMotionBlur(uv, c);
  if (pc.chromaticAberrationEnabled > 0.5) c = ApplyChromaticAberration(uv, c);
  if (pc.lensFlareIntensity > 0.0) c += ComputeLensFlare(uv, 1.0 / vec2(textureSize(hdrScene, 0)));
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
