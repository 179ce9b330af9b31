// SpirvBuilder: the module as words, types and constants made once, function
// code in runs of words per block, exact arithmetic, extended instructions and
// structured if/else and switch constructs.
#include "duv/graphics/spirv_builder.h"

#include <glslang/SPIRV/GLSL.std.450.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace duv::graphics {

namespace {

// Builds a SPIR-V module in memory and writes it out as words or bytes. Types and constants are
// looked up in tables and appended to one global section, while function code goes into a single
// shared buffer where each block owns a linked list of runs; moving the build point closes one run
// and opens or extends another. Predecessor links and merge records describe the flow graph, from
// which OrderModule picks and orders the blocks, and it has to run before WriteModule streams the
// sections. SavePrefix and RestorePrefix let many modules start from the same globals, and the
// if/else and switch helpers fill in their header block last.
uint32_t StringWordCount(size_t length) {
  return uint32_t(length / 4 + 1);
}

uint32_t StringWordCount(const char* text) {
  return StringWordCount(std::strlen(text));
}

// The string's bytes, first byte lowest, and the terminating zero and
// padding into the StringWordCount(length) words at `words`.
void PutString(uint32_t* words, const char* text, size_t length) {
  static_assert(std::endian::native == std::endian::little,
                "a word's first byte is its lowest in memory");
  // The last word is cleared before the copy, which supplies the terminator and the padding. A
  // name of 5 bytes takes 2 words, with one byte and three zeros in the second; one of 4 bytes
  // also takes 2, the second all zero.
  words[length / 4] = 0;
  std::memcpy(words, text, length);
}

void PutString(uint32_t* words, const char* text) {
  PutString(words, text, std::strlen(text));
}

// glslang's instruction whose result id, type and operands can be set
// again, so that a record kept from an earlier module is reused.
class ReusableInstruction : public spv::Instruction {
 public:
  explicit ReusableInstruction(spv::Op op) : spv::Instruction(op) {}
  void Reset(spv::Id result, spv::Id type) {
    resultId = result;
    typeId = type;
    operands.clear();
    idOperand.clear();
  }
};

// The first word of an instruction: total word count in the high half, opcode in the low half. A
// label, opcode 248 with 2 words, gives 0x000200F8.
constexpr uint32_t Head(uint32_t word_count, spv::Op op) {
  return (word_count << spv::WordCountShift) | uint32_t(op);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Builder
//-----------------------------------------------------------------------------

void SpirvBuilder::IdMap::Assign(const IdMap& other) {
  // The short way applies when this map was last filled from `other` and `other` has not changed
  // since. The cost is then the number of later insertions, not the size of the table.
  if (base_ == &other && base_version_ == other.version_) {
    // The entries of `other` were inserted into an empty array first, so
    // taking out the later ones, last first, leaves every probe sequence of
    // theirs as it was.
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) {
      Slot& slot = slots_[undo->slot];
      // A nonzero old id means that an existing entry was overwritten and gets its value back;
      // zero means the slot was free before, and generation 0 frees it again.
      if (undo->old_id) {
        slot.id = undo->old_id;
      } else {
        slot.generation = 0;
      }
    }
    undo_.clear();
    count_ = base_count_;
    // The contents changed, so a map that was filled from this one must not take the short way
    // with it.
    ++version_;
    return;
  }
  Clear();
  for (const Slot& slot : other.slots_) {
    // A slot counts as occupied only when its generation equals the map's own; others are
    // leftovers and are not copied.
    if (slot.generation == other.generation_) Insert(slot.key, slot.id);
  }
  base_ = &other;
  base_version_ = other.version_;
  base_count_ = count_;
}

void SpirvBuilder::IdMap::Grow() {
  std::vector<Slot> old = std::move(slots_);
  // Starting at 64 and doubling keeps the size a power of two, which the index mask needs.
  slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
  mask_ = slots_.size() - 1;
  // The old generation is kept aside to tell live entries from leftovers once the counter
  // restarts.
  uint32_t generation = generation_;
  generation_ = 1;
  count_ = 0;
  // The entries move, so what was inserted after the base can no longer be
  // taken out by itself.
  base_ = nullptr;
  undo_.clear();
  for (const Slot& slot : old) {
    if (slot.generation == generation) Insert(slot.key, slot.id);
  }
}

// Makes room for at least `capacity` words and at least doubles, so repeated appends stay cheap:
// at 100 words, a request for 101 gives 200. Words past the size are left uninitialized, and
// pointers into the old storage become invalid.
void SpirvBuilder::WordVector::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  capacity = std::max<size_t>({capacity, 2 * capacity_, 64});
  std::unique_ptr<uint32_t[]> words(new uint32_t[capacity]);
  if (size_) std::memcpy(words.get(), words_.get(), size_ * sizeof(uint32_t));
  words_ = std::move(words);
  capacity_ = capacity;
}

SpirvBuilder::SpirvBuilder(uint32_t spirv_version, uint32_t generator_word)
    : spirv_version_(spirv_version),
      generator_word_(generator_word),
      module_(std::make_unique<ModuleRecord>()) {
  // Starting sizes only; GrowIds and GrowCode enlarge both tables on demand.
  ids_.resize(1024);
  id_limit_ = ids_.size();
  GrowCode(16384);
}

void SpirvBuilder::Reset(uint32_t spirv_version, uint32_t generator_word) {
  ClearModule();
  spirv_version_ = spirv_version;
  generator_word_ = generator_word;
}

void SpirvBuilder::ClearModule() {
  // The sections are about to be emptied, so RestorePrefix may no longer just cut them back and
  // has to copy the prefix in full.
  held_prefix_ = nullptr;
  unique_id_ = 0;
  addressing_model_ = spv::AddressingModelLogical;
  memory_model_ = spv::MemoryModelGLSL450;
  struct_members_.clear();
  capabilities_.clear();
  extensions_.clear();
  imports_.clear();
  execution_modes_.clear();
  names_.clear();
  decorations_.clear();
  types_globals_.clear();
  // Zero means "not made yet" for these cached ids. That works because numbering restarts and the
  // first id handed out is 1.
  void_type_ = bool_type_ = sampler_type_ = 0;
  true_constant_ = false_constant_ = 0;
  int_type_ = uint_type_ = float_type_ = 0;
  scalar_types_.Clear();
  vector_types_.Clear();
  pointer_types_.Clear();
  array_types_.Clear();
  sampled_image_types_.Clear();
  image_types_.clear();
  scalar_constants_.Clear();
  composite_constants_.Clear();
  composite_constant_overflow_.clear();
  smeared_constants_.Clear();
  ClearFunctions();
}

void SpirvBuilder::ClearFunctions() {
  entry_points_.clear();
  entry_point_words_.clear();
  // The entries point into the global section by offset, and that section is about to be cleared,
  // cut back or replaced.
  function_types_.clear();
  // The functions and their blocks stay in the pools for the next module.
  functions_.clear();
  module_->Clear();
  record_types_.clear();
  blocks_.clear();
  runs_.clear();
  // The code buffer keeps its storage; only its length goes back to zero.
  code_size_ = 0;
  build_point_ = nullptr;
  current_block_ = kNone;
  open_run_ = kNone;
  last_at_ = kNone;
}

SpirvBuilder::~SpirvBuilder() = default;

// Copies everything that comes before the functions. Blocks, code and entry points are not part of
// a prefix, so it describes the globals alone.
void SpirvBuilder::SavePrefix(Prefix& prefix) const {
  prefix.spirv_version_ = spirv_version_;
  prefix.generator_word_ = generator_word_;
  prefix.unique_id_ = unique_id_;
  prefix.addressing_model_ = addressing_model_;
  prefix.memory_model_ = memory_model_;
  // Only the records of ids in use are copied, from 0 up to the last id given out.
  prefix.ids_.assign(ids_.begin(), ids_.begin() + std::min<size_t>(ids_.size(), unique_id_ + 1));
  prefix.struct_members_ = struct_members_;
  prefix.capabilities_ = capabilities_;
  prefix.extensions_ = extensions_;
  prefix.imports_ = imports_;
  prefix.execution_modes_ = execution_modes_;
  prefix.names_ = names_;
  prefix.decorations_ = decorations_;
  prefix.types_globals_ = types_globals_;
  prefix.void_type_ = void_type_;
  prefix.bool_type_ = bool_type_;
  prefix.sampler_type_ = sampler_type_;
  prefix.true_constant_ = true_constant_;
  prefix.false_constant_ = false_constant_;
  prefix.scalar_types_.Assign(scalar_types_);
  prefix.vector_types_.Assign(vector_types_);
  prefix.pointer_types_.Assign(pointer_types_);
  prefix.array_types_.Assign(array_types_);
  prefix.sampled_image_types_.Assign(sampled_image_types_);
  prefix.image_types_ = image_types_;
  prefix.scalar_constants_.Assign(scalar_constants_);
  prefix.composite_constants_.Assign(composite_constants_);
  prefix.composite_constant_overflow_ = composite_constant_overflow_;
  prefix.smeared_constants_.Assign(smeared_constants_);
  held_prefix_ = &prefix;
  // The new version tells any builder that still holds the prefix's older contents to copy again,
  // while this builder already has the right state.
  held_prefix_version_ = ++prefix.version_;
}

