// One entity <-> one JSON object. Reading validates the whole object before the
// entity is created, so a malformed entry leaves nothing behind.
#include <cfloat>
#include <cmath>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "engine/core/components.h"
#include "engine/core/log.h"
#include "engine/core/scene_serializer.h"
#include "engine/core/world.h"

namespace vexa::core::SceneSerializer {

using nlohmann::json;

namespace {

// --- Writing -----------------------------------------------------------------

// Floats are written as the double value of the float.
json Num(float value) { return static_cast<double>(value); }
// Writes x, y, z as a three-element array, the shape Fields::Floats reads back for a count of 3.
json Vec3(const glm::vec3& v) { return json::array({Num(v.x), Num(v.y), Num(v.z)}); }
json Vec4(const glm::vec4& v) { return json::array({Num(v.x), Num(v.y), Num(v.z), Num(v.w)}); }
template <std::size_t N>
json Text(const char (&text)[N]) {
  // FixedStringView is given the full array size N, so the written string stays within the fixed
  // array.
  return std::string(FixedStringView(text, N));
}

// Rotation is written w, x, y, z, the order Fields::Quat expects on reading.
json WriteTransform(const Transform& t) {
  const glm::quat& q = t.rotation;
  return json{{"position", Vec3(t.position)},
              {"rotation", json::array({Num(q.w), Num(q.x), Num(q.y), Num(q.z)})},
              {"scale", Vec3(t.scale)}};
}

json WriteMaterial(const MaterialParams& m) {
  // Writes every MaterialParams field. The reader requires only ao, baseColor, emissive, metallic
  // and roughness, so entries written here always satisfy it.
  return json{{"anisotropy", Num(m.anisotropy)}, {"ao", Num(m.ao)},
              {"baseColor", Vec4(m.baseColor)},   {"clearcoat", Num(m.clearcoat)},
              {"cloth", Num(m.cloth)},             {"dispersion", Num(m.dispersion)},
              {"emissive", Vec3(m.emissive)},      {"eye", Num(m.eye)},
              {"hair", Num(m.hair)},               {"ior", Num(m.ior)},
              {"metallic", Num(m.metallic)},       {"roughness", Num(m.roughness)},
              {"subsurface", Num(m.subsurface)},   {"thinFilmThickness", Num(m.thinFilmThickness)},
              {"transmission", Num(m.transmission)}};
}

json WriteRigidBody(const RigidBody& b) {
  // The shape object always carries its type. Types 0, 1 and 2 add the members ReadRigidBodyShape
  // reads back for them.
  json shape{{"type", b.shape.type}};
  switch (b.shape.type) {
    case 0: shape["radius"] = Num(b.shape.radius); break;
    case 1: shape["half"] = Vec3(b.shape.half); break;
    case 2:
      shape["halfHeight"] = Num(b.shape.halfHeight);
      // The capsule radius is stored under the same "radius" key as the sphere radius; the reader
      // maps it back by type.
      shape["radius"] = Num(b.shape.capsuleRadius);
      break;
    // A type such as 3 is written as {"type":3} alone, and ReadRigidBodyShape reads it back as a
    // box with half left at its default.
    default: break;  // only the type: hulls are registered at run time
  }
  return json{{"isTrigger", b.isTrigger}, {"layer", b.layer}, {"mass", Num(b.mass)},
              {"motionType", b.motionType}, {"shape", std::move(shape)}};
}

// --- Reading -----------------------------------------------------------------

// Reads the members of one component object; the first failure is kept in
// `error` as "<component>.<key>: <reason>".
class Fields {
 public:
  // Holds references only, so the JSON object and the error string must outlive the Fields. One
  // Fields is built per component object, so its first-failure state covers only that component.
  Fields(const json& object, const char* component, std::string& error)
      : object_(object), component_(component), error_(error) {}

