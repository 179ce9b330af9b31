// Compute pipelines: resources found in the shader by reflection.
//
// A compute shader may spread its buffers over several descriptor sets;
// gfx binds every pipeline's resources in set 0 with push descriptors, so
// the module is rewritten to put each (set, binding) pair at its own
// binding of set 0, in (set, binding) order.
#include <algorithm>
#include <map>
#include <tuple>

#include "gfx/device.h"

namespace gfx {
namespace {

// Instruction, decoration and storage class numbers of the SPIR-V standard, limited to those
// Reflect looks at.
enum : uint32_t {
  kOpName = 5,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpVariable = 59,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kDecorationBlock = 2,
  kDecorationBufferBlock = 3,
  kDecorationBinding = 33,
  kDecorationDescriptorSet = 34,
  kDecorationOffset = 35,
  kStorageUniform = 2,
  kStoragePushConstant = 9,
  kStorageStorageBuffer = 12,
};

// What Reflect finds in one module. The word positions index the same array Reflect read, so
// CreateComputePipeline can patch set and binding numbers in place without parsing again; they
// hold good as long as no word is inserted or removed.
struct Reflected {
  struct Resource {
    uint32_t id = 0, set = 0, binding = 0;
    ResourceKind kind = ResourceKind::StorageBuffer;
    std::string name;
  };
  std::vector<Resource> resources;
  std::string push_name;
  uint32_t push_size = 0;
  // Word positions of every DescriptorSet and Binding literal, by target id.
  std::map<uint32_t, uint32_t> set_word, binding_word;
};

// SPIR-V packs text four characters to a word, lowest byte first, up to a zero byte: the word
// 0x00434241 gives ABC. Text without a zero byte stops at `end`, the end of its instruction.
std::string ReadString(const std::vector<uint32_t>& words, size_t at, size_t end) {
  std::string text;
  for (size_t w = at; w < end; ++w) {
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
      if (c == 0) return text;
      text.push_back(c);
    }
  }
  return text;
}

// Works in two steps: one walk over the instructions collects names, types and decorations by id,
// then the variables are resolved against them. False means the module is malformed or uses
// something this reflection cannot describe; `out` may then be partly filled.
bool Reflect(const std::vector<uint32_t>& words, Reflected& out) {
  if (words.size() < 5 || words[0] != 0x07230203) return false;
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, uint32_t> scalar_bytes;                   // type id -> size
  std::map<uint32_t, std::vector<uint32_t>> struct_members;    // struct -> member types
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;   // (struct, member) -> offset
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // id -> (storage, type)
  std::map<uint32_t, uint32_t> decorations;                    // id -> Block/BufferBlock
  std::vector<std::pair<uint32_t, uint32_t>> variables;        // (id, pointer type)
  for (size_t at = 5; at < words.size();) {
    // The first word of an instruction holds its length in words in the upper half and its opcode
    // in the lower: 0x0004003B is a variable of four words. A length of zero would keep the walk
    // in place forever, and one past the end would read beyond the module.
    const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
    if (count == 0 || at + count > words.size()) return false;
    const size_t end = at + count;
    switch (op) {
      case kOpName:
        if (count >= 3) names[words[at + 1]] = ReadString(words, at + 2, end);
        break;
      case kOpTypeInt:
      case kOpTypeFloat:
        if (count >= 3) scalar_bytes[words[at + 1]] = words[at + 2] / 8;
        break;
      case kOpTypeVector:
        // Types are declared before they are used, so the component's size is known here: three
        // 32-bit floats make 12 bytes. Vectors share the map with scalars and are sized alike as
        // block members.
        if (count >= 4 && scalar_bytes.count(words[at + 2]))
          scalar_bytes[words[at + 1]] = scalar_bytes[words[at + 2]] * words[at + 3];
        break;
      case kOpTypeStruct:
        struct_members[words[at + 1]].assign(words.begin() + at + 2, words.begin() + end);
        break;
      case kOpTypePointer:
        if (count >= 4) pointers[words[at + 1]] = {words[at + 2], words[at + 3]};
        break;
      case kOpVariable:
        if (count >= 4) variables.push_back({words[at + 2], words[at + 1]});
        break;
      case kOpDecorate:
        if (count >= 3) {
          const uint32_t target = words[at + 1], decoration = words[at + 2];
          if (decoration == kDecorationDescriptorSet && count >= 4) out.set_word[target] = at + 3;
          if (decoration == kDecorationBinding && count >= 4) out.binding_word[target] = at + 3;
          if (decoration == kDecorationBlock || decoration == kDecorationBufferBlock)
            decorations[target] = decoration;
        }
        break;
      case kOpMemberDecorate:
        if (count >= 5 && words[at + 3] == kDecorationOffset)
          offsets[{words[at + 1], words[at + 2]}] = words[at + 4];
        break;
      default:
        break;
    }
    at = end;
  }
  for (const auto& [id, pointer_type] : variables) {
    const auto pointer = pointers.find(pointer_type);
    if (pointer == pointers.end()) continue;
    const auto [storage, type] = pointer->second;
    if (storage == kStoragePushConstant) {
      const auto members = struct_members.find(type);
      if (members == struct_members.end()) return false;
      out.push_name = names.count(id) ? names[id] : std::string();
      for (uint32_t m = 0; m < members->second.size(); ++m) {
        const auto size = scalar_bytes.find(members->second[m]);
        const auto offset = offsets.find({type, m});
        if (size == scalar_bytes.end() || offset == offsets.end()) return false;
        // The block ends where its furthest member ends: 12 bytes at offset 16 make it at least
        // 28. Members other than scalars and vectors have no entry in scalar_bytes and were
        // refused above.
        out.push_size = std::max(out.push_size, offset->second + size->second);
      }
      continue;
    }
    if (storage != kStorageStorageBuffer && storage != kStorageUniform) {
      // Input built-ins have no descriptor; any other resource is not supported.
      if (out.set_word.count(id)) return false;
      continue;
    }
    if (!out.set_word.count(id) || !out.binding_word.count(id)) return false;
    Reflected::Resource r;
    r.id = id;
    r.set = words[out.set_word[id]];
    r.binding = words[out.binding_word[id]];
    // Older modules mark a storage buffer as Uniform storage with BufferBlock, so the storage
    // class alone does not tell the two kinds apart.
    r.kind = storage == kStorageUniform && decorations[type] == kDecorationBlock
                 ? ResourceKind::UniformBuffer
                 : ResourceKind::StorageBuffer;
    r.name = names.count(id) ? names[id] : std::string();
    out.resources.push_back(std::move(r));
  }
  std::sort(out.resources.begin(), out.resources.end(), [](const auto& a, const auto& b) {
    return std::tie(a.set, a.binding) < std::tie(b.set, b.binding);
  });
  return true;
}

}  // namespace

