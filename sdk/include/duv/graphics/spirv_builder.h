// The builder of every translated SPIR-V module.  It keeps the module as
// words, section by section, and every function body as words of its blocks,
// with a small record per id (its type, the opcode that made it and what a
// type or constant holds), so that an instruction costs a few stores and no
// allocation of its own.  glslang's block and function records (spvIR.h)
// keep the control-flow edges.
//
// Its operations keep the names and the results of glslang's spv::Builder
// where they share one (types and constants are looked up rather than made
// twice, structs and runtime arrays are always new, the module is written in
// the same section order and a function's blocks in the same structured
// order), and add the few the translator needs again and again:
//
//   - an instruction with four id operands,
//   - arithmetic decorated NoContraction, which a driver may not fuse or
//     reassociate (guest arithmetic is exact, never a fused multiply-add),
//   - calls into an imported extended instruction set,
//   - structured if/else and switch constructs that keep the predecessor and
//     successor lists of their blocks and place every block after the header
//     that dominates it.
//
// Contents
//   [SECTION] Builder
//   [SECTION] If/else construct
//   [SECTION] Switch construct
#pragma once

#include <glslang/SPIRV/spvIR.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Builder
//-----------------------------------------------------------------------------

class SpirvBuilder {
 public:
  using Id = spv::Id;
  class IfElseBlock;
  class SwitchBlock;

  // Ids by 64-bit key, in one array probed linearly; Clear is constant time
  // and keeps the memory.
  class IdMap {
   public:
    // 0 when the key is absent (ids are never 0).
    Id Find(uint64_t key) const {
      if (!count_) return 0;
      for (size_t i = SlotOf(key);; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.generation != generation_) return 0;
        if (slot.key == key) return slot.id;
      }
    }
    [[gnu::always_inline]] void Insert(uint64_t key, Id id) {
      if (2 * (count_ + 1) > slots_.size()) Grow();
      ++version_;
      for (size_t i = SlotOf(key);; i = (i + 1) & mask_) {
        Slot& slot = slots_[i];
        if (slot.generation != generation_) {
          slot = {key, id, generation_};
          ++count_;
          if (base_) undo_.push_back({uint32_t(i), 0});
          return;
        }
        if (slot.key == key) {
          if (base_) undo_.push_back({uint32_t(i), slot.id});
          slot.id = id;
          return;
        }
      }
    }
    void Clear() {
      if (++generation_ == 0) generation_ = 1;
      count_ = 0;
      base_ = nullptr;
      undo_.clear();
      ++version_;
    }
    // Holds what `other` holds, in the memory it already has.  When it was
    // last made to hold `other` and `other` has not changed since, only the
    // entries inserted after that are taken out again.
    void Assign(const IdMap& other);

