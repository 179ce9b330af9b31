/*
 * Moves the descriptors a shader module declares into set 0 and reports where each one went. One
 * pass over the instructions fills maps from ids to types, names and the word positions of set and
 * binding decorations. A second counts the textures, and a third turns each decorated variable
 * into a FlatResource through FlatBinding. The module's words change only after all of them have
 * resolved, so a refusal leaves it as it was. `out` is cleared first and can hold part of the list
 * when the result is false.
 */
#include "draw/spirv_bindings.h"

#include <algorithm>
#include <unordered_map>

namespace cindral {
namespace {

constexpr uint32_t kOpName = 5, kOpTypeImage = 25, kOpTypeSampler = 26, kOpTypeSampledImage = 27,
                   kOpTypeArray = 28, kOpTypeRuntimeArray = 29, kOpTypePointer = 32,
                   kOpConstant = 43, kOpVariable = 59, kOpDecorate = 71;
constexpr uint32_t kDecorationBlock = 2, kDecorationBufferBlock = 3, kDecorationBinding = 33,
                   kDecorationDescriptorSet = 34;
constexpr uint32_t kStorageUniformConstant = 0, kStorageUniform = 2, kStorageStorageBuffer = 12;

// Unpacks a literal string, low byte first: the word 0x00636261 gives "abc". It stops at the first
// zero byte, or after `words` words when there is none, so it can't run past its instruction.
std::string ReadString(const uint32_t* w, size_t words) {
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((w[i] >> (8 * b)) & 0xFF);
      if (c == 0) return text;
      text.push_back(c);
    }
  }
  return text;
}

// The set 0 binding of a translator resource, or flat::kEnd.
uint32_t FlatBinding(uint32_t stage, uint32_t set, uint32_t binding, bool buffer) {
  if (set == 0)
    return binding == 0 ? flat::kSharedMemory : binding == 1 ? flat::kEdram : flat::kEnd;
  if (set == 1) {
    // The order differs from the flat numbering: binding 1 becomes 7 and binding 2 becomes 4.
    static constexpr uint32_t kConstants[] = {flat::kSystemConstants, flat::kFloatConstantsVertex,
                                              flat::kFloatConstantsPixel, flat::kBoolLoopConstants,
                                              flat::kFetchConstants};
    return binding < 5 ? kConstants[binding] : flat::kEnd;
  }
  // Above set 1 the table has room for textures and samplers alone.
  if (buffer) return flat::kEnd;
  const uint32_t base = stage == 0 ? flat::kVertexResources : flat::kPixelResources;
  const uint32_t limit = stage == 0 ? flat::kPixelResources : flat::kEnd;
  // For the vertex stage base is 9 and limit 73, so binding 63 becomes 72 and binding 64 gives
  // kEnd. Testing before adding keeps a huge binding from wrapping into range.
  return binding < limit - base ? base + binding : flat::kEnd;
}

}  // namespace

