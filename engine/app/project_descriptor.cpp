/*
 * Reads a project file into a ProjectDescriptor. The bytes are size-checked and depth-checked,
 * parsed with nlohmann::json, and each known field is then copied through FieldReader, which logs
 * and keeps the existing value for any field of the wrong type or out of range. Only a size,
 * depth, syntax or non-object-root failure makes Parse return false; field problems never do.
 * ProjectDirectoryOf derives the directory stored with the descriptor.
 */
#include "engine/app/project_descriptor.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/vfs.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;
using vexa::core::Log;
using vexa::core::LogLevel;

// Deepest nesting of '[' and '{' outside strings; stops counting past `limit`.
int NestingDepth(std::string_view text, int limit) {
  // depth counts the brackets open now and deepest the most seen. For example, {"a":[1,[2]]} gives
  // 3, while brackets inside a string such as "x[{" count nothing.
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // A backslash makes the next character literal, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returning once past the limit skips the rest of a large file, since the caller only needs
      // to know the depth is over.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

// A JSON number (or boolean, which counts as 0 or 1) truncated toward zero;
// nothing when it does not fit a signed 64-bit integer, so no conversion below
// is ever out of range.
std::optional<std::int64_t> ToInt64(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // Truncation comes before the range test, so 2.9 gives 2 and -2.9 gives -2; NaN fails both
      // comparisons and gives nothing.
      const double d = std::trunc(v.get<double>());
      // 2^63 is exactly representable; anything at or beyond it would overflow.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<float> ToFloat(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // Infinities and values beyond the float range give nothing instead of an infinite float.
  if (!std::isfinite(d) || d > FLT_MAX || d < -FLT_MAX) return std::nullopt;
  return static_cast<float>(d);
}

// Each reader writes `out` only when the key is present and valid, so a missing or bad key leaves
// the caller's value. WrongType and OutOfRange only log, tagged with the file path.
class FieldReader {
 public:
  explicit FieldReader(const std::string& path) : path_(path) {}

  void WrongType(std::string_view key, const Json& v, std::string_view expected) const {
    Log(LogLevel::Warning, "Editor", "ProjectDescriptor::Read: {}: \"{}\" is {}, expected {}; ignored", path_, key,
        v.type_name(), expected);
  }
  void OutOfRange(std::string_view key) const {
    Log(LogLevel::Warning, "Editor", "ProjectDescriptor::Read: {}: \"{}\" is out of range; keeping the default", path_,
        key);
  }

  void String(const Json& obj, const char* key, std::string& out) const {
    const auto it = obj.find(key);
    if (it == obj.end()) return;
    if (!it->is_string()) {
      WrongType(key, *it, "string");
      return;
    }
    out = it->get<std::string>();
  }

  void Int32(const Json& obj, const char* key, std::int32_t& out) const {
    const auto it = obj.find(key);
    if (it == obj.end()) return;
    // Booleans pass as 0 or 1 and floats are truncated, so 7.9 stores 7. 3000000000 fits int64 but
    // not int32 and is reported out of range.
    if (!it->is_number() && !it->is_boolean()) {
      WrongType(key, *it, "number");
      return;
    }
    const auto v = ToInt64(*it);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
      OutOfRange(key);
      return;
    }
    out = static_cast<std::int32_t>(*v);
  }

  // `out` is not cleared here, so the file's scenes are appended after whatever the descriptor
  // already held.
  void RecentScenes(const Json& root, std::vector<std::string>& out) const {
    const auto it = root.find("recentScenes");
    if (it == root.end()) return;
    // Walked like the JSON library walks any value: a lone string is a
    // one-element list, null an empty one.
    for (const Json& e : *it) {
      if (e.is_string()) out.push_back(e.get<std::string>());
      else WrongType("recentScenes[]", e, "string");
    }
  }

  void StartupCommands(const Json& settings, std::vector<std::string>& out) const {
    // Cleared first, so a settings object without this key, or with a non-array, leaves the list
    // empty. Non-string elements are dropped without a warning.
    out.clear();
    const auto it = settings.find("startupCommands");
    if (it == settings.end()) return;
    if (!it->is_array()) {
      WrongType("startupCommands", *it, "array");
      return;
    }
    for (const Json& e : *it) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }

  void InputBindings(const Json& settings, std::vector<ProjectInputBinding>& out) const {
    // Also cleared first. A binding that ends up without a name or a source, including one where
    // either had the wrong type, is skipped without a warning. A bad axis or scale leaves that
    // field at the struct's default.
    out.clear();
    const auto it = settings.find("inputBindings");
    if (it == settings.end()) return;
    if (!it->is_array()) {
      WrongType("inputBindings", *it, "array");
      return;
    }
    for (const Json& e : *it) {
      if (!e.is_object()) {
        WrongType("inputBindings[]", e, "object");
        continue;
      }
      ProjectInputBinding b;
      String(e, "name", b.name);
      String(e, "source", b.source);
      if (const auto a = e.find("axis"); a != e.end()) {
        if (a->is_boolean()) b.axis = a->get<bool>();
        else WrongType("axis", *a, "boolean");
      }
      if (const auto s = e.find("scale"); s != e.end()) {
        if (!s->is_number() && !s->is_boolean()) WrongType("scale", *s, "number");
        else if (const auto f = ToFloat(*s)) b.scale = *f;
        else OutOfRange("scale");
      }
      if (b.name.empty() || b.source.empty()) continue;
      out.push_back(std::move(b));
    }
  }

  void CollisionMatrix(const Json& settings, std::array<std::uint8_t, 8>& out) const {
    const auto it = settings.find("collisionMatrix");
    if (it == settings.end()) return;
    if (!it->is_array() || it->size() != 8) return;  // another shape leaves the default silently
    // Rows go into a scratch array that is copied only after all eight pass, so one bad element
    // leaves the whole matrix unchanged.
    std::array<std::uint8_t, 8> rows{};
    for (std::size_t i = 0; i < 8; ++i) {
      const Json& e = (*it)[i];
      if (e.is_number_unsigned()) {
        // Unsigned values keep their low byte: 255 stays 255, 256 becomes 0 and 511 becomes 255.
        rows[i] = static_cast<std::uint8_t>(e.get<std::uint64_t>() & 0xFF);
        continue;
      }
      if (!e.is_number() && !e.is_boolean()) {
        WrongType("collisionMatrix[]", e, "number");
        return;
      }
      const auto v = ToInt64(e);
      if (!v) {
        OutOfRange("collisionMatrix");
        return;
      }
      // Other numbers pass through ToInt64 first, so -1 becomes 255 and 3.7 becomes 3.
      rows[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*v) & 0xFF);
    }
    out = rows;
  }

  void Gravity(const Json& settings, std::array<float, 3>& out) const {
    const auto it = settings.find("gravity");
    if (it == settings.end()) return;
    if (!it->is_array() || it->size() != 3) return;
    std::array<float, 3> g{};
    for (std::size_t i = 0; i < 3; ++i) {
      const Json& e = (*it)[i];
      // Unlike scale and the integer fields, a boolean here is a wrong type and abandons the whole
      // vector.
      if (!e.is_number()) {
        WrongType("gravity[]", e, "number");
        return;
      }
      const auto f = ToFloat(e);
      if (!f) {
        OutOfRange("gravity");
        return;
      }
      g[i] = *f;
    }
    out = g;
  }

 private:
  const std::string& path_;
};

}  // namespace

