// The procedural vegetation and rock builders of MeshData. All randomness
// comes from integer hashes of fixed keys and fixed seeds, and every step is
// single-precision in a fixed order, so a mesh is identical bit for bit on
// every run and every machine running the same binary.

#include "engine/rhi/private/mesh_data.h"

#include <glm/geometric.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vexa::rhi {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kInv2Pow24 = 1.0f / 16777216.0f;

// lowbias32: a cheap integer hash with good avalanche.
std::uint32_t Hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Grass values in [0, 1], keyed by blade or clump number.
float GrassRandom(std::uint32_t key) { return static_cast<float>(Hash32(key) & 0xFFFFFFu) / 16777215.0f; }

// The tree's stream of values in [0, 1): shared by the whole recursion so the
// branch structure depends only on the draw order.
class TreeRandom {
 public:
  explicit TreeRandom(std::uint32_t seed) : seed_(seed) {}
  float Next() {
    // The counter advances on every call, so each call returns a new value. The sequence depends
    // only on the seed and how many values have been drawn; the unsigned arithmetic wraps.
    const std::uint32_t x = counter_ * 747796405u - seed_ * 1403630843u;
    ++counter_;
    return static_cast<float>(Hash32(x) & 0xFFFFFFu) * kInv2Pow24;
  }

 private:
  std::uint32_t seed_;
  std::uint32_t counter_ = 0;
};

float LatticeValue(std::int32_t ix, std::int32_t iy, std::int32_t iz, std::uint32_t seed) {
  // The cell's three integer coordinates and the seed are mixed into one word. Negative
  // coordinates convert to unsigned by wrapping, so every cell gets a value.
  std::uint32_t h = static_cast<std::uint32_t>(ix) * 374761393u + static_cast<std::uint32_t>(iy) * 668265263u -
                    static_cast<std::uint32_t>(iz) * 2048144777u + seed * 362437u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFFu) * kInv2Pow24;
}

float Lerp(float a, float b, float w) { return a + (b - a) * w; }

// This is 3t^2 - 2t^3: it gives 0 at t = 0 and 1 at t = 1, with zero slope at both ends, so the
// blend has no crease at cell borders. Example: t = 0.25 gives 0.15625.
float SmoothWeight(float t) { return t * t * (3.0f - 2.0f * t); }

// Trilinearly blended lattice values with a smoothstep weight, in [0, 1).
float ValueNoise(const glm::vec3& q) {
  constexpr std::uint32_t kSeed = 1337;
  const glm::vec3 cell(std::floor(q.x), std::floor(q.y), std::floor(q.z));
  const auto ix = static_cast<std::int32_t>(cell.x);
  const auto iy = static_cast<std::int32_t>(cell.y);
  const auto iz = static_cast<std::int32_t>(cell.z);
  const glm::vec3 f = q - cell;
  const float wx = SmoothWeight(f.x), wy = SmoothWeight(f.y), wz = SmoothWeight(f.z);
  auto value = [&](std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return LatticeValue(ix + dx, iy + dy, iz + dz, kSeed);
  };
  // The eight corner values are blended along x, then y, then z. Each step is a convex mix, so the
  // result stays in [0, 1).
  const float x00 = Lerp(value(0, 0, 0), value(1, 0, 0), wx);
  const float x10 = Lerp(value(0, 1, 0), value(1, 1, 0), wx);
  const float x01 = Lerp(value(0, 0, 1), value(1, 0, 1), wx);
  const float x11 = Lerp(value(0, 1, 1), value(1, 1, 1), wx);
  const float y0 = Lerp(x00, x10, wy);
  const float y1 = Lerp(x01, x11, wy);
  return Lerp(y0, y1, wz);
}

// A zero vector would normalize to NaN and poison every vertex built from it
// (a zero-height blade, a lean that exactly cancels the facing).
glm::vec3 NormalizeOr(const glm::vec3& v, const glm::vec3& fallback) {
  const float length = glm::length(v);
  return length > 0.0f ? glm::normalize(v) : fallback;
}

// Reference axis for building a frame around a direction: never parallel to it.
glm::vec3 FrameReference(const glm::vec3& axis) {
  return std::fabs(axis.y) > 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
}

Vertex MakeVertex(const glm::vec3& p, const glm::vec3& n, const glm::vec2& uv, const glm::vec3& t,
                  const glm::vec4& color) {
  Vertex v;
  v.position = p;
  v.normal = n;
  v.texCoord = uv;
  v.tangent = t;
  v.color = color;
  return v;
}

