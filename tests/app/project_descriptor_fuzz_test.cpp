// Seeded mutation fuzzing of the project descriptor reader: whatever the bytes,
// Parse returns true or false, never throws or crashes, and what it accepts
// obeys the descriptor's invariants.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/app/project_descriptor.h"
#include "tests/app/log_capture.h"

namespace vexa::app {
namespace {

// One empty object, one fully valid descriptor, and one with out-of-range collision entries and
// extreme gravity values.
const char* const kSeeds[] = {
    R"({})",
    R"({"name": "Demo", "engineVersion": "0.1.0", "recentScenes": ["a.json"], "settings": {"gameModule": "DemoGame",
       "startupScene": "s.json", "startupCommands": ["r.taa 0", "stat.fps"],
       "inputBindings": [{"name": "Jump", "source": "Space"}, {"name": "Move", "axis": true, "source": "W", "scale": -1}],
       "solverIterations": 6, "aaMethod": 2, "shadowQuality": 1,
       "collisionMatrix": [255, 255, 255, 255, 239, 255, 255, 255], "gravity": [0, -9.81, 0]}})",
    R"({"settings": {"collisionMatrix": [255, 0, 1.9, true, 256, -1, 7, 3], "gravity": [1e300, -1e-300, 0]}})",
};

// Fragments that steer mutations toward type confusion and extreme numbers.
const char* const kTokens[] = {"null", "true", "false", "1e300", "-1e300", "18446744073709551616", "-0", "0.5",
                               "[]",   "{}",   "[[",    "]]",    "\"\"",   "\"settings\":",          ",", ":",
                               "\"\\u0000\"", "\"\\ud800\"", "9223372036854775808", "{\"gameModule\":1}"};

std::string Mutate(std::string s, std::mt19937_64& rng) {
  // One to four edits, each at a position from 0 to the string's size inclusive; edits that need
  // an existing byte skip an empty string.
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:  // flip a byte
        // pos can equal the size, so the modulo keeps the index inside the string.
        if (!s.empty()) s[pos % s.size()] = static_cast<char>(rng());
        break;
      case 1:  // insert a token
        s.insert(pos, kTokens[rng() % std::size(kTokens)]);
        break;
      case 2:  // delete a span
        // erase clamps a count that runs past the end, so near the end fewer than the drawn bytes
        // go.
        if (!s.empty()) s.erase(pos % s.size(), 1 + rng() % 8);
        break;
      case 3:  // truncate
        s.resize(pos);
        break;
      default:  // duplicate a span
        if (!s.empty()) {
          const std::size_t from = rng() % s.size();
          // substr also clamps, so up to 32 bytes are copied and inserted at pos.
          s.insert(pos, s.substr(from, 1 + rng() % 32));
        }
        break;
    }
  }
  return s;
}

// Replaces the value of one known key with a random JSON value of any type.
std::string RandomValue(std::mt19937_64& rng, int depth = 0) {
  // From depth 3 on only cases 0 to 5 (scalars) can be drawn, which bounds the recursion of arrays
  // and objects.
  switch (rng() % (depth > 2 ? 6 : 8)) {
    case 0: return "null";
    case 1: return rng() % 2 ? "true" : "false";
    case 2: return std::to_string(static_cast<std::int64_t>(rng()));
    // Picks kTokens[3], [4] or [5]: the two huge doubles and the integer just past the 64-bit
    // range.
    case 3: return kTokens[3 + rng() % 3];
    case 4: return "\"W\"";
    // A whole number from -500 to 499 is scaled by 2^-100 up to 2^99; to_string prints fixed
    // notation, so very small results come out as 0.000000.
    case 5: return std::to_string(std::ldexp(static_cast<double>(rng() % 1000) - 500.0, static_cast<int>(rng() % 200) - 100));
    case 6: {
      std::string a = "[";
      const int n = static_cast<int>(rng() % 10);
      for (int i = 0; i < n; ++i) {
        if (i) a += ',';
        a += RandomValue(rng, depth + 1);
      }
      return a + "]";
    }
    default: {
      // Keys of an input binding, so nested objects can look like bindings with wrongly typed
      // fields.
      static const char* const keys[] = {"name", "axis", "source", "scale"};
      std::string o = "{";
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        if (i) o += ',';
        o.append("\"").append(keys[rng() % 4]).append("\":");
        o += RandomValue(rng, depth + 1);
      }
      return o + "}";
    }
  }
}

// Always yields a well-formed JSON object whose known keys hold values of random type; one time in
// eight settings itself is a random value instead of an object.
std::string TypeConfused(std::mt19937_64& rng) {
  static const char* const keys[] = {"companyName", "version", "gameModule", "startupScene", "startupCommands",
                                     "inputBindings", "solverIterations", "collisionMatrix", "aaMethod",
                                     "shadowQuality", "gravity"};
  std::string settings = "{";
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    if (i) settings += ',';
    settings.append("\"").append(keys[rng() % std::size(keys)]).append("\":");
    settings += RandomValue(rng);
  }
  settings += "}";
  return "{\"name\":" + RandomValue(rng) + ",\"recentScenes\":" + RandomValue(rng) + ",\"settings\":" +
         (rng() % 8 ? settings : RandomValue(rng)) + "}";
}

// Applied only to accepted documents: every binding has a name, a source and a finite scale,
// gravity is finite, and the path passed to Parse is kept.
void CheckInvariants(const ProjectDescriptor& d) {
  for (const ProjectInputBinding& b : d.settings.inputBindings) {
    ASSERT_FALSE(b.name.empty());
    ASSERT_FALSE(b.source.empty());
    ASSERT_TRUE(std::isfinite(b.scale));
  }
  for (float g : d.settings.gravity) ASSERT_TRUE(std::isfinite(g));
  ASSERT_EQ(d.path, "fuzz.vexaproj");
}

TEST(ProjectDescriptorFuzzTest, NeverThrowsOrBreaksInvariants) {
  vexa::test::LogCapture logs;
  // A fixed seed makes every run produce the same inputs, so a failure can be reproduced.
  std::mt19937_64 rng(0x7e5a11ce);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int accepted = 0;
  int runs = 0;
  // Stops after 40000 inputs or 4 seconds, whichever comes first; even runs are type-confused
  // documents, odd runs are mutated seeds.
  for (; runs < 40000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    const std::string input = runs % 2 ? Mutate(kSeeds[rng() % std::size(kSeeds)], rng) : TypeConfused(rng);
    ProjectDescriptor desc;
    bool ok = false;
    // The input is streamed into the failure message so a throwing case can be seen.
    ASSERT_NO_THROW(ok = ProjectDescriptor::Parse(input, "fuzz.vexaproj", desc)) << input;
    if (ok) {
      ++accepted;
      CheckInvariants(desc);
    }
    if (runs % 256 == 0) logs.Clear();  // keep memory flat
  }
  // Both paths were exercised: every type-confused document is a JSON object.
  EXPECT_GT(accepted, runs / 4);
  EXPECT_LT(accepted, runs);
}

}  // namespace
}  // namespace vexa::app