void SpirvBuilder::RestorePrefix(const Prefix& prefix) {
  // A module started from the prefix only adds records and words after the
  // prefix's (it removes no decoration of a global): when the last module
  // started from it, cutting the sections back to the prefix's sizes
  // restores them.
  bool held = held_prefix_ == &prefix && held_prefix_version_ == prefix.version_;
  // A builder that does not hold the prefix needs its id records too. In the other case they still
  // lie at the start of the table, below the ids added since.
  if (!held) {
    if (prefix.ids_.size() > ids_.size()) ids_.resize(prefix.ids_.size());
    id_limit_ = ids_.size();
    std::copy(prefix.ids_.begin(), prefix.ids_.end(), ids_.begin());
  }
  // The lookups are assigned rather than cleared first: one that held the
  // prefix before only takes out what was added since.
  ClearFunctions();
  spirv_version_ = prefix.spirv_version_;
  generator_word_ = prefix.generator_word_;
  unique_id_ = prefix.unique_id_;
  addressing_model_ = prefix.addressing_model_;
  memory_model_ = prefix.memory_model_;
  // These two lists are copied in both cases. New entries are inserted in sorted place, so a later
  // capability may sit between two of the prefix's, and cutting the end off would remove the wrong
  // ones.
  capabilities_ = prefix.capabilities_;
  extensions_ = prefix.extensions_;
  // Sections that grow only at the end are cut back to their old length when the prefix is held,
  // which saves copying their words.
  if (held) {
    struct_members_.resize(prefix.struct_members_.size());
    imports_.Truncate(prefix.imports_.size());
    execution_modes_.Truncate(prefix.execution_modes_.size());
    names_.Truncate(prefix.names_.size());
    decorations_.Truncate(prefix.decorations_.size());
    types_globals_.Truncate(prefix.types_globals_.size());
    image_types_.resize(prefix.image_types_.size());
    composite_constant_overflow_.resize(prefix.composite_constant_overflow_.size());
  } else {
    struct_members_ = prefix.struct_members_;
    imports_ = prefix.imports_;
    execution_modes_ = prefix.execution_modes_;
    names_ = prefix.names_;
    decorations_ = prefix.decorations_;
    types_globals_ = prefix.types_globals_;
    image_types_ = prefix.image_types_;
    composite_constant_overflow_ = prefix.composite_constant_overflow_;
  }
  void_type_ = prefix.void_type_;
  bool_type_ = prefix.bool_type_;
  sampler_type_ = prefix.sampler_type_;
  true_constant_ = prefix.true_constant_;
  false_constant_ = prefix.false_constant_;
  // The cached ids may name types made after the prefix was saved, whose numbers will now be given
  // to something else. Zero makes the next use look them up again.
  int_type_ = uint_type_ = float_type_ = 0;
  scalar_types_.Assign(prefix.scalar_types_);
  vector_types_.Assign(prefix.vector_types_);
  pointer_types_.Assign(prefix.pointer_types_);
  array_types_.Assign(prefix.array_types_);
  sampled_image_types_.Assign(prefix.sampled_image_types_);
  scalar_constants_.Assign(prefix.scalar_constants_);
  composite_constants_.Assign(prefix.composite_constants_);
  smeared_constants_.Assign(prefix.smeared_constants_);
  held_prefix_ = &prefix;
  held_prefix_version_ = prefix.version_;
}

// At least doubles the table: with 1024 records, id 1024 grows it to 2048. References to records
// taken earlier are invalid afterwards.
void SpirvBuilder::GrowIds(Id id) {
  ids_.resize(std::max<size_t>(id + 1, ids_.size() * 2));
  id_limit_ = ids_.size();
}

void SpirvBuilder::addCapability(spv::Capability capability) {
  // Keeps the list sorted and free of duplicates, so the same capabilities come out in the same
  // order however they were requested.
  auto at = std::lower_bound(capabilities_.begin(), capabilities_.end(), uint32_t(capability));
  if (at == capabilities_.end() || *at != uint32_t(capability)) {
    capabilities_.insert(at, uint32_t(capability));
  }
}

void SpirvBuilder::addExtension(const char* name) {
  auto at = std::lower_bound(extensions_.begin(), extensions_.end(), std::string(name));
  if (at == extensions_.end() || *at != name) extensions_.insert(at, name);
}

// Each call adds an import with a new id; no earlier one is looked up, so a caller that needs the
// set repeatedly should keep the id.
SpirvBuilder::Id SpirvBuilder::import(const char* name) {
  Id id = getUniqueId();
  uint32_t* w = Words(imports_, spv::OpExtInstImport, 2 + StringWordCount(name));
  w[1] = id;
  PutString(w + 2, name);
  Record(id).op = spv::OpExtInstImport;
  return id;
}

// Returns the instruction itself, still open for more operands such as interface ids, since it is
// turned into words only when the module is written. The builder owns it until the functions are
// cleared.
spv::Instruction* SpirvBuilder::addEntryPoint(spv::ExecutionModel model, spv::Function* function,
                                              const char* name) {
  auto entry_point = std::make_unique<spv::Instruction>(spv::OpEntryPoint);
  entry_point->addImmediateOperand(model);
  entry_point->addIdOperand(function->getId());
  entry_point->addStringOperand(name);
  entry_points_.push_back(std::move(entry_point));
  return entry_points_.back().get();
}

// Writes the entry point straight into words, so the interface list has to be complete at the
// call. For "main" with two interface ids the count is 3 + 2 + 2 = 7.
void SpirvBuilder::AddEntryPoint(spv::ExecutionModel model, const spv::Function& function,
                                 const char* name, const Id* interface_ids,
                                 size_t interface_count) {
  size_t length = std::strlen(name);
  uint32_t name_words = StringWordCount(length);
  uint32_t count = 3 + name_words + uint32_t(interface_count);
  uint32_t* w = Words(entry_point_words_, spv::OpEntryPoint, count);
  w[1] = uint32_t(model);
  w[2] = function.getId();
  PutString(w + 3, name, length);
  if (interface_count) {
    std::memcpy(w + 3 + name_words, interface_ids, interface_count * sizeof(Id));
  }
}

void SpirvBuilder::addExecutionMode(spv::Function* entry_point, spv::ExecutionMode mode, int value1,
                                    int value2, int value3) {
  // A negative value means absent, which leaves zero usable as a literal. Three given values make
  // 6 words, none makes 3, and the literals that are present close up without gaps.
  uint32_t count = 3 + (value1 >= 0) + (value2 >= 0) + (value3 >= 0);
  uint32_t* w = Words(execution_modes_, spv::OpExecutionMode, count);
  w[1] = entry_point->getId();
  w[2] = mode;
  uint32_t at = 3;
  for (int value : {value1, value2, value3}) {
    if (value >= 0) w[at++] = uint32_t(value);
  }
}

void SpirvBuilder::addName(Id id, const char* name) {
  size_t length = std::strlen(name);
  uint32_t* w = Words(names_, spv::OpName, 2 + StringWordCount(length));
  w[1] = id;
  PutString(w + 2, name, length);
}

void SpirvBuilder::addMemberName(Id id, int member, const char* name) {
  size_t length = std::strlen(name);
  uint32_t* w = Words(names_, spv::OpMemberName, 3 + StringWordCount(length));
  w[1] = id;
  w[2] = uint32_t(member);
  PutString(w + 3, name, length);
}

void SpirvBuilder::addDecoration(Id id, spv::Decoration decoration, int value) {
  // NoPrecision is glslang's marker for "no decoration" and must not reach the module.
  if (decoration == spv::NoPrecision) return;
  // A negative value stands for a decoration without a literal; zero is written, as a binding or
  // offset of 0 needs.
  uint32_t* w = Words(decorations_, spv::OpDecorate, value >= 0 ? 4 : 3);
  w[1] = id;
  w[2] = decoration;
  if (value >= 0) w[3] = uint32_t(value);
}

void SpirvBuilder::addMemberDecoration(Id id, unsigned member, spv::Decoration decoration,
                                       int value) {
  if (decoration == spv::NoPrecision) return;
  uint32_t* w = Words(decorations_, spv::OpMemberDecorate, value >= 0 ? 5 : 4);
  w[1] = id;
  w[2] = member;
  w[3] = decoration;
  if (value >= 0) w[4] = uint32_t(value);
}

//-----------------------------------------------------------------------------
// [SECTION] Types
//-----------------------------------------------------------------------------

SpirvBuilder::Id SpirvBuilder::AddType(spv::Op op, uint32_t a, uint32_t b) {
  // A type has no type of its own, hence the 0. What the two extra fields hold depends on the
  // opcode: component and size for a vector, storage class and pointee for a pointer, first member
  // position and count for a struct.
  return NewId(0, op, a, b);
}

SpirvBuilder::Id SpirvBuilder::makeVoidType() {
  if (!void_type_) {
    void_type_ = AddType(spv::OpTypeVoid);
    Words(types_globals_, spv::OpTypeVoid, 2)[1] = void_type_;
  }
  return void_type_;
}

SpirvBuilder::Id SpirvBuilder::makeBoolType() {
  if (!bool_type_) {
    bool_type_ = AddType(spv::OpTypeBool);
    Words(types_globals_, spv::OpTypeBool, 2)[1] = bool_type_;
  }
  return bool_type_;
}

SpirvBuilder::Id SpirvBuilder::makeSamplerType() {
  if (!sampler_type_) {
    sampler_type_ = AddType(spv::OpTypeSampler);
    Words(types_globals_, spv::OpTypeSampler, 2)[1] = sampler_type_;
  }
  return sampler_type_;
}

