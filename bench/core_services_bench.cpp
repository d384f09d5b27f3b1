// SHA-256 against libsodium's, CSV table parsing and input-context evaluation.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_tables.h"
#include "engine/core/input_system.h"
#include "engine/core/sha256.h"

namespace {

// Fills the buffer from a fixed formula of the index, so every run and both SHA-256 benchmarks
// hash identical input without any random source.
std::vector<std::uint8_t> Message(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 131 + 7);
  return bytes;
}

void BM_Sha256Vexa(benchmark::State& state) {
  // The message is built before the loop, so only hashing is timed; the sizes 64, 4096 and 1 << 20
  // bytes show per-call overhead against bulk throughput.
  const auto bytes = Message(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexa::core::Sha256::Hash(bytes.data(), bytes.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Vexa)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Sha256Sodium(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const auto bytes = Message(std::size_t(state.range(0)));
  // The digest buffer is reused on every iteration; passing it to DoNotOptimize keeps the hash
  // from being dropped as unused.
  unsigned char out[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(out, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Sodium)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_ParseCsv(benchmark::State& state) {
  // The header names five columns, and each appended row has the form
  // "w<i>,<i%97>.5,<i>,true,gun"; for example, i=100 gives "w100,3.5,100,true,gun".
  std::string text = "key,damage,range,automatic,name\n";
  for (int i = 0; i < state.range(0); ++i) {
    text.append("w").append(std::to_string(i)).append(",").append(std::to_string(i % 97));
    text.append(".5,").append(std::to_string(i)).append(",true,gun\n");
  }
  for (auto _ : state) {
    // A fresh table on each iteration means every pass parses into an empty table.
    vexa::core::DataTable table;
    benchmark::DoNotOptimize(table.ParseCsv(text));
  }
  // The byte count is the whole CSV text, header row included.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseCsv)->Arg(10000);

void BM_UpdateActionsAndAxes(benchmark::State& state) {
  using namespace vexa::core;
  InputSystem input;
  // Three contexts, each with 20 actions and 20 axes, and each action or axis has one keyboard
  // binding and one pad binding.
  for (int c = 0; c < 3; ++c) {
    auto ctx = std::make_shared<InputContext>("ctx" + std::to_string(c), true);
    for (int a = 0; a < 20; ++a) {
      ctx->AddAction({"action" + std::to_string(a), {*ParseInputBinding("Space", 1), *ParseInputBinding("Pad:A", 1)}});
      ctx->AddAxis({"axis" + std::to_string(a), {*ParseInputBinding("W", 1), *ParseInputBinding("PadAxis:LeftY", 1)},
                    0.1f, 0.9f});
    }
    input.PushContext(ctx);
  }
  // Each timed frame runs BeginFrame, UpdateActions and UpdateAxes in that order, then reads one
  // action so the work is used.
  for (auto _ : state) {
    input.BeginFrame();
    input.UpdateActions();
    input.UpdateAxes();
    benchmark::DoNotOptimize(input.GetActionState("action7"));
  }
}
BENCHMARK(BM_UpdateActionsAndAxes);

}  // namespace

BENCHMARK_MAIN();
