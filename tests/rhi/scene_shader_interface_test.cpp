// The scene shader modules against the interface the renderer binds: descriptor
// (set, binding) kinds, vertex inputs, varyings, outputs and the byte layouts
// of the push block and the buffers. The bindless modules never run on a device
// without descriptor indexing, so this reading of their SPIR-V is what catches
// a binding or layout that drifted from the C++ side.
//
// The embedded modules are optimised, which strips debug names and unused
// resources: the checks go by decorations and types, and a module is checked
// for the bindings it must use plus the kind of everything it declares.

#include "engine/rhi/private/scene_constants.h"
#include "engine/rhi/private/vulkan/shaders/embedded_shaders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexa::rhi::vulkan {
namespace {

// SPIR-V opcodes, storage classes and decorations read here.
enum : std::uint32_t {
  // Numeric values as defined by the SPIR-V specification; only the instructions the checks below
  // need are listed.
  kOpTypeBool = 20,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeMatrix = 24,
  kOpTypeImage = 25,
  kOpTypeSampledImage = 27,
  kOpTypeArray = 28,
  kOpTypeRuntimeArray = 29,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpVariable = 59,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
};
enum : std::uint32_t {
  kStorageUniformConstant = 0,
  kStorageInput = 1,
  kStorageUniform = 2,
  kStorageOutput = 3,
  kStoragePushConstant = 9,
  kStorageStorageBuffer = 12,
};
enum : std::uint32_t {
  kDecorationBlock = 2,
  kDecorationArrayStride = 6,
  kDecorationFlat = 14,
  kDecorationLocation = 30,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kDecorationOffset = 35,
};

// One struct member: its type name as TypeName spells it and its byte offset, or ~0u when the
// member has no Offset decoration.
struct Member {
  std::string type;
  std::uint32_t offset = 0;
};

// What the scene modules expose, read from their SPIR-V words.
class SpirvInterface {
 public:
  // The first word must be the SPIR-V magic number and the header takes five words. Each
  // instruction's first word holds its word count in the high 16 bits and its opcode in the low
  // 16; for example 0x0004003B is a four-word OpVariable (opcode 59). A zero count would never
  // advance and a count past the end would overrun, so both reject the module. State from earlier
  // calls is kept, so one object should parse one module.
  bool Parse(const std::uint32_t* words, std::size_t count) {
    if (words == nullptr || count < 5 || words[0] != 0x07230203u) return false;
    for (std::size_t i = 5; i < count;) {
      const std::uint32_t length = words[i] >> 16;
      const std::uint32_t op = words[i] & 0xFFFFu;
      if (length == 0 || i + length > count) return false;
      // Operands exclude the opcode word, so operands[0] is the first operand of the instruction.
      const std::vector<std::uint32_t> operands(words + i + 1, words + i + length);
      Record(op, operands);
      i += length;
    }
    return true;
  }

  // (set, binding) -> kind: "uniform", "storage" or the sampler type.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> Descriptors() const {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> out;
    // Only variables carrying both DescriptorSet and Binding count; if two share a (set, binding),
    // the one with the higher id wins.
    for (const auto& [id, var] : variables_) {
      const auto set = Decoration(id, kDecorationDescriptorSet);
      const auto binding = Decoration(id, kDecorationBinding);
      if (!set || !binding) continue;
      out[{*set, *binding}] = DescriptorKind(var);
    }
    return out;
  }

  // location -> type ("flat " in front when flat) of the Input or Output variables.
  std::map<std::uint32_t, std::string> Locations(std::uint32_t storage) const {
    std::map<std::uint32_t, std::string> out;
    for (const auto& [id, var] : variables_) {
      if (var.storage != storage) continue;
      const auto location = Decoration(id, kDecorationLocation);
      if (!location) continue;
      const bool flat = Decoration(id, kDecorationFlat).has_value();
      out[*location] = (flat ? "flat " : "") + TypeName(Pointee(var));
    }
    return out;
  }

  // Members of the push-constant block, empty when the module has none.
  std::vector<Member> PushConstantMembers() const {
    // Returns the members of the first push-constant variable by id; a module has at most one in
    // practice, so order does not matter.
    for (const auto& [id, var] : variables_) {
      if (var.storage == kStoragePushConstant) return StructMembers(Pointee(var));
    }
    return {};
  }