SpirvBuilder::Id SpirvBuilder::makeIntegerType(int width, bool is_signed) {
  // Integers and floats share one table, so the opcode goes into the high bits of the key. The
  // width is shifted up to free the lowest bit for the sign: the low part is 65 for a signed
  // 32-bit integer and 64 for an unsigned one.
  uint64_t key = (uint64_t{spv::OpTypeInt} << 40) | (uint64_t(uint32_t(width)) << 1) | is_signed;
  if (Id known = scalar_types_.Find(key)) return known;
  Id id = AddType(spv::OpTypeInt, uint32_t(width), is_signed ? 1 : 0);
  scalar_types_.Insert(key, id);
  uint32_t* w = Words(types_globals_, spv::OpTypeInt, 4);
  w[1] = id;
  w[2] = uint32_t(width);
  w[3] = is_signed ? 1 : 0;
  // The capability is added when the type is first made, so code that uses the type need not ask
  // for it.
  if (width == 64) addCapability(spv::CapabilityInt64);
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeFloatType(int width) {
  uint64_t key = (uint64_t{spv::OpTypeFloat} << 40) | (uint64_t(uint32_t(width)) << 1);
  if (Id known = scalar_types_.Find(key)) return known;
  Id id = AddType(spv::OpTypeFloat, uint32_t(width));
  scalar_types_.Insert(key, id);
  uint32_t* w = Words(types_globals_, spv::OpTypeFloat, 3);
  w[1] = id;
  w[2] = uint32_t(width);
  if (width == 64) addCapability(spv::CapabilityFloat64);
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeVectorType(Id component, int size) {
  uint64_t key = (uint64_t{component} << 32) | uint32_t(size);
  if (Id known = vector_types_.Find(key)) return known;
  Id id = AddType(spv::OpTypeVector, component, uint32_t(size));
  vector_types_.Insert(key, id);
  uint32_t* w = Words(types_globals_, spv::OpTypeVector, 4);
  w[1] = id;
  w[2] = component;
  w[3] = uint32_t(size);
  return id;
}

// Shared by storage class and pointee. The result is the type that variables and access chains
// need, not a pointer value.
SpirvBuilder::Id SpirvBuilder::makePointer(spv::StorageClass storage_class, Id pointee) {
  uint64_t key = (uint64_t(storage_class) << 32) | pointee;
  if (Id known = pointer_types_.Find(key)) return known;
  Id id = AddType(spv::OpTypePointer, uint32_t(storage_class), pointee);
  pointer_types_.Insert(key, id);
  uint32_t* w = Words(types_globals_, spv::OpTypePointer, 4);
  w[1] = id;
  w[2] = uint32_t(storage_class);
  w[3] = pointee;
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeArrayType(Id element, Id size_id, int stride) {
  uint64_t key = (uint64_t{element} << 32) | size_id;
  Id known = array_types_.Find(key);
  // A nonzero stride asks for a new type even when element and length match a known one. The
  // stride itself is not written here; it only decides whether an existing type may be returned.
  if (stride == 0 && known) return known;
  Id id = AddType(spv::OpTypeArray, element, size_id);
  if (!known) array_types_.Insert(key, id);
  uint32_t* w = Words(types_globals_, spv::OpTypeArray, 4);
  w[1] = id;
  w[2] = element;
  w[3] = size_id;
  return id;
}

// Makes a new array type at every call and leaves it out of the lookup table, so its stride
// decoration cannot spread to other users of the same element and size.
SpirvBuilder::Id SpirvBuilder::MakeDistinctArrayType(Id element, uint32_t size, uint32_t stride) {
  // The length constant is made first because SPIR-V wants it defined before the type that uses
  // it, and both go into the same section.
  Id size_id = makeUintConstant(size);
  Id id = AddType(spv::OpTypeArray, element, size_id);
  uint32_t* w = Words(types_globals_, spv::OpTypeArray, 4);
  w[1] = id;
  w[2] = element;
  w[3] = size_id;
  if (stride) addDecoration(id, spv::DecorationArrayStride, int(stride));
  return id;
}

// Not shared: two calls with the same element give two types, so each can be decorated by itself.
SpirvBuilder::Id SpirvBuilder::makeRuntimeArray(Id element) {
  Id id = AddType(spv::OpTypeRuntimeArray, element);
  uint32_t* w = Words(types_globals_, spv::OpTypeRuntimeArray, 3);
  w[1] = id;
  w[2] = element;
  return id;
}

SpirvBuilder::Id SpirvBuilder::MakeStruct(const Id* members, uint32_t count, const char* name) {
  // The record notes where the members start in the common list and how many there are, so the
  // member types can be found from the struct's id. `name` must be a real string, since addName
  // measures it.
  Id id = AddType(spv::OpTypeStruct, uint32_t(struct_members_.size()), count);
  struct_members_.insert(struct_members_.end(), members, members + count);
  uint32_t* w = Words(types_globals_, spv::OpTypeStruct, 2 + count);
  w[1] = id;
  std::copy(members, members + count, w + 2);
  addName(id, name);
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeStructType(const std::vector<Id>& members, const char* name) {
  return MakeStruct(members.data(), uint32_t(members.size()), name);
}

SpirvBuilder::Id SpirvBuilder::makeStructType(std::initializer_list<Id> members, const char* name) {
  return MakeStruct(members.begin(), uint32_t(members.size()), name);
}

SpirvBuilder::Id SpirvBuilder::makeImageType(Id sampled_type, spv::Dim dim, bool depth,
                                             bool arrayed, bool multisampled, unsigned sampled,
                                             spv::ImageFormat format) {
  // The key lists the seven operands in the order of the instruction, so it serves both for the
  // comparison and as the words to write.
  std::array<uint32_t, 7> key = {sampled_type,      uint32_t(dim),          depth ? 1u : 0u,
                                 arrayed ? 1u : 0u, multisampled ? 1u : 0u, sampled,
                                 uint32_t(format)};
  for (const auto& [operands, id] : image_types_) {
    if (operands == key) return id;
  }
  Id id = AddType(spv::OpTypeImage, sampled_type);
  image_types_.emplace_back(key, id);
  uint32_t* w = Words(types_globals_, spv::OpTypeImage, 9);
  w[1] = id;
  std::copy(key.begin(), key.end(), w + 2);
  // Declares what the image's dimension needs. `sampled` is 1 for images read through a sampler,
  // which picks the Sampled capability over the storage one; dimensions in the default branch need
  // nothing extra.
  switch (dim) {
    case spv::DimBuffer:
      addCapability(sampled == 1 ? spv::CapabilitySampledBuffer : spv::CapabilityImageBuffer);
      break;
    case spv::Dim1D:
      addCapability(sampled == 1 ? spv::CapabilitySampled1D : spv::CapabilityImage1D);
      break;
    case spv::DimCube:
      // A cube that is not arrayed needs no capability here.
      if (arrayed) {
        addCapability(sampled == 1 ? spv::CapabilitySampledCubeArray
                                   : spv::CapabilityImageCubeArray);
      }
      break;
    case spv::DimRect:
      addCapability(sampled == 1 ? spv::CapabilitySampledRect : spv::CapabilityImageRect);
      break;
    case spv::DimSubpassData:
      addCapability(spv::CapabilityInputAttachment);
      break;
    default:
      break;
  }
  // Multisampled storage images need capabilities on top of those for the dimension; an arrayed
  // one that is no subpass input gets both.
  if (multisampled && sampled == 2) {
    if (dim != spv::DimSubpassData) addCapability(spv::CapabilityStorageImageMultisample);
    if (arrayed) addCapability(spv::CapabilityImageMSArray);
  }
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeSampledImageType(Id image_type) {
  if (Id known = sampled_image_types_.Find(image_type)) return known;
  Id id = AddType(spv::OpTypeSampledImage, image_type);
  sampled_image_types_.Insert(image_type, id);
  uint32_t* w = Words(types_globals_, spv::OpTypeSampledImage, 3);
  w[1] = id;
  w[2] = image_type;
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeFunctionType(Id return_type,
                                                const std::vector<Id>& parameter_types) {
  uint32_t count = 1 + uint32_t(parameter_types.size());
  for (const FunctionType& type : function_types_) {
    // Instead of a second copy of the operands, the entry keeps the offset of the return type word
    // in the global section. An offset survives the section's growth where a pointer would not.
    const uint32_t* words = types_globals_.data() + type.at;
    if (type.count == count && words[0] == return_type &&
        std::equal(parameter_types.begin(), parameter_types.end(), words + 1)) {
      return type.id;
    }
  }
  Id id = AddType(spv::OpTypeFunction);
  uint32_t* w = Words(types_globals_, spv::OpTypeFunction, 2 + count);
  w[1] = id;
  w[2] = return_type;
  std::copy(parameter_types.begin(), parameter_types.end(), w + 3);
  // `count` includes the return type: two parameters give 3 here and a 5-word instruction.
  function_types_.push_back({id, uint32_t(w + 2 - types_globals_.data()), count});
  return id;
}

//-----------------------------------------------------------------------------
// [SECTION] Constants
//-----------------------------------------------------------------------------

bool SpirvBuilder::isConstant(Id id) const {
  switch (getOpCode(id)) {
    case spv::OpUndef:
    case spv::OpConstantTrue:
    case spv::OpConstantFalse:
    case spv::OpConstant:
    case spv::OpConstantComposite:
    case spv::OpConstantSampler:
    case spv::OpConstantNull:
      return true;
    default:
      return isSpecConstant(id);
  }
}

bool SpirvBuilder::isSpecConstant(Id id) const {
  switch (getOpCode(id)) {
    case spv::OpSpecConstantTrue:
    case spv::OpSpecConstantFalse:
    case spv::OpSpecConstant:
    case spv::OpSpecConstantComposite:
    case spv::OpSpecConstantOp:
      return true;
    default:
      return false;
  }
}

SpirvBuilder::Id SpirvBuilder::makeBoolConstant(bool value, bool spec_constant) {
  Id type = makeBoolType();
  spv::Op op = spec_constant ? (value ? spv::OpSpecConstantTrue : spv::OpSpecConstantFalse)
                             : (value ? spv::OpConstantTrue : spv::OpConstantFalse);
  // The reference picks the cache entry for this value. Specialization constants bypass it in both
  // directions: each is a new id that can be given its own decoration.
  Id& known = value ? true_constant_ : false_constant_;
  if (!spec_constant && known) return known;
  Id id = getUniqueId();
  IdRecord& record = Record(id);
  record.type = type;
  record.op = uint16_t(op);
  uint32_t* w = Words(types_globals_, op, 3);
  w[1] = type;
  w[2] = id;
  if (!spec_constant) known = id;
  return id;
}

// Makes any constant whose value fits one word, floats included. Type and value together form the
// key, so the number 1 as a signed and as an unsigned integer gives two constants.
SpirvBuilder::Id SpirvBuilder::makeIntConstant(Id type, unsigned value, bool spec_constant) {
  spv::Op op = spec_constant ? spv::OpSpecConstant : spv::OpConstant;
  uint64_t key = (uint64_t{type} << 32) | value;
  if (!spec_constant) {
    if (Id known = scalar_constants_.Find(key)) return known;
  }
  // The value is also kept in the id record, where EmitAccessChain reads struct member indices
  // from.
  Id id = NewId(type, op, value);
  uint32_t* w = Words(types_globals_, op, 4);
  w[1] = type;
  w[2] = id;
  w[3] = value;
  if (!spec_constant) scalar_constants_.Insert(key, id);
  return id;
}

// Goes through the bit pattern, so 0.0 and -0.0, which compare equal, stay separate constants with
// the keys 0 and 0x80000000.
SpirvBuilder::Id SpirvBuilder::makeFloatConstant(float value, bool spec_constant) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  if (!float_type_) float_type_ = makeFloatType(32);
  return makeIntConstant(float_type_, bits, spec_constant);
}

// Returns an equal composite if one exists. The key is only a hash of type and members, so a hit
// is confirmed against the words in the global section. `members` must not point into that
// section, since appending may move it.
SpirvBuilder::Id SpirvBuilder::MakeComposite(Id type, const Id* members, uint32_t count,
                                             bool spec_constant) {
  spv::Op op = spec_constant ? spv::OpSpecConstantComposite : spv::OpConstantComposite;
  uint64_t key = type;
  for (uint32_t i = 0; i < count; ++i)
    key = (key ^ members[i]) * 0x9E3779B97F4A7C15ull;
  auto matches = [&](Id known) {
    const IdRecord& record = ids_[known];
    return record.type == type && record.b == count &&
           std::equal(members, members + count, types_globals_.data() + record.a);
  };
  Id same_hash = 0;
  if (!spec_constant) {
    same_hash = composite_constants_.Find(key);
    if (same_hash) {
      if (matches(same_hash)) return same_hash;
      // Another composite with the same hash took the table entry first; the rest with that hash
      // are searched in this list.
      for (const auto& [overflow_key, known] : composite_constant_overflow_) {
        if (overflow_key == key && matches(known)) return known;
      }
    }
  }
  uint32_t* w = Words(types_globals_, op, 3 + count);
  // The record stores where the members begin and how many they are, which is what the comparison
  // above reads. Making the id does not touch the global section, so the pointer from Words is
  // still good.
  Id id = NewId(type, op, uint32_t(w + 3 - types_globals_.data()), count);
  w[1] = type;
  w[2] = id;
  std::copy(members, members + count, w + 3);
  if (!spec_constant) {
    if (same_hash) {
      composite_constant_overflow_.emplace_back(key, id);
    } else {
      composite_constants_.Insert(key, id);
    }
  }
  return id;
}

SpirvBuilder::Id SpirvBuilder::makeCompositeConstant(Id type, const std::vector<Id>& members,
                                                     bool spec_constant) {
  return MakeComposite(type, members.data(), uint32_t(members.size()), spec_constant);
}

SpirvBuilder::Id SpirvBuilder::makeCompositeConstant(Id type, std::initializer_list<Id> members,
                                                     bool spec_constant) {
  return MakeComposite(type, members.begin(), uint32_t(members.size()), spec_constant);
}

SpirvBuilder::Id SpirvBuilder::MakeSmearedConstant(Id type, Id scalar) {
  uint32_t n = uint32_t(getNumTypeComponents(type));
  // A scalar type has nothing to spread, so the scalar itself is the answer.
  if (n <= 1) return scalar;
  uint64_t key = (uint64_t{type} << 32) | scalar;
  if (Id known = smeared_constants_.Find(key)) return known;
  std::array<Id, 16> members;
  Id id;
  // The array on the stack covers up to 16 components; larger types go through a vector. The
  // result is remembered per type and scalar, so the fill is not repeated.
  if (n > members.size()) {
    id = makeCompositeConstant(type, std::vector<Id>(n, scalar));
  } else {
    std::fill(members.begin(), members.begin() + n, scalar);
    id = MakeComposite(type, members.data(), n, false);
  }
  smeared_constants_.Insert(key, id);
  return id;
}

//-----------------------------------------------------------------------------
// [SECTION] Functions and blocks
//-----------------------------------------------------------------------------

SpirvBuilder::FunctionRecord& SpirvBuilder::FunctionOf(const spv::Function& function) {
  // Few functions are expected, so a plain search does. The first function is the fallback, so at
  // least one must exist.
  for (FunctionRecord& record : functions_) {
    if (record.function == &function) return record;
  }
  return functions_.front();
}

spv::Function* SpirvBuilder::makeFunctionEntry(
    spv::Decoration precision, Id return_type, const char* name,
    const std::vector<Id>& parameter_types, const std::vector<const char*>& parameter_names,
    const std::vector<std::vector<spv::Decoration>>& precisions, spv::Block** entry) {
  (void)parameter_names;
  // The type may take new ids itself, so it is made before the parameter range is set aside.
  Id type = makeFunctionType(return_type, parameter_types);
  Id first_parameter = 0;
  if (!parameter_types.empty()) {
    // Parameters get consecutive ids because glslang's function object is told only the first one.
    // If the last id was 40, three parameters take 41 to 43 and the function 44.
    first_parameter = unique_id_ + 1;
    unique_id_ += Id(parameter_types.size());
    for (size_t p = 0; p < parameter_types.size(); ++p)
      Record(first_parameter + Id(p)) = {parameter_types[p], spv::OpFunctionParameter};
  }
  Id id = getUniqueId();
  IdRecord& record = Record(id);
  record.type = return_type;
  record.op = spv::OpFunction;
  FunctionObject* function;
  // Functions are taken from the pool in order, so the number in use is also the index of the next
  // one that is free.
  if (functions_.size() < function_pool_.size()) {
    function = function_pool_[functions_.size()].get();
    function->Restart(id, return_type, type, first_parameter, parameter_types.data(),
                      parameter_types.size());
  } else {
    // The new record reads its parameters from glslang's instruction of the
    // type.
    auto type_instruction =
        std::make_unique<spv::Instruction>(type, spv::NoType, spv::OpTypeFunction);
    type_instruction->addIdOperand(return_type);
    for (Id parameter : parameter_types)
      type_instruction->addIdOperand(parameter);
    module_->mapInstruction(type_instruction.get());
    record_types_.push_back(std::move(type_instruction));
    function_pool_.push_back(
        std::make_unique<FunctionObject>(id, return_type, type, first_parameter, *module_));
    function = function_pool_.back().get();
  }
  if (precision != spv::NoPrecision) addDecoration(id, precision);
  for (size_t p = 0; p < precisions.size(); ++p) {
    for (spv::Decoration decoration : precisions[p])
      addDecoration(first_parameter + Id(p), decoration);
  }
  // Registered before any code is added, because createVariable finds the function's local
  // variable section through this list.
  functions_.push_back({function, type});
  spv::Block* block = RegisterBlock(function->NewBlock(getUniqueId()));
  function->addBlock(block);
  // The build point moves into the new entry block; a caller in the middle of another function has
  // to set it back.
  setBuildPoint(block);
  if (entry) *entry = block;
  if (name) addName(id, name);
  return function;
}

namespace {

class LabelInstruction : public spv::Instruction {
 public:
  explicit LabelInstruction(spv::Id id) : spv::Instruction(id, spv::NoType, spv::OpLabel) {}
  void SetId(spv::Id id) { resultId = id; }
};

}  // namespace

SpirvBuilder::BlockObject::BlockObject(Id id, spv::Function& parent) : spv::Block(id, parent) {
  // A label whose id can be set again (only the block's id is read from it;
  // no lookup by id reaches a label).
  instructions.front() = std::make_unique<LabelInstruction>(id);
  instructions.front()->setBlock(this);
  parent.getParent().mapInstruction(instructions.front().get());
}

// Prepares a pooled block for a new module: only the label stays, under its new id. The old links
// must go, or the block order would follow edges to blocks of an earlier module.
void SpirvBuilder::BlockObject::Relabel(Id id) {
  if (instructions.size() != 1) instructions.resize(1);
  static_cast<LabelInstruction&>(*instructions.front()).SetId(id);
  predecessors.clear();
  successors.clear();
  localVariables.clear();
  unreachable = false;
}

// Brings a pooled function into the state a new one would have. Blocks and parameters are owned by
// the pools, so clearing the lists here frees none of them.
void SpirvBuilder::FunctionObject::Restart(Id id, Id result_type, Id function_type,
                                           Id first_parameter, const Id* parameter_types,
                                           size_t parameter_count) {
  blocks.clear();
  blocks_used_ = 0;
  local_variables.clear();
  parameterInstructions.clear();
  functionInstruction = spv::Instruction(id, result_type, spv::OpFunction);
  functionInstruction.addImmediateOperand(spv::FunctionControlMaskNone);
  functionInstruction.addIdOperand(function_type);
  // Registers the function and its parameters again under the new ids, as the constructor does for
  // a new object.
  parent.addFunction(this);
  for (size_t p = 0; p < parameter_count; ++p) {
    parameterInstructions.push_back(&Parameter(p, first_parameter + Id(p), parameter_types[p]));
  }
}

SpirvBuilder::FunctionObject::FunctionObject(Id id, Id result_type, Id function_type,
                                             Id first_parameter, spv::Module& module)
    : spv::Function(id, result_type, function_type, first_parameter, module) {
  // The parameters glslang made are replaced by ones the pool keeps.
  for (size_t p = 0; p < parameterInstructions.size(); ++p) {
    spv::Instruction* made = parameterInstructions[p];
    parameterInstructions[p] = &Parameter(p, made->getResultId(), made->getTypeId());
    delete made;
  }
}

// Indices have to come in order from 0, as both callers pass them, because at most one record is
// added per call.
spv::Instruction& SpirvBuilder::FunctionObject::Parameter(size_t index, Id id, Id type) {
  if (index == parameter_pool_.size()) {
    parameter_pool_.push_back(std::make_unique<ReusableInstruction>(spv::OpFunctionParameter));
  }
  auto& parameter = static_cast<ReusableInstruction&>(*parameter_pool_[index]);
  parameter.Reset(id, type);
  return parameter;
}

// Hands out the next pooled block or makes one. The block knows its function, but is not yet in
// the function's block list.
SpirvBuilder::BlockObject* SpirvBuilder::FunctionObject::NewBlock(Id id) {
  if (blocks_used_ < block_pool_.size()) {
    BlockObject* block = block_pool_[blocks_used_++].get();
    block->Relabel(id);
    return block;
  }
  block_pool_.push_back(std::make_unique<BlockObject>(id, *this));
  ++blocks_used_;
  return block_pool_.back().get();
}

spv::Block* SpirvBuilder::RegisterBlock(BlockObject* block) {
  IdRecord& record = Record(block->getId());
  record.op = spv::OpLabel;
  // Label id and block index refer to each other: the record leads from a merge or continue label
  // to the block, the block's own index leads back to its record.
  record.a = uint32_t(blocks_.size());
  block->index = uint32_t(blocks_.size());
  blocks_.push_back({});
  blocks_.back().block = block;
  return block;
}

// The end of the open run is stored at this point, when the block stops being current. The
// position of its last instruction is saved too, so the block can still be asked about it later.
void SpirvBuilder::CloseCurrentBlock() {
  if (current_block_ == kNone) return;
  runs_[open_run_].end = code_size_;
  BlockRecord& block = blocks_[current_block_];
  block.last_at = last_at_;
  current_block_ = kNone;
  open_run_ = kNone;
}

void SpirvBuilder::OpenBlock(uint32_t block_index) {
  BlockRecord& block = blocks_[block_index];
  uint32_t at = code_size_;
  // A block whose last run ends where the buffer ends is simply extended. Otherwise a new run is
  // linked on: block A writes words 0 to 9, block B 10 to 19, and returning to A opens a run at
  // 20, so A becomes 0 to 9 followed by 20 onward.
  if (block.last_run == kNone || runs_[block.last_run].end != at) {
    // An instruction that ends the last run is followed by the first of the
    // new one.
    if (block.last_run != kNone && block.merge_next == runs_[block.last_run].end) {
      block.merge_next = at;
    }
    uint32_t run = uint32_t(runs_.size());
    runs_.push_back({at, at, kNone});
    if (block.last_run == kNone) {
      block.first_run = run;
    } else {
      runs_[block.last_run].next = run;
    }
    block.last_run = run;
  }
  current_block_ = block_index;
  open_run_ = block.last_run;
  last_at_ = block.last_at;
}

// Closing comes first, so the old block's run ends before the new one starts. A null block leaves
// no block open.
void SpirvBuilder::setBuildPoint(spv::Block* block) {
  CloseCurrentBlock();
  build_point_ = block;
  if (block) OpenBlock(BlockIndex(*block));
}

void SpirvBuilder::GrowCode(uint32_t word_count) {
  // At least doubles the buffer. Runs are kept as offsets and survive the move, but a pointer
  // returned by Append is good only until the next append.
  size_t capacity = std::max<size_t>(size_t(code_size_) + word_count, 2 * size_t(code_capacity_));
  std::unique_ptr<uint32_t[]> storage(new uint32_t[capacity]);
  if (code_size_) std::memcpy(storage.get(), code_, code_size_ * sizeof(uint32_t));
  code_storage_ = std::move(storage);
  code_ = code_storage_.get();
  code_capacity_ = uint32_t(capacity);
}

// Takes an id for a block of the current function, so a build point must be set. The block must
// still be added with addBlock, which lets constructs fix the place of a block after its id is
// already in use.
spv::Block* SpirvBuilder::MakeBlock() {
  return RegisterBlock(
      static_cast<FunctionObject&>(build_point_->getParent()).NewBlock(getUniqueId()));
}

bool SpirvBuilder::IsBlockTerminated(const spv::Block& block) const {
  uint16_t op = LastOp(BlockIndex(block));
  // SPIR-V numbers the core terminators from OpBranch, 249, to OpUnreachable, 255, in one row, so
  // a range test covers them.
  return op >= spv::OpBranch && op <= spv::OpUnreachable;
}

// Appends to a block that may not be the current one, then makes the earlier block current again.
// The returned words stay valid, because switching blocks moves no code.
uint32_t* SpirvBuilder::AppendTo(uint32_t block_index, spv::Op op, uint32_t word_count) {
  if (block_index == current_block_) return Append(op, word_count);
  // The block becomes current for the instruction; the current one then
  // continues in a run of its own.
  uint32_t current = current_block_;
  CloseCurrentBlock();
  OpenBlock(block_index);
  uint32_t* words = Append(op, word_count);
  CloseCurrentBlock();
  if (current != kNone) OpenBlock(current);
  return words;
}

void SpirvBuilder::AddInstruction(spv::Block& block, const spv::Instruction& instruction) {
  std::vector<unsigned int> words;
  instruction.dump(words);
  uint32_t index = BlockIndex(block);
  uint32_t* w = AppendTo(index, instruction.getOpCode(), uint32_t(words.size()));
  std::copy(words.begin(), words.end(), w);
  if (Id id = instruction.getResultId()) {
    IdRecord& record = Record(id);
    record.type = instruction.getTypeId();
    record.op = uint16_t(instruction.getOpCode());
    // Stored one higher than the index, so that zero can mean "not defined in a block", as for
    // globals.
    record.block = index + 1;
  }
}

void SpirvBuilder::BranchTo(spv::Block& target) {
  Append(spv::OpBranch, 2)[1] = target.getId();
  // Records the edge on both sides, giving this block a successor as well. The block order follows
  // successors, so a branch written without this link could leave its target out of the module.
  target.addPredecessor(build_point_);
}

void SpirvBuilder::EmitSelectionMerge(spv::Block& merge, uint32_t selection_control) {
  uint32_t* w = Append(spv::OpSelectionMerge, 3);
  w[1] = merge.getId();
  w[2] = selection_control;
  BlockRecord& block = blocks_[current_block_];
  block.merge_op = spv::OpSelectionMerge;
  // The place right after the merge instruction, where the branch belongs; OpenBlock moves it if
  // the branch starts a new run. The merge target is noted apart from the successors because a
  // merge declaration is not an edge.
  block.merge_next = code_size_;
  block.merge_target = merge.getId();
  block.continue_target = 0;
}

// Same bookkeeping as for a selection, plus the continue target, which the block order places
// after the loop body and before the merge block.
void SpirvBuilder::createLoopMerge(spv::Block* merge, spv::Block* continue_target, unsigned control,
                                   const std::vector<unsigned>& operands) {
  uint32_t* w = Append(spv::OpLoopMerge, 4 + uint32_t(operands.size()));
  w[1] = merge->getId();
  w[2] = continue_target->getId();
  w[3] = control;
  std::copy(operands.begin(), operands.end(), w + 4);
  BlockRecord& block = blocks_[current_block_];
  block.merge_op = spv::OpLoopMerge;
  block.merge_next = code_size_;
  block.merge_target = merge->getId();
  block.continue_target = continue_target->getId();
}

void SpirvBuilder::EmitConditionalBranch(Id condition, spv::Block& true_block,
                                         spv::Block& false_block, uint32_t true_weight,
                                         uint32_t false_weight) {
  // Weights are written as a pair or not at all: weights 0 and 5 make a 6-word instruction, 0 and
  // 0 a 4-word one.
  bool weights = true_weight || false_weight;
  uint32_t* w = Append(spv::OpBranchConditional, weights ? 6 : 4);
  w[1] = condition;
  w[2] = true_block.getId();
  w[3] = false_block.getId();
  if (weights) {
    w[4] = true_weight;
    w[5] = false_weight;
  }
  // The true side is linked first, so it is also visited first when the blocks are ordered.
  true_block.addPredecessor(build_point_);
  false_block.addPredecessor(build_point_);
}

void SpirvBuilder::makeReturn(bool implicit, Id value) {
  if (value) {
    Append(spv::OpReturnValue, 2)[1] = value;
  } else {
    Append(spv::OpReturn, 1);
  }
  // After an explicit return more code may follow, and a terminated block cannot take it. It goes
  // into a new block that nothing branches to, which therefore stays out of the module unless
  // something reaches it later.
  if (!implicit) {
    spv::Block* block = MakeBlock();
    block->setUnreachable();
    build_point_->getParent().addBlock(block);
    setBuildPoint(block);
  }
}

// Marks the blocks of a function that will be written: those reached from the entry through
// successors, merge targets and continue targets. It uses the same scratch arrays as OrderModule,
// so the result of either is lost when the other runs.
void SpirvBuilder::MarkWrittenBlocks(const spv::Function& function) const {
  std::vector<uint8_t>& marks = block_state_;
  marks.assign(blocks_.size(), 0);
  for (const spv::Block* block : function.getBlocks())
    marks[BlockIndex(*block)] = kInFunction;
  std::vector<uint32_t>& pending = block_order_;
  pending.assign(1, BlockIndex(*function.getEntryBlock()));
  auto follow = [&](Id label) {
    // A merge or continue label is followed only if the id is known, is a label and belongs to a
    // block in this function's list.
    if (label < id_limit_ && ids_[label].op == spv::OpLabel &&
        (marks[ids_[label].a] & kInFunction)) {
      pending.push_back(ids_[label].a);
    }
  };
  while (!pending.empty()) {
    uint32_t index = pending.back();
    pending.pop_back();
    if (marks[index] & kWritten) continue;
    marks[index] |= kWritten;
    const BlockRecord& block = blocks_[index];
    for (const spv::Block* successor : block.block->getSuccessors())
      pending.push_back(BlockIndex(*successor));
    uint16_t merge_op = HeaderMergeOp(index);
    // Merge and continue blocks have to exist in the module even when no branch reaches them, so
    // they count as reached.
    if (merge_op) {
      follow(block.merge_target);
      if (merge_op == spv::OpLoopMerge) follow(block.continue_target);
    }
  }
}

std::unordered_set<const spv::Block*> SpirvBuilder::BlocksWritten(
    const spv::Function& function) const {
  MarkWrittenBlocks(function);
  std::unordered_set<const spv::Block*> blocks;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (block_state_[i] & kWritten) blocks.insert(blocks_[i].block);
  }
  return blocks;
}

void SpirvBuilder::RemoveDecorationsOfUnwrittenBlocks(const spv::Function& function) {
  MarkWrittenBlocks(function);
  const std::vector<uint8_t>& marks = block_state_;
  bool any = false;
  // Most of the work is skipped when every block of the function is written.
  for (const spv::Block* block : function.getBlocks())
    any = any || !(marks[BlockIndex(*block)] & kWritten);
  if (!any) return;
  // A result of a block of the function that is not written is dropped.
  RemoveDecorationsOfBlocks([&](uint32_t index) { return marks[index] == kInFunction; });
}

template <typename Dropped>
void SpirvBuilder::RemoveDecorationsOfBlocks(Dropped&& dropped) {
  // Closes the gaps in place, reading at `at` and writing at `kept`, which cannot overtake it. The
  // two ranges may overlap, hence memmove.
  uint32_t* words = decorations_.data();
  size_t kept = 0;
  for (size_t at = 0; at < decorations_.size();) {
    uint32_t count = words[at] >> spv::WordCountShift;
    Id target = words[at + 1];
    // The target is the word after the head in plain and member decorations alike. A target
    // without a block is a global and keeps its decoration.
    uint32_t block = target < id_limit_ ? ids_[target].block : 0;
    if (!block || !dropped(block - 1)) {
      std::memmove(words + kept, words + at, count * sizeof(uint32_t));
      kept += count;
    }
    at += count;
  }
  decorations_.Truncate(kept);
}

//-----------------------------------------------------------------------------
// [SECTION] Instructions
//-----------------------------------------------------------------------------

SpirvBuilder::Id SpirvBuilder::createVariable(spv::Decoration precision,
                                              spv::StorageClass storage_class, Id type,
                                              const char* name, Id initializer) {
  Id pointer_type = makePointer(storage_class, type);
  Id id = NewId(pointer_type, spv::OpVariable);
  // Function variables go to a list of their own, whatever block is current, because SPIR-V wants
  // them at the start of the entry block. Other storage classes join the global section.
  WordVector& section = storage_class == spv::StorageClassFunction
                            ? FunctionOf(build_point_->getParent()).function->local_variables
                            : types_globals_;
  uint32_t* w = Words(section, spv::OpVariable, initializer ? 5 : 4);
  w[1] = pointer_type;
  w[2] = id;
  w[3] = uint32_t(storage_class);
  if (initializer) w[4] = initializer;
  if (name) addName(id, name);
  if (precision != spv::NoPrecision) addDecoration(id, precision);
  return id;
}

// The common path for instructions with a result: AppendResult writes head, type and id and
// returns the place for the operands.
SpirvBuilder::Id SpirvBuilder::EmitOp(spv::Op op, Id result_type, const Id* operands,
                                      size_t count) {
  uint32_t* w;
  Id id = AppendResult(op, result_type, uint32_t(count), w);
  std::copy(operands, operands + count, w);
  return id;
}

SpirvBuilder::Id SpirvBuilder::createOp(spv::Op op, Id result_type,
                                        std::initializer_list<Id> operands) {
  return EmitOp(op, result_type, operands.begin(), operands.size());
}

SpirvBuilder::Id SpirvBuilder::createOp(spv::Op op, Id result_type,
                                        const std::vector<Id>& operands) {
  return EmitOp(op, result_type, operands.data(), operands.size());
}

// Ids and literals may be mixed, since each takes one word; whether an operand is an id makes no
// difference here.
SpirvBuilder::Id SpirvBuilder::createOp(spv::Op op, Id result_type,
                                        const std::vector<spv::IdImmediate>& operands) {
  uint32_t* w;
  Id id = AppendResult(op, result_type, uint32_t(operands.size()), w);
  for (const spv::IdImmediate& operand : operands)
    *w++ = operand.word;
  return id;
}

void SpirvBuilder::createNoResultOp(spv::Op op) {
  Append(op, 1);
}

void SpirvBuilder::createNoResultOp(spv::Op op, Id operand) {
  Append(op, 2)[1] = operand;
}

SpirvBuilder::Id SpirvBuilder::createCompositeConstruct(Id result_type,
                                                        std::initializer_list<Id> constituents) {
  return EmitOp(spv::OpCompositeConstruct, result_type, constituents.begin(), constituents.size());
}

SpirvBuilder::Id SpirvBuilder::createCompositeConstruct(Id result_type,
                                                        const std::vector<Id>& constituents) {
  return EmitOp(spv::OpCompositeConstruct, result_type, constituents.data(), constituents.size());
}

SpirvBuilder::Id SpirvBuilder::createRvalueSwizzle(spv::Decoration precision, Id result_type,
                                                   Id source,
                                                   const std::vector<unsigned>& channels) {
  Id id;
  // A single channel gives a scalar, which a shuffle cannot produce.
  if (channels.size() == 1) {
    id = createCompositeExtract(source, result_type, channels.front());
  } else {
    uint32_t* w;
    id = AppendResult(spv::OpVectorShuffle, result_type, 2 + uint32_t(channels.size()), w);
    // The shuffle takes two vectors, so the source is given twice. Channels 2, 1, 0 of a
    // three-part vector make 5 operand words: the source, the source again and the three numbers.
    w[0] = source;
    w[1] = source;
    std::copy(channels.begin(), channels.end(), w + 2);
  }
  if (precision != spv::NoPrecision) addDecoration(id, precision);
  return id;
}

SpirvBuilder::Id SpirvBuilder::smearScalar(spv::Decoration precision, Id scalar, Id vector_type) {
  uint32_t n = uint32_t(getNumTypeComponents(vector_type));
  // The scalar comes back unchanged here, without the precision decoration that a new vector would
  // get.
  if (n == 1) return scalar;
  uint32_t* w;
  Id id = AppendResult(spv::OpCompositeConstruct, vector_type, n, w);
  std::fill(w, w + n, scalar);
  if (precision != spv::NoPrecision) addDecoration(id, precision);
  return id;
}

SpirvBuilder::Id SpirvBuilder::EmitFourOperandOp(spv::Op op, Id result_type, Id a, Id b, Id c,
                                                 Id d) {
  uint32_t* w;
  Id id = AppendResult(op, result_type, 4, w);
  w[0] = a;
  w[1] = b;
  w[2] = c;
  w[3] = d;
  return id;
}

// Each pair is a value and the label of the block it arrives from. SPIR-V wants phis ahead of the
// block's other instructions, so call this right after entering the block.
SpirvBuilder::Id SpirvBuilder::EmitPhi(Id type, const std::pair<Id, Id>* incoming, size_t count) {
  uint32_t* w;
  Id id = AppendResult(spv::OpPhi, type, 2 * uint32_t(count), w);
  for (size_t i = 0; i < count; ++i) {
    *w++ = incoming[i].first;
    *w++ = incoming[i].second;
  }
  return id;
}

SpirvBuilder::Id SpirvBuilder::EmitPhi(Id type, std::initializer_list<std::pair<Id, Id>> incoming) {
  return EmitPhi(type, incoming.begin(), incoming.size());
}

SpirvBuilder::Id SpirvBuilder::EmitPhi(Id type, const std::vector<std::pair<Id, Id>>& incoming) {
  return EmitPhi(type, incoming.data(), incoming.size());
}

SpirvBuilder::Id SpirvBuilder::EmitAccessChain(spv::StorageClass storage_class, Id base,
                                               const Id* indices, size_t count) {
  // The result type is found by walking down from what the base points to, one step per index.
  Id type = getContainedTypeId(getTypeId(base));
  for (size_t i = 0; i < count; ++i) {
    if (getTypeClass(type) == spv::OpTypeStruct) {
      // The members of a struct differ in type, so the index must be a constant made here, whose
      // value is in its id record. Elsewhere all elements share one type and the index can be a
      // runtime value.
      type = getContainedTypeId(type, int(ids_[indices[i]].a));
    } else {
      type = getContainedTypeId(type);
    }
  }
  Id pointer_type = makePointer(storage_class, type);
  uint32_t* w;
  Id id = AppendResult(spv::OpAccessChain, pointer_type, 1 + uint32_t(count), w);
  w[0] = base;
  std::copy(indices, indices + count, w + 1);
  return id;
}

SpirvBuilder::Id SpirvBuilder::EmitAccessChain(spv::StorageClass storage_class, Id base,
                                               std::initializer_list<Id> indices) {
  return EmitAccessChain(storage_class, base, indices.begin(), indices.size());
}

SpirvBuilder::Id SpirvBuilder::EmitAccessChain(spv::StorageClass storage_class, Id base,
                                               const std::vector<Id>& indices) {
  return EmitAccessChain(storage_class, base, indices.data(), indices.size());
}

//-----------------------------------------------------------------------------
// [SECTION] The module's words
//-----------------------------------------------------------------------------

// Orders the block and then, depth first, the blocks it reaches: its
// successors, then its continue target, then its merge block, each once.  A
// header's merge and continue targets wait until its other successors are
// ordered.  state: 1 ordered, 2 waiting, 4 reached by a branch.
void SpirvBuilder::OrderBlocks(uint32_t index, bool via_control_flow, std::vector<uint8_t>& state,
                               std::vector<uint32_t>& order) const {
  // Noted even when the block is only waiting, so that it is known later whether a branch led
  // there.
  if (via_control_flow) state[index] |= 4;
  // Ordered blocks are not repeated, and waiting ones are left to the header that holds them back.
  // For a header H with T and E both branching to M, the order is H, T, E, M, although T reaches M
  // before E is visited.
  if (state[index] & 3) return;
  const BlockRecord& block = blocks_[index];
  order.push_back(index);
  state[index] |= 1;
  uint32_t merge = kNone, continue_target = kNone;
  uint16_t merge_op = HeaderMergeOp(index);
  if (merge_op) {
    // A label's record holds the block index, set by RegisterBlock.
    merge = ids_[block.merge_target].a;
    state[merge] |= 2;
    if (merge_op == spv::OpLoopMerge) {
      continue_target = ids_[block.continue_target].a;
      state[continue_target] |= 2;
    }
  }
  for (const spv::Block* successor : block.block->getSuccessors())
    OrderBlocks(BlockIndex(*successor), true, state, order);
  // The hold is lifted just before the visit. The continue target goes before the merge block,
  // which keeps a loop's blocks together.
  if (continue_target != kNone) {
    state[continue_target] &= ~2;
    OrderBlocks(continue_target, state[continue_target] & 4, state, order);
  }
  if (merge != kNone) {
    state[merge] &= ~2;
    OrderBlocks(merge, state[merge] & 4, state, order);
  }
}

// Fixes the block order of all functions and counts the words the module will take. The callers
// use the count to reserve space.
size_t SpirvBuilder::OrderModule() const {
  block_order_.clear();
  function_order_ends_.clear();
  block_state_.assign(blocks_.size(), 0);
  // 5 is the module header, 2 the length of a capability instruction and 3 that of the memory
  // model.
  size_t words = 5 + 2 * capabilities_.size() + imports_.size() + 3 + execution_modes_.size() +
                 names_.size() + decorations_.size() + types_globals_.size();
  for (const std::string& extension : extensions_)
    words += 1 + StringWordCount(extension.c_str());
  for (const auto& entry_point : entry_points_)
    words += 1 + size_t(entry_point->getNumOperands());
  words += entry_point_words_.size();
  for (const FunctionRecord& function : functions_) {
    const FunctionObject& f = *function.function;
    size_t first = block_order_.size();
    OrderBlocks(BlockIndex(*f.getEntryBlock()), true, block_state_, block_order_);
    function_order_ends_.push_back(uint32_t(block_order_.size()));
    // 5 words open a function, each parameter takes 3 and the end takes 1; labels add 2 per
    // ordered block below.
    words += 5 + 3 * f.ParameterCount() + 1 + f.local_variables.size();
    for (size_t i = first; i < block_order_.size(); ++i) {
      const BlockRecord& block = blocks_[block_order_[i]];
      words += 2;
      for (uint32_t run = block.first_run; run != kNone; run = runs_[run].next)
        words += RunEnd(run) - runs_[run].begin;
    }
  }
  return words;
}

template <typename Put>
void SpirvBuilder::WriteModule(Put&& put) const {
  auto put_words = [&](std::initializer_list<uint32_t> words) { put(words.begin(), words.size()); };
  // The fourth word is the id bound, one above the highest id in use: ids up to 99 give 100.
  put_words({spv::MagicNumber, spirv_version_, generator_word_, unique_id_ + 1, 0});
  for (uint32_t capability : capabilities_)
    put_words({Head(2, spv::OpCapability), capability});
  for (const std::string& extension : extensions_) {
    uint32_t count = 1 + StringWordCount(extension.c_str());
    scratch_words_.assign(count, 0);
    scratch_words_[0] = Head(count, spv::OpExtension);
    PutString(scratch_words_.data() + 1, extension.c_str());
    put(scratch_words_.data(), count);
  }
  put(imports_.data(), imports_.size());
  put_words({Head(3, spv::OpMemoryModel), uint32_t(addressing_model_), uint32_t(memory_model_)});
  for (const auto& entry_point : entry_points_) {
    scratch_words_.clear();
    entry_point->dump(scratch_words_);
    put(scratch_words_.data(), scratch_words_.size());
  }
  put(entry_point_words_.data(), entry_point_words_.size());
  // SPIR-V prescribes the order of sections: entry points, execution modes, names, decorations,
  // then types and globals, all ahead of the functions.
  for (const WordVector* section : {&execution_modes_, &names_, &decorations_, &types_globals_}) {
    put(section->data(), section->size());
  }
  uint32_t at = 0;
  for (size_t f_index = 0; f_index < functions_.size(); ++f_index) {
    const FunctionRecord& function = functions_[f_index];
    const FunctionObject& f = *function.function;
    put_words({Head(5, spv::OpFunction), f.getReturnType(), f.getId(),
               uint32_t(spv::FunctionControlMaskNone), function.type});
    for (int p = 0; p < int(f.ParameterCount()); ++p)
      put_words({Head(3, spv::OpFunctionParameter), f.getParamType(p), f.getParamId(p)});
    const spv::Block* entry = f.getEntryBlock();
    // The order list holds the blocks of all functions one after another, so `at` carries on from
    // one function to the next and stops at each recorded end.
    for (; at < function_order_ends_[f_index]; ++at) {
      const BlockRecord& block = blocks_[block_order_[at]];
      put_words({Head(2, spv::OpLabel), block.block->getId()});
      // Local variables were collected apart and have to come directly after the entry label.
      if (block.block == entry) {
        put(f.local_variables.data(), f.local_variables.size());
      }
      // The runs lie scattered in the code buffer; following the links gives back the order in
      // which the block was written.
      for (uint32_t run = block.first_run; run != kNone; run = runs_[run].next)
        put(code_ + runs_[run].begin, RunEnd(run) - runs_[run].begin);
    }
    put_words({Head(1, spv::OpFunctionEnd)});
  }
}

// Appends to what `out` already holds, unlike DumpBytes, which replaces it. The ordering runs
// inside the reserve, so it is done before anything is written.
void SpirvBuilder::dump(std::vector<unsigned int>& out) const {
  out.reserve(out.size() + OrderModule());
  WriteModule(
      [&](const uint32_t* words, size_t count) { out.insert(out.end(), words, words + count); });
}

void SpirvBuilder::DumpBytes(std::vector<uint8_t>& out) const {
  WriteBytes(OrderModule(), out);
}

// Like the other form, but first takes the decorations of results in this function's unwritten
// blocks out of the module; a decoration of an id that is not defined would be invalid. The
// removal is permanent.
void SpirvBuilder::DumpBytes(const spv::Function& function, std::vector<uint8_t>& out) {
  size_t words = OrderModule();
  // The ordered blocks are the written ones.
  bool any = false;
  for (const spv::Block* block : function.getBlocks())
    any = any || !(block_state_[BlockIndex(*block)] & 1);
  if (any) {
    // A separate mark array is needed, because the ordering state is still read in the same test.
    std::vector<uint8_t>& in_function = block_marks_;
    in_function.assign(blocks_.size(), 0);
    for (const spv::Block* block : function.getBlocks())
      in_function[BlockIndex(*block)] = 1;
    size_t before = decorations_.size();
    RemoveDecorationsOfBlocks(
        [&](uint32_t index) { return in_function[index] && !(block_state_[index] & 1); });
    // The count was taken before the removal and is reduced by the words that went.
    words -= before - decorations_.size();
  }
  WriteBytes(words, out);
}

void SpirvBuilder::WriteBytes(size_t word_count, std::vector<uint8_t>& out) const {
  static_assert(std::endian::native == std::endian::little,
                "the module's words are copied as they lie in memory");
  out.clear();
  out.reserve(word_count * sizeof(uint32_t));
  // Small pieces (most blocks' runs, labels, the header) gather in a buffer
  // on the stack that goes into `out` a few kilobytes at a time; the
  // shortest (labels, branches) are copied word by word.
  constexpr size_t kBufferWords = 960, kLargePiece = 256, kShortPiece = 4;
  uint32_t buffer[kBufferWords];
  size_t used = 0;
  auto insert = [&](const uint32_t* words, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    out.insert(out.end(), bytes, bytes + count * sizeof(uint32_t));
  };
  WriteModule([&](const uint32_t* words, size_t count) {
    // The buffer goes out first in either case, which keeps the words in order. With 900 words
    // waiting, a piece of 100 does not fit into 960, so the 900 are written and the piece starts
    // the empty buffer. A piece of 256 or more skips the buffer, and a smaller one is sure to fit
    // once it is empty.
    if (used + count > kBufferWords || count >= kLargePiece) {
      insert(buffer, used);
      used = 0;
      if (count >= kLargePiece) {
        insert(words, count);
        return;
      }
    }
    if (count <= kShortPiece) {
      for (size_t i = 0; i < count; ++i)
        buffer[used + i] = words[i];
    } else {
      std::memcpy(buffer + used, words, count * sizeof(uint32_t));
    }
    used += count;
  });
  insert(buffer, used);
}

//-----------------------------------------------------------------------------
// [SECTION] Small floats
//-----------------------------------------------------------------------------

namespace {

// Gives the bits as an unsigned value and emits no bitcast if the value has that type already.
spv::Id AsUint(SpirvBuilder& b, spv::Id value) {
  spv::Id uint_type = b.makeUintType(32);
  return b.getTypeId(value) == uint_type ? value
                                         : b.createUnaryOp(spv::OpBitcast, uint_type, value);
}

}  // namespace

spv::Id SpirvBuilder::Float32To7e3(spv::Id value, spv::Id glsl_std_450) {
  spv::Id float_type = makeFloatType(32);
  if (getTypeId(value) != float_type) value = createUnaryOp(spv::OpBitcast, float_type, value);
  // NClamp turns NaN into the lower limit, so it is packed as 0. 31.875 is the largest value of
  // the format: (1 + 127/128) times 16.
  value = EmitExtInst(float_type, glsl_std_450, GLSLstd450NClamp, value, makeFloatConstant(0.0f),
                      makeFloatConstant(31.875f));
  return ClampedFloat32To7e3(value, glsl_std_450);
}

// Packs a value already within 0 and 31.875 into 10 bits, 3 of exponent and 7 of mantissa,
// rounding to nearest and ties to even. Both a normal and a denormal version are computed and one
// is selected, so no branch is needed.
spv::Id SpirvBuilder::ClampedFloat32To7e3(spv::Id value, spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  spv::Id u = AsUint(*this, value);
  // The mantissa with its leading one made explicit at bit 23 and everything above cleared.
  spv::Id m = EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, u, makeUintConstant(1),
                                makeUintConstant(23), makeUintConstant(9));
  // For small values the mantissa moves right by 125 minus the exponent: 0.125 has exponent 124
  // and moves by 1, which gives code 0x40. The limit of 24 empties the 24-bit mantissa completely.
  // For large values the subtraction wraps and also ends at 24, but that result is not selected.
  spv::Id shift = EmitExtInst(
      uint_type, glsl_std_450, GLSLstd450UMin,
      createBinOp(spv::OpISub, uint_type, makeUintConstant(125),
                  createBinOp(spv::OpShiftRightLogical, uint_type, u, makeUintConstant(23))),
      makeUintConstant(24));
  spv::Id d = createBinOp(spv::OpShiftRightLogical, uint_type, m, shift);
  // The bits shifted out below the rounding bit decide a tie.
  spv::Id sticky = createBinOp(spv::OpINotEqual, makeBoolType(),
                               createBinOp(spv::OpShiftLeftLogical, uint_type, d, shift), m);
  d = createBinOp(
      spv::OpBitwiseOr, uint_type, d,
      createTriOp(spv::OpSelect, uint_type, sticky, makeUintConstant(1), makeUintConstant(0)));
  // Changes the exponent bias from 127 to 3 by subtracting 124 from the exponent field. 1.0 is
  // 0x3F800000, becomes 0x01800000 and ends as code 0x180.
  spv::Id n = createBinOp(spv::OpISub, uint_type, u, makeUintConstant(0x3E000000));
  // 0x3E800000 is 0.25, the smallest normal value of the format; anything below takes the denormal
  // form.
  spv::Id v = createTriOp(
      spv::OpSelect, uint_type,
      createBinOp(spv::OpULessThan, makeBoolType(), u, makeUintConstant(0x3E800000)), d, n);
  // The lowest bit that is kept. Adding 0x7FFF plus this bit carries on an exact tie only if the
  // code is odd: a remainder of 0x8000 reaches 0xFFFF for an even code and 0x10000 for an odd one.
  spv::Id odd =
      createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(16), makeUintConstant(1));
  v = createBinOp(spv::OpIAdd, uint_type,
                  createBinOp(spv::OpIAdd, uint_type, v, makeUintConstant(0x7FFF)), odd);
  return createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(16),
                     makeUintConstant(10));
}

// Unpacks 10 bits starting at `bit_offset` into a 32-bit float or its bits. Zero, denormal and
// normal codes are handled by selects that adjust exponent and mantissa before a common final
// step.
spv::Id SpirvBuilder::Float7e3To32(spv::Id word, uint32_t bit_offset, bool as_uint,
                                   spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  spv::Id bool_type = makeBoolType();
  spv::Id e = createTriOp(spv::OpBitFieldUExtract, uint_type, word,
                          makeUintConstant(bit_offset + 7), makeUintConstant(3));
  spv::Id m = createTriOp(spv::OpBitFieldUExtract, uint_type, word, makeUintConstant(bit_offset),
                          makeUintConstant(7));
  spv::Id zero = makeUintConstant(0);
  spv::Id e_zero = createBinOp(spv::OpIEqual, bool_type, e, zero);
  spv::Id m_zero = createBinOp(spv::OpIEqual, bool_type, m, zero);
  // A denormal: the leading one moves to bit 7, the exponent follows it.
  spv::Id s = EmitExtInst(uint_type, glsl_std_450, GLSLstd450FindUMsb, m);
  // With the leading one at bit s, a denormal is worth 2 to the power s - 9. Code 0x40 has s = 6,
  // so the exponent becomes 0 and, with 124 added, gives 0.125. For an empty mantissa these values
  // are meaningless and are not selected.
  spv::Id denormal_e = createBinOp(spv::OpISub, uint_type, s, makeUintConstant(6));
  spv::Id denormal_m = createBinOp(spv::OpShiftLeftLogical, uint_type, m,
                                   createBinOp(spv::OpISub, uint_type, makeUintConstant(7), s));
  spv::Id is_denormal = createBinOp(spv::OpLogicalAnd, bool_type, e_zero,
                                    createUnaryOp(spv::OpLogicalNot, bool_type, m_zero));
  spv::Id is_zero = createBinOp(spv::OpLogicalAnd, bool_type, e_zero, m_zero);
  e = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_e, e);
  m = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_m, m);
  // The exponent cancels the 124 added below, so zero comes out as all zero bits and not as a
  // small power of two.
  e = createTriOp(spv::OpSelect, uint_type, is_zero, makeUintConstant(uint32_t(-124)), e);
  // Writing the exponent at bit 7 also overwrites the moved leading one of a denormal, which a
  // 32-bit float leaves implicit. The shift by 16 puts the 7 mantissa bits at the top of 23: code
  // 0x180 becomes 0x3F800000.
  spv::Id bits =
      createBinOp(spv::OpShiftLeftLogical, uint_type,
                  EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, m,
                                    createBinOp(spv::OpIAdd, uint_type, e, makeUintConstant(124)),
                                    makeUintConstant(7), makeUintConstant(8)),
                  makeUintConstant(16));
  return as_uint ? bits : createUnaryOp(spv::OpBitcast, makeFloatType(32), bits);
}

