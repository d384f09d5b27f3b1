/*
 * Builds the cube, plane, sphere and cylinder meshes on the CPU. Each builder fills a fresh
 * MeshData through MakeVertex, which sets position, normal, texture coordinate and tangent and
 * leaves colour, bone data and lightmap coordinates at their defaults. The sphere grid comes from
 * AppendSphere, which takes a displacement callback; CreateSphere passes one that always returns
 * 1. The cube faces and cylinder caps get their own vertices, so their edges keep flat normals.
 */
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

// Latitude-longitude sphere around centre with a radial displacement callback.
template <typename Displace>
void AppendSphere(MeshData& mesh, const glm::vec3& centre, std::uint32_t segments, std::uint32_t rings,
                  float radius, Displace displace) {
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  // There are rings + 1 rows of segments + 1 vertices. The last column repeats the first position
  // with u = 1, so texture coordinates do not wrap across the seam. Example: 4 segments and 2
  // rings give 15 vertices and 16 triangles.
  for (std::uint32_t i = 0; i <= rings; ++i) {
    float phi = static_cast<float>(i) * kPi / static_cast<float>(rings);
    for (std::uint32_t j = 0; j <= segments; ++j) {
      float theta = static_cast<float>(j) * kTwoPi / static_cast<float>(segments);
      // phi runs from 0 at the +y pole to pi at the -y pole. At the poles every vertex of the row
      // lands on the same point.
      glm::vec3 n(std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi));
      // The seam column passes column 0 to the callback, so both copies of the seam get the same
      // displacement key.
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
    // d > 0 means the listed corners run counter-clockwise seen from outside. The first order then
    // swaps two corners to get the clockwise winding the pipeline expects.
    float d = glm::dot(glm::cross(f.c[1] - f.c[0], f.c[2] - f.c[0]), f.normal);
    if (d > 0.0f) {
      mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
    } else {
      mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
  }
  // Six faces of four vertices and two triangles give 24 vertices and 36 indices.
  return mesh;
}

MeshData MeshData::CreatePlane(float width, float depth) {
  MeshData mesh;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      // Vertices go row by row: 0 and 1 at z = -depth/2, then 2 and 3 at z = +depth/2, with x
      // running from -width/2 to +width/2 in each row.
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
  // 0.03125 is 1/32, so the rim takes 32 steps around the circle, and i = 32 repeats i = 0 with u
  // = 1.
  auto theta = [](int i) { return static_cast<float>(i) * kTwoPi * 0.03125f; };
  for (int i = 0; i <= 32; ++i) {
    float c = std::cos(theta(i)), s = std::sin(theta(i));
    glm::vec3 n(c, 0, s), t(-s, 0, c);
    float u = static_cast<float>(i) * 0.03125f;
    mesh.vertices.push_back(MakeVertex({radius * c, -hh, radius * s}, n, {u, 1}, t));
    // Side vertices are interleaved: index 2i is on the bottom rim and 2i + 1 is on the top rim.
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
    // Each cap has its own centre and 33 rim vertices carrying the cap's flat normal. It does not
    // reuse the side vertices, whose normals point outward.
    mesh.vertices.push_back(MakeVertex({0, y, 0}, n, {0.5f, 0.5f}, {1, 0, 0}));
    const std::uint32_t m = c + 1;
    for (int i = 0; i <= 32; ++i) {
      float co = std::cos(theta(i)), si = std::sin(theta(i));
      mesh.vertices.push_back(MakeVertex({radius * co, y, radius * si}, n, {0.5f + 0.5f * co, 0.5f + 0.5f * si}, {1, 0, 0}));
    }
    for (std::uint32_t i = 0; i < 32; ++i) {
      // The two caps face opposite ways, so their fans are wound in opposite orders to stay
      // clockwise from outside.
      if (cap == 0) {
        mesh.indices.insert(mesh.indices.end(), {c, m + i, m + i + 1});
      } else {
        mesh.indices.insert(mesh.indices.end(), {c, m + i + 1, m + i});
      }
    }
  }
  // In total 66 side and 68 cap vertices, and 192 side and 192 cap indices.
  return mesh;
}

}  // namespace vexa::rhi