// For example, "a/b/c.json" gives "a/b", "a//c.json" gives "a", and "c.json" gives an empty
// string. "/c.json" keeps the root "/" because the second loop stops at one character. Both '/'
// and '\' count as separators.
std::string ProjectDirectoryOf(std::string_view path) {
  const auto isSep = [](char c) { return c == '/' || c == '\\'; };
  std::size_t end = path.size();
  while (end > 0 && !isSep(path[end - 1])) --end;  // drop the last component
  if (end == 0) return {};
  while (end > 1 && isSep(path[end - 1])) --end;   // drop the separators before it
  return std::string(path.substr(0, end));
}

bool ProjectDescriptor::Parse(std::string_view bytes, const std::string& path, ProjectDescriptor& desc) {
  // The checks run cheapest first: size, then a byte scan for depth, then the full parse. An
  // oversized or too deeply nested file is rejected before any tree is built.
  if (bytes.size() > kMaxFileBytes) {
    Log(LogLevel::Error, "Editor", "Failed to parse project file: {} bytes exceed the {} byte limit",
        static_cast<std::uint64_t>(bytes.size()), kMaxFileBytes);
    return false;
  }
  if (NestingDepth(bytes, kMaxDepth) > kMaxDepth) {
    Log(LogLevel::Error, "Editor", "Failed to parse project file: nesting deeper than {} levels", kMaxDepth);
    return false;
  }
  Json root;
  try {
    root = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    Log(LogLevel::Error, "Editor", "Failed to parse project file: {}", e.what());
    return false;
  }
  if (!root.is_object()) {
    Log(LogLevel::Error, "Editor", "Failed to parse project file: the root is {}, not an object", root.type_name());
    return false;
  }

  const FieldReader read(path);
  // Nothing in desc changes on the failures above. From here desc is written in place: keys absent
  // from the file keep what desc already held, except the name, which falls back to "Untitled".
  desc.path = path;
  desc.name = "Untitled";
  read.String(root, "name", desc.name);
  read.String(root, "engineVersion", desc.engineVersion);
  read.String(root, "lastOpenScene", desc.lastOpenScene);
  read.RecentScenes(root, desc.recentScenes);

  // A settings value that is not an object leaves every setting as it was, including the two lists
  // the readers would otherwise clear.
  if (const auto it = root.find("settings"); it != root.end()) {
    if (!it->is_object()) {
      read.WrongType("settings", *it, "object");
    } else {
      const Json& s = *it;
      ProjectSettings& out = desc.settings;
      read.String(s, "companyName", out.companyName);
      read.String(s, "version", out.version);
      read.String(s, "description", out.description);
      read.String(s, "gameModule", out.gameModule);
      read.String(s, "startupScene", out.startupScene);
      read.String(s, "icon", out.icon);
      read.StartupCommands(s, out.startupCommands);
      read.InputBindings(s, out.inputBindings);
      read.Int32(s, "solverIterations", out.solverIterations);
      read.CollisionMatrix(s, out.collisionMatrix);
      read.Int32(s, "aaMethod", out.aaMethod);
      read.Int32(s, "shadowQuality", out.shadowQuality);
      read.Gravity(s, out.gravity);
    }
  }

  desc.directory = ProjectDirectoryOf(path);
  return true;
}

bool ProjectDescriptor::Read(const std::string& path, ProjectDescriptor& desc) {
  // A file the VFS cannot read gives false here without a log, while Parse logs its own failures.
  const auto bytes = vexa::core::VFS::Get().ReadFile(path);
  if (!bytes) return false;
  return Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path, desc);
}

}  // namespace vexa::app