// Packs a depth into 24 bits, 4 of exponent and 20 of mantissa, by the method of
// ClampedFloat32To7e3. With `halved`, the input is half the value to be stored, so 0.5 gives the
// same code 0xF00000 that 1.0 gives without it. The value should already be at least 0 and below
// 2, or below 1 when halved.
spv::Id SpirvBuilder::Float32To20e4(spv::Id value, bool round, bool halved, spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  // Halving is one step of exponent, so k lowers the exponent limits by 1 and the bit patterns by
  // 0x800000.
  uint32_t k = halved ? 1 : 0;
  spv::Id u = AsUint(*this, value);
  spv::Id m = EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, u, makeUintConstant(1),
                                makeUintConstant(23), makeUintConstant(9));
  spv::Id shift = EmitExtInst(
      uint_type, glsl_std_450, GLSLstd450UMin,
      createBinOp(spv::OpISub, uint_type, makeUintConstant(113 - k),
                  createBinOp(spv::OpShiftRightLogical, uint_type, u, makeUintConstant(23))),
      makeUintConstant(24));
  spv::Id d = createBinOp(spv::OpShiftRightLogical, uint_type, m, shift);
  // Without rounding, the three surplus bits are simply cut off and the result is never above the
  // input.
  if (round) {
    // The bits shifted out below the three rounding bits decide a tie.
    spv::Id sticky = createBinOp(spv::OpINotEqual, makeBoolType(),
                                 createBinOp(spv::OpShiftLeftLogical, uint_type, d, shift), m);
    d = createBinOp(
        spv::OpBitwiseOr, uint_type, d,
        createTriOp(spv::OpSelect, uint_type, sticky, makeUintConstant(1), makeUintConstant(0)));
  }
  spv::Id n = createBinOp(spv::OpISub, uint_type, u, makeUintConstant(0x38000000 - k * 0x800000));
  spv::Id v = createTriOp(
      spv::OpSelect, uint_type,
      createBinOp(spv::OpULessThan, makeBoolType(), u, makeUintConstant(0x38800000 - k * 0x800000)),
      d, n);
  if (round) {
    // Ties go to the even code: a remainder of 4 plus 3 stays below 8, and the extra 1 of an odd
    // code carries.
    spv::Id odd = createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(3),
                              makeUintConstant(1));
    v = createBinOp(spv::OpIAdd, uint_type,
                    createBinOp(spv::OpIAdd, uint_type, v, makeUintConstant(3)), odd);
    // Values just below the top round up to the largest code, not past it.
    v = EmitExtInst(uint_type, glsl_std_450, GLSLstd450UMin, v, makeUintConstant(0x7FFFFFF));
  }
  return createTriOp(spv::OpBitFieldUExtract, uint_type, v, makeUintConstant(3),
                     makeUintConstant(24));
}