// Walks one tree's recursive branch structure, appending either the branch
// tubes or the leaf clusters at the depth-0 tips. Both variants draw the same
// random values in the same order, so a leaves mesh fits its branches mesh.
class TreeBuilder {
 public:
  // The leaf sphere (8 segments, 5 rings: 54 vertices, 240 indices) is built once and copied to
  // every tip; the branches variant keeps it empty.
  TreeBuilder(MeshData& mesh, bool leaves, float leafSize)
      : mesh_(mesh), leaves_(leaves), leaf_(leaves ? MeshData::CreateSphere(8, 5, leafSize) : MeshData{}) {}

  void Grow(const glm::vec3& start, const glm::vec3& direction, float length, float radius, int depth) {
    const glm::vec3 end = start + direction * length;
    // The branch tapers to 72% of its root radius. Children start with that tip radius, so the
    // tubes meet without a step.
    const float tip = radius * 0.72f;
    if (!leaves_) AppendBranch(start, end, radius, tip);
    if (depth > 0) {
      // All random draws happen whatever leaves_ is, which keeps the two variants in step. Each
      // branching step makes two or three children.
      const int count = rng_.Next() >= 0.5f ? 3 : 2;
      const float first = rng_.Next() * kTwoPi;
      const glm::vec3 u2 = glm::normalize(glm::cross(FrameReference(direction), direction));
      const glm::vec3 w2 = glm::cross(direction, u2);
      for (int i = 0; i < count; ++i) {
        // Each child leans 0.4 to 0.9 radians off its parent. The children are spaced evenly
        // around it after a random starting angle, with up to 0.35 radians of jitter either way,
        // and each is 62% to 80% as long as its parent.
        const float tilt = rng_.Next() * 0.5f + 0.4f;
        const float phi =
            (rng_.Next() - 0.5f) * 0.7f + static_cast<float>(i) * kTwoPi / static_cast<float>(count) + first;
        const float childLength = (rng_.Next() * 0.18f + 0.62f) * length;
        // The small +y term bends every child upward before it is normalised.
        const glm::vec3 child = glm::normalize(std::sin(tilt) * (u2 * std::cos(phi) + w2 * std::sin(phi)) +
                                               std::cos(tilt) * direction + glm::vec3(0.0f, 0.12f, 0.0f));
        // The child starts at this branch's end. depth falls by one per level, so only the ends of
        // depth-0 branches carry leaves.
        Grow(end, child, childLength, tip, depth - 1);
      }
    } else if (leaves_) {
      AppendLeafCluster(end);
    }
  }

 private:
  void AppendBranch(const glm::vec3& start, const glm::vec3& end, float rootRadius, float tipRadius) {
    glm::vec3 axis = end - start;
    // A zero-length branch has no axis to build a frame on, so it adds no geometry.
    if (glm::length(axis) < 1e-5f) return;
    axis = glm::normalize(axis);
    const glm::vec3 u = glm::normalize(glm::cross(FrameReference(axis), axis));
    const glm::vec3 w = glm::cross(axis, u);
    const auto base = static_cast<std::uint32_t>(mesh_.vertices.size());
    for (int ring = 0; ring < 2; ++ring) {
      const glm::vec3& centre = ring == 0 ? start : end;
      const float ringRadius = ring == 0 ? rootRadius : tipRadius;
      // Six vertices per ring make five faces: k = 5 repeats k = 0's position with u = 1 for the
      // texture seam. Each branch gets 12 vertices and 10 triangles.
      for (int k = 0; k <= 5; ++k) {
        const float theta = static_cast<float>(k) * kTwoPi / 5.0f;
        const glm::vec3 n = w * std::sin(theta) + u * std::cos(theta);
        mesh_.vertices.push_back(MakeVertex(centre + n * ringRadius, n,
                                            {static_cast<float>(k) / 5.0f, static_cast<float>(ring)}, axis,
                                            glm::vec4(1.0f)));
      }
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
      // Vertex base + i is on the root ring, and base + i + 6 is the matching one on the tip ring.
      mesh_.indices.insert(mesh_.indices.end(),
                           {base + i, base + i + 6, base + i + 1, base + i + 6, base + i + 7, base + i + 1});
    }
  }

  void AppendLeafCluster(const glm::vec3& centre) {
    const auto base = static_cast<std::uint32_t>(mesh_.vertices.size());
    // Each vertex is copied by value and moved by centre, and the leaf indices are rebased past
    // the vertices already in the mesh.
    for (Vertex v : leaf_.vertices) {
      v.position += centre;
      mesh_.vertices.push_back(v);
    }
    for (std::uint32_t index : leaf_.indices) mesh_.indices.push_back(base + index);
  }

  MeshData& mesh_;
  bool leaves_;
  MeshData leaf_;
  TreeRandom rng_{2025};
};

}  // namespace

