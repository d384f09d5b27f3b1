#pragma once
// The shared component records.
//
// Every record is a plain, trivially copyable value: the World stores it
// bytewise in an archetype column and moves it with byte copies. Text lives in
// fixed, always NUL-terminated character arrays. Vectors are GLM single
// precision; the rotation quaternion is stored x, y, z, w; matrices are
// column-major. Scene files name the records by key (scene_serializer.h).
//
// Records with a default member initialiser come out of `T{}` with their
// defaults; the scene reader starts every record from `T{}` before applying a
// file's members.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/core/entity.h"

namespace vexa {

// Copies at most capacity - 1 bytes of `text` into `out` (cut on a UTF-8
// character boundary), zero-fills the rest and always ends with NUL.
void CopyFixedString(char* out, std::size_t capacity, std::string_view text) noexcept;
// The bytes of a fixed array up to its first NUL (or all of them).
std::string_view FixedStringView(const char* text, std::size_t capacity) noexcept;

struct Transform {
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // glm::quat(w, x, y, z): identity
  glm::vec3 scale{1.0f, 1.0f, 1.0f};

  // translate(position) * mat4(rotation) * scale; the quaternion is used as
  // stored, without normalising.
  glm::mat4 ToMatrix() const noexcept;
};

struct Name {
  char text[64] = {};

  Name() = default;
  explicit Name(const char* value) noexcept;
  explicit Name(std::string_view value) noexcept;
  std::string_view View() const noexcept { return FixedStringView(text, sizeof(text)); }
};

struct MeshComponent {
  std::uint32_t meshID = 0;  // renderer mesh slot
  std::uint32_t materialID = 0;
  bool visible = true;
  bool useLightmap = true;
};

struct MaterialParams {
  glm::vec4 baseColor{1.0f, 1.0f, 1.0f, 1.0f};
  float metallic = 0.0f;
  float roughness = 0.5f;
  float ao = 1.0f;
  float transmission = 0.0f;
  glm::vec3 emissive{0.0f, 0.0f, 0.0f};
  float ior = 1.5f;
  float clearcoat = 0.0f;
  float thinFilmThickness = 0.0f;
  float anisotropy = 0.0f;
  float subsurface = 0.0f;
  float hair = 0.0f;
  float cloth = 0.0f;
  float eye = 0.0f;
  float dispersion = 0.0f;
  // Renderer-owned from here on (not in scene files); texture ids, 0 = none.
  std::uint32_t albedoTexture = 0;
  std::uint32_t emissiveTexture = 0;
  std::uint32_t normalTexture = 0;
  std::uint32_t occlusionRoughnessMetallicTexture = 0;
  std::uint32_t heightTexture = 0;
  float heightScale = 0.0f;
  std::uint32_t detailNormalTexture = 0;
  float detailTiling = 8.0f;  // tiling of both detail maps
  float detailNormalFadeStart = 0.0f;
  float detailNormalFadeEnd = 0.0f;
  glm::vec2 uvScale{1.0f, 1.0f};
  glm::vec2 uvOffset{0.0f, 0.0f};
  float uvRotation = 0.0f;  // radians
  std::uint32_t detailAlbedoTexture = 0;
  float triplanarScale = 0.0f;  // 0 = triplanar mapping off
  float triplanarSharpness = 0.0f;
  std::uint32_t aoTexture = 0;
  std::uint32_t detailRoughnessTexture = 0;
  std::uint32_t layerTexture = 0;
  float layerBlend = 0.0f;  // 0 = second layer off
};

struct DirectionalLight {
  glm::vec3 direction{0.0f, 0.0f, 0.0f};
  glm::vec3 color{0.0f, 0.0f, 0.0f};
  float intensity = 0.0f;
  bool castShadows = false;
};

struct PointLight {
  glm::vec3 position{0.0f, 0.0f, 0.0f};  // relative to the entity's Transform when it has one
  glm::vec3 color{0.0f, 0.0f, 0.0f};
  float intensity = 0.0f;
  float radius = 0.0f;
  float constant = 1.0f;  // attenuation terms, renderer-owned
  float linear = 0.09f;
  float quadratic = 0.032f;
  bool castShadows = false;
  std::int32_t shadowIndex = -1;  // renderer shadow slot, -1 = none
};

struct SpotLight {
  glm::vec3 position{0.0f, 0.0f, 0.0f};  // relative to the entity's Transform when it has one
  glm::vec3 direction{0.0f, -1.0f, 0.0f};
  glm::vec3 color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  float innerConeAngle = 12.5f;  // degrees
  float outerConeAngle = 17.5f;  // degrees
  float range = 50.0f;
  bool castShadows = false;
  std::int32_t shadowIndex = -1;            // renderer shadow slot, -1 = none
  glm::mat4 lightSpaceMatrix{1.0f};         // renderer-owned
};

struct AreaLight {
  std::uint8_t shape = 0;
  glm::vec3 color{1.0f, 1.0f, 1.0f};
  float intensity = 10.0f;
  float width = 1.0f;
  float height = 1.0f;
  float radius = 0.5f;
  float range = 20.0f;
  float falloffExponent = 2.0f;
  bool castShadows = false;
  bool twoSided = false;
};

struct ReflectionProbe {
  bool enabled = true;
  float influenceRadius = 50.0f;
  std::uint32_t cubemapIndex = 0;  // renderer-owned
};

struct Camera {
  float fov = 60.0f;
  float near = 0.1f;
  float far = 1000.0f;
  float aspect = 16.0f / 9.0f;  // not in scene files
  bool orthographic = false;
  float orthoSize = 10.0f;
  bool active = true;
};

struct AudioSource {
  std::uint64_t playbackHandle = 0;  // audio-owned playback state
  std::uint8_t bus = 1;
  std::uint8_t attenuation = 1;
  float volume = 1.0f;
  float pitch = 1.0f;
  float minDistance = 1.0f;
  float maxDistance = 100.0f;
  bool looping = false;
  bool spatialized = true;
  bool playOnAdd = true;
  bool started = false;  // audio-owned
  char clip[192] = {};   // clip path
};

struct ParticleEmitter {
  std::uint32_t instanceIndex = 0;  // particle manager instance; not in scene files
  float spawnRate = 10.0f;
  float lifetime = 2.0f;
  glm::vec3 velocityMin{-0.5f, 1.0f, -0.5f};
  glm::vec3 velocityMax{0.5f, 3.0f, 0.5f};
  float sizeStart = 0.3f;
  float sizeEnd = 0.0f;
  glm::vec4 colorStart{1.0f, 0.8f, 0.2f, 1.0f};
  glm::vec4 colorEnd{1.0f, 0.2f, 0.0f, 0.0f};
  float gravity = -2.0f;
  float drag = 0.5f;
  std::uint32_t maxParticles = 256;
  bool active = true;
};

struct RigidBodyShape {
  std::uint8_t type = 0;  // 0 sphere, 1 box, 2 capsule, 3 convex hull
  float radius = 0.5f;    // sphere
  glm::vec3 half{0.5f, 0.5f, 0.5f};  // box half extents
  float capsuleRadius = 0.5f;
  float halfHeight = 1.0f;  // capsule: half the cylinder part
  std::int32_t convexHullId = -1;  // hull registered with the physics world
};

struct RigidBody {
  static constexpr std::uint32_t kNoBody = 0xFFFFFFFFu;

