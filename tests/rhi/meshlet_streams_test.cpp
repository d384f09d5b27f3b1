/*
 * Checks that PackMeshletStreams turns a meshlet decomposition plus its vertex list into the
 * buffers the shaders read. Per-vertex data becomes vec4 arrays and UV pairs, and triangles become
 * one 32-bit word each. Meshlets become 48-byte descriptors whose triangle offset counts
 * triangles, not bytes. StreamBytes exposes each stream by index as a pointer and byte size, and
 * an index past the last stream gives an empty view. A vertex list whose length does not match the
 * decomposition yields no streams at all.
 */
#include "engine/rhi/private/meshlet_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vexa::rhi {
namespace {

// Two meshlets by hand: the second starts at triangle byte 6, so its GPU
// triangle offset is 2; local corners differ per byte to show their positions.
MeshletSlotData HandMadeDecomposition() {
  MeshletSlotData d;
  d.positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-1, -2, -3}};
  d.normals = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  d.uvs = {{0.25f, 0.5f}, {1, 0}, {0, 1}, {0.75f, 0.125f}};
  Meshlet a;
  a.vertexOffset = 0;
  a.vertexCount = 3;
  a.triangleOffset = 0;
  a.triangleCount = 2;
  a.boundingSphere = {4, 5, 6, 5.5f};
  a.coneAxis = {0, 1, 0};
  a.coneCutoff = 0.5f;
  Meshlet b;  // default cone: (0, 0, 1), cutoff 1
  b.vertexOffset = 3;
  b.vertexCount = 3;
  b.triangleOffset = 6;
  b.triangleCount = 1;
  d.meshlets = {a, b};
  d.vertexIndices = {0, 1, 2, 1, 2, 3};
  d.triangles = {0, 1, 2, 2, 1, 0, 1, 2, 0};
  d.vertexCount = 4;
  d.triangleCount = 3;
  return d;
}

// Builds the full vertices from the decomposition. The tangent's z and the colour's red differ per
// vertex, so a packed value shows which vertex it came from: vertex 2 has tangent z 2 and vertex 1
// has red 0.2.
std::vector<Vertex> VerticesFor(const MeshletSlotData& d) {
  std::vector<Vertex> v(d.positions.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i].position = d.positions[i];
    v[i].normal = d.normals[i];
    v[i].texCoord = d.uvs[i];
    v[i].tangent = {0.5f, 0.25f, static_cast<float>(i)};
    v[i].color = {0.1f * static_cast<float>(i + 1), 0.2f, 0.3f, 0.4f};
  }
  return v;
}

TEST(MeshletStreamsTest, PacksEveryStreamAsTheShadersReadIt) {
  const MeshletSlotData d = HandMadeDecomposition();
  const std::vector<Vertex> vertices = VerticesFor(d);
  const MeshletStreams s = PackMeshletStreams(d, vertices);

  ASSERT_EQ(s.positions.size(), 4u);
  // Positions are widened to vec4 with w set to 0.
  EXPECT_EQ(s.positions[3], glm::vec4(-1, -2, -3, 0));
  ASSERT_EQ(s.normals.size(), 4u);
  EXPECT_EQ(s.normals[1], glm::vec4(1, 0, 0, vertices[1].color.r));  // w carries the colour's red
  ASSERT_EQ(s.tangents.size(), 4u);
  // Tangents also get w 0; z is 2 because this is vertex 2.
  EXPECT_EQ(s.tangents[2], glm::vec4(0.5f, 0.25f, 2.0f, 0.0f));
  ASSERT_EQ(s.colors.size(), 4u);
  EXPECT_EQ(s.colors[3], vertices[3].color);
  EXPECT_EQ(s.uvs, d.uvs);
  EXPECT_EQ(s.vertexIndices, d.vertexIndices);

  ASSERT_EQ(s.primitives.size(), 3u);
  // Each triangle packs corner 0 into the low byte, corner 1 into the next and corner 2 into the
  // third. Bytes 0,1,2 give 0x00020100, and bytes 2,1,0 give 0x00000102.
  EXPECT_EQ(s.primitives[0], 0x00020100u);
  EXPECT_EQ(s.primitives[1], 0x00000102u);
  EXPECT_EQ(s.primitives[2], 0x00000201u);

  ASSERT_EQ(s.meshlets.size(), 2u);
  EXPECT_EQ(s.meshlets[0].triangleOffset, 0u);
  EXPECT_EQ(s.meshlets[1].triangleOffset, 2u);  // byte 6 / 3
  EXPECT_EQ(s.meshlets[1].vertexOffset, 3u);
  EXPECT_EQ(s.meshlets[0].triangleCount, 2u);
  EXPECT_EQ(s.meshlets[0].boundingSphere, glm::vec4(4, 5, 6, 5.5f));
  EXPECT_EQ(s.meshlets[0].cone, glm::vec4(0, 1, 0, 0.5f));
  // A meshlet left at its defaults packs its cone as axis (0, 0, 1) with cutoff 1 in w.
  EXPECT_EQ(s.meshlets[1].cone, glm::vec4(0, 0, 1, 1));

  // The raw bytes of a record, as a std430 reader sees them.
  const StreamView descs = StreamBytes(s, kMeshletDescs);
  // Two records of 48 bytes each.
  ASSERT_EQ(descs.bytes, 96u);
  std::uint32_t words[24];
  std::memcpy(words, descs.data, sizeof(words));
  // Each record spans 12 words, so word 12 starts the second record, and word 2 within a record is
  // the triangle offset.
  EXPECT_EQ(words[12 + 2], 2u);  // second record, triangleOffset
  float cutoff = 0.0f;
  // Byte 44 is inside the first record's 48 bytes and holds its cone cutoff.
  std::memcpy(&cutoff, static_cast<const std::uint8_t*>(descs.data) + 44, 4);
  EXPECT_EQ(cutoff, 0.5f);
}