MeshData MeshData::CreateGrassBlades(std::uint32_t bladeCount, std::uint32_t, std::uint32_t sides, float spread,
                                     float height, float radius, std::uint32_t clumpCount, float bend, float leanX,
                                     float leanZ, float maskStrength) {
  MeshData mesh;
  // A blade without faces has no geometry, and the ring angle would divide by zero.
  if (sides == 0) return mesh;
  // Without clumps every blade would divide by zero; one clump keeps the patch whole.
  if (clumpCount == 0) clumpCount = 1;

  const std::size_t ringSize = std::size_t{sides} + 1;
  // Each blade has six rings of sides + 1 vertices and 5 x sides quads of 6 indices. Blades
  // dropped by the mask make this an upper bound.
  mesh.vertices.reserve(std::size_t{bladeCount} * ringSize * 6);
  mesh.indices.reserve(std::size_t{bladeCount} * sides * 30);

  const float lean = std::fmin(1.0f, std::sqrt(leanX * leanX + leanZ * leanZ));
  // Scatter within a clump shrinks as clumps multiply; for example, spread 2 with 4 clumps gives a
  // jitter of 0.5.
  const float jitter = spread * 0.5f / std::sqrt(static_cast<float>(clumpCount));
  std::array<glm::vec3, 6> spine;

  for (std::uint32_t i = 0; i < bladeCount; ++i) {
    // Blades are dealt to clumps round-robin. Each blade's values are keyed by its own number, so
    // dropping one blade changes no other.
    const std::uint32_t c = i % clumpCount;
    // Height is a per-blade factor of 0.82 to 1.14, times a per-clump factor of 0.7 to 1.2, times
    // height.
    float bladeHeight = (GrassRandom(4 * i + 3) * 0.32f + 0.82f) * (GrassRandom(8 * c + 3) * 0.5f + 0.7f) * height;
    // The clump centre lies within spread/2 of the origin, and the blade within jitter/2 of its
    // clump centre, on each of x and z.
    const float x = (GrassRandom(4 * i) - 0.5f) * jitter + (GrassRandom(8 * c) - 0.5f) * spread;
    const float z = (GrassRandom(4 * i + 1) - 0.5f) * jitter + (GrassRandom(8 * c + 1) - 0.5f) * spread;

    if (maskStrength > 0.0f) {
      // This is a smooth density field over the patch, clamped to [0, 1]. keep falls from 1
      // towards density as maskStrength rises. Example: density 0.4 at strength 1 gives keep 0.4,
      // so a blade whose value exceeds 0.4 is dropped, and a kept blade grows 0.7 times as tall.
      float density = std::sin(x * 0.85f + 1.3f) * 0.3f + 0.5f + std::cos(z * 1.05f - 0.7f) * 0.28f +
                      std::sin((z + x) * 0.55f) * 0.18f;
      density = std::fmin(1.0f, std::fmax(0.0f, density));
      const float keep = 1.0f - (1.0f - density) * maskStrength;
      if (GrassRandom(23 * i + 13) > keep) continue;
      bladeHeight = (keep * 0.5f + 0.5f) * bladeHeight;
    }

    // Each clump has a random heading, and each blade turns up to 0.35 radians either way off it.
    const float facing = (GrassRandom(4 * i + 2) - 0.5f) * 0.7f + GrassRandom(8 * c + 2) * kTwoPi;
    const glm::vec3 own(std::cos(facing), 0.0f, std::sin(facing));
    // With lean, the heading is pulled toward (leanX, leanZ), and the blade's own heading is
    // weighted by 1 - lean, so at lean 1 it drops out. dir.y is 0, so the bow below only moves the
    // blade sideways.
    const glm::vec3 dir =
        lean > 0.0f ? NormalizeOr(glm::vec3(leanX + std::cos(facing) * (1.0f - lean), 0.0f,
                                            leanZ + std::sin(facing) * (1.0f - lean)),
                                  own)
                    : own;

    const float phase = GrassRandom(6 * i + 5) * kTwoPi;
    // The spine turns between one and 2.6 full turns over the blade, starting from a random phase.
    const float twist = (GrassRandom(6 * i + 4) * 1.6f + 1.0f) * kTwoPi;
    const float shade = GrassRandom(13 * i + 7) * 0.5f + 0.5f;
    const float u = GrassRandom(19 * i + 11);
    const glm::vec4 color(shade, shade, shade, 1.0f);

    for (int j = 0; j < 6; ++j) {
      const float t = static_cast<float>(j) / 5.0f;
      // There are six spine points, at t = 0, 0.2, ..., 1. curl spirals out linearly from the base
      // to bend x bladeHeight, and bow pushes along dir quadratically, up to 0.4 x bladeHeight at
      // the tip.
      const float curl = bladeHeight * bend * t;
      const float bow = bladeHeight * 0.4f * (t * t);
      const float angle = t * twist + phase;
      spine[j] = glm::vec3(x + std::cos(angle) * curl + dir.x * bow, t * bladeHeight + dir.y * bow,
                           z + std::sin(angle) * curl + dir.z * bow);
    }

    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int j = 0; j < 6; ++j) {
      const float t = static_cast<float>(j) / 5.0f;
      const glm::vec3 along = j == 0 ? spine[1] - spine[0] : j == 5 ? spine[5] - spine[4] : spine[j + 1] - spine[j - 1];
      const glm::vec3 tangent = NormalizeOr(along, glm::vec3(0.0f, 1.0f, 0.0f));
      const glm::vec3 s = glm::normalize(glm::cross(FrameReference(tangent), tangent));
      const glm::vec3 b = glm::cross(tangent, s);
      // Rings taper from the full radius at the base to 15% of it at the tip.
      const float ringRadius = (1.0f - 0.85f * t) * radius;
      for (std::uint32_t k = 0; k <= sides; ++k) {
        const float theta = static_cast<float>(k) * kTwoPi / static_cast<float>(sides);
        const glm::vec3 n = s * std::cos(theta) + b * std::sin(theta);
        // u is fixed per blade and v runs up it, so one texture column spans the whole blade.
        mesh.vertices.push_back(MakeVertex(spine[j] + n * ringRadius, n, {u, t}, tangent, color));
      }
    }
    const auto n = static_cast<std::uint32_t>(ringSize);
    for (std::uint32_t segment = 0; segment < 5; ++segment) {
      for (std::uint32_t k = 0; k < sides; ++k) {
        const std::uint32_t a = base + segment * n + k;
        const std::uint32_t b = a + n;
        mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, b, b + 1, a + 1});
      }
    }
  }
  return mesh;
}

