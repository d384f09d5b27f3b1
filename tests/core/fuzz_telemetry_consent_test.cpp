// Seeded mutation fuzzing of the consent-file reader.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "engine/core/telemetry_consent.h"
#include "tests/support/temp_dir.h"

namespace vexa::core {
namespace {

// Applies one to six random edits: overwrite a byte, insert a random byte, erase up to 8 bytes,
// insert a run of 1 to 64 copies of one character from a short JSON-flavoured set, or copy a
// substring of up to 15 bytes elsewhere. Edits that need an existing byte are skipped when the
// position is at the end or the string is empty.
std::string Mutate(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1: s.insert(at, 1, static_cast<char>(rng())); break;
      case 2:
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      case 3: s.insert(at, std::string(1 + rng() % 64, "[{\"0:,}]tf"[rng() % 10])); break;
      default: {
        const std::size_t from = s.empty() ? 0 : rng() % s.size();
        s.insert(at, s.substr(from, rng() % 16));
      }
    }
  }
  return s;
}

TEST(FuzzTelemetryConsent, MutatedDocumentsNeverCrash) {
  const std::string seeds[] = {
      R"({"enabled": false, "type": "telemetryConsent", "version": 1})",
      R"({"type":"telemetryConsent","enabled":true})",
      R"([1, 2, {"type": "telemetryConsent"}])",
      R"({"enabled": "x", "type": 7, "nested": {"a": [[[[]]]]}})",
  };
  // The fixed seed makes failures reproducible. The 5-second deadline bounds the run time, so
  // fewer than 20,000 documents may be tried on a slow machine.
  std::mt19937 rng(0xC0115E47u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int accepted = 0;
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const std::string doc = Mutate(seeds[rng() % std::size(seeds)], rng);
    const auto result = ParseTelemetryConsent(doc, "fuzz");
    // A stored choice can only come from a document naming its own kind.
    if (result) {
      ++accepted;
      // The document is streamed into the failure message so the failing input can be replayed.
      ASSERT_NE(doc.find("telemetryConsent"), std::string::npos) << doc;
    }
  }
  EXPECT_GT(accepted, 0);  // the mutations keep some documents valid

  // The file path: oversized and binary files are refused before reading.
  test::TempDir tmp;
  // A 200 KiB file is refused by its size, giving nullopt.
  test::WriteFile(tmp / "telemetry_consent.json", std::string(200 * 1024, '{'));
  EXPECT_EQ(LoadTelemetryConsent(tmp.str()), std::nullopt);
  for (int i = 0; i < 50; ++i) {
    // Mutated files go through the loader only to show it returns without crashing; the results
    // are discarded.
    test::WriteFile(tmp / "telemetry_consent.json", Mutate(seeds[0], rng));
    (void)LoadTelemetryConsent(tmp.str());
  }
}

}  // namespace
}  // namespace vexa::core