   private:
    struct Slot {
      uint64_t key = 0;
      Id id = 0;
      uint32_t generation = 0;
    };
    // A slot an insertion took (old_id 0) or changed since the map was made
    // to hold base_.
    struct Undo {
      uint32_t slot;
      Id old_id;
    };
    size_t SlotOf(uint64_t key) const {
      return size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & mask_;
    }
    void Grow();
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    uint32_t count_ = 0;
    uint32_t generation_ = 1;
    // Changes with every change of the entries.
    uint64_t version_ = 0;
    const IdMap* base_ = nullptr;
    uint64_t base_version_ = 0;
    uint32_t base_count_ = 0;
    std::vector<Undo> undo_;
  };

  // Words of a module's section, grown without being cleared first.
  class WordVector {
   public:
    WordVector() = default;
    WordVector(const WordVector& other) { Assign(other.data(), other.size()); }
    WordVector& operator=(const WordVector& other) {
      if (this != &other) Assign(other.data(), other.size());
      return *this;
    }
    uint32_t* data() { return words_.get(); }
    const uint32_t* data() const { return words_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Keeps the first `size` words.
    void Truncate(size_t size) { size_ = size; }
    // Room for `count` more words at the end, not cleared.
    uint32_t* Extend(size_t count) {
      if (count > capacity_ - size_) Reserve(size_ + count);
      uint32_t* words = words_.get() + size_;
      size_ += count;
      return words;
    }
    void Append(const uint32_t* words, size_t count) {
      if (count) std::memcpy(Extend(count), words, count * sizeof(uint32_t));
    }
    void Assign(const uint32_t* words, size_t count) {
      size_ = 0;
      Append(words, count);
    }
    void Reserve(size_t capacity);

   private:
    std::unique_ptr<uint32_t[]> words_;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

  SpirvBuilder(uint32_t spirv_version, uint32_t generator_word);
  ~SpirvBuilder();
  SpirvBuilder(const SpirvBuilder&) = delete;
  SpirvBuilder& operator=(const SpirvBuilder&) = delete;
  // Starts a new module, keeping the memory of the last one.
  void Reset(uint32_t spirv_version, uint32_t generator_word);

  // What a module holds before its first function: the header, the
  // sections and the lookups of its types and constants.  A translator
  // keeps the declarations every module of its configuration starts with,
  // and starts each new module by copying them rather than making them
  // again.
  class Prefix;
  // The module so far; it must have no function yet.
  void SavePrefix(Prefix& prefix) const;
  // Starts a new module as Reset does, holding what `prefix` holds; the ids
  // made next follow those of the prefix.
  void RestorePrefix(const Prefix& prefix);

  // -- Module
  // A new id, its record empty.
  Id getUniqueId() {
    Id id = ++unique_id_;
    Record(id) = IdRecord{};
    return id;
  }
  void addCapability(spv::Capability capability);
  void addExtension(const char* name);
  Id import(const char* name);
  void setMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    addressing_model_ = addressing;
    memory_model_ = memory;
  }
  // The returned instruction takes the interface ids until the module is
  // written.
  spv::Instruction* addEntryPoint(spv::ExecutionModel model, spv::Function* function,
                                  const char* name);
  // An entry point with its interface ids, written straight into the
  // module's words.
  void AddEntryPoint(spv::ExecutionModel model, const spv::Function& function, const char* name,
                     const Id* interface_ids, size_t interface_count);
  // Values below 0 are left out.
  void addExecutionMode(spv::Function* entry_point, spv::ExecutionMode mode, int value1 = -1,
                        int value2 = -1, int value3 = -1);
  void addName(Id id, const char* name);
  void addMemberName(Id id, int member, const char* name);
  // A value below 0 is left out; spv::NoPrecision adds nothing.
  void addDecoration(Id id, spv::Decoration decoration, int value = -1);
  void addMemberDecoration(Id id, unsigned member, spv::Decoration decoration, int value = -1);
  // Appends the module's words to `out`.
  void dump(std::vector<unsigned int>& out) const;
  // The module's words as bytes, each word's lowest byte first; `out` ends
  // up holding exactly them.
  void DumpBytes(std::vector<uint8_t>& out) const;
  // RemoveDecorationsOfUnwrittenBlocks(function) and DumpBytes(out), with
  // one walk over the blocks.
  void DumpBytes(const spv::Function& function, std::vector<uint8_t>& out);

  // -- Types: each is made once, except structs, runtime arrays and the
  // arrays of MakeDistinctArrayType.
  Id makeVoidType();
  Id makeBoolType();
  Id makeIntType(int width) { return makeIntegerType(width, true); }
  Id makeUintType(int width) { return makeIntegerType(width, false); }
  Id makeIntegerType(int width, bool is_signed);
  Id makeFloatType(int width);
  Id makeVectorType(Id component, int size);
  Id makePointer(spv::StorageClass storage_class, Id pointee);
  // With a stride other than 0 the array is always new (the stride itself
  // is decorated by the caller).
  Id makeArrayType(Id element, Id size_id, int stride);
  Id makeRuntimeArray(Id element);
  Id makeStructType(const std::vector<Id>& members, const char* name);
  Id makeStructType(std::initializer_list<Id> members, const char* name);
  Id makeImageType(Id sampled_type, spv::Dim dim, bool depth, bool arrayed, bool multisampled,
                   unsigned sampled, spv::ImageFormat format);
  Id makeSampledImageType(Id image_type);
  Id makeSamplerType();
  Id makeFunctionType(Id return_type, const std::vector<Id>& parameter_types);
  // A new array type of its own (never shared with another array of the
  // same element and size), decorated ArrayStride when `stride` is not 0.
  Id MakeDistinctArrayType(Id element, uint32_t size, uint32_t stride);

  // -- Constants: made once each, except specialization constants.
  Id makeBoolConstant(bool value, bool spec_constant = false);
  Id makeIntConstant(int value, bool spec_constant = false) {
    if (!int_type_) int_type_ = makeIntType(32);
    return makeIntConstant(int_type_, unsigned(value), spec_constant);
  }
  Id makeUintConstant(unsigned value, bool spec_constant = false) {
    if (!uint_type_) uint_type_ = makeUintType(32);
    return makeIntConstant(uint_type_, value, spec_constant);
  }
  Id makeIntConstant(Id type, unsigned value, bool spec_constant);
  Id makeFloatConstant(float value, bool spec_constant = false);
  Id makeCompositeConstant(Id type, const std::vector<Id>& members, bool spec_constant = false);
  Id makeCompositeConstant(Id type, std::initializer_list<Id> members, bool spec_constant = false);
  // The composite constant of `type` with every member `scalar`; the scalar
  // itself for a one-component type.
  Id MakeSmearedConstant(Id type, Id scalar);

  // -- Queries about ids
  Id getTypeId(Id id) const { return id < id_limit_ ? ids_[id].type : 0; }
  Id TypeOfId(Id id) const { return getTypeId(id); }
  spv::Op getOpCode(Id id) const { return id < id_limit_ ? spv::Op(ids_[id].op) : spv::OpNop; }
  spv::Op getTypeClass(Id type) const { return getOpCode(type); }
  int getNumComponents(Id id) const { return getNumTypeComponents(getTypeId(id)); }
  // 1 for scalars and pointers, the size of vectors and arrays, the member
  // count of structs.
  int getNumTypeComponents(Id type) const {
    if (type >= id_limit_) return 1;
    const IdRecord& record = ids_[type];
    switch (record.op) {
      case spv::OpTypeVector:
      case spv::OpTypeMatrix:
      case spv::OpTypeStruct:
        return int(record.b);
      case spv::OpTypeArray:
        return record.b < id_limit_ ? int(ids_[record.b].a) : 1;
      default:
        return 1;
    }
  }
  Id getContainedTypeId(Id type, int member = 0) const {
    if (type >= id_limit_) return 0;
    const IdRecord& record = ids_[type];
    switch (record.op) {
      case spv::OpTypeVector:
      case spv::OpTypeMatrix:
      case spv::OpTypeArray:
      case spv::OpTypeRuntimeArray:
        return record.a;
      case spv::OpTypePointer:
        return record.b;
      case spv::OpTypeStruct:
        return uint32_t(member) < record.b ? struct_members_[record.a + uint32_t(member)] : 0;
      default:
        return 0;
    }
  }
  bool isConstant(Id id) const;
  bool isSpecConstant(Id id) const;

  // -- Functions and blocks
  spv::Function* makeFunctionEntry(spv::Decoration precision, Id return_type, const char* name,
                                   const std::vector<Id>& parameter_types,
                                   const std::vector<const char*>& parameter_names,
                                   const std::vector<std::vector<spv::Decoration>>& precisions,
                                   spv::Block** entry);
  spv::Block* getBuildPoint() const { return build_point_; }
  void setBuildPoint(spv::Block* block);
  // A new block of the current function with a fresh id, not yet added to
  // the function's block list.
  spv::Block* MakeBlock();
  // A block ends in OpBranch, OpBranchConditional, OpSwitch, OpKill,
  // OpReturn, OpReturnValue or OpUnreachable.
  bool IsBlockTerminated(const spv::Block& block) const;
  bool IsBuildPointTerminated() const { return IsBlockTerminated(*build_point_); }
  // OpBranch from the current block, with its edge.
  void BranchTo(spv::Block& target);
  void createBranch(spv::Block* target) { BranchTo(*target); }
  // OpSelectionMerge in the current block.
  void EmitSelectionMerge(spv::Block& merge, uint32_t selection_control);
  void createLoopMerge(spv::Block* merge, spv::Block* continue_target, unsigned control,
                       const std::vector<unsigned>& operands);
  // OpBranchConditional with optional branch weights (both 0: none), with
  // both edges.
  void EmitConditionalBranch(Id condition, spv::Block& true_block, spv::Block& false_block,
                             uint32_t true_weight = 0, uint32_t false_weight = 0);
  // OpReturn or OpReturnValue; unless `implicit`, a new block without
  // predecessors becomes current.
  void makeReturn(bool implicit, Id value = 0);

  // The blocks of `function` that the module will hold: a function's blocks
  // are written in structured order from its entry, following branches and
  // the merge and continue targets of headers; a block not reached that way
  // is left out.
  std::unordered_set<const spv::Block*> BlocksWritten(const spv::Function& function) const;
  // Removes the decorations of results made in blocks that will not be
  // written (they would name ids the module never defines).
  void RemoveDecorationsOfUnwrittenBlocks(const spv::Function& function);

  // -- Instructions of the current block
  // Function variables go to the function's entry block, others to the
  // module's globals.
  Id createVariable(spv::Decoration precision, spv::StorageClass storage_class, Id type,
                    const char* name = nullptr, Id initializer = spv::NoResult);
  // The instructions made most often are defined here, to be inlined.
  Id createLoad(Id pointer, spv::Decoration precision) {
    uint32_t* w;
    Id pointer_type = getTypeId(pointer);
    Id type = pointer_type < id_limit_ && ids_[pointer_type].op == spv::OpTypePointer
                  ? ids_[pointer_type].b
                  : getContainedTypeId(pointer_type);
    Id id = AppendResult(spv::OpLoad, type, 1, w);
    w[0] = pointer;
    if (precision != spv::NoPrecision) addDecoration(id, precision);
    return id;
  }
  void createStore(Id value, Id pointer) {
    uint32_t* w = Append(spv::OpStore, 3);
    w[1] = pointer;
    w[2] = value;
  }
  Id createUnaryOp(spv::Op op, Id result_type, Id a) {
    uint32_t* w;
    Id id = AppendResult(op, result_type, 1, w);
    w[0] = a;
    return id;
  }
  Id createBinOp(spv::Op op, Id result_type, Id a, Id b) {
    uint32_t* w;
    Id id = AppendResult(op, result_type, 2, w);
    w[0] = a;
    w[1] = b;
    return id;
  }
  Id createTriOp(spv::Op op, Id result_type, Id a, Id b, Id c) {
    uint32_t* w;
    Id id = AppendResult(op, result_type, 3, w);
    w[0] = a;
    w[1] = b;
    w[2] = c;
    return id;
  }
  Id createOp(spv::Op op, Id result_type, std::initializer_list<Id> operands);
  Id createOp(spv::Op op, Id result_type, const std::vector<Id>& operands);
  Id createOp(spv::Op op, Id result_type, const std::vector<spv::IdImmediate>& operands);
  void createNoResultOp(spv::Op op);
  void createNoResultOp(spv::Op op, Id operand);
  Id createCompositeExtract(Id composite, Id result_type, unsigned index) {
    uint32_t* w;
    Id id = AppendResult(spv::OpCompositeExtract, result_type, 2, w);
    w[0] = composite;
    w[1] = index;
    return id;
  }
  Id createCompositeInsert(Id object, Id composite, Id result_type, unsigned index) {
    uint32_t* w;
    Id id = AppendResult(spv::OpCompositeInsert, result_type, 3, w);
    w[0] = object;
    w[1] = composite;
    w[2] = index;
    return id;
  }
  Id createCompositeConstruct(Id result_type, std::initializer_list<Id> constituents);
  Id createCompositeConstruct(Id result_type, const std::vector<Id>& constituents);
  // One channel: OpCompositeExtract; more: OpVectorShuffle of the source
  // with itself.
  Id createRvalueSwizzle(spv::Decoration precision, Id result_type, Id source,
                         const std::vector<unsigned>& channels);
  // The scalar itself for a one-component type, else OpCompositeConstruct.
  Id smearScalar(spv::Decoration precision, Id scalar, Id vector_type);
  // An instruction made elsewhere, appended to `block` (the current one by
  // default).
  void AddInstruction(spv::Block& block, const spv::Instruction& instruction);
  void AddInstruction(const spv::Instruction& instruction) {
    AddInstruction(*build_point_, instruction);
  }

  // OpVectorShuffle of `a` and `b` (components of b follow those of a).
  Id EmitVectorShuffle(Id result_type, Id a, Id b, const uint32_t* components, uint32_t count) {
    uint32_t* w;
    Id id = AppendResult(spv::OpVectorShuffle, result_type, 2 + count, w);
    w[0] = a;
    w[1] = b;
    for (uint32_t i = 0; i < count; ++i)
      w[2 + i] = components[i];
    return id;
  }
  // An instruction of four id operands (OpBitFieldInsert, a two-way OpPhi).
  Id EmitFourOperandOp(spv::Op op, Id result_type, Id a, Id b, Id c, Id d);
  // Unary and binary operations decorated NoContraction.
  Id EmitExactUnaryOp(spv::Op op, Id result_type, Id a) {
    Id id = createUnaryOp(op, result_type, a);
    DecorateNoContraction(id);
    return id;
  }
  Id EmitExactBinaryOp(spv::Op op, Id result_type, Id a, Id b) {
    Id id = createBinOp(op, result_type, a, b);
    DecorateNoContraction(id);
    return id;
  }
  // OpExtInst of `instruction` in the imported set `instruction_set`.
  Id EmitExtInst(Id result_type, Id instruction_set, uint32_t instruction, Id a) {
    uint32_t* w;
    Id id = AppendResult(spv::OpExtInst, result_type, 3, w);
    w[0] = instruction_set;
    w[1] = instruction;
    w[2] = a;
    return id;
  }
  Id EmitExtInst(Id result_type, Id instruction_set, uint32_t instruction, Id a, Id b) {
    uint32_t* w;
    Id id = AppendResult(spv::OpExtInst, result_type, 4, w);
    w[0] = instruction_set;
    w[1] = instruction;
    w[2] = a;
    w[3] = b;
    return id;
  }
  Id EmitExtInst(Id result_type, Id instruction_set, uint32_t instruction, Id a, Id b, Id c) {
    uint32_t* w;
    Id id = AppendResult(spv::OpExtInst, result_type, 5, w);
    w[0] = instruction_set;
    w[1] = instruction;
    w[2] = a;
    w[3] = b;
    w[4] = c;
    return id;
  }
  // OpPhi of (value, predecessor label) pairs.
  Id EmitPhi(Id type, std::initializer_list<std::pair<Id, Id>> incoming);
  Id EmitPhi(Id type, const std::vector<std::pair<Id, Id>>& incoming);
  // OpAccessChain into `base`.  Struct indices are int constants.
  Id EmitAccessChain(spv::StorageClass storage_class, Id base, std::initializer_list<Id> indices);
  Id EmitAccessChain(spv::StorageClass storage_class, Id base, const std::vector<Id>& indices);
  // OpAccessChain whose result type the caller knows (the base's type is
  // not walked).
  Id EmitAccessChainOfType(Id pointer_type, Id base, Id index) {
    uint32_t* w;
    Id id = AppendResult(spv::OpAccessChain, pointer_type, 2, w);
    w[0] = base;
    w[1] = index;
    return id;
  }
  Id EmitAccessChainOfType(Id pointer_type, Id base, Id index0, Id index1) {
    uint32_t* w;
    Id id = AppendResult(spv::OpAccessChain, pointer_type, 3, w);
    w[0] = base;
    w[1] = index0;
    w[2] = index1;
    return id;
  }

  // -- The guest's small unsigned floats: 7e3 (3 exponent, 7 mantissa bits)
  // of its 10:10:10:2 float colours and 20e4 (4 and 20) of its float depth.
  // A value may be a float or its bits as uint.

  // NClamp to [0, 31.875] (NaN gives 0), then ClampedFloat32To7e3.
  Id Float32To7e3(Id value, Id glsl_std_450);
  // The 10-bit 7e3 of a value already in [0, 31.875], rounded to nearest even.
  Id ClampedFloat32To7e3(Id value, Id glsl_std_450);
  // The 7e3 field at `bit_offset` of a uint word as a float, or as the
  // float's bits when `as_uint`.
  Id Float7e3To32(Id word, uint32_t bit_offset, bool as_uint, Id glsl_std_450);
  // The 24-bit 20e4 of a value already in [0, 2) ([0, 1) when `halved`),
  // truncated or rounded to nearest even.
  Id Float32To20e4(Id value, bool round, bool halved, Id glsl_std_450);
  // The 20e4 field at `bit_offset` of a uint word as a float (or its bits);
  // half the field's value when `halved`.
  Id Float20e4To32(Id word, uint32_t bit_offset, bool halved, bool as_uint, Id glsl_std_450);

 private:
  // What the module knows of an id.  Types: a vector's component type and
  // size (a, b), a pointer's storage class and pointee, an array's element
  // and length constant, a runtime array's element, a struct's first member
  // in struct_members_ and member count, an int's width and signedness, a
  // float's width.  Constants: a scalar's value word, a composite's first
  // member in types_globals_ and member count.  Labels: the block's
  // index in blocks_.  Results of function code: the defining block + 1.
  struct IdRecord {
    Id type = 0;
    uint16_t op = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t block = 0;
  };
  // A run of a block's words in code_; a block's runs are chained in order.
  struct Run {
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t next = kNone;
  };
  struct BlockRecord {
    spv::Block* block = nullptr;
    uint32_t first_run = kNone;
    uint32_t last_run = kNone;
    // Where the last instruction starts in code_.  The last merge
    // instruction, its targets and where the instruction after it starts: a
    // block whose last instruction directly follows a merge is a header.
    uint32_t last_at = kNone;
    uint32_t merge_next = kNone;
    uint16_t merge_op = 0;
    Id merge_target = 0;
    Id continue_target = 0;
  };
  // glslang's block record, kept with its memory for the next module, and
  // its place in blocks_.
  class BlockObject : public spv::Block {
   public:
    BlockObject(Id id, spv::Function& parent);
    // Empty again under a new label.
    void Relabel(Id id);
    uint32_t index = 0;
  };
  // glslang's function record with the blocks it has given out; its blocks
  // belong to the pool rather than to the function.
  class FunctionObject : public spv::Function {
   public:
    FunctionObject(Id id, Id result_type, Id function_type, Id first_parameter,
                   spv::Module& module);
    ~FunctionObject() override {
      blocks.clear();
      parameterInstructions.clear();
    }
    // Made again as a function of the (emptied) module.
    void Restart(Id id, Id result_type, Id function_type, Id first_parameter,
                 const Id* parameter_types, size_t parameter_count);
    size_t ParameterCount() const { return parameterInstructions.size(); }
    BlockObject* NewBlock(Id id);
    // The OpVariable instructions of the entry block.
    WordVector local_variables;

   private:
    std::vector<std::unique_ptr<BlockObject>> block_pool_;
    size_t blocks_used_ = 0;
    // The parameters' instructions, kept for the next module (the first of
    // them are in parameterInstructions).
    std::vector<std::unique_ptr<spv::Instruction>> parameter_pool_;
    spv::Instruction& Parameter(size_t index, Id id, Id type);
  };
  struct FunctionRecord {
    FunctionObject* function = nullptr;
    Id type = 0;
  };
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  // Empties the module, keeping its memory.  The records of ids past the
  // last one are left as they are: each new id gets a record of its own.
  void ClearModule();
  // Empties the entry points, function types, functions and their code.
  void ClearFunctions();

  IdRecord& Record(Id id) {
    if (id >= id_limit_) GrowIds(id);
    return ids_[id];
  }
  void GrowIds(Id id);
  // A new id with its record.
  Id NewId(Id type, spv::Op op, uint32_t a = 0, uint32_t b = 0) {
    Id id = ++unique_id_;
    if (id >= id_limit_) GrowIds(id);
    ids_[id] = {type, uint16_t(op), a, b, 0};
    return id;
  }
  // Every block is one of the builder's.
  static uint32_t BlockIndex(const spv::Block& block) {
    return static_cast<const BlockObject&>(block).index;
  }
  spv::Block* RegisterBlock(BlockObject* block);
  // Room for an instruction of `word_count` words at the end of a block
  // other than the current one.
  uint32_t* AppendTo(uint32_t block_index, spv::Op op, uint32_t word_count);
  // Room for an instruction of `word_count` words at the end of the current
  // block, whose last run always ends at code_size_.
  uint32_t* Append(spv::Op op, uint32_t word_count) {
    uint32_t at = code_size_;
    if (word_count > code_capacity_ - at) GrowCode(word_count);
    code_size_ = at + word_count;
    last_at_ = at;
    uint32_t* words = code_ + at;
    words[0] = (word_count << spv::WordCountShift) | uint32_t(op);
    return words;
  }
  void GrowCode(uint32_t word_count);
  // A result of the current block's code (every such instruction has a
  // result type); `operands` points at its operand words.
  Id AppendResult(spv::Op op, Id result_type, uint32_t operand_count, uint32_t*& operands) {
    Id id = ++unique_id_;
    if (id >= id_limit_) GrowIds(id);
    // Only types, constants and labels read a and b.
    IdRecord& record = ids_[id];
    record.type = result_type;
    record.op = uint16_t(op);
    record.block = current_block_ + 1;
    uint32_t* w = Append(op, 3 + operand_count);
    w[1] = result_type;
    w[2] = id;
    operands = w + 3;
    return id;
  }
  // The end of a run (the open one's moves with code_size_).
  uint32_t RunEnd(uint32_t run) const { return run == open_run_ ? code_size_ : runs_[run].end; }
  // The opcode of a block's last instruction (0 before its first).
  uint16_t LastOp(uint32_t block) const {
    uint32_t at = block == current_block_ ? last_at_ : blocks_[block].last_at;
    return at == kNone ? 0 : uint16_t(code_[at] & spv::OpCodeMask);
  }
  // The merge instruction's opcode when the block's last instruction
  // directly follows it, else 0.
  uint16_t HeaderMergeOp(uint32_t block) const {
    const BlockRecord& record = blocks_[block];
    uint32_t at = block == current_block_ ? last_at_ : record.last_at;
    return record.merge_next != kNone && at == record.merge_next ? record.merge_op : 0;
  }
  // Leaves the current block: its open run and last opcodes go to its
  // records.
  void CloseCurrentBlock();
  // Makes the block current, continuing its last run when that ends at
  // code_size_ and starting one there otherwise.
  void OpenBlock(uint32_t block_index);
  // Room for an instruction at the end of a section, its first word
  // written.
  static uint32_t* Words(WordVector& section, spv::Op op, uint32_t word_count) {
    uint32_t* words = section.Extend(word_count);
    words[0] = (word_count << spv::WordCountShift) | uint32_t(op);
    return words;
  }
  // OpDecorate NoContraction of an exact operation's result.
  void DecorateNoContraction(Id id) {
    uint32_t* w = decorations_.Extend(3);
    w[0] = (3u << spv::WordCountShift) | uint32_t(spv::OpDecorate);
    w[1] = id;
    w[2] = uint32_t(spv::DecorationNoContraction);
  }
  Id AddType(spv::Op op, uint32_t a = 0, uint32_t b = 0);
  Id MakeComposite(Id type, const Id* members, uint32_t count, bool spec_constant);
  Id MakeStruct(const Id* members, uint32_t count, const char* name);
  FunctionRecord& FunctionOf(const spv::Function& function);
  // Marks in block_state_, by block index, the blocks of `function`
  // (kInFunction) and the blocks the module writes of it (kWritten).
  static constexpr uint8_t kInFunction = 1, kWritten = 2;
  void MarkWrittenBlocks(const spv::Function& function) const;
  // Removes the decorations of results of the blocks for which
  // dropped(block index) holds.
  template <typename Dropped>
  void RemoveDecorationsOfBlocks(Dropped&& dropped);
  // Writes the module, after OrderModule gave its word count.
  void WriteBytes(size_t word_count, std::vector<uint8_t>& out) const;
  void OrderBlocks(uint32_t index, bool via_control_flow, std::vector<uint8_t>& state,
                   std::vector<uint32_t>& order) const;
  // Orders the blocks of every function as the module writes them (into
  // block_order_, each function's up to its end in function_order_ends_)
  // and returns the module's word count.
  size_t OrderModule() const;
  // Writes the module, after OrderModule, through put(words, count).
  template <typename Put>
  void WriteModule(Put&& put) const;
  Id AccessChainType(Id base, const Id* indices, size_t count);
  Id EmitAccessChain(spv::StorageClass storage_class, Id base, const Id* indices, size_t count);
  Id EmitPhi(Id type, const std::pair<Id, Id>* incoming, size_t count);
  Id EmitOp(spv::Op op, Id result_type, const Id* operands, size_t count);

  uint32_t spirv_version_;
  uint32_t generator_word_;
  Id unique_id_ = 0;
  spv::AddressingModel addressing_model_ = spv::AddressingModelLogical;
  spv::MemoryModel memory_model_ = spv::MemoryModelGLSL450;

  std::vector<IdRecord> ids_;
  // ids_.size(), kept apart: the size of a vector of 20-byte records costs a
  // multiplication each time it is asked.
  size_t id_limit_ = 0;
  std::vector<Id> struct_members_;

  // Sections in module order.
  std::vector<uint32_t> capabilities_;   // ascending
  std::vector<std::string> extensions_;  // ascending
  WordVector imports_;
  std::vector<std::unique_ptr<spv::Instruction>> entry_points_;
  WordVector entry_point_words_;
  WordVector execution_modes_;
  WordVector names_;
  WordVector decorations_;
  WordVector types_globals_;

  // Lookups of types and constants.
  Id void_type_ = 0, bool_type_ = 0, sampler_type_ = 0;
  Id true_constant_ = 0, false_constant_ = 0;
  // The 32-bit int, uint and float types once asked for (0 before).
  Id int_type_ = 0, uint_type_ = 0, float_type_ = 0;
  IdMap scalar_types_;   // (op, width, signedness)
  IdMap vector_types_;   // (component, size)
  IdMap pointer_types_;  // (storage class, pointee)
  IdMap array_types_;    // (element, length), stride 0
  IdMap sampled_image_types_;
  std::vector<std::pair<std::array<uint32_t, 7>, Id>> image_types_;
  // The module's function types: where each one's return and parameter
  // types stand in types_globals_, and how many there are.
  struct FunctionType {
    Id id;
    uint32_t at;
    uint32_t count;
  };
  std::vector<FunctionType> function_types_;
  // glslang's instructions of the function types that new function records
  // were made of (a record reads its parameters from one when it is made).
  std::vector<std::unique_ptr<spv::Instruction>> record_types_;
  IdMap scalar_constants_;  // (type, value)
  // By a hash of the type and members; a composite's record holds where its
  // members stand in types_globals_ and how many there are.  A composite
  // whose hash another one has already goes to the overflow list.
  IdMap composite_constants_;
  std::vector<std::pair<uint64_t, Id>> composite_constant_overflow_;
  IdMap smeared_constants_;  // (type, member)

  // Functions and their code.
  // The module record that glslang's block and function records report to,
  // emptied for each new module.
  class ModuleRecord : public spv::Module {
   public:
    void Clear() {
      functions.clear();
      idToInstruction.clear();
    }
  };
  std::unique_ptr<ModuleRecord> module_;
  std::vector<std::unique_ptr<FunctionObject>> function_pool_;
  std::vector<FunctionRecord> functions_;  // the module's, from function_pool_
  std::vector<BlockRecord> blocks_;
  std::vector<Run> runs_;
  // The code of every block; the first code_size_ words are used.
  std::unique_ptr<uint32_t[]> code_storage_;
  uint32_t* code_ = nullptr;
  uint32_t code_size_ = 0;
  uint32_t code_capacity_ = 0;
  spv::Block* build_point_ = nullptr;
  uint32_t current_block_ = kNone;
  // The current block's last run, which ends at code_size_ (its end in
  // runs_ is written when the block is left), and where its last
  // instruction starts (likewise).
  uint32_t open_run_ = kNone;
  uint32_t last_at_ = kNone;

  // Scratch of the walks over the blocks and of the module's writing, kept
  // for the next module.
  mutable std::vector<uint32_t> block_order_;
  mutable std::vector<uint32_t> function_order_ends_;
  mutable std::vector<uint8_t> block_state_;
  mutable std::vector<uint32_t> scratch_words_;
  // The prefix the module was saved as or started from (its version then),
  // until a module is started without one.
  mutable const Prefix* held_prefix_ = nullptr;
  mutable uint64_t held_prefix_version_ = 0;
  std::vector<uint8_t> block_marks_;
};

