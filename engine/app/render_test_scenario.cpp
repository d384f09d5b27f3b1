/*
 * Turns a JSON scenario file into a RenderTestConfig. The file is size-checked, read whole and
 * parsed. The optional top-level folders are resolved against the file's own folder, along with
 * the frame count and the tolerances. Each entry of the scenarios array is then read by
 * ReadScenario through the typed readers. The first bad value stops loading with a message naming
 * its key, and scenarios read before it stay in the config.
 */
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/app/render_test_harness.h"

namespace vexa::app {

namespace {

using nlohmann::json;

// Each reader leaves `out` alone when the key is absent, and returns false with
// `error` naming the key when the value has the wrong type or does not fit.

bool ReadString(const json& object, const char* key, const std::string& where, std::string& out,
                std::string& error) {
  // An absent key returns true with `out` untouched, so defaults set before the call survive.
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) {
    error = where + key + ": expected a string";
    return false;
  }
  out = it->get_ref<const std::string&>();
  return true;
}

bool NumberAsDouble(const json& value, double& out) {
  // Signed and unsigned integers are read at their own width so large unsigned values keep their
  // sign; non-finite results are refused.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = static_cast<double>(value.get<std::int64_t>());
  } else if (value.is_number_unsigned()) {
    out = static_cast<double>(value.get<std::uint64_t>());
  } else if (value.is_number_float()) {
    out = value.get<double>();
  } else {
    return false;
  }
  return std::isfinite(out);
}

// `name` is the full key path, such as "scenarios[2].fovDeg", used only in the error text.
bool ReadFloatValue(const json& value, const std::string& name, float& out, std::string& error) {
  double d = 0.0;
  if (!NumberAsDouble(value, d)) {
    error = name + ": expected a number";
    return false;
  }
  // Converting a double outside float's range is undefined.
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    error = name + ": number out of range";
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

bool ReadFloat(const json& object, const char* key, const std::string& where, float& out, std::string& error) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  return ReadFloatValue(*it, where + key, out, error);
}

// Reals are truncated toward zero; values beyond 32 bits are refused rather
// than wrapped.
bool ReadInt32(const json& object, const char* key, const std::string& where, std::int32_t& out,
               std::string& error) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  double d = 0.0;
  if (!NumberAsDouble(*it, d)) {
    error = where + key + ": expected a number";
    return false;
  }
  // 2.9 becomes 2 and -2.9 becomes -2; 3e9 is then refused as out of range.
  d = std::trunc(d);
  if (d < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      d > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    error = where + key + ": number out of range";
    return false;
  }
  out = static_cast<std::int32_t>(d);
  return true;
}

// A negative count would otherwise compare as about four billion frames.
void ClampWarmup(std::int32_t& frames) {
  if (frames < 0) frames = 0;
}

bool ReadScenario(const json& element, std::size_t index, RenderTestScenario& scenario, std::string& error) {
  // This also applies to null or numbers; with an empty name the screenshot becomes ".png".
  if (!element.is_object()) {  // a non-object is a scenario with every default
    scenario.screenshotName = ".png";
    return true;
  }
  const std::string where = "scenarios[" + std::to_string(index) + "].";
  if (!ReadString(element, "name", where, scenario.name, error)) return false;

  // cameraPos is read only when it is an array of at least three; anything else is ignored without
  // error, and extra elements are ignored too.
  if (const auto pos = element.find("cameraPos"); pos != element.end() && pos->is_array() && pos->size() >= 3) {
    for (int axis = 0; axis < 3; ++axis) {
      if (!ReadFloatValue((*pos)[axis], where + "cameraPos[" + std::to_string(axis) + "]", scenario.cameraPos[axis],
                          error)) {
        return false;
      }
    }
  }
  if (!ReadFloat(element, "cameraYaw", where, scenario.cameraYaw, error) ||
      !ReadFloat(element, "cameraPitch", where, scenario.cameraPitch, error) ||
      !ReadFloat(element, "sunElevDeg", where, scenario.sunElevDeg, error) ||
      !ReadFloat(element, "sunAzimDeg", where, scenario.sunAzimDeg, error) ||
      !ReadFloat(element, "sunIntensity", where, scenario.sunIntensity, error) ||
      !ReadFloat(element, "fovDeg", where, scenario.fovDeg, error) ||
      !ReadInt32(element, "warmupFrames", where, scenario.warmupFrames, error) ||
      !ReadString(element, "screenshotName", where, scenario.screenshotName, error) ||
      !ReadString(element, "baselinePath", where, scenario.baselinePath, error)) {
    return false;
  }
  // Done after reading, so -5 becomes 0 and falls back to the config's count in WarmUp.
  ClampWarmup(scenario.warmupFrames);

  if (const auto commands = element.find("commands"); commands != element.end()) {
    if (!commands->is_array()) {
      error = where + "commands: expected an array of strings";
      return false;
    }
    // Commands are appended in file order, and RunScenario runs them in that order.
    for (std::size_t i = 0; i < commands->size(); ++i) {
      const json& line = (*commands)[i];
      if (!line.is_string()) {
        error = where + "commands[" + std::to_string(i) + "]: expected a string";
        return false;
      }
      scenario.commands.push_back(line.get<std::string>());
    }
  }
  // A scenario named "sunset" with no screenshotName captures to "sunset.png".
  if (scenario.screenshotName.empty()) scenario.screenshotName = scenario.name + ".png";
  return true;
}