  // An absent optional key returns true and leaves out unchanged. A missing required key, or any
  // call after an earlier failure, returns false. Booleans pass as 1 and 0, and a value such as
  // 1e39, beyond FLT_MAX, fails.
  bool Float(const char* key, float& out, bool required = false) {
    const json* v = Find(key, required);
    if (v == nullptr) return ok_;
    double d = 0.0;
    if (!ToDouble(*v, d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return Fail(key, "expected a number in float range");
    out = static_cast<float>(d);
    return true;
  }
  // Accepts the forms ToU32 accepts. On failure out keeps its previous value.
  bool U32(const char* key, std::uint32_t& out, bool required = false) {
    const json* v = Find(key, required);
    if (v == nullptr) return ok_;
    std::uint32_t value = 0;
    if (!ToU32(*v, value)) return Fail(key, "expected an unsigned 32-bit number");
    out = value;
    return true;
  }
  // 8-bit fields are read as 32-bit numbers and kept modulo 256, as files
  // written so far may rely on.
  bool U8(const char* key, std::uint8_t& out, bool required = false) {
    // wide is seeded from out, so an absent key leaves out as it was. A file value of 300 passes
    // the 32-bit check and is stored as 44.
    std::uint32_t wide = out;
    if (!U32(key, wide, required)) return false;
    out = static_cast<std::uint8_t>(wide);
    return true;
  }
  // Only real JSON booleans pass here, so 1 or 0 fails, unlike the numeric readers, which accept
  // booleans.
  bool Bool(const char* key, bool& out, bool required = false) {
    const json* v = Find(key, required);
    if (v == nullptr) return ok_;
    if (!v->is_boolean()) return Fail(key, "expected true or false");
    out = v->get<bool>();
    return true;
  }
  bool Vec3(const char* key, glm::vec3& out, bool required = false) {
    // f stays uninitialised when an optional key is absent, because Floats then returns true
    // without writing. present_ decides whether it is copied.
    float f[3];
    if (!Floats(key, f, 3, required)) return false;
    if (present_) out = glm::vec3(f[0], f[1], f[2]);
    return true;
  }
  bool Vec4(const char* key, glm::vec4& out, bool required = false) {
    float f[4];
    if (!Floats(key, f, 4, required)) return false;
    if (present_) out = glm::vec4(f[0], f[1], f[2], f[3]);
    return true;
  }
  // File order w, x, y, z.
  bool Quat(const char* key, glm::quat& out, bool required = false) {
    float f[4];
    if (!Floats(key, f, 4, required)) return false;
    // f[0] from the file is w and is passed first; glm's four-float quat constructor takes w, x,
    // y, z.
    if (present_) out = glm::quat(f[0], f[1], f[2], f[3]);
    return true;
  }
  template <std::size_t N>
  bool Text(const char* key, char (&out)[N], bool required = false) {
    const json* v = Find(key, required);
    if (v == nullptr) return ok_;
    if (!v->is_string()) return Fail(key, "expected a string");
    // Copies into the N-byte array through CopyFixedString, so the array size bounds the copy.
    CopyFixedString(out, N, v->get_ref<const std::string&>());
    return true;
  }

  // Booleans become 1.0 or 0.0. Other non-numbers fail, and so does any number that is not finite,
  // such as infinity.
  static bool ToDouble(const json& v, double& out) {
    if (v.is_boolean()) {
      out = v.get<bool>() ? 1.0 : 0.0;
      return true;
    }
    if (!v.is_number()) return false;
    out = v.get<double>();
    return std::isfinite(out);
  }
  // Booleans become 1 or 0. Integers must lie in 0..4294967295, so -1 or 4294967296 fails.
  static bool ToU32(const json& v, std::uint32_t& out) {
    if (v.is_boolean()) {
      out = v.get<bool>() ? 1u : 0u;
      return true;
    }
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > 0xFFFFFFFFull) return false;
      out = static_cast<std::uint32_t>(u);
      return true;
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i < 0 || i > 0xFFFFFFFFll) return false;
      out = static_cast<std::uint32_t>(i);
      return true;
    }
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // Fractions are truncated; the range test keeps the conversion defined.
      if (!(d > -1.0 && d < 4294967296.0)) return false;
      // The cast truncates toward zero, so 3.9 becomes 3 and -0.5 becomes 0.
      out = static_cast<std::uint32_t>(d);
      return true;
    }
    return false;
  }

 private:
  // present_ is reset on every lookup, so Vec3, Vec4 and Quat see only the result of their own
  // key. After a failure every lookup returns null, and the callers then return ok_, which is
  // false.
  const json* Find(const char* key, bool required) {
    present_ = false;
    if (!ok_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) Fail(key, "required member missing");
      return nullptr;
    }
    present_ = true;
    return &*it;
  }
  // Elements past count are ignored, so [1,2,3,4] read as a Vec3 gives 1, 2, 3. A short array or a
  // bad element clears present_ so the caller copies nothing.
  bool Floats(const char* key, float* out, std::size_t count, bool required) {
    const json* v = Find(key, required);
    if (v == nullptr) return ok_;
    if (!v->is_array() || v->size() < count) {
      present_ = false;
      return Fail(key, fmt::format("expected an array of {} numbers", count));
    }
    for (std::size_t i = 0; i < count; ++i) {
      double d = 0.0;
      if (!ToDouble((*v)[i], d) || std::fabs(d) > static_cast<double>(FLT_MAX)) {
        present_ = false;
        return Fail(key, fmt::format("element {} is not a number in float range", i));
      }
      out[i] = static_cast<float>(d);
    }
    return true;
  }
  // Only the first failure is written to error_; later ones keep it. Always returning false lets
  // callers write return Fail(...).
  bool Fail(const char* key, std::string_view reason) {
    if (ok_) error_ = fmt::format("{}.{}: {}", component_, key, reason);
    ok_ = false;
    return false;
  }

  const json& object_;
  const char* component_;
  std::string& error_;
  // Once false it stays false for this Fields, and every later read reports failure.
  bool ok_ = true;
  // Set only while the last lookup found its key and, for arrays, read every element.
  bool present_ = false;
};