// The reverse of Float32To20e4, reading 24 bits from `bit_offset`. With `halved` the result is
// half the stored value: code 0xF00000 gives 0.5, and 1.0 without it.
spv::Id SpirvBuilder::Float20e4To32(spv::Id word, uint32_t bit_offset, bool halved, bool as_uint,
                                    spv::Id glsl_std_450) {
  spv::Id uint_type = makeUintType(32);
  spv::Id bool_type = makeBoolType();
  uint32_t k = halved ? 1 : 0;
  spv::Id e = createTriOp(spv::OpBitFieldUExtract, uint_type, word,
                          makeUintConstant(bit_offset + 20), makeUintConstant(4));
  spv::Id m = createTriOp(spv::OpBitFieldUExtract, uint_type, word, makeUintConstant(bit_offset),
                          makeUintConstant(20));
  spv::Id zero = makeUintConstant(0);
  spv::Id e_zero = createBinOp(spv::OpIEqual, bool_type, e, zero);
  spv::Id m_zero = createBinOp(spv::OpIEqual, bool_type, m, zero);
  spv::Id s = EmitExtInst(uint_type, glsl_std_450, GLSLstd450FindUMsb, m);
  // As in Float7e3To32, but for 20 mantissa bits: code 0x80000 has its leading one at bit 19,
  // giving exponent 0 and, with 112 added, 2 to the power -15.
  spv::Id denormal_e = createBinOp(spv::OpISub, uint_type, s, makeUintConstant(19));
  spv::Id denormal_m = createBinOp(spv::OpShiftLeftLogical, uint_type, m,
                                   createBinOp(spv::OpISub, uint_type, makeUintConstant(20), s));
  spv::Id is_denormal = createBinOp(spv::OpLogicalAnd, bool_type, e_zero,
                                    createUnaryOp(spv::OpLogicalNot, bool_type, m_zero));
  spv::Id is_zero = createBinOp(spv::OpLogicalAnd, bool_type, e_zero, m_zero);
  e = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_e, e);
  m = createTriOp(spv::OpSelect, uint_type, is_denormal, denormal_m, m);
  // Cancels the bias added below, with k included, so zero stays zero in both scales.
  e = createTriOp(spv::OpSelect, uint_type, is_zero, makeUintConstant(uint32_t(-int32_t(112 - k))),
                  e);
  spv::Id bits = createBinOp(
      spv::OpShiftLeftLogical, uint_type,
      EmitFourOperandOp(spv::OpBitFieldInsert, uint_type, m,
                        createBinOp(spv::OpIAdd, uint_type, e, makeUintConstant(112 - k)),
                        makeUintConstant(20), makeUintConstant(8)),
      makeUintConstant(3));
  return as_uint ? bits : createUnaryOp(spv::OpBitcast, makeFloatType(32), bits);
}