// Uses a real sphere decomposed by BuildMeshlets, so sizes are checked on data not shaped by hand.
TEST(MeshletStreamsTest, StreamSizesFollowTheElementTypes) {
  const MeshData sphere = MeshData::CreateSphere(16, 8, 0.5f);
  const MeshletSlotData d = BuildMeshlets(sphere);
  const MeshletStreams s = PackMeshletStreams(d, sphere.vertices);
  const std::uint64_t v = sphere.vertices.size();
  // One entry per stream, in stream-index order: positions, descriptors, vertex indices, one word
  // per triangle, 8-byte UVs, then three vec4 streams.
  const std::uint64_t expected[kMeshletStreamCount] = {
      v * 16, d.meshlets.size() * 48, d.vertexIndices.size() * 4, d.triangleCount * 4ull, v * 8, v * 16, v * 16,
      v * 16};
  for (std::uint32_t i = 0; i < kMeshletStreamCount; ++i) {
    EXPECT_EQ(StreamBytes(s, i).bytes, expected[i]) << "stream " << i;
    EXPECT_NE(StreamBytes(s, i).data, nullptr) << "stream " << i;
  }
  // Asking for index kMeshletStreamCount, one past the last stream, gives a null pointer and zero
  // bytes instead of reading out of range.
  EXPECT_EQ(StreamBytes(s, kMeshletStreamCount).bytes, 0u);
  EXPECT_EQ(StreamBytes(s, kMeshletStreamCount).data, nullptr);

  // Every packed triangle names vertices of its own meshlet.
  for (const GPUMeshletDesc& m : s.meshlets)
    for (std::uint32_t t = 0; t < m.triangleCount; ++t) {
      const std::uint32_t p = s.primitives[m.triangleOffset + t];
      // The top byte of a packed triangle is unused and must stay zero.
      EXPECT_EQ(p >> 24, 0u);
      // Each local corner must index inside its own meshlet's vertex range, because a shader adds
      // it to that meshlet's vertexOffset.
      for (int c = 0; c < 3; ++c) EXPECT_LT((p >> (8 * c)) & 0xFFu, m.vertexCount);
    }
}

TEST(MeshletStreamsTest, VertexListThatDoesNotMatchGivesNoStreams) {
  const MeshletSlotData d = HandMadeDecomposition();
  std::vector<Vertex> vertices = VerticesFor(d);
  // Removing one vertex leaves three vertices for four positions, and this mismatch must empty
  // every stream.
  vertices.pop_back();
  const MeshletStreams s = PackMeshletStreams(d, vertices);
  for (std::uint32_t i = 0; i < kMeshletStreamCount; ++i) EXPECT_EQ(StreamBytes(s, i).bytes, 0u) << "stream " << i;
}

}  // namespace
}  // namespace vexa::rhi