// Reads the whole file, refusing one too large before allocating for it.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Could not open " + path;
    return false;
  }
  // tellg at the end gives the size; a failed query yields -1, which the next check refuses.
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0 || !in) {
    error = "Could not open " + path;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(end);
  if (size > RenderTestHarness::kMaxScenarioFileBytes) {
    error = "Scenario file too large: " + path + " (" + std::to_string(size) + " bytes)";
    return false;
  }
  text.resize(static_cast<std::size_t>(size));
  // An empty file skips the read and then fails later as a JSON parse error.
  if (size > 0 && !in.read(text.data(), static_cast<std::streamsize>(size))) {
    error = "Could not open " + path;
    return false;
  }
  return true;
}

}  // namespace

std::string RenderTestHarness::ResolvePath(const std::filesystem::path& base, const std::string& path) {
  const std::filesystem::path p(path);
  // Absolute paths are returned unnormalized; a relative one is joined and normalized, so base
  // "tests" and "../out" give "out".
  if (p.is_absolute()) return path;
  return (base / p).lexically_normal().string();
}

bool RenderTestHarness::LoadScenarios(const std::string& path, RenderTestConfig& config, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;

  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    error = std::string("JSON parse error: ") + e.what();
    return false;
  }

  // For a bare file name the parent is empty, and relative folders stay relative to the working
  // directory.
  const std::filesystem::path base = std::filesystem::path(path).parent_path();
  if (root.is_object()) {
    const std::string where;
    std::string dir;
    struct DirKey {
      const char* key;
      std::string* target;
    };
    for (const DirKey& entry : {DirKey{"outputDir", &config.outputDir}, DirKey{"baselineDir", &config.baselineDir},
                                DirKey{"diffDir", &config.diffDir}}) {
      // The contains check matters because `dir` is shared: without it, an absent key would write
      // the previous key's folder into this target.
      if (!root.contains(entry.key)) continue;
      if (!ReadString(root, entry.key, where, dir, error)) return false;
      *entry.target = ResolvePath(base, dir);
    }
    // With an empty `where`, errors name the bare key, such as "maxPixelDelta: expected a number".
    if (!ReadInt32(root, "warmupFrames", where, config.warmupFrames, error) ||
        !ReadInt32(root, "maxPixelDelta", where, config.maxPixelDelta, error) ||
        !ReadFloat(root, "maxPercentDiff", where, config.maxPercentDiff, error)) {
      return false;
    }
    ClampWarmup(config.warmupFrames);
    // A negative tolerance, compared as unsigned, would pass every pixel.
    if (config.maxPixelDelta < 0) {
      error = "maxPixelDelta: must not be negative (" + std::to_string(config.maxPixelDelta) + ")";
      return false;
    }
  }

  // A root that is not an object skips the top-level settings and ends here as "scenarios array
  // missing".
  const auto scenarios = root.is_object() ? root.find("scenarios") : root.end();
  if (!root.is_object() || scenarios == root.end() || !scenarios->is_array()) {
    error = "scenarios array missing";
    return false;
  }
  config.scenarios.reserve(config.scenarios.size() + scenarios->size());
  for (std::size_t i = 0; i < scenarios->size(); ++i) {
    RenderTestScenario scenario;
    // A failure returns at once, leaving the scenarios read so far in config.
    if (!ReadScenario((*scenarios)[i], i, scenario, error)) return false;
    config.scenarios.push_back(std::move(scenario));
  }
  return true;
}

}  // namespace vexa::app