bool FlattenTranslatedBindings(std::vector<uint32_t>& module, uint32_t stage,
                               std::vector<FlatResource>& out, bool signature_slots) {
  out.clear();
  const size_t count = module.size();
  if (count < 5) return false;
  std::unordered_map<uint32_t, std::string> names;
  // Indexes of the decorations' operand words in `module`, not their values, so the same entries
  // serve to read the old numbers and to overwrite them.
  std::unordered_map<uint32_t, size_t> set_word, binding_word;
  std::unordered_map<uint32_t, uint32_t> block_kind;  // struct -> Block / BufferBlock
  std::unordered_map<uint32_t, uint32_t> type_op;     // type id -> opcode
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> arrays;  // -> (element, length id)
  std::unordered_map<uint32_t, uint32_t> constants;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // -> (storage, pointee)
  std::vector<std::pair<uint32_t, uint32_t>> variables;                  // (id, pointer type)
  for (size_t at = 5; at < count;) {
    const uint32_t n = module[at] >> 16, op = module[at] & 0xFFFF;
    // A zero length would loop for ever and one past the end would read outside the vector. After
    // this check a case need only compare n with the operands it reads.
    if (n == 0 || n > count - at) return false;
    const uint32_t* w = module.data() + at;
    switch (op) {
      case kOpName:
        if (n >= 3) names[w[1]] = ReadString(w + 2, n - 2);
        break;
      case kOpTypeImage:
      case kOpTypeSampler:
      case kOpTypeSampledImage:
        if (n >= 2) type_op[w[1]] = op;
        break;
      case kOpTypeArray:
        if (n >= 4) arrays[w[1]] = {w[2], w[3]};
        break;
      case kOpTypeRuntimeArray:
        // Id 0 is never valid in SPIR-V, so the length lookup misses and the count falls back to
        // 1.
        if (n >= 3) arrays[w[1]] = {w[2], 0};
        break;
      case kOpConstant:
        if (n >= 4) constants[w[2]] = w[3];
        break;
      case kOpTypePointer:
        if (n >= 4) pointers[w[1]] = {w[2], w[3]};
        break;
      case kOpVariable:
        if (n >= 4) variables.push_back({w[2], w[1]});
        break;
      case kOpDecorate:
        if (n >= 3) {
          if (w[2] == kDecorationDescriptorSet && n >= 4) set_word[w[1]] = at + 3;
          if (w[2] == kDecorationBinding && n >= 4) binding_word[w[1]] = at + 3;
          if (w[2] == kDecorationBlock || w[2] == kDecorationBufferBlock) block_kind[w[1]] = w[2];
        }
        break;
      default:
        break;
    }
    at += n;
  }
  struct Move {
    size_t set_at, binding_at;
    uint32_t binding;
  };
  std::vector<Move> moves;
  // The stage's textures come first in their set: samplers follow them.
  uint32_t textures = 0;
  for (const auto& [id, pointer_type] : variables) {
    const auto pointer = pointers.find(pointer_type);
    const auto set = set_word.find(id);
    // A variable whose pointer type is unknown can be skipped here, because the next loop refuses
    // the module for it.
    if (pointer == pointers.end() || set == set_word.end() || module[set->second] < 2) continue;
    uint32_t type = pointer->second.second;
    if (const auto array = arrays.find(type); array != arrays.end()) type = array->second.first;
    const auto kind = type_op.find(type);
    if (kind != type_op.end() && kind->second != kOpTypeSampler) ++textures;
  }
  for (const auto& [id, pointer_type] : variables) {
    const auto set = set_word.find(id);
    const auto binding = binding_word.find(id);
    // Stage inputs, outputs and private variables carry neither decoration and are left alone. A
    // variable with just one of the two can't be placed.
    if (set == set_word.end() && binding == binding_word.end()) continue;
    if (set == set_word.end() || binding == binding_word.end()) return false;
    const auto pointer = pointers.find(pointer_type);
    if (pointer == pointers.end()) return false;
    auto [storage, type] = pointer->second;
    FlatResource r;
    if (const auto array = arrays.find(type); array != arrays.end()) {
      const auto length = constants.find(array->second.second);
      // A length that isn't a plain OpConstant counts as one element, and so does a length of
      // zero.
      r.count = length == constants.end() ? 1 : std::max(1u, length->second);
      type = array->second.first;
    }
    bool buffer = false;
    if (storage == kStorageStorageBuffer) {
      r.kind = gfx::ResourceKind::StorageBuffer;
      buffer = true;
    } else if (storage == kStorageUniform) {
      // In the Uniform storage class, BufferBlock on the struct marks the older form of a storage
      // buffer.
      const auto block = block_kind.find(type);
      r.kind = block != block_kind.end() && block->second == kDecorationBufferBlock
                   ? gfx::ResourceKind::StorageBuffer
                   : gfx::ResourceKind::UniformBuffer;
      buffer = true;
    } else if (storage == kStorageUniformConstant) {
      const auto kind = type_op.find(type);
      if (kind == type_op.end()) return false;
      r.kind = kind->second == kOpTypeImage     ? gfx::ResourceKind::SeparateImage
               : kind->second == kOpTypeSampler ? gfx::ResourceKind::Sampler
                                                : gfx::ResourceKind::SampledTexture;
    } else {
      return false;
    }
    const uint32_t set_value = module[set->second], binding_value = module[binding->second];
    const auto name = names.find(id);
    // A motion shader's last-frame block takes the binding after its set's
    // highest, whichever that is.
    const bool previous =
        stage == 0 && buffer && name != names.end() && name->second == kPreviousFloatConstantsName;
    // The name overrides the table: this block's original binding varies with the module and could
    // otherwise match an entry meant for another block.
    r.binding = previous ? flat::kFloatConstantsPrevious
                         : FlatBinding(stage, set_value, binding_value, buffer);
    if (signature_slots && r.kind == gfx::ResourceKind::Sampler && set_value >= 2) {
      // With three textures, a vertex sampler at binding 4 has slot 1 and goes to 9 + 8 + 1 = 18.
      // The min keeps the unsigned subtraction from wrapping. `stage` indexes two-entry arrays, so
      // it must be 0 or 1.
      const uint32_t slot = binding_value - std::min(binding_value, textures);
      r.binding = slot < signature_slots::kSamplers[stage]
                      ? StageResourceBase(stage) + signature_slots::kTextures[stage] + slot
                      : flat::kEnd;
    }
    if (r.binding == flat::kEnd) return false;
    // The translator's number has to be kept here, since the loop below overwrites it in the
    // module.
    r.resource_index = set_value >= 2 ? binding_value : 0;
    if (name != names.end()) r.name = name->second;
    moves.push_back({set->second, binding->second, r.binding});
    out.push_back(std::move(r));
  }
  for (const Move& m : moves) {
    module[m.set_at] = 0;
    module[m.binding_at] = m.binding;
  }
  std::sort(out.begin(), out.end(),
            [](const FlatResource& a, const FlatResource& b) { return a.binding < b.binding; });
  return true;
}

}  // namespace cindral