// Looks up an optional component member; a present member must be an object.
const json* ComponentObject(const json& entry, const char* key, std::string& error) {
  // An absent key returns null and leaves error untouched. A non-object returns null with error
  // set. Callers tell the two apart by whether error is empty.
  auto it = entry.find(key);
  if (it == entry.end()) return nullptr;
  if (!it->is_object()) {
    error = fmt::format("{}: expected an object", key);
    return nullptr;
  }
  return &*it;
}

// Everything one entry describes, read and checked before the entity exists.
struct ParsedEntity {
  std::optional<Name> name;
  // Not optional: ParseEntity fails unless Transform has position, rotation and scale.
  Transform transform;
  std::optional<MaterialParams> material;
  std::optional<MeshComponent> mesh;
  std::optional<DirectionalLight> directionalLight;
  std::optional<PointLight> pointLight;
  std::optional<SpotLight> spotLight;
  std::optional<StormVolume> storm;
  std::optional<RigidBody> rigidBody;
  std::optional<Script> script;
  std::optional<Pickup> pickup;
  std::optional<Door> door;
  std::optional<Interactable> interactable;
  std::optional<Character> character;
  std::optional<Replicated> replicated;
  std::optional<Prefab> prefab;
  std::optional<Layer> layer;
  std::optional<MeshAsset> meshAsset;
  std::optional<Camera> camera;
  std::optional<AudioSource> audio;
  std::optional<ParticleEmitter> particles;
  std::optional<AreaLight> areaLight;
  std::optional<ReflectionProbe> probe;
};

// Reads component `key` with `read` when present. False on a malformed member.
template <typename T, typename ReadFn>
bool ReadComponent(const json& entry, const char* key, std::optional<T>& out, std::string& error, ReadFn read) {
  const json* object = ComponentObject(entry, key, error);
  // error is empty here only when the component is absent, which counts as success. This relies on
  // error being empty when the call is made.
  if (object == nullptr) return error.empty();
  // Fields a file leaves out keep T's value-initialised defaults, unless the reader lambda sets
  // its own first.
  T value{};
  Fields fields(*object, key, error);
  if (!read(fields, *object, value)) return false;
  // out is set only after every member has been read, so a component that fails halfway never
  // reaches the parsed entity.
  out = value;
  return true;
}

// Fails only on a non-object shape or a bad member. Failures are reported as RigidBody.shape.<key>
// through the same error string.
bool ReadRigidBodyShape(const json& body, RigidBody& out, std::string& error) {
  auto it = body.find("shape");
  if (it == body.end()) return true;  // the record's default sphere
  if (!it->is_object()) {
    error = "RigidBody.shape: expected an object";
    return false;
  }
  Fields f(*it, "RigidBody.shape", error);
  RigidBodyShape shape;  // other kinds' fields back to their defaults, no hull
  // Seeded to 1 so a shape object without "type" reads as a box.
  shape.type = 1;
  // Read modulo 256, so a type of 258 reads as 2, a capsule.
  if (!f.U8("type", shape.type)) return false;
  switch (shape.type) {
    case 0:
      if (!f.Float("radius", shape.radius)) return false;
      break;
    case 2:
      if (!f.Float("halfHeight", shape.halfHeight) || !f.Float("radius", shape.capsuleRadius)) return false;
      break;
    default:
      shape.type = 1;  // boxes, and kinds a file cannot describe, read as a box
      if (!f.Vec3("half", shape.half)) return false;
      break;
  }
  // The shape replaces out.shape only after all of its members were read.
  out.shape = shape;
  return true;
}

