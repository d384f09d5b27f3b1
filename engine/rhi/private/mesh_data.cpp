#include "engine/rhi/private/mesh_data.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace vexa::rhi {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

Vertex MakeVertex(const glm::vec3& p, const glm::vec3& n, const glm::vec2& uv, const glm::vec3& t) {
  Vertex v;
  v.position = p;
  v.normal = n;
  v.texCoord = uv;
  v.tangent = t;
  return v;
}

// Small deterministic generator so procedural shapes are identical on every run.
struct Lcg {
  std::uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  }
  float Range(float lo, float hi) { return lo + (hi - lo) * Next(); }
};

// Appends a tube along the polyline `spine` (rings of `sides` + 1 vertices, the
// seam duplicated) with per-ring radii, wound clockwise seen from outside.
void AppendTube(MeshData& mesh, const std::vector<glm::vec3>& spine, const std::vector<float>& radii,
                std::uint32_t sides, const glm::vec4& color) {
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  const std::size_t rings = spine.size();
  for (std::size_t r = 0; r < rings; ++r) {
    glm::vec3 dir = r + 1 < rings ? spine[r + 1] - spine[r] : spine[r] - spine[r - 1];
    if (glm::length(dir) < 1e-6f) dir = {0.0f, 1.0f, 0.0f};
    dir = glm::normalize(dir);
    glm::vec3 side = std::fabs(dir.y) < 0.99f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    glm::vec3 u = glm::normalize(glm::cross(side, dir));
    glm::vec3 w = glm::cross(dir, u);
    for (std::uint32_t s = 0; s <= sides; ++s) {
      float a = static_cast<float>(s) * kTwoPi / static_cast<float>(sides);
      glm::vec3 n = std::cos(a) * u + std::sin(a) * w;
      Vertex v = MakeVertex(spine[r] + n * radii[r], n,
                            {static_cast<float>(s) / static_cast<float>(sides),
                             static_cast<float>(r) / static_cast<float>(rings - 1)},
                            glm::cross(dir, n));
      v.color = color;
      mesh.vertices.push_back(v);
    }
  }
  for (std::uint32_t r = 0; r + 1 < rings; ++r) {
    for (std::uint32_t s = 0; s < sides; ++s) {
      std::uint32_t a = base + r * (sides + 1) + s;
      std::uint32_t b = a + sides + 1;
      mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
}

// Latitude-longitude sphere around centre with a radial displacement callback.
template <typename Displace>
void AppendSphere(MeshData& mesh, const glm::vec3& centre, std::uint32_t segments, std::uint32_t rings,
                  float radius, Displace displace) {
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  for (std::uint32_t i = 0; i <= rings; ++i) {
    float phi = static_cast<float>(i) * kPi / static_cast<float>(rings);
    for (std::uint32_t j = 0; j <= segments; ++j) {
      float theta = static_cast<float>(j) * kTwoPi / static_cast<float>(segments);
      glm::vec3 n(std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi));
      float r = radius * displace(n, j == segments ? 0u : j, i);
      mesh.vertices.push_back(MakeVertex(centre + n * r, n,
                                         {static_cast<float>(j) / static_cast<float>(segments),
                                          static_cast<float>(i) / static_cast<float>(rings)},
                                         {-std::sin(theta), 0.0f, std::cos(theta)}));
    }
  }
  for (std::uint32_t i = 0; i < rings; ++i) {
    for (std::uint32_t j = 0; j < segments; ++j) {
      std::uint32_t a = base + i * (segments + 1) + j;
      std::uint32_t b = a + segments + 1;
      mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
}

struct Branch {
  glm::vec3 start;
  glm::vec3 end;
  float radius;
};

// The tree's skeleton: trunk plus two levels of branches, fixed by its inputs.
std::vector<Branch> TreeBranches(float height, float trunkRadius) {
  std::vector<Branch> branches;
  Lcg rng{0x7EEu};
  const float trunkTop = height * 0.55f;
  branches.push_back({{0.0f, 0.0f, 0.0f}, {0.0f, trunkTop, 0.0f}, trunkRadius});
  const int mainCount = 5;
  for (int i = 0; i < mainCount; ++i) {
    float a = static_cast<float>(i) * kTwoPi / mainCount + rng.Range(-0.3f, 0.3f);
    float y = trunkTop * rng.Range(0.75f, 1.0f);
    glm::vec3 start(0.0f, y, 0.0f);
    glm::vec3 dir = glm::normalize(glm::vec3(std::cos(a), rng.Range(0.8f, 1.4f), std::sin(a)));
    glm::vec3 end = start + dir * height * 0.35f;
    branches.push_back({start, end, trunkRadius * 0.55f});
    glm::vec3 mid = start + (end - start) * 0.6f;
    glm::vec3 dir2 = glm::normalize(dir + glm::vec3(-std::sin(a), 0.3f, std::cos(a)) * 0.8f);
    branches.push_back({mid, mid + dir2 * height * 0.2f, trunkRadius * 0.3f});
  }
  return branches;
}

}  // namespace

MeshData MeshData::CreateCube(float size) {
  const float h = size * 0.5f;
  struct Face {
    glm::vec3 normal, tangent, c[4];
    glm::vec2 uv[4];
  };
  const glm::vec2 sideUv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const glm::vec2 capUv[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  const Face faces[6] = {
      {{1, 0, 0}, {0, 0, 1}, {{h, -h, -h}, {h, -h, h}, {h, h, h}, {h, h, -h}}, {sideUv[0], sideUv[1], sideUv[2], sideUv[3]}},
      {{-1, 0, 0}, {0, 0, -1}, {{-h, -h, h}, {-h, -h, -h}, {-h, h, -h}, {-h, h, h}}, {sideUv[0], sideUv[1], sideUv[2], sideUv[3]}},
      {{0, 1, 0}, {1, 0, 0}, {{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}, {capUv[0], capUv[1], capUv[2], capUv[3]}},
      {{0, -1, 0}, {1, 0, 0}, {{-h, -h, h}, {-h, -h, -h}, {h, -h, -h}, {h, -h, h}}, {capUv[0], capUv[1], capUv[2], capUv[3]}},
      {{0, 0, 1}, {1, 0, 0}, {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}, {sideUv[0], sideUv[1], sideUv[2], sideUv[3]}},
      {{0, 0, -1}, {-1, 0, 0}, {{h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}}, {sideUv[0], sideUv[1], sideUv[2], sideUv[3]}},
  };
  MeshData mesh;
  mesh.vertices.reserve(24);
  mesh.indices.reserve(36);
  for (const Face& f : faces) {
    const auto b = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int i = 0; i < 4; ++i) mesh.vertices.push_back(MakeVertex(f.c[i], f.normal, f.uv[i], f.tangent));
    float d = glm::dot(glm::cross(f.c[1] - f.c[0], f.c[2] - f.c[0]), f.normal);
    if (d > 0.0f) {
      mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
    } else {
      mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
  }
  return mesh;
}

MeshData MeshData::CreatePlane(float width, float depth) {
  MeshData mesh;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      mesh.vertices.push_back(MakeVertex({static_cast<float>(j) * width - width * 0.5f, 0.0f,
                                          static_cast<float>(i) * depth - depth * 0.5f},
                                         {0, 1, 0}, {static_cast<float>(j), static_cast<float>(i)}, {1, 0, 0}));
    }
  }
  mesh.indices = {0, 1, 2, 1, 3, 2};
  return mesh;
}

MeshData MeshData::CreateSphere(std::uint32_t segments, std::uint32_t rings, float radius) {
  MeshData mesh;
  if (segments == 0 || rings == 0) return mesh;
  AppendSphere(mesh, glm::vec3(0.0f), segments, rings, radius,
               [](const glm::vec3&, std::uint32_t, std::uint32_t) { return 1.0f; });
  return mesh;
}

MeshData MeshData::CreateCylinder(float radius, float height) {
  MeshData mesh;
  const float hh = height * 0.5f;
  auto theta = [](int i) { return static_cast<float>(i) * kTwoPi * 0.03125f; };
  for (int i = 0; i <= 32; ++i) {
    float c = std::cos(theta(i)), s = std::sin(theta(i));
    glm::vec3 n(c, 0, s), t(-s, 0, c);
    float u = static_cast<float>(i) * 0.03125f;
    mesh.vertices.push_back(MakeVertex({radius * c, -hh, radius * s}, n, {u, 1}, t));
    mesh.vertices.push_back(MakeVertex({radius * c, hh, radius * s}, n, {u, 0}, t));
  }
  for (std::uint32_t i = 0; i < 32; ++i) {
    std::uint32_t g = 2 * i;
    mesh.indices.insert(mesh.indices.end(), {g, g + 2, g + 1, g + 1, g + 2, g + 3});
  }
  for (int cap = 0; cap < 2; ++cap) {
    const float y = cap == 0 ? hh : -hh;
    const glm::vec3 n(0, cap == 0 ? 1.0f : -1.0f, 0);
    const auto c = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back(MakeVertex({0, y, 0}, n, {0.5f, 0.5f}, {1, 0, 0}));
    const std::uint32_t m = c + 1;
    for (int i = 0; i <= 32; ++i) {
      float co = std::cos(theta(i)), si = std::sin(theta(i));
      mesh.vertices.push_back(MakeVertex({radius * co, y, radius * si}, n, {0.5f + 0.5f * co, 0.5f + 0.5f * si}, {1, 0, 0}));
    }
    for (std::uint32_t i = 0; i < 32; ++i) {
      if (cap == 0) {
        mesh.indices.insert(mesh.indices.end(), {c, m + i, m + i + 1});
      } else {
        mesh.indices.insert(mesh.indices.end(), {c, m + i + 1, m + i});
      }
    }
  }
  return mesh;
}

MeshData MeshData::CreateGrassBlades(std::uint32_t bladeCount, std::uint32_t, std::uint32_t sides, float spread,
                                     float height, float radius, std::uint32_t clumpCount, float bend, float leanX,
                                     float leanZ, float maskStrength) {
  MeshData mesh;
  if (sides < 3) sides = 3;
  if (clumpCount == 0) clumpCount = 1;
  Lcg rng{0x6A55u + bladeCount * 31u + sides};
  std::vector<glm::vec2> clumps(clumpCount);
  for (auto& c : clumps) c = {rng.Range(-spread, spread) * 0.5f, rng.Range(-spread, spread) * 0.5f};
  constexpr int kSegments = 5;
  for (std::uint32_t b = 0; b < bladeCount; ++b) {
    const glm::vec2 clump = clumps[b % clumpCount];
    glm::vec2 pos = clump + glm::vec2(rng.Range(-1.0f, 1.0f), rng.Range(-1.0f, 1.0f)) * (spread * 0.15f);
    // Patchy coverage: blades in the mask's sparse areas are dropped.
    if (maskStrength > 0.0f) {
      float mask = 0.5f + 0.5f * std::sin(pos.x * 1.7f) * std::cos(pos.y * 1.3f);
      if (mask < maskStrength * 0.5f) continue;
    }
    const float h = height * rng.Range(0.6f, 1.0f);
    const float angle = rng.Range(0.0f, kTwoPi);
    const glm::vec3 lean(leanX + std::cos(angle) * bend, 0.0f, leanZ + std::sin(angle) * bend);
    std::vector<glm::vec3> spine;
    std::vector<float> radii;
    for (int s = 0; s <= kSegments; ++s) {
      float t = static_cast<float>(s) / kSegments;
      spine.push_back(glm::vec3(pos.x, 0.0f, pos.y) + glm::vec3(0.0f, h * t, 0.0f) + lean * (t * t * h));
      radii.push_back(radius * (1.0f - t) + radius * 0.05f);
    }
    const float grey = rng.Range(0.75f, 1.0f);
    AppendTube(mesh, spine, radii, sides, {grey, grey, grey, 1.0f});
  }
  return mesh;
}

MeshData MeshData::CreateRock(float radius, std::uint32_t, float roughness) {
  MeshData mesh;
  AppendSphere(mesh, glm::vec3(0.0f), 34, 34, radius, [roughness](const glm::vec3& n, std::uint32_t, std::uint32_t) {
    // Smooth value noise of the direction: identical at the duplicated seam.
    float lump = std::sin(n.x * 5.1f + 1.3f) * std::sin(n.y * 4.3f + 0.7f) * std::sin(n.z * 6.7f + 2.1f);
    float flat = n.y < -0.3f ? 0.7f : 1.0f;  // rocks rest on a flattened base
    return (1.0f + roughness * lump) * flat;
  });
  return mesh;
}

MeshData MeshData::CreateTree(float height, float trunkRadius, std::uint32_t, std::uint32_t, bool leaves,
                              float leafSize) {
  MeshData mesh;
  const std::vector<Branch> branches = TreeBranches(height, trunkRadius);
  if (!leaves) {
    const glm::vec4 bark(0.45f, 0.32f, 0.2f, 1.0f);
    for (const Branch& b : branches) {
      AppendTube(mesh, {b.start, b.end}, {b.radius, b.radius * 0.6f}, 5, bark);
    }
    return mesh;
  }
  // One leaf cluster per branch tip (the trunk's tip is hidden by the crown).
  for (std::size_t i = 1; i < branches.size(); ++i) {
    const auto first = mesh.vertices.size();
    AppendSphere(mesh, branches[i].end, 8, 5, leafSize,
                 [](const glm::vec3& n, std::uint32_t, std::uint32_t) { return 1.0f + 0.15f * n.x * n.z; });
    for (auto v = first; v < mesh.vertices.size(); ++v) mesh.vertices[v].color = {0.3f, 0.55f, 0.2f, 1.0f};
  }
  return mesh;
}

}  // namespace vexa::rhi