//-----------------------------------------------------------------------------
// [SECTION] If/else construct
//-----------------------------------------------------------------------------

SpirvBuilder::IfElseBlock::IfElseBlock(spv::Id condition, uint32_t selection_control,
                                       SpirvBuilder& builder, uint32_t then_weight,
                                       uint32_t else_weight)
    : builder_(builder),
      condition_(condition),
      selection_control_(selection_control),
      then_weight_(then_weight),
      else_weight_(else_weight),
      function_(&builder.getBuildPoint()->getParent()),
      header_block_(builder.getBuildPoint()) {
  // The then block takes its id before the merge block.
  then_block_ = builder_.MakeBlock();
  // The header stays without a merge or branch until Finish, because only then is it known whether
  // there is an else block.
  merge_block_ = builder_.MakeBlock();
  // Both exit labels start as the header. For an if without else that is right for the else side,
  // since the header then branches straight to the merge block.
  then_exit_label_ = header_block_->getId();
  else_exit_label_ = header_block_->getId();
  function_->addBlock(then_block_);
  builder_.setBuildPoint(then_block_);
}

void SpirvBuilder::IfElseBlock::StartElse(bool branch_to_merge) {
  if (branch_to_merge && !builder_.IsBuildPointTerminated()) {
    // The block that is current now, not the one where the branch began: a nested construct inside
    // it has moved the build point, and a phi must name the real predecessor.
    then_exit_label_ = builder_.getBuildPoint()->getId();
    builder_.BranchTo(*merge_block_);
  }
  else_block_ = builder_.MakeBlock();
  function_->addBlock(else_block_);
  builder_.setBuildPoint(else_block_);
}

