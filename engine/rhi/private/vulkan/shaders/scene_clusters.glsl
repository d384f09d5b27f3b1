// Clustered point-light lists: 16 x 9 screen tiles by 24 exponential depth
// slices, and the stochastic light choice used when a cluster is crowded.

layout(std430, set = 1, binding = 6) readonly buffer ClusterRanges { uvec2 items[]; } clusterRanges;
layout(std430, set = 1, binding = 7) readonly buffer LightIndices { uint items[]; } lightIndices;
layout(std430, set = 1, binding = 8) readonly buffer ClusterActive { uint words[]; } clusterActive;

bool ClusteringOn() { return SceneFlag(scene.clusterParams.w); }

// The cluster that holds a world position, or -1 when the grid is empty there.
int ClusterIndex(vec3 worldPos) {
  vec4 clip = scene.viewProjection * vec4(worldPos, 1.0);
  ivec3 tiles = max(ivec3(scene.clusterParams.xyz), ivec3(1));
  vec2 ndc = clip.xy / max(clip.w, 1e-6);
  ivec2 tile = clamp(ivec2(floor((ndc * 0.5 + 0.5) * vec2(tiles.xy))), ivec2(0), tiles.xy - 1);
  float nearZ = scene.clusterDepth.x;
  float farZ = scene.clusterDepth.y;
  int slice = 0;
  if (clip.w >= farZ) {
    slice = tiles.z - 1;
  } else if (clip.w > nearZ) {
    slice = clamp(int(floor(log(clip.w / nearZ) / log(farZ / nearZ) * float(tiles.z))), 0, tiles.z - 1);
  }
  return (slice * tiles.y + tile.y) * tiles.x + tile.x;
}

// First index into lightIndices and the number of lights of a cluster; inactive
// or out-of-range clusters are empty, and a range never runs past the index list.
uvec2 ClusterLights(int cluster) {
  if (cluster < 0 || cluster >= clusterRanges.items.length()) return uvec2(0u);
  uint word = uint(cluster) >> 5u;
  if (word >= uint(clusterActive.words.length())) return uvec2(0u);
  if ((clusterActive.words[word] & (1u << (uint(cluster) & 31u))) == 0u) return uvec2(0u);
  uvec2 range = clusterRanges.items[cluster];
  uint available = uint(lightIndices.items.length());
  uint first = min(range.x, available);
  return uvec2(first, min(range.y, available - first));
}

float VanDerCorput2(uint i) {
  return float(bitfieldReverse(i)) * 2.3283064365386963e-10;
}

uint StochasticPickLightIndex(uint count, uint sampleIndex, uint seed) {
  if (count == 0u) return 0u;
  uint mixed = seed * 0x9E3779B1u + sampleIndex * 0x5F356495u;
  float u = VanDerCorput2(mixed);
  // u may round up to 1.0; the modulo folds that back into the list.
  return uint(floor(u * float(count))) % count;
}

// The point lights that may reach a position: its cluster's list with
// clustering on, else every light of the frame.
struct PointLightList {
  bool clustered;
  uint first;
  uint count;
};

PointLightList GatherPointLights(vec3 worldPos) {
  PointLightList list;
  list.clustered = ClusteringOn();
  if (list.clustered) {
    uvec2 range = ClusterLights(ClusterIndex(worldPos));
    list.first = range.x;
    list.count = range.y;
  } else {
    list.first = 0u;
    list.count = uint(PointLightCount());
  }
  return list;
}

// Index into pointLights of a list entry, or -1 when a stale index points past
// this frame's lights.
int PointLightIndex(PointLightList list, uint entry) {
  uint index = list.clustered ? lightIndices.items[list.first + entry] : entry;
  return index < uint(PointLightCount()) ? int(index) : -1;
}