// Reads Name, prefab and MeshAsset leniently, then requires Transform, then reads the object
// components. The top-level Replicated and layer numbers come next, and Camera through
// ReflectionProbe last. Each && chain stops at the first failure, so error names exactly one
// member. Nothing here touches the World.
bool ParseEntity(const json& entry, ParsedEntity& p, std::string& error) {
  // Name, prefab and MeshAsset are used only when they are strings.
  if (auto it = entry.find("Name"); it != entry.end() && it->is_string()) {
    // A Name key holding a number or any other non-string is ignored without error, and likewise
    // prefab and MeshAsset below.
    p.name = Name(std::string_view(it->get_ref<const std::string&>()));
  }
  if (auto it = entry.find("prefab"); it != entry.end() && it->is_string()) {
    Prefab prefab;
    CopyFixedString(prefab.path, sizeof(prefab.path), it->get_ref<const std::string&>());
    p.prefab = prefab;
  }
  if (auto it = entry.find("MeshAsset"); it != entry.end() && it->is_string()) {
    MeshAsset asset;  // resolved stays clear so the renderer resolves it
    CopyFixedString(asset.path, sizeof(asset.path), it->get_ref<const std::string&>());
    p.meshAsset = asset;
  }

  // DeserializeEntity has already checked that Transform exists, so null here means it is not an
  // object and error is set.
  const json* transform = ComponentObject(entry, "Transform", error);
  if (transform == nullptr) return false;
  {
    Fields f(*transform, "Transform", error);
    // All three members are required, so a Transform without scale fails with "Transform.scale:
    // required member missing".
    if (!f.Vec3("position", p.transform.position, true) || !f.Quat("rotation", p.transform.rotation, true) ||
        !f.Vec3("scale", p.transform.scale, true)) {
      return false;
    }
  }

  bool ok =
      ReadComponent(entry, "MaterialParams", p.material, error, [](Fields& f, const json&, MaterialParams& m) {
        return f.Float("anisotropy", m.anisotropy) && f.Float("ao", m.ao, true) &&
               f.Vec4("baseColor", m.baseColor, true) && f.Float("clearcoat", m.clearcoat) &&
               f.Float("cloth", m.cloth) && f.Float("dispersion", m.dispersion) &&
               f.Vec3("emissive", m.emissive, true) && f.Float("eye", m.eye) && f.Float("hair", m.hair) &&
               f.Float("ior", m.ior) && f.Float("metallic", m.metallic, true) &&
               f.Float("roughness", m.roughness, true) && f.Float("subsurface", m.subsurface) &&
               f.Float("thinFilmThickness", m.thinFilmThickness) && f.Float("transmission", m.transmission);
      }) &&
      ReadComponent(entry, "MeshComponent", p.mesh, error, [](Fields& f, const json&, MeshComponent& m) {
        // materialID, meshID and visible are required; useLightmap may be left out.
        return f.U32("materialID", m.materialID, true) && f.U32("meshID", m.meshID, true) &&
               f.Bool("useLightmap", m.useLightmap) && f.Bool("visible", m.visible, true);
      }) &&
      ReadComponent(entry, "DirectionalLight", p.directionalLight, error,
                    [](Fields& f, const json&, DirectionalLight& l) {
                      l.castShadows = true;  // a file that does not say casts shadows
                      return f.Bool("castShadows", l.castShadows) && f.Vec3("color", l.color, true) &&
                             f.Vec3("direction", l.direction, true) && f.Float("intensity", l.intensity, true);
                    }) &&
      ReadComponent(entry, "PointLight", p.pointLight, error, [](Fields& f, const json&, PointLight& l) {
        return f.Vec3("color", l.color, true) && f.Float("intensity", l.intensity, true) &&
               f.Vec3("position", l.position, true) && f.Float("radius", l.radius, true);
      }) &&
      ReadComponent(entry, "SpotLight", p.spotLight, error, [](Fields& f, const json&, SpotLight& l) {
        return f.Bool("castShadows", l.castShadows) && f.Vec3("color", l.color, true) &&
               f.Vec3("direction", l.direction, true) && f.Float("innerConeAngle", l.innerConeAngle, true) &&
               f.Float("intensity", l.intensity, true) && f.Float("outerConeAngle", l.outerConeAngle, true) &&
               f.Vec3("position", l.position, true) && f.Float("range", l.range, true);
      }) &&
      ReadComponent(entry, "StormVolume", p.storm, error, [](Fields& f, const json&, StormVolume& s) {
        return f.Float("damagePerSecond", s.damagePerSecond) && f.Float("graceTime", s.graceTime) &&
               f.Float("minRadius", s.minRadius) && f.Float("radius", s.radius) &&
               f.Float("shrinkRate", s.shrinkRate);
      }) &&
      ReadComponent(entry, "RigidBody", p.rigidBody, error,
                    [&error](Fields& f, const json& object, RigidBody& b) {
                      // A body read from a file is static on layer 5 unless it says otherwise.
                      b.motionType = 0;
                      b.layer = 5;
                      // layer and motionType are read modulo 256, over the defaults set above. The
                      // shape is read last, from the same component object.
                      return f.Bool("isTrigger", b.isTrigger) && f.U8("layer", b.layer) &&
                             f.Float("mass", b.mass) && f.U8("motionType", b.motionType) &&
                             ReadRigidBodyShape(object, b, error);
                    }) &&
      ReadComponent(entry, "Script", p.script, error, [](Fields& f, const json&, Script& s) {
        // Both strings are optional. The writer leaves params out when it is empty, so it then
        // keeps Script's default.
        return f.Bool("enabled", s.enabled) && f.Text("params", s.params) && f.Text("path", s.path);
      }) &&
      ReadComponent(entry, "Pickup", p.pickup, error, [](Fields& f, const json&, Pickup& k) {
        return f.Float("bobHeight", k.bobHeight) && f.Float("bobSpeed", k.bobSpeed) && f.U32("itemID", k.itemID) &&
               f.U32("quantity", k.quantity) && f.Float("respawnTime", k.respawnTime) &&
               f.Float("spinSpeed", k.spinSpeed);
      }) &&
      ReadComponent(entry, "Door", p.door, error, [](Fields& f, const json&, Door& d) {
        return f.Vec3("hingeAxis", d.hingeAxis) && f.Bool("isLocked", d.isLocked) && f.Bool("isOpen", d.isOpen) &&
               f.Float("openAngle", d.openAngle) && f.Float("openSpeed", d.openSpeed);
      }) &&
      ReadComponent(entry, "Interactable", p.interactable, error, [](Fields& f, const json&, Interactable& i) {
        return f.Float("angle", i.angle) && f.Float("cooldown", i.cooldown) && f.Bool("enabled", i.enabled) &&
               f.U32("keyItemID", i.keyItemID) && f.Text("prompt", i.prompt) && f.Float("radius", i.radius) &&
               f.Bool("requiresKey", i.requiresKey) && f.Bool("singleUse", i.singleUse) && f.U8("type", i.type);
      }) &&
      ReadComponent(entry, "Character", p.character, error, [](Fields& f, const json&, Character& c) {
        // The file key "class" fills characterClass, matching the writer.
        return f.Float("armor", c.armor) && f.U8("class", c.characterClass) && f.Float("health", c.health) &&
               f.Float("jumpHeight", c.jumpHeight) && f.Float("maxHealth", c.maxHealth) &&
               f.Float("moveSpeed", c.moveSpeed);
      });
  // A failed component stops parsing before Replicated, layer and the components after them.
  if (!ok) return false;

  // Replicated is a bare number holding netId, not an object.
  if (auto it = entry.find("Replicated"); it != entry.end()) {
    Replicated replicated;
    // ToU32 accepts booleans, so they are rejected here explicitly; "Replicated": true fails.
    if (!Fields::ToU32(*it, replicated.netId) || it->is_boolean()) {
      error = "Replicated: expected an unsigned 32-bit number";
      return false;
    }
    p.replicated = replicated;
  }
  // The top-level "layer" fills the Layer component and is separate from RigidBody's own layer
  // field. The writer leaves out layer 0, so such an entity reads back with no Layer component.
  if (auto it = entry.find("layer"); it != entry.end()) {
    Layer layer;
    if (!Fields::ToU32(*it, layer.layer) || it->is_boolean()) {
      error = "layer: expected an unsigned 32-bit number";
      return false;
    }
    p.layer = layer;
  }

  return ReadComponent(entry, "Camera", p.camera, error,
                       [](Fields& f, const json&, Camera& c) {
                         return f.Bool("active", c.active) && f.Float("far", c.far) && f.Float("fov", c.fov) &&
                                f.Float("near", c.near) && f.Float("orthoSize", c.orthoSize) &&
                                f.Bool("orthographic", c.orthographic);
                       }) &&
         ReadComponent(entry, "AudioSource", p.audio, error,
                       [](Fields& f, const json&, AudioSource& a) {
                         // attenuation and bus are 8-bit and read modulo 256.
                         return f.U8("attenuation", a.attenuation) && f.U8("bus", a.bus) && f.Text("clip", a.clip) &&
                                f.Bool("looping", a.looping) && f.Float("maxDistance", a.maxDistance) &&
                                f.Float("minDistance", a.minDistance) && f.Float("pitch", a.pitch) &&
                                f.Bool("playOnAdd", a.playOnAdd) && f.Bool("spatialized", a.spatialized) &&
                                f.Float("volume", a.volume);
                       }) &&
         ReadComponent(entry, "ParticleEmitter", p.particles, error,
                       [](Fields& f, const json&, ParticleEmitter& e) {
                         return f.Bool("active", e.active) && f.Vec4("colorEnd", e.colorEnd) &&
                                f.Vec4("colorStart", e.colorStart) && f.Float("drag", e.drag) &&
                                f.Float("gravity", e.gravity) && f.Float("lifetime", e.lifetime) &&
                                f.U32("maxParticles", e.maxParticles) && f.Float("sizeEnd", e.sizeEnd) &&
                                f.Float("sizeStart", e.sizeStart) && f.Float("spawnRate", e.spawnRate) &&
                                f.Vec3("velocityMax", e.velocityMax) && f.Vec3("velocityMin", e.velocityMin);
                       }) &&
         ReadComponent(entry, "AreaLight", p.areaLight, error,
                       [](Fields& f, const json&, AreaLight& l) {
                         // Every AreaLight member is optional, so an empty object yields a
                         // value-initialised AreaLight.
                         return f.Bool("castShadows", l.castShadows) && f.Vec3("color", l.color) &&
                                f.Float("falloffExponent", l.falloffExponent) && f.Float("height", l.height) &&
                                f.Float("intensity", l.intensity) && f.Float("radius", l.radius) &&
                                f.Float("range", l.range) && f.U8("shape", l.shape) &&
                                f.Bool("twoSided", l.twoSided) && f.Float("width", l.width);
                       }) &&
         ReadComponent(entry, "ReflectionProbe", p.probe, error, [](Fields& f, const json&, ReflectionProbe& r) {
           return f.Bool("enabled", r.enabled) && f.Float("influenceRadius", r.influenceRadius);
         });
}