  std::uint32_t bodyId = kNoBody;  // written by the physics systems
  std::uint8_t motionType = 2;     // 0 static, 1 kinematic, other dynamic
  RigidBodyShape shape;
  std::uint8_t layer = 0;  // physics object layer
  float reserved0 = 0.5f;  // carried with the record; physics does not read it
  float friction = 0.5f;
  float restitution = 0.3f;
  float reserved1 = 1000.0f;  // carried with the record; physics does not read it
  float mass = 1.0f;          // dynamic bodies; <= 0 means computed from the shape
  float linearDamping = 0.05f;
  float angularDamping = 0.05f;
  float gravityFactor = 1.0f;
  glm::vec3 linearVelocity{0.0f, 0.0f, 0.0f};  // applied once when a dynamic body is made
  bool isTrigger = false;
  std::uint8_t reserved2 = 0;
};

struct Script {
  char path[256] = {};
  std::int32_t instanceId = -1;  // set by the script system
  bool enabled = true;
  bool instanceCreated = false;  // set by the script system
  char params[192] = {};         // parameter text handed to the script
};

struct MeshAsset {
  char path[192] = {};    // model path
  bool resolved = false;  // set once the renderer's mesh-asset pass has looked at it
  std::uint8_t reserved[3] = {};
};

struct StormVolume {
  float radius = 60.0f;
  float minRadius = 6.0f;
  float shrinkRate = 1.6f;
  float graceTime = 8.0f;
  float damagePerSecond = 6.0f;
};

struct Pickup {
  std::uint32_t itemID = 0;
  std::uint32_t quantity = 1;
  float bobSpeed = 2.0f;
  float bobHeight = 0.2f;
  float spinSpeed = 90.0f;
  float respawnTime = 0.0f;
  bool inactive = false;  // skipped by the pickup visual system
};

struct Door {
  float openAngle = 90.0f;
  float openSpeed = 2.0f;
  float currentAngle = 0.0f;  // moved by the door system
  bool isOpen = false;
  bool isLocked = false;
  glm::vec3 hingeAxis{0.0f, 1.0f, 0.0f};
};

struct Interactable {
  std::uint8_t type = 0;
  float radius = 2.0f;
  float angle = 90.0f;
  bool enabled = true;
  bool tickFlag = false;  // cleared by the interaction system every tick
  bool requiresKey = false;
  std::uint32_t keyItemID = 0;
  float cooldown = 0.0f;
  float cooldownRemaining = 0.0f;  // counted down by the interaction system
  bool singleUse = false;
  char prompt[32] = "Interact";
};

struct Character {
  float health = 100.0f;
  float maxHealth = 100.0f;
  float armor = 0.0f;
  float moveSpeed = 5.0f;
  float jumpHeight = 2.0f;
  std::uint8_t characterClass = 0;  // scene key "class"
};

// Presence marks the entity for network replication; the value is its net id.
struct Replicated {
  std::uint32_t netId = 0;
};

// Render layer; an entity without one counts as layer 0.
struct Layer {
  std::uint32_t layer = 0;
};

// The prefab file the entity was instantiated from.
struct Prefab {
  char path[192] = {};
};

// The parent entity, stored as its index followed by its generation (so the
// record is 8 bytes with 4-byte alignment).
struct Parent {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;

  static constexpr Parent Of(EntityID id) noexcept { return Parent{EntityIndex(id), EntityGeneration(id)}; }
  constexpr EntityID Entity() const noexcept { return MakeEntityID(index, generation); }
};

// The entity's transform in world space, written by the transform system.
struct WorldMatrix {
  glm::mat4 matrix{1.0f};
};

// Tags: one stored byte, always 0.
struct TransformDirty {
  std::uint8_t value = 0;
};
struct PhysicsBodyPending {
  std::uint8_t value = 0;
};
struct NonSerialized {
  std::uint8_t value = 0;
};

}  // namespace vexa