// Closes the open side, then returns to the header to write its merge and branch, and leaves the
// build point in the merge block. Call it once, after the last code of either side.
void SpirvBuilder::IfElseBlock::Finish(bool branch_to_merge) {
  // A side that already ended, for example with a return, gets no branch and keeps its exit label
  // as it was.
  if (branch_to_merge && !builder_.IsBuildPointTerminated()) {
    (else_block_ ? else_exit_label_ : then_exit_label_) = builder_.getBuildPoint()->getId();
    builder_.BranchTo(*merge_block_);
  }
  builder_.setBuildPoint(header_block_);
  builder_.EmitSelectionMerge(*merge_block_, selection_control_);
  builder_.EmitConditionalBranch(condition_, *then_block_,
                                 else_block_ ? *else_block_ : *merge_block_, then_weight_,
                                 else_weight_);
  // Added to the function last, so the merge block follows the blocks of both sides in the list.
  function_->addBlock(merge_block_);
  builder_.setBuildPoint(merge_block_);
}

// Joins the values of the two sides with a phi. Call it right after Finish, before other code
// enters the merge block, and only if both sides arrive there; without an else, `else_value` is
// the value from the header. The type is taken from `then_value`, so both must match.
spv::Id SpirvBuilder::IfElseBlock::MergeValue(spv::Id then_value, spv::Id else_value) {
  return builder_.EmitFourOperandOp(spv::OpPhi, builder_.TypeOfId(then_value), then_value,
                                    then_exit_label_, else_value, else_exit_label_);
}