template <typename T>
void AddIf(World& world, EntityID entity, const std::optional<T>& value) {
  // Only components the entry held are added; absent ones are not added with defaults.
  if (value) world.AddComponent(entity, *value);
}

}  // namespace

// Writes "id" as the entity's index and one key for each component present. Empty strings and a
// layer of 0 are left out, and the reader accepts those omissions. A missing Transform is logged,
// but the object is still returned; DeserializeEntity then returns kNullEntity for it without an
// error message.
json SerializeEntity(const World& world, EntityID entity) {
  json out = json::object();
  out["id"] = EntityIndex(entity);

  if (world.HasComponent<AreaLight>(entity)) {
    const auto& l = world.GetComponent<AreaLight>(entity);
    out["AreaLight"] = json{{"castShadows", l.castShadows}, {"color", Vec3(l.color)},
                            {"falloffExponent", Num(l.falloffExponent)}, {"height", Num(l.height)},
                            {"intensity", Num(l.intensity)}, {"radius", Num(l.radius)},
                            {"range", Num(l.range)}, {"shape", l.shape},
                            {"twoSided", l.twoSided}, {"width", Num(l.width)}};
  }
  if (world.HasComponent<AudioSource>(entity)) {
    const auto& a = world.GetComponent<AudioSource>(entity);
    out["AudioSource"] = json{{"attenuation", a.attenuation}, {"bus", a.bus}, {"clip", Text(a.clip)},
                              {"looping", a.looping}, {"maxDistance", Num(a.maxDistance)},
                              {"minDistance", Num(a.minDistance)}, {"pitch", Num(a.pitch)},
                              {"playOnAdd", a.playOnAdd}, {"spatialized", a.spatialized},
                              {"volume", Num(a.volume)}};
  }
  if (world.HasComponent<Camera>(entity)) {
    const auto& c = world.GetComponent<Camera>(entity);
    out["Camera"] = json{{"active", c.active}, {"far", Num(c.far)}, {"fov", Num(c.fov)},
                         {"near", Num(c.near)}, {"orthoSize", Num(c.orthoSize)},
                         {"orthographic", c.orthographic}};
  }
  if (world.HasComponent<Character>(entity)) {
    const auto& c = world.GetComponent<Character>(entity);
    out["Character"] = json{{"armor", Num(c.armor)}, {"class", c.characterClass}, {"health", Num(c.health)},
                            {"jumpHeight", Num(c.jumpHeight)}, {"maxHealth", Num(c.maxHealth)},
                            {"moveSpeed", Num(c.moveSpeed)}};
  }
  if (world.HasComponent<DirectionalLight>(entity)) {
    const auto& l = world.GetComponent<DirectionalLight>(entity);
    out["DirectionalLight"] = json{{"castShadows", l.castShadows}, {"color", Vec3(l.color)},
                                   {"direction", Vec3(l.direction)}, {"intensity", Num(l.intensity)}};
  }
  if (world.HasComponent<Door>(entity)) {
    const auto& d = world.GetComponent<Door>(entity);
    out["Door"] = json{{"hingeAxis", Vec3(d.hingeAxis)}, {"isLocked", d.isLocked}, {"isOpen", d.isOpen},
                       {"openAngle", Num(d.openAngle)}, {"openSpeed", Num(d.openSpeed)}};
  }
  if (world.HasComponent<Interactable>(entity)) {
    const auto& i = world.GetComponent<Interactable>(entity);
    out["Interactable"] = json{{"angle", Num(i.angle)}, {"cooldown", Num(i.cooldown)}, {"enabled", i.enabled},
                               {"keyItemID", i.keyItemID}, {"prompt", Text(i.prompt)},
                               {"radius", Num(i.radius)}, {"requiresKey", i.requiresKey},
                               {"singleUse", i.singleUse}, {"type", i.type}};
  }
  if (world.HasComponent<MaterialParams>(entity)) {
    out["MaterialParams"] = WriteMaterial(world.GetComponent<MaterialParams>(entity));
  }
  if (world.HasComponent<MeshAsset>(entity)) {
    const auto& m = world.GetComponent<MeshAsset>(entity);
    // An empty path is left out, so reading the entry back adds no MeshAsset.
    if (m.path[0] != '\0') out["MeshAsset"] = Text(m.path);
  }
  if (world.HasComponent<MeshComponent>(entity)) {
    const auto& m = world.GetComponent<MeshComponent>(entity);
    out["MeshComponent"] = json{{"materialID", m.materialID}, {"meshID", m.meshID},
                                {"useLightmap", m.useLightmap}, {"visible", m.visible}};
  }
  if (world.HasComponent<Name>(entity)) {
    const auto& n = world.GetComponent<Name>(entity);
    // An empty name is left out, so reading the entry back adds no Name.
    if (n.text[0] != '\0') out["Name"] = Text(n.text);
  }
  if (world.HasComponent<ParticleEmitter>(entity)) {
    const auto& e = world.GetComponent<ParticleEmitter>(entity);
    out["ParticleEmitter"] = json{{"active", e.active}, {"colorEnd", Vec4(e.colorEnd)},
                                  {"colorStart", Vec4(e.colorStart)}, {"drag", Num(e.drag)},
                                  {"gravity", Num(e.gravity)}, {"lifetime", Num(e.lifetime)},
                                  {"maxParticles", e.maxParticles}, {"sizeEnd", Num(e.sizeEnd)},
                                  {"sizeStart", Num(e.sizeStart)}, {"spawnRate", Num(e.spawnRate)},
                                  {"velocityMax", Vec3(e.velocityMax)}, {"velocityMin", Vec3(e.velocityMin)}};
  }
  if (world.HasComponent<Pickup>(entity)) {
    const auto& k = world.GetComponent<Pickup>(entity);
    out["Pickup"] = json{{"bobHeight", Num(k.bobHeight)}, {"bobSpeed", Num(k.bobSpeed)}, {"itemID", k.itemID},
                         {"quantity", k.quantity}, {"respawnTime", Num(k.respawnTime)},
                         {"spinSpeed", Num(k.spinSpeed)}};
  }
  if (world.HasComponent<PointLight>(entity)) {
    const auto& l = world.GetComponent<PointLight>(entity);
    out["PointLight"] = json{{"color", Vec3(l.color)}, {"intensity", Num(l.intensity)},
                             {"position", Vec3(l.position)}, {"radius", Num(l.radius)}};
  }
  if (world.HasComponent<ReflectionProbe>(entity)) {
    const auto& r = world.GetComponent<ReflectionProbe>(entity);
    out["ReflectionProbe"] = json{{"enabled", r.enabled}, {"influenceRadius", Num(r.influenceRadius)}};
  }
  // Written as a bare number, the form ParseEntity requires for Replicated.
  if (world.HasComponent<Replicated>(entity)) out["Replicated"] = world.GetComponent<Replicated>(entity).netId;
  if (world.HasComponent<RigidBody>(entity)) out["RigidBody"] = WriteRigidBody(world.GetComponent<RigidBody>(entity));
  if (world.HasComponent<Script>(entity)) {
    const auto& s = world.GetComponent<Script>(entity);
    json script{{"enabled", s.enabled}, {"path", Text(s.path)}};
    // params is written only when it is non-empty, while path is always written.
    if (s.params[0] != '\0') script["params"] = Text(s.params);
    out["Script"] = std::move(script);
  }
  if (world.HasComponent<SpotLight>(entity)) {
    const auto& l = world.GetComponent<SpotLight>(entity);
    out["SpotLight"] = json{{"castShadows", l.castShadows}, {"color", Vec3(l.color)},
                            {"direction", Vec3(l.direction)}, {"innerConeAngle", Num(l.innerConeAngle)},
                            {"intensity", Num(l.intensity)}, {"outerConeAngle", Num(l.outerConeAngle)},
                            {"position", Vec3(l.position)}, {"range", Num(l.range)}};
  }
  if (world.HasComponent<StormVolume>(entity)) {
    const auto& s = world.GetComponent<StormVolume>(entity);
    out["StormVolume"] = json{{"damagePerSecond", Num(s.damagePerSecond)}, {"graceTime", Num(s.graceTime)},
                              {"minRadius", Num(s.minRadius)}, {"radius", Num(s.radius)},
                              {"shrinkRate", Num(s.shrinkRate)}};
  }
  if (world.HasComponent<Transform>(entity)) {
    out["Transform"] = WriteTransform(world.GetComponent<Transform>(entity));
  } else {
    Log(LogLevel::Error, "Core", "SceneSerializer::SerializeEntity: entity {} has no Transform", entity);
  }
  if (world.HasComponent<Layer>(entity)) {
    const std::uint32_t layer = world.GetComponent<Layer>(entity).layer;
    if (layer != 0) out["layer"] = layer;
  }
  if (world.HasComponent<Parent>(entity)) {
    const EntityID parent = world.GetComponent<Parent>(entity).Entity();
    // The parent is written as its index only, and only when its generation is non-zero and it is
    // still alive.
    if (EntityGeneration(parent) != 0 && world.IsAlive(parent)) out["parent"] = EntityIndex(parent);
  }
  if (world.HasComponent<Prefab>(entity)) {
    const auto& prefab = world.GetComponent<Prefab>(entity);
    if (prefab.path[0] != '\0') out["prefab"] = Text(prefab.path);
  }

  // Hooks get a mutable world, as their callbacks are declared.
  World& mutableWorld = const_cast<World&>(world);
  for (const SceneComponentHook& hook : CustomHooks()) {
    // A hook must provide both has and serialize to take part in writing.
    if (!hook.serialize || !hook.has) continue;
    if (hook.has(mutableWorld, entity)) hook.serialize(mutableWorld, entity, out);
  }
  return out;
}