class SpirvBuilder::Prefix {
 public:
  bool empty() const { return unique_id_ == 0; }

 private:
  friend class SpirvBuilder;
  // Changes with every SavePrefix into it.
  uint64_t version_ = 0;
  uint32_t spirv_version_ = 0;
  uint32_t generator_word_ = 0;
  Id unique_id_ = 0;
  spv::AddressingModel addressing_model_ = spv::AddressingModelLogical;
  spv::MemoryModel memory_model_ = spv::MemoryModelGLSL450;
  std::vector<IdRecord> ids_;
  std::vector<Id> struct_members_;
  std::vector<uint32_t> capabilities_;
  std::vector<std::string> extensions_;
  WordVector imports_;
  WordVector execution_modes_;
  WordVector names_;
  WordVector decorations_;
  WordVector types_globals_;
  Id void_type_ = 0, bool_type_ = 0, sampler_type_ = 0;
  Id true_constant_ = 0, false_constant_ = 0;
  IdMap scalar_types_, vector_types_, pointer_types_, array_types_, sampled_image_types_;
  std::vector<std::pair<std::array<uint32_t, 7>, Id>> image_types_;
  IdMap scalar_constants_, composite_constants_, smeared_constants_;
  std::vector<std::pair<uint64_t, Id>> composite_constant_overflow_;
};

