#include "engine/net/net_message.h"

#include <gtest/gtest.h>

#include "engine/net/net_profiler.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NetMessageTest, FramesAreByteExact) {
  struct Case {
    NetMessage message;
    Bytes wire;
  };
  NetMessage accepted(NetMessageType::ConnectAccepted);
  accepted.buffer = {3};
  accepted.Finalize();
  Case cases[] = {{NetMessage(NetMessageType::ConnectRequest), {0, 0, 0, 0, 0}},
                  {accepted, {1, 0, 0, 1, 0, 3}},
                  {NetMessage(NetMessageType::Ping, 258), {6, 2, 1, 0, 0}},
                  {NetMessage(NetMessageType::Pong, 258), {7, 2, 1, 0, 0}}};
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(SerializeMessage(c.message, out));
    EXPECT_EQ(out, c.wire) << int(c.message.type);
    auto parsed = ParseMessage(out.data(), out.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, c.message.type);
    EXPECT_EQ(parsed->sequence, c.message.sequence);
    EXPECT_EQ(parsed->payload, c.message.payload);
  }
}

TEST(NetMessageTest, ParseKeepsLengthFieldButCutsNothing) {
  const Bytes wire = {5, 0, 0, 10, 0, 7, 8, 9};
  auto m = ParseMessage(wire.data(), wire.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->length, 10);
  EXPECT_EQ(m->payload, (Bytes{7, 8, 9}));
  EXPECT_FALSE(ParseMessage(wire.data(), 4));
  EXPECT_TRUE(ParseMessage(wire.data(), 5)->payload.empty());
}

TEST(NetMessageTest, OversizedPayloadIsRefusedNotWrapped) {
  NetMessage m(NetMessageType::Snapshot);
  m.payload.assign(kMaxMessagePayload, 1);
  Bytes out;
  ASSERT_TRUE(SerializeMessage(m, out));
  EXPECT_EQ(out.size(), kMaxMessageSize);
  m.payload.push_back(2);
  Bytes refused = {42};
  EXPECT_FALSE(SerializeMessage(m, refused));
  EXPECT_EQ(refused, Bytes{42});
}

TEST(ByteReaderTest, ShortReadsYieldZeroAndExhaust) {
  const Bytes data = {1, 2, 3, 4, 5, 6};
  ByteReader r(data);
  EXPECT_EQ(r.Read<std::uint32_t>(), 0x04030201u);
  EXPECT_EQ(r.Read<std::uint32_t>(), 0u);  // two bytes left
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(r.Read<std::uint8_t>(), 0u);
  ByteReader s(data);
  EXPECT_FALSE(s.Skip(7));
  EXPECT_EQ(s.Remaining(), 0u);
  ByteReader empty;
  EXPECT_EQ(empty.Read<float>(), 0.0f);
}

// The profiler is process-wide; this suite owns it in this test program.
TEST(NetworkCpuProfilerTest, ReportsZonesOnceEnabled) {
  const std::string cold = NetworkCpuProfiler::Report(-1);
  EXPECT_EQ(cold,
            "Network CPU profile (zones nest as indented; % is of one core over 0.0 s)\n"
            "  zone                 total ms      calls     avg us  % core           MB\n");
  NetworkCpuProfiler::Scope early(NetProfileZone::Poll);  // opened while off
  NetworkCpuProfiler::Reset();
  early.Close();
  EXPECT_EQ(NetworkCpuProfiler::Zone(NetProfileZone::Poll).calls, 0u);

  for (int i = 0; i < 4; ++i) NetworkCpuProfiler::AddSample(NetProfileZone::Flush, 500'000);
  NetworkCpuProfiler::AddBytes(NetProfileZone::Flush, 1048576);
  NetworkCpuProfiler::AddBytes(NetProfileZone::Seal, 10);  // bytes without calls: not printed
  const std::string report = NetworkCpuProfiler::Report(1.0);
  EXPECT_NE(report.find("    Flush                   2.0          4     500.00    0.2%          1.0\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Seal"), std::string::npos);
  { NetworkCpuProfiler::Scope s(NetProfileZone::Tick); }
  EXPECT_EQ(NetworkCpuProfiler::Zone(NetProfileZone::Tick).calls, 1u);
}

}  // namespace
}  // namespace vexa::net
