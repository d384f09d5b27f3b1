/*
 * Tests RPCManager: handlers registered by name get numeric ids, and Dispatch reads an id and an
 * argument length from the front of an Rpc payload before calling the handler. The cases cover a
 * payload shorter than that header, an unknown id, an exact length, a length with trailing bytes,
 * and a length the payload cannot cover, with the captured log lines. MakeCall builds the matching
 * payload and refuses arguments past kMaxRpcArguments.
 */
#include "engine/net/rpc_manager.h"

#include <gtest/gtest.h>

#include "tests/net/net_test_support.h"

namespace vexa::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

NetMessage Rpc(Bytes payload) {
  NetMessage m(NetMessageType::Rpc);
  m.payload = std::move(payload);
  return m;
}

// The payload is id, then n, then `extra` bytes counting 1, 2, 3 and so on. For example,
// Payload(1, 4, 12) carries 12 trailing bytes, but the handler must see only the first 4.
Bytes Payload(std::uint32_t id, std::uint32_t n, std::size_t extra) {
  Bytes p;
  test::Append(p, id);
  test::Append(p, n);
  for (std::size_t i = 0; i < extra; ++i) p.push_back(static_cast<std::uint8_t>(i + 1));
  return p;
}

TEST(RPCManagerTest, DispatchChecksIdAndLength) {
  test::LogCapture log{test::LogCapture::kForTheProcess};
  RPCManager rpc;
  int calls = 0;
  Bytes seen;
  const std::uint32_t id = rpc.Register("Jump", [&](ByteReader& r) {
    ++calls;
    seen.assign(r.Data(), r.Data() + r.Size());
  });
  // The first name registered on a fresh manager gets id 1.
  EXPECT_EQ(id, 1u);
  struct Case {
    Bytes payload;
    int calls;
    Bytes args;
    std::vector<std::string> logs;
  } cases[] = {
      {Bytes(7, 0), 0, {}, {"Unknown RPC received"}},
      {Payload(99, 0, 0), 0, {}, {"Received unknown RPC id=99", "Unknown RPC received"}},
      {Payload(id, 0, 0), 1, {}, {}},
      {Payload(id, 4, 12), 1, {1, 2, 3, 4}, {}},
      {Payload(id, 8, 4), 0, {}, {"RPC 'Jump' has insufficient data (expected 8 bytes)", "Unknown RPC received"}},
      {Payload(id, 0xFFFFFFFFu, 4), 0, {}, {"RPC 'Jump' has insufficient data (expected 4294967295 bytes)",
                                            "Unknown RPC received"}},
  };
  // The counters and the log are reset before each case, so every expectation covers one payload
  // only. The 7-byte case is one byte short of the two 4-byte header fields. The 0xFFFFFFFF length
  // must be reported as too long, not accepted.
  for (const auto& c : cases) {
    calls = 0;
    seen.clear();
    log.Clear();
    rpc.Dispatch(1, Rpc(c.payload));
    // The payload size is printed to tell which case failed.
    EXPECT_EQ(calls, c.calls) << c.payload.size();
    EXPECT_EQ(seen, c.args);
    EXPECT_EQ(log.Messages(), c.logs);
  }
}

TEST(RPCManagerTest, RegistrationAndCallMessages) {
  RPCManager rpc;
  int which = 0;
  const std::uint32_t a = rpc.Register("A", [&](ByteReader&) { which = 1; });
  const std::uint32_t b = rpc.Register("B", [&](ByteReader&) { which = 2; });
  // Registering a taken name returns the existing id and replaces its handler, which is why
  // dispatching `a` sets which to 3.
  EXPECT_EQ(rpc.Register("A", [&](ByteReader&) { which = 3; }), a);
  EXPECT_EQ(rpc.FindId("B"), b);
  EXPECT_FALSE(rpc.FindId("C"));
  const Bytes args = {9, 8, 7};
  auto m = RPCManager::MakeCall(a, args.data(), args.size());
  ASSERT_TRUE(m);
  // The payload is the id and the argument count as 4-byte words, least significant byte first,
  // then the arguments themselves.
  EXPECT_EQ(m->payload, (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 9, 8, 7}));
  rpc.Dispatch(1, *m);
  EXPECT_EQ(which, 3);
  // One byte past kMaxRpcArguments makes MakeCall return nothing.
  Bytes big(kMaxRpcArguments + 1);
  EXPECT_FALSE(RPCManager::MakeCall(a, big.data(), big.size()));
}

}  // namespace
}  // namespace vexa::net