  // The block type bound at (set, binding), or 0.
  std::uint32_t BlockAt(std::uint32_t set, std::uint32_t binding) const {
    // Pointee is the struct type for buffer blocks; returning 0 makes StructMembers give an empty
    // list and RuntimeArrayOf give {0, 0}, so a missing binding fails the comparisons instead of
    // crashing.
    for (const auto& [id, var] : variables_) {
      if (Decoration(id, kDecorationDescriptorSet) == set && Decoration(id, kDecorationBinding) == binding) {
        return Pointee(var);
      }
    }
    return 0;
  }

  // For OpTypeStruct operands[0] is the result id and member m - 1 has its type at operands[m];
  // offsets are looked up by (struct id, member index).
  std::vector<Member> StructMembers(std::uint32_t structId) const {
    std::vector<Member> out;
    const auto it = types_.find(structId);
    if (it == types_.end() || it->second.op != kOpTypeStruct) return out;
    for (std::size_t m = 1; m < it->second.operands.size(); ++m) {
      const auto offset = memberOffsets_.find({structId, static_cast<std::uint32_t>(m - 1)});
      out.push_back({TypeName(it->second.operands[m]), offset == memberOffsets_.end() ? ~0u : offset->second});
    }
    return out;
  }

  // For a block whose only member is a runtime array: the array's stride and element type id.
  std::pair<std::uint32_t, std::uint32_t> RuntimeArrayOf(std::uint32_t blockId) const {
    const auto it = types_.find(blockId);
    // Exactly two operands means the result id plus a single member type.
    if (it == types_.end() || it->second.op != kOpTypeStruct || it->second.operands.size() != 2) return {0, 0};
    const std::uint32_t arrayId = it->second.operands[1];
    const auto array = types_.find(arrayId);
    if (array == types_.end() || array->second.op != kOpTypeRuntimeArray) return {0, 0};
    // The stride comes from the ArrayStride decoration on the array type, 0 when absent;
    // operands[1] of OpTypeRuntimeArray is the element type.
    return {Decoration(arrayId, kDecorationArrayStride).value_or(0), array->second.operands[1]};
  }

 private:
  struct Type {
    std::uint32_t op = 0;
    std::vector<std::uint32_t> operands;  // operands[0] is the result id
  };
  struct Variable {
    std::uint32_t pointerType = 0;
    std::uint32_t storage = 0;
  };

  // Types are stored by result id. OpVariable operands are result type, result id and storage
  // class; an initializer, if any, is ignored. OpDecorate keeps only its first literal, and 0 for
  // decorations such as Block that have none, so a lookup's presence is what tells the decoration
  // is there. Of member decorations only Offset is kept.
  void Record(std::uint32_t op, const std::vector<std::uint32_t>& operands) {
    switch (op) {
      case kOpTypeBool:
      case kOpTypeInt:
      case kOpTypeFloat:
      case kOpTypeVector:
      case kOpTypeMatrix:
      case kOpTypeImage:
      case kOpTypeSampledImage:
      case kOpTypeArray:
      case kOpTypeRuntimeArray:
      case kOpTypeStruct:
      case kOpTypePointer:
        if (!operands.empty()) types_[operands[0]] = {op, operands};
        break;
      case kOpVariable:
        if (operands.size() >= 3) variables_[operands[1]] = {operands[0], operands[2]};
        break;
      case kOpDecorate:
        if (operands.size() >= 2) decorations_[{operands[0], operands[1]}] = operands.size() >= 3 ? operands[2] : 0;
        break;
      case kOpMemberDecorate:
        if (operands.size() >= 4 && operands[2] == kDecorationOffset) {
          memberOffsets_[{operands[0], operands[1]}] = operands[3];
        }
        break;
      default:
        break;
    }
  }

  std::optional<std::uint32_t> Decoration(std::uint32_t id, std::uint32_t decoration) const {
    const auto it = decorations_.find({id, decoration});
    if (it == decorations_.end()) return std::nullopt;
    return it->second;
  }

  std::uint32_t Pointee(const Variable& var) const {
    const auto it = types_.find(var.pointerType);
    // OpTypePointer operands are result id, storage class and pointee type, so operands[2] is the
    // pointee; any other id yields 0.
    return (it != types_.end() && it->second.op == kOpTypePointer) ? it->second.operands[2] : 0;
  }

