// Area lights (rectangle, disc, sphere, tube) lit from one representative
// point on the shape: the point closest to the shaded surface.

struct AreaLightData {
  vec4 positionAndShape;
  vec4 rightAndWidth;
  vec4 upAndHeight;
  vec4 forwardAndRadius;
  vec4 colorAndIntensity;
  vec4 rangeFalloffTwoSided;
};
layout(std430, set = 1, binding = 5) readonly buffer AreaLights { AreaLightData items[]; } areaLights;

int AreaLightCount() { return clamp(scene.areaLightCount, 0, areaLights.items.length()); }

const int kShapeRectangle = 0;
const int kShapeDisc = 1;
const int kShapeSphere = 2;
const int kShapeTube = 3;

vec3 ShadeAreaLight(Surface s, AreaLightData light) {
  int shape = int(floor(light.positionAndShape.w + 0.5));
  vec3 centre = light.positionAndShape.xyz;
  vec3 right = light.rightAndWidth.xyz;
  vec3 up = light.upAndHeight.xyz;
  vec3 forward = light.forwardAndRadius.xyz;
  vec3 offset = s.position - centre;
  bool twoSided = SceneFlag(light.rangeFalloffTwoSided.z);
  if (!twoSided && (shape == kShapeRectangle || shape == kShapeDisc) && dot(offset, forward) < 0.0) {
    return vec3(0.0);
  }
  vec3 closest;
  if (shape == kShapeRectangle) {
    float halfWidth = light.rightAndWidth.w * 0.5;
    float halfHeight = light.upAndHeight.w * 0.5;
    closest = centre + right * clamp(dot(offset, right), -halfWidth, halfWidth) +
              up * clamp(dot(offset, up), -halfHeight, halfHeight);
  } else if (shape == kShapeDisc) {
    float discRadius = light.upAndHeight.w;
    vec3 inPlane = offset - forward * dot(offset, forward);
    float len = length(inPlane);
    if (len > discRadius) inPlane *= discRadius / len;
    closest = centre + inPlane;
  } else if (shape == kShapeSphere) {
    float sphereRadius = light.forwardAndRadius.w;
    float len = length(offset);
    closest = len <= sphereRadius ? s.position : centre + offset * (sphereRadius / len);
  } else {
    float halfWidth = light.rightAndWidth.w * 0.5;
    closest = centre + right * clamp(dot(offset, right), -halfWidth, halfWidth);
  }
  vec3 L = closest - s.position;
  float d = length(L);
  if (d < 0.0001) return vec3(0.0);
  L /= d;
  float attenuation = DistanceAttenuation(d, light.rangeFalloffTwoSided.x);
  return SurfaceBRDF(s, L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
}