//-----------------------------------------------------------------------------
// [SECTION] Switch construct
//-----------------------------------------------------------------------------

SpirvBuilder::SwitchBlock::SwitchBlock(spv::Id selector, uint32_t selection_control,
                                       SpirvBuilder& builder)
    : builder_(builder),
      selector_(selector),
      selection_control_(selection_control),
      function_(&builder.getBuildPoint()->getParent()),
      header_block_(builder.getBuildPoint()) {
  // The header's switch instruction waits for Finish, since the number of cases sets its length.
  merge_block_ = builder_.MakeBlock();
  default_exit_label_ = header_block_->getId();
}

// Ends the open segment with a branch to the merge block, so cases do not fall through into each
// other. A segment that ended by itself is left alone.
void SpirvBuilder::SwitchBlock::EndSegment() {
  if ((segment_ == Segment::kDefault || segment_ == Segment::kCase) &&
      !builder_.IsBuildPointTerminated()) {
    // Taken at the end of the segment, as nested constructs may have moved on from the default
    // block.
    if (segment_ == Segment::kDefault) default_exit_label_ = builder_.getBuildPoint()->getId();
    builder_.BranchTo(*merge_block_);
  }
  segment_ = Segment::kNone;
}

void SpirvBuilder::SwitchBlock::StartDefault() {
  EndSegment();
  default_block_ = builder_.MakeBlock();
  function_->addBlock(default_block_);
  // The edge is recorded now, although the switch follows later, and the order of these calls sets
  // the order in which the segments are visited.
  default_block_->addPredecessor(header_block_);
  builder_.setBuildPoint(default_block_);
  segment_ = Segment::kDefault;
}

void SpirvBuilder::SwitchBlock::StartCase(uint32_t literal) {
  EndSegment();
  spv::Block* block = builder_.MakeBlock();
  function_->addBlock(block);
  cases_.emplace_back(literal, block->getId());
  block->addPredecessor(header_block_);
  builder_.setBuildPoint(block);
  segment_ = Segment::kCase;
}

void SpirvBuilder::SwitchBlock::AddCaseLiteral(uint32_t literal) {
  // Gives one more literal the block of the latest case, so StartCase must have been called
  // before.
  cases_.emplace_back(literal, cases_.back().second);
}

void SpirvBuilder::SwitchBlock::Finish() {
  EndSegment();
  builder_.setBuildPoint(header_block_);
  builder_.EmitSelectionMerge(*merge_block_, selection_control_);
  spv::Id default_label;
  if (default_block_) {
    default_label = default_block_->getId();
  } else {
    default_label = merge_block_->getId();
    // Without a default the header itself may go to the merge block, and that edge has to be
    // recorded like any other.
    merge_block_->addPredecessor(header_block_);
  }
  // 3 words for head, selector and default, then 2 per literal: three literals make 9. One word
  // per literal means that the selector has to be a 32-bit integer.
  uint32_t* w = builder_.Append(spv::OpSwitch, 3 + 2 * uint32_t(cases_.size()));
  w[1] = selector_;
  w[2] = default_label;
  for (size_t i = 0; i < cases_.size(); ++i) {
    w[3 + 2 * i] = cases_[i].first;
    w[4 + 2 * i] = cases_[i].second;
  }
  function_->addBlock(merge_block_);
  builder_.setBuildPoint(merge_block_);
  segment_ = Segment::kFinished;
}

}  // namespace duv::graphics