  // Uniform storage with a Block struct is a uniform buffer; Uniform storage without Block is the
  // older buffer-block form of a storage buffer and is reported apart so it never matches
  // "storage". Other classes, such as UniformConstant for samplers, are named by their type, for
  // example "sampler2D[]" for a runtime array of sampled 2D images.
  std::string DescriptorKind(const Variable& var) const {
    if (var.storage == kStorageStorageBuffer) return "storage";
    if (var.storage == kStorageUniform) {
      return Decoration(Pointee(var), kDecorationBlock) ? "uniform" : "storage (buffer block)";
    }
    return TypeName(Pointee(var));
  }

  std::string TypeName(std::uint32_t id) const {
    const auto it = types_.find(id);
    if (it == types_.end()) return "?";
    const auto& o = it->second.operands;
    switch (it->second.op) {
      case kOpTypeBool: return "bool";
      // o[2] is the signedness operand: nonzero is signed.
      case kOpTypeInt: return o[2] ? "int" : "uint";
      case kOpTypeFloat: return "float";
      case kOpTypeVector: {
        const std::string component = TypeName(o[1]);
        // The component picks the prefix: a 3-component uint vector reads "uvec3", a 4-component
        // float vector "vec4", an unknown component "?vecN".
        const std::string prefix = component == "float" ? "" : component == "uint" ? "u" : component == "int" ? "i" : "?";
        return prefix + "vec" + std::to_string(o[2]);
      }
      // Only a 4-column matrix of vec4 is named; any other shape reads "mat?".
      case kOpTypeMatrix: return TypeName(o[1]) == "vec4" && o[2] == 4 ? "mat4" : "mat?";
      case kOpTypeImage: {
        // operands: id, sampled type, dim, depth, arrayed, ...
        const std::string dim = o[2] == 1 ? "2D" : o[2] == 3 ? "Cube" : "?";
        return dim + (o[4] ? "Array" : "");
      }
      case kOpTypeSampledImage: return "sampler" + TypeName(o[1]);
      // The array length is a constant id and is not read, so every sized array reads "[N]".
      case kOpTypeArray: return TypeName(o[1]) + "[N]";
      case kOpTypeRuntimeArray: return TypeName(o[1]) + "[]";
      case kOpTypeStruct: return "struct";
      default: return "?";
    }
  }

  std::map<std::uint32_t, Type> types_;
  std::map<std::uint32_t, Variable> variables_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> decorations_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> memberOffsets_;
};

// The word count is the byte size divided by four. Both checks are EXPECTs, so a missing or
// unreadable module fails the test but returns an interface that is empty or partly filled; a null
// words pointer makes Parse return false.
SpirvInterface Load(const char* name) {
  const EmbeddedShader shader = FindEmbeddedShader(name);
  SpirvInterface spirv;
  EXPECT_NE(shader.words, nullptr) << name << " is not embedded";
  EXPECT_TRUE(spirv.Parse(shader.words, shader.sizeBytes / 4)) << name << " is not readable SPIR-V";
  return spirv;
}

using Binding = std::pair<std::uint32_t, std::uint32_t>;

// The fixed interface: every (set, binding) any scene module may declare.
const std::map<Binding, std::string>& BindlessInterface() {
  // Built once on first call; ClassicInterface copies it rather than changing it.
  static const std::map<Binding, std::string> table = {
      {{0, 0}, "sampler2D[]"},          // uTextures
      {{1, 0}, "uniform"},              // scene
      {{1, 1}, "storage"},              // pointLights
      {{1, 2}, "storage"},              // skinning
      {{1, 3}, "storage"},              // instanceBuf
      {{1, 4}, "storage"},              // spotLights
      {{1, 5}, "storage"},              // areaLights
      {{1, 6}, "storage"},              // clusterRanges
      {{1, 7}, "storage"},              // lightIndices
      {{1, 8}, "storage"},              // clusterActive
      {{2, 0}, "sampler2D"},            // shadowMap0
      {{2, 1}, "sampler2D"},            // shadowMap1
      {{2, 2}, "sampler2D"},            // shadowMap2
      {{2, 3}, "sampler2D"},            // shadowMap3
      {{2, 4}, "sampler2D"},            // vsmAtlas
      {{2, 5}, "sampler2D"},            // uSpotShadowAtlas
      {{2, 6}, "samplerCubeArray"},     // uPointShadowAtlas
      {{3, 0}, "sampler2D"},            // uSkyViewLUT
      {{3, 1}, "samplerCubeArray"},     // uReflectionProbes
      {{3, 2}, "sampler2D"},            // uBRDFLUT
      {{3, 3}, "sampler2D"},            // uLucentIndirect
      {{3, 4}, "sampler2D"},            // uRTAO
      {{3, 5}, "sampler2D"},            // uRTReflections
      {{3, 6}, "sampler2D"},            // uRTShadows
      {{3, 7}, "sampler2D"},            // uRTGI
  };
  return table;
}