MeshData MeshData::CreateRock(float radius, std::uint32_t, float roughness) {
  // 48 segments and 24 rings give 1225 vertices to displace.
  MeshData mesh = CreateSphere(48, 24, radius);
  for (Vertex& v : mesh.vertices) {
    const float length = glm::length(v.position);
    // A zero radius puts every vertex at the origin; its direction is the sphere's normal.
    const glm::vec3 n = length > 0.0f ? v.position / length : v.normal;
    const glm::vec3 q = n * 3.3f + 11.7f;
    const glm::vec3 q2 = q * 2.03f;
    const glm::vec3 q4 = q2 * 2.03f;
    // There are three octaves, each 2.03 times the frequency of the last, weighted 0.5, 0.25 and
    // 0.125. Dividing by 0.875 keeps f in [0, 1).
    const float f = (ValueNoise(q) * 0.5f + ValueNoise(q2) * 0.25f + ValueNoise(q4) * 0.125f) / 0.875f;
    // Each vertex moves along its direction by at most roughness x radius either way. Example:
    // roughness 0.2, radius 1 and f = 0.75 push it out by 0.1.
    const float offset = (f - 0.5f) * 2.0f * roughness * radius;
    v.position = v.position + n * offset;
  }

  for (Vertex& v : mesh.vertices) v.normal = glm::vec3(0.0f);
  // The operand order (p2 - p0) x (p1 - p0) is the reverse of the winding rule's, so for clockwise
  // triangles the face normal points outward.
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    Vertex& v0 = mesh.vertices[mesh.indices[t]];
    Vertex& v1 = mesh.vertices[mesh.indices[t + 1]];
    Vertex& v2 = mesh.vertices[mesh.indices[t + 2]];
    // Unnormalized, so larger faces weigh more.
    const glm::vec3 face = glm::cross(v2.position - v0.position, v1.position - v0.position);
    v0.normal += face;
    v1.normal += face;
    v2.normal += face;
  }
  for (Vertex& v : mesh.vertices) {
    // A vertex whose contributions cancel or sum to nearly zero gets +y instead of a NaN.
    v.normal = glm::length(v.normal) > 1e-6f ? glm::normalize(v.normal) : glm::vec3(0.0f, 1.0f, 0.0f);
  }
  return mesh;
}

MeshData MeshData::CreateTree(float height, float trunkRadius, std::uint32_t, std::uint32_t, bool leaves,
                              float leafSize) {
  MeshData mesh;
  TreeBuilder builder(mesh, leaves, leafSize);
  // The trunk rises from the origin along +y for half the height, followed by four levels of
  // branching. That gives between 31 and 121 branches and 16 to 81 leaf clusters.
  builder.Grow(glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f), height * 0.5f, trunkRadius, 4);
  return mesh;
}

}  // namespace vexa::rhi