//-----------------------------------------------------------------------------
// [SECTION] If/else construct (a stack object of the code that opens it)
//-----------------------------------------------------------------------------

class SpirvBuilder::IfElseBlock {
 public:
  // Opens the if; the then block becomes current.  Weights of 0 and 0
  // write none.
  IfElseBlock(spv::Id condition, uint32_t selection_control, SpirvBuilder& builder,
              uint32_t then_weight = 0, uint32_t else_weight = 0);
  IfElseBlock(const IfElseBlock&) = delete;
  IfElseBlock& operator=(const IfElseBlock&) = delete;

  // Ends the then part and makes a new else block current.
  void StartElse(bool branch_to_merge = true);
  // Ends the open part, writes the header's branch and makes the merge block
  // current.  Pass false only where the current block was just ended.
  void Finish(bool branch_to_merge = true);
  // After Finish: OpPhi of then_value (then path) and else_value.
  spv::Id MergeValue(spv::Id then_value, spv::Id else_value);

  spv::Id then_exit_label() const { return then_exit_label_; }
  spv::Id else_exit_label() const { return else_exit_label_; }

 private:
  SpirvBuilder& builder_;
  spv::Id condition_;
  uint32_t selection_control_;
  uint32_t then_weight_;
  uint32_t else_weight_;
  spv::Function* function_;
  spv::Block* header_block_;
  spv::Block* then_block_;
  spv::Block* else_block_ = nullptr;
  spv::Block* merge_block_;
  spv::Id then_exit_label_;
  spv::Id else_exit_label_;
};