// Identical to the bindless table except that set 0, binding 0 is a single 2D sampler instead of a
// runtime array of them.
std::map<Binding, std::string> ClassicInterface() {
  auto table = BindlessInterface();
  table[{0, 0}] = "sampler2D";  // baseColorTex
  return table;
}

// mustUse lists the bindings the module has to declare; classic picks which interface table its
// declared kinds are checked against.
struct ModuleCase {
  const char* name;
  bool classic;
  std::vector<Binding> mustUse;
};

TEST(SceneShaderInterfaceTest, DescriptorBindingsMatchTheSetLayouts) {
  // Bindings 1.2 and 1.3 are left out because only the vertex modules must use them; the full
  // fragment list adds 0.0 below.
  const std::vector<Binding> sets1to3Full = {{1, 0}, {1, 1}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8},
                                             {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6},
                                             {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}};
  std::vector<Binding> full = sets1to3Full;
  full.push_back({0, 0});
  const ModuleCase cases[] = {
      {"scene_bindless.vert", false, {{1, 0}, {1, 2}, {1, 3}}},
      {"scene_classic.vert", true, {{1, 0}, {1, 2}, {1, 3}}},
      {"scene_bindless_full.frag", false, full},
      // Lite: cascades and sky only; no area lights, VSM, spot or point shadows, probes or RT images.
      {"scene_bindless_lite.frag", false,
       {{0, 0}, {1, 0}, {1, 1}, {1, 4}, {1, 6}, {1, 7}, {1, 8}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}}},
      {"scene_classic.frag", true, {{0, 0}, {1, 0}, {1, 1}, {1, 4}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}}},
  };
  // Three checks per module: every declared binding exists in the table with the same kind, every
  // mustUse binding is declared, and a lite or classic fragment module declares nothing else. The
  // ASSERT ends the whole test at the first unknown binding, so later modules are not checked.
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto declared = Load(c.name).Descriptors();
    const auto interface = c.classic ? ClassicInterface() : BindlessInterface();
    for (const auto& [binding, kind] : declared) {
      const auto expected = interface.find(binding);
      ASSERT_NE(expected, interface.end()) << "unexpected binding " << binding.first << "." << binding.second;
      EXPECT_EQ(kind, expected->second) << "binding " << binding.first << "." << binding.second;
    }
    for (const Binding& binding : c.mustUse) {
      EXPECT_TRUE(declared.count(binding)) << "binding " << binding.first << "." << binding.second << " unused";
    }
    // The lite and classic shaders must not touch what their layouts may leave unbound.
    if (std::string(c.name) != "scene_bindless_full.frag" && std::string(c.name).find(".frag") != std::string::npos) {
      // Each mustUse binding was found among the declared map's unique keys, so equal sizes mean
      // the declared set is exactly mustUse, provided mustUse has no duplicates.
      EXPECT_EQ(declared.size(), c.mustUse.size());
    }
  }
}

TEST(SceneShaderInterfaceTest, VertexInputsFollowTheVertexLayout) {
  // Locations 0 to 7 with the types the vertex layout feeds; every declared input must appear here
  // with the same type.
  const std::map<std::uint32_t, std::string> layout = {{0, "vec3"}, {1, "vec3"},  {2, "vec2"}, {3, "vec3"},
                                                       {4, "uvec4"}, {5, "vec4"}, {6, "vec2"}, {7, "vec4"}};
  for (const char* name : {"scene_bindless.vert", "scene_classic.vert"}) {
    SCOPED_TRACE(name);
    const auto inputs = Load(name).Locations(kStorageInput);
    for (const auto& [location, type] : inputs) {
      ASSERT_TRUE(layout.count(location)) << "location " << location;
      EXPECT_EQ(type, layout.at(location)) << "location " << location;
    }
    // Locations 3 and 6 may be stripped from a module; 6 is required of the bindless module alone
    // below.
    for (std::uint32_t used : {0u, 1u, 2u, 4u, 5u, 7u}) EXPECT_TRUE(inputs.count(used)) << "location " << used;
  }
  EXPECT_TRUE(Load("scene_bindless.vert").Locations(kStorageInput).count(6)) << "inLightmapUV unused";
}

