/*
 * Edits SPIR-V modules as word streams, in three independent ways. NameSpirvBindings adds debug
 * names to variables found by set and binding, and RenameSpirvBindings replaces the names of one
 * set's textures and samplers; both work from a single Gather pass. AddMotionOutputs builds a new
 * vertex module that runs the original entry twice, with last frame's float constants and then
 * this frame's, and outputs both positions. It scans, chooses its inputs, splits the module into
 * sections, appends to them and joins them again in the order SPIR-V's layout demands.
 */
#include "draw/spirv_rewrite.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace cindral {
namespace {

constexpr uint32_t kOpSourceContinued = 2, kOpSource = 3, kOpSourceExtension = 4, kOpName = 5,
                   kOpString = 7, kOpExtension = 10, kOpExtInstImport = 11, kOpMemoryModel = 14,
                   kOpEntryPoint = 15, kOpExecutionMode = 16, kOpCapability = 17, kOpTypeImage = 25,
                   kOpTypeSampler = 26, kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71,
                   kOpExecutionModeId = 331;
constexpr uint32_t kDecorationBinding = 33, kDecorationDescriptorSet = 34;
constexpr uint32_t kStoragePushConstant = 9;
constexpr size_t kHeaderWords = 5;

// SPIR-V places all of these ahead of the debug instructions, so the first opcode not listed here
// ends the preamble.
bool InPreamble(uint32_t op) {
  return op == kOpCapability || op == kOpExtension || op == kOpExtInstImport ||
         op == kOpMemoryModel || op == kOpEntryPoint || op == kOpExecutionMode ||
         op == kOpExecutionModeId;
}

// Source-level debug instructions: they come before every OpName.
bool IsSourceDebug(uint32_t op) {
  return op == kOpSourceContinued || op == kOpSource || op == kOpSourceExtension || op == kOpString;
}

// Appends a literal string, low byte first. The extra word in the size guarantees a terminating
// zero byte: "abc" takes one word, "abcd" two. The cast to uint8_t matters for bytes of 0x80 and
// up, whose sign bits would otherwise spill into the neighbouring characters.
void PutString(std::vector<uint32_t>& out, std::string_view text) {
  const size_t words = text.size() / 4 + 1;
  const size_t at = out.size();
  out.resize(at + words, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    out[at + i / 4] |= uint32_t(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
  }
}

// The first word is a placeholder until the string's length is known. A two-character name makes
// three words in all, so the header becomes 0x00030005.
void PutName(std::vector<uint32_t>& out, uint32_t id, std::string_view name) {
  const size_t at = out.size();
  out.push_back(0);
  out.push_back(id);
  PutString(out, name);
  out[at] = uint32_t(out.size() - at) << 16 | kOpName;
}

// The members follow OpVariable's operand order, so the scans can fill one from w[1], w[2], w[3].
struct Variable {
  uint32_t type = 0, id = 0, storage = 0;
};

// Positions are word indexes into the module as scanned; they go stale once words are inserted in
// front of them.
struct Gathered {
  bool malformed = false;
  bool has_source = false;
  size_t preamble_end = 0;  // first instruction after the preamble
  size_t names_at = 0;      // after the source-level debug instructions that follow it
  size_t first_name = 0;    // word index of the first OpName, 0 when none
  std::unordered_map<uint32_t, uint32_t> set_of, binding_of;
  std::unordered_map<uint32_t, uint32_t> pointee_of;  // pointer type -> pointee
  std::unordered_set<uint32_t> images, samplers;
  std::unordered_map<uint32_t, size_t> name_at;  // id -> word index of its OpName
  std::vector<Variable> variables;
};

// Walks the instructions once. A zero length or one past the end sets `malformed` and stops the
// walk, and the maps keep what was read up to there. When nothing follows the preamble, both
// insertion points stay at the end of the module.
Gathered Gather(const uint32_t* words, size_t count) {
  Gathered g;
  g.preamble_end = g.names_at = count;
  bool preamble = true, source_debug = false;
  size_t at = kHeaderWords;
  while (at < count) {
    const uint32_t n = words[at] >> 16, op = words[at] & 0xFFFF;
    if (n == 0 || n > count - at) {
      g.malformed = true;
      break;
    }
    const uint32_t* w = words + at;
    if (preamble && !InPreamble(op)) {
      preamble = false;
      source_debug = true;
      g.preamble_end = g.names_at = at;
    }
    if (source_debug) {
      if (IsSourceDebug(op)) {
        // names_at moves past each source instruction in the unbroken run after the preamble; the
        // first other opcode fixes it.
        g.names_at = at + n;
      } else {
        source_debug = false;
      }
    }
    switch (op) {
      case kOpSource:
        g.has_source = true;
        break;
      case kOpName:
        if (n >= 2) {
          // Instructions start at word 5, so 0 can't be a real position and is free to mean none.
          if (!g.first_name) g.first_name = at;
          // emplace keeps the first OpName when an id has several.
          g.name_at.emplace(w[1], at);
        }
        break;
      case kOpDecorate:
        if (n >= 4 && w[2] == kDecorationDescriptorSet) g.set_of[w[1]] = w[3];
        if (n >= 4 && w[2] == kDecorationBinding) g.binding_of[w[1]] = w[3];
        break;
      case kOpTypePointer:
        if (n >= 4) g.pointee_of[w[1]] = w[3];
        break;
      case kOpTypeImage:
        if (n > 1) g.images.insert(w[1]);
        break;
      case kOpTypeSampler:
        if (n > 1) g.samplers.insert(w[1]);
        break;
      case kOpVariable:
        if (n >= 4) g.variables.push_back({w[1], w[2], w[3]});
        break;
      default:
        break;
    }
    at += n;
  }
  return g;
}

}  // namespace

// Returns a copy with the new names inserted and leaves the input alone. Every entry is tried
// against every variable, so one entry can name several variables, and an entry that matches
// nothing adds nothing. Fewer than five words can't hold a header and come back as they are.
std::vector<uint32_t> NameSpirvBindings(const uint32_t* words, size_t count,
                                        const std::vector<SpirvBindingName>& names) {
  std::vector<uint32_t> module(words, words + count);
  if (count <= 4) return module;
  const Gathered g = Gather(words, count);

  std::vector<uint32_t> source;
  // Three words: the header, then zeros for the source language and its version. It is added only
  // when the module has no OpSource of its own.
  if (!g.has_source) source = {3u << 16 | kOpSource, 0, 0};
  std::vector<uint32_t> added;
  for (const SpirvBindingName& entry : names) {
    for (const Variable& v : g.variables) {
      bool match;
      // Kind 1 goes by storage class alone; its set and binding are ignored, since push constants
      // have neither.
      if (entry.kind == 1) {
        match = v.storage == kStoragePushConstant;
      } else {
        const auto set = g.set_of.find(v.id);
        const auto binding = g.binding_of.find(v.id);
        match = set != g.set_of.end() && binding != g.binding_of.end() &&
                set->second == entry.set && binding->second == entry.binding;
      }
      if (!match) continue;
      PutName(added, v.id, entry.name);
      // The type behind the pointer gets the same name, so a block's struct is labelled as well as
      // its variable.
      if (const auto pointee = g.pointee_of.find(v.type); pointee != g.pointee_of.end()) {
        PutName(added, pointee->second, entry.name);
      }
    }
  }
  // The new OpSource opens the debug section; the names follow the source
  // instructions already there, where the module's layout wants them.
  module.insert(module.begin() + static_cast<std::ptrdiff_t>(g.names_at), added.begin(),
                added.end());
  // This insertion has to come second. preamble_end is never beyond names_at, so the names
  // inserted there leave it valid, whereas the reverse order would shift names_at. When the two
  // are equal the OpSource still lands ahead of the names.
  module.insert(module.begin() + static_cast<std::ptrdiff_t>(g.preamble_end), source.begin(),
                source.end());
  return module;
}

// Names the set's textures prefix + "t0", "t1" and so on, and its samplers prefix + "s0", "s1". It
// validates first and then builds a new word vector that replaces `module` at the very end, so
// false means the module is untouched.
bool RenameSpirvBindings(std::vector<uint32_t>& module, uint32_t set, std::string_view prefix,
                         uint32_t max_textures, uint32_t max_samplers) {
  if (module.size() < kHeaderWords) return false;
  const Gathered g = Gather(module.data(), module.size());
  if (g.malformed) return false;

  struct Resource {
    uint32_t id, binding;
    bool image;
  };
  std::vector<Resource> resources;
  uint32_t textures = 0, samplers = 0;
  for (const Variable& v : g.variables) {
    const auto s = g.set_of.find(v.id);
    const auto b = g.binding_of.find(v.id);
    const auto pointee = g.pointee_of.find(v.type);
    if (s == g.set_of.end() || s->second != set || b == g.binding_of.end() ||
        pointee == g.pointee_of.end()) {
      continue;
    }
    const bool image = g.images.count(pointee->second) != 0;
    // Anything else in the set, such as a buffer, an array or a combined image sampler, refuses
    // the whole module.
    if (!image && !g.samplers.count(pointee->second)) return false;
    resources.push_back({v.id, b->second, image});
    ++(image ? textures : samplers);
  }
  if (textures > max_textures || samplers > max_samplers) return false;
  for (const Resource& r : resources) {
    // Textures must lie below the texture count and samplers directly after them. With three
    // textures and two samplers, textures use bindings 0 to 2 and samplers 3 and 4, and the
    // sampler at 4 becomes "s1". Testing for binding < textures first keeps the subtraction from
    // wrapping.
    if (r.image ? r.binding >= textures
                : r.binding < textures || r.binding - textures >= samplers) {
      return false;
    }
  }
  // The first OpName marks where names for unnamed variables go, so a module without one is
  // refused.
  if (!g.first_name) return false;

  std::unordered_map<uint32_t, std::string> new_names;
  for (const Resource& r : resources) {
    new_names[r.id] = std::string(prefix) + (r.image ? "t" : "s") +
                      std::to_string(r.image ? r.binding : r.binding - textures);
  }
  std::vector<uint32_t> out(module.begin(), module.begin() + kHeaderWords);
  out.reserve(module.size() + resources.size() * 4);
  size_t at = kHeaderWords;
  while (at < module.size()) {
    // Gather has already checked these lengths, so the copy needs no bounds test.
    const uint32_t n = module[at] >> 16, op = module[at] & 0xFFFF;
    if (at == g.first_name) {
      for (const Resource& r : resources) {
        // Resources without an OpName get theirs here, inside the debug section; those with one
        // are replaced where they stand.
        if (!g.name_at.count(r.id)) PutName(out, r.id, new_names[r.id]);
      }
    }
    if (op == kOpName && n >= 2) {
      if (const auto name = new_names.find(module[at + 1]); name != new_names.end()) {
        // The new name may differ in length from the old one, which is why the module is rebuilt
        // instead of edited in place.
        PutName(out, name->first, name->second);
        at += n;
        continue;
      }
    }
    out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(at),
               module.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  module = std::move(out);
  return true;
}

}  // namespace cindral

// [SECTION] Motion variant
namespace cindral {
namespace {

constexpr uint32_t kOpTypeVoid = 19, kOpTypeBool = 20, kOpTypeInt = 21, kOpTypeFloat = 22,
                   kOpTypeVector = 23, kOpTypeStruct = 30, kOpConstantTrue = 41,
                   kOpConstantFalse = 42, kOpConstant = 43, kOpFunction = 54, kOpFunctionEnd = 56,
                   kOpFunctionCall = 57, kOpLoad = 61, kOpStore = 62, kOpAccessChain = 65,
                   kOpInBoundsAccessChain = 66, kOpMemberDecorate = 72, kOpDecorationGroup = 73,
                   kOpGroupDecorate = 74, kOpGroupMemberDecorate = 75, kOpDecorateId = 332,
                   kOpDecorateString = 5632, kOpMemberDecorateString = 5633, kOpSelect = 169,
                   kOpLabel = 248, kOpReturn = 253, kOpModuleProcessed = 330;
constexpr uint32_t kDecorationBlock = 2, kDecorationBuiltIn = 11, kDecorationLocation = 30,
                   kDecorationOffset = 35, kBuiltInPosition = 0;
constexpr uint32_t kStorageUniform = 2, kStorageOutput = 3, kStoragePrivate = 6;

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

// Appends one instruction. The length in its header comes from the operand list, plus one for the
// header itself: an empty list with kOpReturn gives 0x000100FD. Operands must be in SPIR-V's
// order, result type before result id.
void Put(std::vector<uint32_t>& out, std::initializer_list<uint32_t> operands, uint32_t op) {
  out.push_back(uint32_t(operands.size() + 1) << 16 | op);
  out.insert(out.end(), operands);
}

// What the motion variant needs of a module, read before its first function.
struct MotionScan {
  // Zero means not found, as SPIR-V never uses it for an id.
  uint32_t constants_variable = 0, entry = 0, entry_type = 0, void_type = 0, bool_type = 0,
           int_type = 0, float_type = 0, vec4_type = 0;
  std::vector<std::pair<uint32_t, uint32_t>> vectors;  // (id, component type) of 4 components
  std::unordered_map<uint32_t, std::vector<uint32_t>> struct_members;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // -> (storage, pointee)
  std::vector<Variable> variables;
  std::unordered_map<uint32_t, uint32_t> set_of, binding_of, location_of;
  // The member index can itself be 0, so has_position tells whether a position was found.
  uint32_t position_struct = 0, position_member = 0;
  bool has_position = false;
  size_t first_function = 0;
  // Chosen from the above.
  const Variable* per_vertex = nullptr;
  // This and per_vertex point into this object's own containers. They would dangle if the scan
  // were copied and the original dropped, or if `variables` grew afterwards.
  const std::vector<uint32_t>* constants_members = nullptr;
  uint32_t set = 0, binding = 0;
};

// False when the module is malformed.
bool ScanForMotion(const uint32_t* words, size_t count, MotionScan& s) {
  s.first_function = count;
  for (size_t at = kHeaderWords; at < count;) {
    const uint32_t n = words[at] >> 16, op = words[at] & 0xFFFF;
    if (n == 0 || n > count - at) return false;
    const uint32_t* w = words + at;
    switch (op) {
      case kOpName:
        if (n >= 3 && ReadString(w + 2, n - 2) == "xe_uniform_float_constants")
          s.constants_variable = w[1];
        break;
      case kOpEntryPoint:
        // The first entry point wins. SPIR-V places entry points before all functions, so the id
        // is known by the time the OpFunction case compares against it.
        if (n >= 3 && !s.entry) s.entry = w[2];
        break;
      case kOpFunction:
        if (n >= 5 && w[2] == s.entry) s.entry_type = w[4];
        if (s.first_function == count) s.first_function = at;
        break;
      case kOpTypeVoid:
        if (n >= 2) s.void_type = w[1];
        break;
      case kOpTypeBool:
        if (n >= 2) s.bool_type = w[1];
        break;
      case kOpTypeInt:
        // Either signedness will do, because the type is only used for an index into a struct.
        if (n >= 4 && w[2] == 32 && !s.int_type) s.int_type = w[1];
        break;
      case kOpTypeFloat:
        if (n >= 3 && w[2] == 32) s.float_type = w[1];
        break;
      case kOpTypeVector:
        // Component types are kept unchecked here and compared with the float type once the scan
        // is over.
        if (n >= 4 && w[3] == 4) s.vectors.push_back({w[1], w[2]});
        break;
      case kOpTypeStruct:
        if (n >= 2) s.struct_members[w[1]].assign(w + 2, w + n);
        break;
      case kOpTypePointer:
        if (n >= 4) s.pointers[w[1]] = {w[2], w[3]};
        break;
      case kOpVariable:
        // Variables inside functions are local, so only those before the first function are
        // collected.
        if (n >= 4 && s.first_function == count) s.variables.push_back({w[1], w[2], w[3]});
        break;
      case kOpDecorate:
        if (n >= 4 && w[2] == kDecorationDescriptorSet) s.set_of[w[1]] = w[3];
        if (n >= 4 && w[2] == kDecorationBinding) s.binding_of[w[1]] = w[3];
        if (n >= 4 && w[2] == kDecorationLocation) s.location_of[w[1]] = w[3];
        break;
      case kOpMemberDecorate:
        if (n >= 5 && w[3] == kDecorationBuiltIn && w[4] == kBuiltInPosition) {
          s.position_struct = w[1];
          s.position_member = w[2];
          s.has_position = true;
        }
        break;
      default:
        break;
    }
    at += n;
  }
  return true;
}

// The float-constant block (a Uniform pointer to a one-member struct, in a
// set), the per-vertex output, the types the variant uses and the binding
// after the set's highest; false when one is missing or a motion location is
// taken.
bool ChooseMotionInputs(MotionScan& s, uint32_t previous_location, uint32_t current_location) {
  for (const auto& [id, component] : s.vectors) {
    if (component == s.float_type && s.float_type) {
      s.vec4_type = id;
      break;
    }
  }
  const Variable* constants = nullptr;
  for (const Variable& v : s.variables) {
    if (v.id == s.constants_variable) constants = &v;
    const auto pointer = s.pointers.find(v.type);
    // The pointee must be the position struct itself, so an array of such structs doesn't match.
    // The first match is kept.
    if (v.storage == kStorageOutput && pointer != s.pointers.end() && s.has_position &&
        pointer->second.second == s.position_struct && !s.per_vertex) {
      s.per_vertex = &v;
    }
  }
  if (!constants || constants->storage != kStorageUniform) return false;
  const auto constants_pointer = s.pointers.find(constants->type);
  if (constants_pointer == s.pointers.end() || constants_pointer->second.first != kStorageUniform) {
    return false;
  }
  const auto constants_struct = s.struct_members.find(constants_pointer->second.second);
  // The previous-frame struct is declared with a single member at offset 0, so only a block of
  // that shape can be mirrored.
  if (constants_struct == s.struct_members.end() || constants_struct->second.size() != 1)
    return false;
  s.constants_members = &constants_struct->second;
  const auto set = s.set_of.find(constants->id);
  if (set == s.set_of.end()) return false;
  s.set = set->second;
  // The bool, int, void and vec4 types must already exist in the module. SPIR-V forbids declaring
  // such a type twice, so the variant reuses the module's ids rather than adding its own.
  if (!s.per_vertex || !s.entry || !s.entry_type || !s.void_type || !s.bool_type || !s.int_type ||
      !s.vec4_type) {
    return false;
  }
  for (const Variable& v : s.variables) {
    const auto location = s.location_of.find(v.id);
    if (v.storage == kStorageOutput && location != s.location_of.end() &&
        (location->second == previous_location || location->second == current_location)) {
      return false;
    }
  }
  // If the set's highest binding is 4, the new block gets 5.
  for (const auto& [id, set_number] : s.set_of) {
    const auto b = s.binding_of.find(id);
    if (set_number == s.set && b != s.binding_of.end())
      s.binding = std::max(s.binding, b->second + 1);
  }
  return true;
}

// The ids the variant adds, from the module's bound on.
struct MotionIds {
  explicit MotionIds(uint32_t u)
      : previous_struct(u),
        previous_pointer(u + 1),
        previous_variable(u + 2),
        flag_pointer(u + 3),
        true_id(u + 4),
        false_id(u + 5),
        flag(u + 6),
        output_pointer(u + 7),
        previous_output(u + 8),
        current_output(u + 9),
        member_index(u + 10),
        new_entry(u + 11),
        next_id(u + 12) {}
  const uint32_t previous_struct, previous_pointer, previous_variable, flag_pointer, true_id,
      false_id, flag, output_pointer, previous_output, current_output, member_index, new_entry;
  // Grows as code is generated and ends up as the new module's bound, so one MotionIds must serve
  // every step.
  uint32_t next_id;
};

// The sections before the first function, each in module order.
struct MotionSections {
  // Additions go at the end of a section, so new declarations in `types` can refer to anything the
  // module declares there.
  std::vector<uint32_t> preamble, debug, processed, annotations, types, code;
};

// Sorts the instructions before the first function into their sections; the
// entry point becomes the new entry, with the new interface variables.
void SplitMotionSections(const uint32_t* words, const MotionScan& s, const MotionIds& ids,
                         MotionSections& out) {
  for (size_t at = kHeaderWords; at < s.first_function;) {
    const uint32_t n = words[at] >> 16, op = words[at] & 0xFFFF;
    const uint32_t* w = words + at;
    // Types, constants and global variables share this default section, which keeps their relative
    // order.
    std::vector<uint32_t>* section = &out.types;
    if (InPreamble(op)) {
      section = &out.preamble;
    } else if (op >= kOpSourceContinued && op <= kOpString) {
      // Opcodes 2 to 7 are the debug instructions, names included.
      section = &out.debug;
    } else if (op == kOpModuleProcessed) {
      section = &out.processed;
    } else if ((op >= kOpDecorate && op <= kOpGroupMemberDecorate) || op == kOpDecorateId ||
               op == kOpDecorateString || op == kOpMemberDecorateString) {
      section = &out.annotations;
    }
    // Kept as an index because the inserts can reallocate the section.
    const size_t start = section->size();
    section->insert(section->end(), w, w + n);
    if (op == kOpEntryPoint && n >= 3 && w[2] == s.entry) {
      (*section)[start + 2] = ids.new_entry;
      // From SPIR-V 1.4 on, an entry point must list every global variable it uses, not only
      // inputs and outputs. That is why the uniform block and the private flag are here. The list
      // ends the instruction, so appending four ids and raising the length by four is enough.
      section->insert(section->end(),
                      {ids.previous_variable, ids.flag, ids.previous_output, ids.current_output});
      (*section)[start] = uint32_t(n + 4) << 16 | op;
    } else if ((op == kOpExecutionMode || op == kOpExecutionModeId) && n >= 2 && w[1] == s.entry) {
      (*section)[start + 1] = ids.new_entry;
    }
    at += n;
  }
}

// The function code, every float-constant load doubled: one from this
// frame's block, one from last frame's, and the flag chooses. False when the
// block is used any other way.
bool DoubleConstantLoads(const uint32_t* words, size_t count, const MotionScan& s, MotionIds& ids,
                         std::vector<uint32_t>& code) {
  code.reserve(count - s.first_function + 64);
  std::unordered_map<uint32_t, uint32_t> twin_of;  // access chain -> its previous-frame twin
  for (size_t at = s.first_function; at < count;) {
    const uint32_t n = words[at] >> 16, op = words[at] & 0xFFFF;
    const uint32_t* w = words + at;
    // `w` already points at the instruction, so `at` can advance here and the branches below can
    // simply continue.
    at += n;
    if ((op == kOpAccessChain || op == kOpInBoundsAccessChain) && n >= 4 &&
        w[3] == s.constants_variable) {
      code.insert(code.end(), w, w + n);
      // The twin differs only in its result id and base. Its pointer type still fits, because the
      // new block has the same member type and storage class.
      const size_t twin = code.size();
      code.insert(code.end(), w, w + n);
      code[twin + 2] = ids.next_id;
      code[twin + 3] = ids.previous_variable;
      twin_of[w[2]] = ids.next_id++;
      continue;
    }
    if (op == kOpLoad && n >= 4) {
      if (const auto twin = twin_of.find(w[3]); twin != twin_of.end()) {
        // Three ids in a row: this frame's value, last frame's value and the loaded flag. With
        // next_id at 113 they are 113, 114 and 115. Copying the whole load keeps its memory
        // operands.
        const uint32_t c = ids.next_id;
        ids.next_id += 3;
        size_t load = code.size();
        code.insert(code.end(), w, w + n);
        code[load + 2] = c;
        load = code.size();
        code.insert(code.end(), w, w + n);
        code[load + 2] = c + 1;
        code[load + 3] = twin->second;
        Put(code, {s.bool_type, c + 2, ids.flag}, kOpLoad);
        // The select takes over the load's original result id, so later uses need no change. A
        // true flag picks c + 1, last frame's value.
        Put(code, {w[1], w[2], c + 2, c + 1, c}, kOpSelect);
        continue;
      }
    }
    // Any other mention of the block or of a chain into it, such as a whole-block load or a
    // function argument, would escape the doubling and always see this frame. Literals aren't told
    // apart from ids, so a chance match also refuses.
    for (uint32_t i = 1; i < n; ++i) {
      if (w[i] == s.constants_variable || twin_of.count(w[i])) return false;
    }
    code.insert(code.end(), w, w + n);
  }
  return true;
}

// Names, decorations and declarations of what the variant adds.
void DeclareMotionVariables(const MotionScan& s, const MotionIds& ids, uint32_t previous_location,
                            uint32_t current_location, MotionSections& out) {
  PutName(out.debug, ids.previous_struct, "XeFloatConstantsPrevious");
  // Must stay equal to kPreviousFloatConstantsName, by which FlattenTranslatedBindings recognises
  // the block.
  PutName(out.debug, ids.previous_variable, "xe_uniform_float_constants_previous");
  PutName(out.debug, ids.previous_output, "xe_out_motion_previous");
  PutName(out.debug, ids.current_output, "xe_out_motion_current");
  std::vector<uint32_t>& annotations = out.annotations;
  Put(annotations, {ids.previous_struct, kDecorationBlock}, kOpDecorate);
  Put(annotations, {ids.previous_struct, 0, kDecorationOffset, 0}, kOpMemberDecorate);
  Put(annotations, {ids.previous_variable, kDecorationDescriptorSet, s.set}, kOpDecorate);
  Put(annotations, {ids.previous_variable, kDecorationBinding, s.binding}, kOpDecorate);
  Put(annotations, {ids.previous_output, kDecorationLocation, previous_location}, kOpDecorate);
  Put(annotations, {ids.current_output, kDecorationLocation, current_location}, kOpDecorate);
  std::vector<uint32_t>& types = out.types;
  // Reusing the member's type id gives both blocks the same layout, including decorations on that
  // type such as an array stride.
  Put(types, {ids.previous_struct, (*s.constants_members)[0]}, kOpTypeStruct);
  Put(types, {ids.previous_pointer, kStorageUniform, ids.previous_struct}, kOpTypePointer);
  Put(types, {ids.previous_pointer, ids.previous_variable, kStorageUniform}, kOpVariable);
  Put(types, {ids.flag_pointer, kStoragePrivate, s.bool_type}, kOpTypePointer);
  Put(types, {s.bool_type, ids.true_id}, kOpConstantTrue);
  Put(types, {s.bool_type, ids.false_id}, kOpConstantFalse);
  // Private storage makes the flag visible to every function of the module, so the entry's callees
  // follow it too.
  Put(types, {ids.flag_pointer, ids.flag, kStoragePrivate, ids.false_id}, kOpVariable);
  Put(types, {ids.output_pointer, kStorageOutput, s.vec4_type}, kOpTypePointer);
  Put(types, {ids.output_pointer, ids.previous_output, kStorageOutput}, kOpVariable);
  Put(types, {ids.output_pointer, ids.current_output, kStorageOutput}, kOpVariable);
  // SPIR-V wants a struct index in an access chain to be an OpConstant, not a bare literal.
  Put(types, {s.int_type, ids.member_index, s.position_member}, kOpConstant);
}

// The new entry: the shader with last frame's constants, then this frame's,
// each run's position kept in its output.
void AddMotionEntry(const MotionScan& s, MotionIds& ids, std::vector<uint32_t>& code) {
  // It takes the old entry's function type, so both have the same signature.
  Put(code, {s.void_type, ids.new_entry, 0, s.entry_type}, kOpFunction);
  Put(code, {ids.next_id++}, kOpLabel);
  // This frame's run comes last, so what it writes to the shader's ordinary outputs replaces what
  // the first run left there.
  const std::pair<uint32_t, uint32_t> runs[2] = {{ids.true_id, ids.previous_output},
                                                 {ids.false_id, ids.current_output}};
  for (const auto& [value, output] : runs) {
    Put(code, {ids.flag, value}, kOpStore);
    // SPIR-V doesn't allow a call to a function that is itself an entry point. The call is
    // possible because SplitMotionSections has pointed the OpEntryPoint at new_entry.
    Put(code, {s.void_type, ids.next_id++, s.entry}, kOpFunctionCall);
    const uint32_t chain = ids.next_id++, position = ids.next_id++;
    Put(code, {ids.output_pointer, chain, s.per_vertex->id, ids.member_index}, kOpAccessChain);
    Put(code, {s.vec4_type, position, chain}, kOpLoad);
    // The position has to be saved before the next run writes over it.
    Put(code, {output, position}, kOpStore);
  }
  Put(code, {}, kOpReturn);
  Put(code, {}, kOpFunctionEnd);
}

}  // namespace

// Returns the new module, or an empty vector when the shader can't be converted; the input words
// are only read.
std::vector<uint32_t> AddMotionOutputs(const uint32_t* words, size_t count,
                                       uint32_t previous_location, uint32_t current_location) {
  // Word 1 is the version, 0x10400 being 1.4. The variant needs it for the wider interface list
  // and for OpSelect with one scalar bool choosing between whole vectors.
  if (count <= 4 || count < kHeaderWords || words[1] < 0x10400) return {};
  MotionScan s;
  if (!ScanForMotion(words, count, s) ||
      !ChooseMotionInputs(s, previous_location, current_location)) {
    return {};
  }
  MotionIds ids(words[3]);
  MotionSections sections;
  SplitMotionSections(words, s, ids, sections);
  // Comes before AddMotionEntry, which appends the new entry to the same code section and goes on
  // counting from the next_id left here.
  if (!DoubleConstantLoads(words, count, s, ids, sections.code)) return {};
  DeclareMotionVariables(s, ids, previous_location, current_location, sections);
  AddMotionEntry(s, ids, sections.code);

  std::vector<uint32_t> out(words, words + kHeaderWords);
  // The bound must exceed every id in the module, and next_id is one past the last id handed out.
  out[3] = ids.next_id;
  out.reserve(count + 128);
  // SPIR-V fixes this order of sections; a module with, say, decorations after its types would be
  // invalid.
  for (const std::vector<uint32_t>* section :
       {&sections.preamble, &sections.debug, &sections.processed, &sections.annotations,
        &sections.types, &sections.code}) {
    out.insert(out.end(), section->begin(), section->end());
  }
  return out;
}

}  // namespace cindral