// An entry that is not an object, or that has no Transform, returns kNullEntity and leaves *error
// untouched. Everything is parsed before CreateEntity, so a malformed entry creates nothing. error
// may be null.
EntityID detail::DeserializeEntity(World& world, const json& entry, std::string* error) {
  if (!entry.is_object() || !entry.contains("Transform")) return kNullEntity;
  ParsedEntity parsed;
  std::string reason;
  if (!ParseEntity(entry, parsed, reason)) {
    if (error) *error = std::move(reason);
    return kNullEntity;
  }

  const EntityID entity = world.CreateEntity();
  AddIf(world, entity, parsed.name);
  // Added unconditionally, since parsing succeeded only with a full Transform.
  world.AddComponent(entity, parsed.transform);
  AddIf(world, entity, parsed.material);
  AddIf(world, entity, parsed.mesh);
  AddIf(world, entity, parsed.directionalLight);
  AddIf(world, entity, parsed.pointLight);
  AddIf(world, entity, parsed.spotLight);
  AddIf(world, entity, parsed.storm);
  if (parsed.rigidBody) {
    world.AddComponent(entity, *parsed.rigidBody);
    world.AddComponent(entity, PhysicsBodyPending{});  // the physics system makes the body
  }
  AddIf(world, entity, parsed.script);
  AddIf(world, entity, parsed.pickup);
  AddIf(world, entity, parsed.door);
  AddIf(world, entity, parsed.interactable);
  AddIf(world, entity, parsed.character);
  AddIf(world, entity, parsed.replicated);
  AddIf(world, entity, parsed.prefab);
  AddIf(world, entity, parsed.layer);
  AddIf(world, entity, parsed.meshAsset);
  AddIf(world, entity, parsed.camera);
  AddIf(world, entity, parsed.audio);
  AddIf(world, entity, parsed.particles);
  AddIf(world, entity, parsed.areaLight);
  AddIf(world, entity, parsed.probe);

  // Each hook with a deserialize callback gets the whole entry after the built-in components are
  // added, so it can read them. Its own failures do not undo the entity.
  for (const SceneComponentHook& hook : CustomHooks()) {
    if (hook.deserialize) hook.deserialize(world, entity, entry);
  }
  return entity;
}

EntityID DeserializeEntity(World& world, const json& entry) {
  std::string error;
  const EntityID entity = detail::DeserializeEntity(world, entry, &error);
  // Logs only when parsing failed. A non-object entry or one without Transform returns kNullEntity
  // silently.
  if (!error.empty()) Log(LogLevel::Error, "Core", "SceneSerializer::DeserializeEntity: malformed entity skipped: {}", error);
  return entity;
}

std::vector<SceneComponentHook>& CustomHooks() {
  // Function-local static, created on first use; callers register hooks by appending to the
  // returned vector.
  static std::vector<SceneComponentHook> hooks;
  return hooks;
}

}  // namespace vexa::core::SceneSerializer