TEST(SceneShaderInterfaceTest, VaryingsAndOutputsMatchBetweenStages) {
  const std::map<std::uint32_t, std::string> varyings = {
      {0, "vec3"},       {1, "vec3"},       {2, "vec2"},       {3, "vec4"}, {4, "flat uint"},
      {5, "flat float"}, {6, "flat float"}, {7, "vec2"},       {8, "flat uint"}, {9, "flat vec4"}};
  const auto bindlessOut = Load("scene_bindless.vert").Locations(kStorageOutput);
  EXPECT_EQ(bindlessOut, varyings);
  const auto classicOut = Load("scene_classic.vert").Locations(kStorageOutput);
  // varyings.find(4) ends the range, so the classic vertex stage must write exactly locations 0 to
  // 3.
  EXPECT_EQ(classicOut, (std::map<std::uint32_t, std::string>(varyings.begin(), varyings.find(4))));

  const std::map<std::uint32_t, std::string> targets = {{0, "vec4"}, {1, "vec4"}};
  const std::pair<const char*, const std::map<std::uint32_t, std::string>*> fragments[] = {
      {"scene_bindless_full.frag", &bindlessOut},
      {"scene_bindless_lite.frag", &bindlessOut},
      {"scene_classic.frag", &classicOut}};
  for (const auto& [name, vertexOut] : fragments) {
    SCOPED_TRACE(name);
    const SpirvInterface spirv = Load(name);
    // Each fragment input must be written by the paired vertex stage with the same type and
    // flatness; outputs the fragment stage ignores are allowed.
    for (const auto& [location, type] : spirv.Locations(kStorageInput)) {
      ASSERT_TRUE(vertexOut->count(location)) << "input " << location << " not written by the vertex stage";
      EXPECT_EQ(type, vertexOut->at(location)) << "input " << location;
    }
    // Both colour attachments are written, or the normal target is left undefined.
    EXPECT_EQ(spirv.Locations(kStorageOutput), targets);
  }
  // Location 9 carries the emissive colour, which only the full bindless fragment module must
  // read.
  EXPECT_TRUE(Load("scene_bindless_full.frag").Locations(kStorageInput).count(9)) << "emissive unused";
}

// Listed in member order, since the comparison is position by position against the shader block's
// members, types and offsets alike.
std::vector<Member> ExpectedPushBlock() {
  return {{"mat4", offsetof(ScenePushConstants, model)},        {"vec4", offsetof(ScenePushConstants, objectColor)},
          {"uint", offsetof(ScenePushConstants, textureSlot)},  {"float", offsetof(ScenePushConstants, metallic)},
          {"float", offsetof(ScenePushConstants, roughness)},   {"uint", offsetof(ScenePushConstants, lightmapSlot)},
          {"vec4", offsetof(ScenePushConstants, emissive)}};
}

// EXPECT_EQ on vectors of Member needs this equality, and PrintTo gives readable failures such as
// "vec4@64"; both sit in Member's namespace so lookup finds them.
bool operator==(const Member& a, const Member& b) { return a.type == b.type && a.offset == b.offset; }
void PrintTo(const Member& m, std::ostream* os) { *os << m.type << "@" << m.offset; }

TEST(SceneShaderInterfaceTest, PushBlockAndInstancesMatchTheCppRecord) {
  for (const char* name : {"scene_bindless.vert", "scene_classic.vert"}) {
    SCOPED_TRACE(name);
    const SpirvInterface spirv = Load(name);
    EXPECT_EQ(spirv.PushConstantMembers(), ExpectedPushBlock());
    // Instanced draws read the same record from instanceBuf.
    const auto [stride, element] = spirv.RuntimeArrayOf(spirv.BlockAt(1, 3));
    EXPECT_EQ(stride, sizeof(ScenePushConstants));
    EXPECT_EQ(spirv.StructMembers(element), ExpectedPushBlock());
    // 64 bytes is one 4 × 4 float matrix, the stride the skinning array at 1.2 must have.
    EXPECT_EQ(spirv.RuntimeArrayOf(spirv.BlockAt(1, 2)).first, 64u);  // bone matrices
  }
}