std::unique_ptr<Pipeline> Device::CreateComputePipeline(const ComputePipelineDesc& desc) {
  if (!desc.shader || desc.shader->Stage() != SHADER_TYPE_COMPUTE) return nullptr;
  if (!desc.variables.empty()) return CreateDeclaredComputePipeline(desc);
  // A copy, since the set and binding words are rewritten below while the shader keeps its own.
  std::vector<uint32_t> words = desc.shader->Spirv();
  Reflected reflected;
  if (!Reflect(words, reflected)) return nullptr;

  std::unique_ptr<Pipeline> pipeline(new Pipeline(*this));
  pipeline->name_ = desc.name;
  pipeline->bind_point_ = VK_PIPELINE_BIND_POINT_COMPUTE;
  pipeline->status_ = PipelineStatus::Failed;
  pipeline->inline_constants_name_ = reflected.push_name;
  pipeline->inline_constants_size_ = reflected.push_size;
  std::vector<PipelineVariable> variables;
  for (uint32_t i = 0; i < reflected.resources.size(); ++i) {
    const Reflected::Resource& r = reflected.resources[i];
    // The index in sorted order becomes the binding: resources at (0, 3), (1, 0) and (1, 2) go to
    // bindings 0, 1 and 2 of set 0. The signature is made from the same numbers, so shader and
    // layout agree.
    words[reflected.set_word[r.id]] = 0;
    words[reflected.binding_word[r.id]] = i;
    PipelineVariable v;
    v.name = r.name;
    v.binding = i;
    v.kind = r.kind;
    v.stages = SHADER_TYPE_COMPUTE;
    v.type = desc.default_variable_type;
    variables.push_back(v);
  }
  const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, reflected.push_size};
  // A span of length zero leaves the push constant range out when the shader has no such block.
  pipeline->signature_ =
      MakeSignature(desc.name, variables, std::span(&push, reflected.push_size ? 1 : 0),
                    VK_PIPELINE_BIND_POINT_COMPUTE, true);
  if (!pipeline->signature_) return nullptr;

  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  module_info.codeSize = words.size() * sizeof(uint32_t);
  module_info.pCode = words.data();
  VkShaderModule module;
  if (vkCreateShaderModule(device_, &module_info, nullptr, &module) != VK_SUCCESS) return nullptr;
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = desc.shader->EntryPoint().c_str();
  info.layout = pipeline->Layout();
  const VkResult result =
      vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline_);
  // Vulkan does not need the module once the creation call has returned, so it is destroyed before
  // the result is looked at, on success and failure alike.
  vkDestroyShaderModule(device_, module, nullptr);
  NoteResult(result);
  if (result != VK_SUCCESS) return nullptr;
  pipeline->status_ = PipelineStatus::Ready;
  return pipeline;
}

}  // namespace gfx
