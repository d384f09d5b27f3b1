/*
 * Checks at compile time that each listed component type can be moved as raw bytes, as the
 * archetype columns move them, and pins some sizes and alignments. It also provides the
 * fixed-size, NUL-padded text helpers that Name uses, and builds a Transform's matrix.
 */
#include "engine/core/components.h"

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

namespace vexa {

static_assert(std::is_trivially_copyable_v<Transform>);
static_assert(std::is_trivially_copyable_v<Name>);
static_assert(std::is_trivially_copyable_v<MeshComponent>);
static_assert(std::is_trivially_copyable_v<MaterialParams>);
static_assert(std::is_trivially_copyable_v<DirectionalLight>);
static_assert(std::is_trivially_copyable_v<PointLight>);
static_assert(std::is_trivially_copyable_v<SpotLight>);
static_assert(std::is_trivially_copyable_v<AreaLight>);
static_assert(std::is_trivially_copyable_v<ReflectionProbe>);
static_assert(std::is_trivially_copyable_v<Camera>);
static_assert(std::is_trivially_copyable_v<AudioSource>);
static_assert(std::is_trivially_copyable_v<ParticleEmitter>);
static_assert(std::is_trivially_copyable_v<RigidBody>);
static_assert(std::is_trivially_copyable_v<Script>);
static_assert(std::is_trivially_copyable_v<MeshAsset>);
static_assert(std::is_trivially_copyable_v<StormVolume>);
static_assert(std::is_trivially_copyable_v<Pickup>);
static_assert(std::is_trivially_copyable_v<Door>);
static_assert(std::is_trivially_copyable_v<Interactable>);
static_assert(std::is_trivially_copyable_v<Character>);
static_assert(std::is_trivially_copyable_v<Replicated>);
static_assert(std::is_trivially_copyable_v<Layer>);
static_assert(std::is_trivially_copyable_v<Prefab>);
static_assert(std::is_trivially_copyable_v<Parent>);
static_assert(std::is_trivially_copyable_v<WorldMatrix>);
static_assert(std::is_trivially_copyable_v<TransformDirty>);
static_assert(std::is_trivially_copyable_v<PhysicsBodyPending>);
static_assert(std::is_trivially_copyable_v<NonSerialized>);
// These size checks catch layout changes, because a column's row stride is the component size. The
// one-byte tag types take ZeroElement's single-byte path.
static_assert(sizeof(Parent) == 8 && alignof(Parent) == 4);
static_assert(sizeof(TransformDirty) == 1 && sizeof(PhysicsBodyPending) == 1 && sizeof(NonSerialized) == 1);
static_assert(sizeof(Transform) == 40);

void CopyFixedString(char* out, std::size_t capacity, std::string_view text) noexcept {
  if (capacity == 0) return;
  // Zeroing the whole buffer first leaves the copy NUL-terminated with every unused byte zero, so
  // equal names are equal byte for byte.
  std::memset(out, 0, capacity);
  std::size_t length = text.size();
  if (length > capacity - 1) {
    length = capacity - 1;
    // Never end inside a multi-byte character: back off over continuation bytes.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(out, text.data(), length);
}

std::string_view FixedStringView(const char* text, std::size_t capacity) noexcept {
  // A buffer with no NUL yields all capacity bytes as text.
  const void* nul = std::memchr(text, '\0', capacity);
  return std::string_view(text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : capacity);
}

Name::Name(const char* value) noexcept { CopyFixedString(text, sizeof(text), value ? std::string_view(value) : ""); }
Name::Name(std::string_view value) noexcept { CopyFixedString(text, sizeof(text), value); }

glm::mat4 Transform::ToMatrix() const noexcept {
  // Quaternion used as stored, not normalised.
  const glm::mat4 rotationMatrix = glm::mat4_cast(rotation);
  // Translate * rotate * scale: a point is scaled first, then rotated, then moved to position.
  return glm::translate(glm::mat4(1.0f), position) * rotationMatrix * glm::scale(glm::mat4(1.0f), scale);
}

}  // namespace vexa