TEST(SceneShaderInterfaceTest, LightAndClusterBuffersMatchTheCppRecords) {
  struct Case {
    Binding binding;
    std::uint32_t stride;
  };
  // Ranges are two 4-byte words per cluster; light indices and active words are one 4-byte word
  // each.
  const Case cases[] = {
      {{1, 1}, sizeof(PointLightData)}, {{1, 4}, sizeof(SpotLightData)}, {{1, 5}, sizeof(AreaLightData)},
      {{1, 6}, 8},  // first index and count
      {{1, 7}, 4}, {{1, 8}, 4}};
  const SpirvInterface full = Load("scene_bindless_full.frag");
  for (const Case& c : cases) {
    // Only the full bindless fragment module declares all of these bindings, so one module covers
    // the case list.
    const auto [stride, element] = full.RuntimeArrayOf(full.BlockAt(c.binding.first, c.binding.second));
    EXPECT_EQ(stride, c.stride) << "binding 1." << c.binding.second;
  }
}

TEST(SceneShaderInterfaceTest, SceneBlockMatchesTheCppLayoutInEveryModule) {
  // Offsets only are compared, in member order; the padding fields are listed too because they are
  // members of the shader block as well.
  std::vector<std::uint32_t> expected = {
      offsetof(SceneUBO, viewProjection),   offsetof(SceneUBO, cameraPos),
      offsetof(SceneUBO, _pad0),            offsetof(SceneUBO, sunDirection),
      offsetof(SceneUBO, _pad1),            offsetof(SceneUBO, sunColor),
      offsetof(SceneUBO, sunIntensity),     offsetof(SceneUBO, ambientColor),
      offsetof(SceneUBO, pointLightCount),  offsetof(SceneUBO, spotLightCount),
      offsetof(SceneUBO, shadowCascadeCount), offsetof(SceneUBO, _pad2),
      offsetof(SceneUBO, shadowMatrices),   offsetof(SceneUBO, cascadeSplits),
      offsetof(SceneUBO, shCoefficients),   offsetof(SceneUBO, iblSpecular),
      offsetof(SceneUBO, reflectionProbeMode), offsetof(SceneUBO, reflectionProbePositions),
      offsetof(SceneUBO, vsmConfig),        offsetof(SceneUBO, vsmLevelExtents),
      offsetof(SceneUBO, vsmLevelMatrices), offsetof(SceneUBO, lucentIndirect),
      offsetof(SceneUBO, rtReflections),    offsetof(SceneUBO, rtShadows),
      offsetof(SceneUBO, rtGI),             offsetof(SceneUBO, spotShadowMatrices),
      offsetof(SceneUBO, spotShadowCount)};
  // The shader side holds three consecutive 4-byte members starting at the offset of the C++
  // padding field, and the same again below for the area padding.
  for (std::uint32_t k = 0; k < 3; ++k) expected.push_back(offsetof(SceneUBO, _padShadow) + 4 * k);
  expected.push_back(offsetof(SceneUBO, areaLightCount));
  for (std::uint32_t k = 0; k < 3; ++k) expected.push_back(offsetof(SceneUBO, _padArea) + 4 * k);
  // These offsets come from a loop variable rather than constant expressions, so they need the
  // explicit narrowing cast the braced list above did without.
  for (std::size_t offset : {offsetof(SceneUBO, clusterParams), offsetof(SceneUBO, clusterDepth),
                             offsetof(SceneUBO, clusterStochastic), offsetof(SceneUBO, meshAmbient)}) {
    expected.push_back(static_cast<std::uint32_t>(offset));
  }
  for (const char* name : {"scene_bindless.vert", "scene_classic.vert", "scene_bindless_full.frag",
                           "scene_bindless_lite.frag", "scene_classic.frag"}) {
    SCOPED_TRACE(name);
    const SpirvInterface spirv = Load(name);
    std::vector<std::uint32_t> offsets;
    // A module without a block at 1.0 yields an empty offset list and fails the comparison.
    for (const Member& m : spirv.StructMembers(spirv.BlockAt(1, 0))) offsets.push_back(m.offset);
    EXPECT_EQ(offsets, expected);
  }
}

}  // namespace
}  // namespace vexa::rhi::vulkan