//-----------------------------------------------------------------------------
// [SECTION] Switch construct (a stack object of the code that opens it)
//-----------------------------------------------------------------------------

class SpirvBuilder::SwitchBlock {
 public:
  // Opens the switch on a 32-bit integer; the header stays current until a
  // segment starts.
  SwitchBlock(spv::Id selector, uint32_t selection_control, SpirvBuilder& builder);
  SwitchBlock(const SwitchBlock&) = delete;
  SwitchBlock& operator=(const SwitchBlock&) = delete;

  void StartDefault();
  void StartCase(uint32_t literal);
  // One more literal for the case started last.
  void AddCaseLiteral(uint32_t literal);
  // Ends the open segment, writes OpSelectionMerge and OpSwitch and makes
  // the merge block current.
  void Finish();

  spv::Id default_exit_label() const { return default_exit_label_; }

 private:
  enum class Segment { kNone, kDefault, kCase, kFinished };
  void EndSegment();

  SpirvBuilder& builder_;
  spv::Id selector_;
  uint32_t selection_control_;
  spv::Function* function_;
  spv::Block* header_block_;
  spv::Block* merge_block_;
  spv::Block* default_block_ = nullptr;
  std::vector<std::pair<uint32_t, spv::Id>> cases_;
  spv::Id default_exit_label_;
  Segment segment_ = Segment::kNone;
};

}  // namespace duv::graphics
