// The SPIR-V translator: the frame every translated module shares (types,
// constant blocks, guest memory, translator variables), the set-up and finish
// of a translation and the guest-memory access helpers.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <cstring>
#include <memory>

#include "duv/graphics/spirv_shader_translator.h"
#include "duv/string_buffer.h"

namespace duv::graphics {

namespace {

// Builds the SPIR-V module around a translated guest shader: type and constant ids, uniform
// blocks, the guest memory buffer, function variables, then the entry point with its execution
// modes. BeginTranslation starts or restores the module, declares the blocks and opens main and
// its loop. FinishTranslation closes them in reverse, picks the execution model and dumps the
// bytes, and AfterTranslation publishes the binding lists on the shader. The steps share builder_,
// the constants_ cache and state_, so ids from one module must not be used in another. Helper
// functions for memory loads and byte swaps are made on first use and called afterwards.
constexpr uint32_t kGeneratorWord = 0x001A0001;

// The members of XeSystemConstants in member order.  Offsets are those of a
// tightly packed record with 4-byte alignment; the index bounds stand 9th
// and 10th in member order though they sit at the end of the packed record.
enum class SysType {
  // Each enumerator selects one of the type ids made in DeclareTypesAndConstants. The forms ending
  // in x2, x4 and x6 are arrays of four-component vectors with a 16-byte stride, not matrices.
  kUint,
  kInt,
  kFloat,
  kVec2,
  kVec3,
  kVec4,
  kUvec2,
  kUvec4,
  kVec4x6,
  kVec4x4,
  kUvec4x2,
  kUvec4x4
};
// A row's position in the table is its member index in the SPIR-V struct, while offset alone
// decides where the data lies in the buffer. The two orders may therefore differ.
struct SystemConstantRow {
  const char* name;
  uint32_t offset;
  SysType type;
};
// SystemConstantPointer uses the SystemConstant value directly as the member index, so rows must
// stay in the order of that enumeration. Offsets can be checked by adding sizes: user_clip_planes
// starts at 28 and takes 6 * 16 = 96 bytes, which puts ndc_scale at 124.
constexpr SystemConstantRow kSystemConstantRows[] = {
    {"flags", 0, SysType::kUint},
    {"vertex_index_load_address", 4, SysType::kUint},
    {"vertex_index_endian", 8, SysType::kUint},
    {"line_loop_closing_index", 12, SysType::kUint},
    {"vertex_base_index", 16, SysType::kInt},
    {"vertex_index_reset", 20, SysType::kUint},
    {"compute_memexport_vertex_count", 24, SysType::kUint},
    {"user_clip_planes", 28, SysType::kVec4x6},
    {"vertex_index_min", 496, SysType::kUint},
    {"vertex_index_max", 500, SysType::kUint},
    {"ndc_scale", 124, SysType::kVec3},
    {"point_vertex_diameter_min", 136, SysType::kFloat},
    {"ndc_offset", 140, SysType::kVec3},
    {"point_vertex_diameter_max", 152, SysType::kFloat},
    {"point_constant_diameter", 156, SysType::kVec2},
    {"point_screen_diameter_to_ndc_radius", 164, SysType::kVec2},
    {"textures_resolution_scaled", 172, SysType::kUint},
    {"texture_swizzled_signs", 176, SysType::kUvec4x2},
    {"texture_swizzles", 208, SysType::kUvec4x4},
    {"alpha_test_reference", 272, SysType::kFloat},
    {"alpha_to_mask", 276, SysType::kUint},
    {"edram_32bpp_tile_pitch_dwords_scaled", 280, SysType::kUint},
    {"edram_depth_base_dwords_scaled", 284, SysType::kUint},
    {"color_exp_bias", 288, SysType::kVec4},
    {"edram_poly_offset_front_scale", 304, SysType::kFloat},
    {"edram_poly_offset_back_scale", 308, SysType::kFloat},
    {"edram_poly_offset_front_offset", 312, SysType::kFloat},
    {"edram_poly_offset_back_offset", 316, SysType::kFloat},
    {"edram_stencil_front", 320, SysType::kUvec2},
    {"edram_stencil_back", 328, SysType::kUvec2},
    {"edram_rt_base_dwords_scaled", 336, SysType::kUvec4},
    {"edram_rt_format_flags", 352, SysType::kUvec4},
    {"edram_rt_blend_factors_ops", 368, SysType::kUvec4},
    {"edram_rt_keep_mask", 384, SysType::kUvec4x2},
    {"edram_rt_clamp", 416, SysType::kVec4x4},
    {"edram_blend_constant", 480, SysType::kVec4},
    {"texture_resolution_scale", 512, SysType::kVec4},
    {"pixel_position_scale_reciprocal", 528, SysType::kVec2},
};
// Leaves out the last two of the 38 rows, the resolution scale members. Those two must stay at the
// end, and this number must grow with any row added before them.
constexpr uint32_t kSystemConstantCountWithoutScale = 36;

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Types, constants and blocks
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::MakeConstFloatN(float value, uint32_t n) {
  // The key is built from the bit pattern, not the numeric value, so 0.0 and -0.0 get separate
  // constants and a NaN can still be found again. The component count is part of the key because a
  // scalar and a vector of the same value are different ids.
  uint64_t key = ConstFloatKey(std::bit_cast<uint32_t>(value), n);
  Id id = constants_.Find(key);
  if (!id) {
    // A vector constant repeats a scalar constant, which is itself fetched through the cache.
    // Asking for 1.0 with n = 3 thus also leaves the scalar 1.0 behind for later use.
    id = n == 1 ? builder_->makeFloatConstant(value)
                : builder_->MakeSmearedConstant(TypeFloatN(n), ConstFloatN(value, 1));
    constants_.Insert(key, id);
  }
  return id;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::MakeConstInt(int32_t value) {
  // The cast sends negative values past the end of the array: -1 becomes 0xFFFFFFFF and falls
  // through to the hashed cache. Small non-negative values are plain array lookups, with 0 marking
  // a slot not yet filled, since 0 is never a valid SPIR-V id.
  if (uint32_t(value) < state_.small_ints.size()) {
    Id& known = state_.small_ints[uint32_t(value)];
    if (!known) known = builder_->makeIntConstant(value);
    return known;
  }
  // The tag in the upper bits keeps signed and unsigned constants apart. The int 5 and the uint 5
  // have the same low 32 bits but different types, and sharing an id would produce an invalid
  // module.
  uint64_t key = kConstIntKey | uint32_t(value);
  Id id = constants_.Find(key);
  if (!id) {
    id = builder_->makeIntConstant(value);
    constants_.Insert(key, id);
  }
  return id;
}

SpirvShaderTranslator::Id SpirvShaderTranslator::MakeConstUint(uint32_t value) {
  uint64_t key = kConstUintKey | value;
  Id id = constants_.Find(key);
  if (!id) {
    id = builder_->makeUintConstant(value);
    constants_.Insert(key, id);
  }
  return id;
}

// Fills the ids that the rest of the translator reads without checking, so it must run before any
// block is declared or constant requested. Vector types are indexed by component count minus one:
// index 0 is the scalar and index 3 the four-component vector.
void SpirvShaderTranslator::DeclareTypesAndConstants() {
  SpirvBuilder& b = *builder_;
  type_void_ = b.makeVoidType();
  type_bool_ = b.makeBoolType();
  type_int_ = b.makeIntType(32);
  type_uint_ = b.makeUintType(32);
  type_float_ = b.makeFloatType(32);
  type_bool_vectors_[0] = type_bool_;
  type_int_vectors_[0] = type_int_;
  type_uint_vectors_[0] = type_uint_;
  type_float_vectors_[0] = type_float_;
  for (int n = 2; n <= 4; ++n) {
    type_bool_vectors_[n - 1] = b.makeVectorType(type_bool_, n);
    type_int_vectors_[n - 1] = b.makeVectorType(type_int_, n);
    type_uint_vectors_[n - 1] = b.makeVectorType(type_uint_, n);
    type_float_vectors_[n - 1] = b.makeVectorType(type_float_, n);
  }
  type_float4_ = type_float_vectors_[3];
  type_uint4_ = type_uint_vectors_[3];
  type_int4_ = type_int_vectors_[3];

  const_int_0_ = b.makeIntConstant(0);
  const_int4_0_ = b.makeCompositeConstant(type_int4_, std::vector<Id>(4, const_int_0_));
  const_uint_0_ = b.makeUintConstant(0);
  const_uint4_0_ = b.makeCompositeConstant(type_uint4_, std::vector<Id>(4, const_uint_0_));
  // These go through the constants_ cache, so later requests for 0.0 or 1.0 find the same ids. The
  // float vector types above must already exist, because the smeared constants are built on them.
  for (uint32_t n = 1; n <= 4; ++n)
    const_float_0_[n - 1] = ConstFloatN(0.0f, n);
  for (uint32_t n = 1; n <= 4; ++n)
    const_float_1_[n - 1] = ConstFloatN(1.0f, n);
  const_float2_0_1_ =
      b.makeCompositeConstant(type_float_vectors_[1], {const_float_0_[0], const_float_1_[0]});

  // The last argument is the array stride in bytes. Uniform blocks need an explicit stride, and 16
  // is the size of one four-component vector of 32-bit values.
  type_float4_array_4_ = b.MakeDistinctArrayType(type_float4_, 4, 16);
  type_float4_array_6_ = b.MakeDistinctArrayType(type_float4_, 6, 16);
  type_uint4_array_2_ = b.MakeDistinctArrayType(type_uint4_, 2, 16);
  type_uint4_array_4_ = b.MakeDistinctArrayType(type_uint4_, 4, 16);
}

// Makes the struct in two passes over the table: first the member types, which must be complete
// before the struct exists, then the name and byte offset of each member. With
// scale_from_constants off, the two scale members are absent, and code must not load them.
void SpirvShaderTranslator::DeclareSystemConstants() {
  SpirvBuilder& b = *builder_;
  uint32_t count = scale_from_constants ? uint32_t(std::size(kSystemConstantRows))
                                        : kSystemConstantCountWithoutScale;
  std::vector<Id> members;
  for (uint32_t i = 0; i < count; ++i) {
    Id type = 0;
    switch (kSystemConstantRows[i].type) {
      case SysType::kUint:
        type = type_uint_;
        break;
      case SysType::kInt:
        type = type_int_;
        break;
      case SysType::kFloat:
        type = type_float_;
        break;
      case SysType::kVec2:
        type = type_float_vectors_[1];
        break;
      case SysType::kVec3:
        type = type_float_vectors_[2];
        break;
      case SysType::kVec4:
        type = type_float4_;
        break;
      case SysType::kUvec2:
        type = type_uint_vectors_[1];
        break;
      case SysType::kUvec4:
        type = type_uint4_;
        break;
      case SysType::kVec4x6:
        type = type_float4_array_6_;
        break;
      case SysType::kVec4x4:
        type = type_float4_array_4_;
        break;
      case SysType::kUvec4x2:
        type = type_uint4_array_2_;
        break;
      case SysType::kUvec4x4:
        type = type_uint4_array_4_;
        break;
    }
    members.push_back(type);
  }
  type_system_constants_ = b.makeStructType(members, "XeSystemConstants");
  for (uint32_t i = 0; i < count; ++i) {
    b.addMemberName(type_system_constants_, int(i), kSystemConstantRows[i].name);
    b.addMemberDecoration(type_system_constants_, i, spv::DecorationOffset,
                          int(kSystemConstantRows[i].offset));
  }
  b.addDecoration(type_system_constants_, spv::DecorationBlock);
  state_.uniform_system_constants =
      b.createVariable(spv::NoPrecision, spv::StorageClassUniform, type_system_constants_,
                       "xe_uniform_system_constants");
  b.addDecoration(state_.uniform_system_constants, spv::DecorationDescriptorSet,
                  int(kDescriptorSetConstants));
  b.addDecoration(state_.uniform_system_constants, spv::DecorationBinding,
                  int(kBindingSystemConstants));
  // From SPIR-V 1.4 the entry point has to list the global variables it uses in every storage
  // class. Earlier versions list Input and Output variables alone, so the uniform must stay off
  // the list there.
  if (features_.spirv_version_word >= 0x00010400)
    AddInterfaceVariable(state_.uniform_system_constants);
}

// Sizes the array by the shader's own float constant count, so a count of 12 gives a block of 192
// bytes.
void SpirvShaderTranslator::DeclareFloatConstants() {
  uint32_t count = current_shader().constant_usage().float_count;
  // SPIR-V does not allow an array of length zero, so a shader with no float constants gets no
  // block. state_.uniform_float_constants is then not set here, and nothing may index it.
  if (!count) return;
  SpirvBuilder& b = *builder_;
  Id array = b.MakeDistinctArrayType(type_float4_, count, 16);
  Id block = b.makeStructType({array}, "XeFloatConstants");
  b.addMemberName(block, 0, "float_constants");
  b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
  b.addDecoration(block, spv::DecorationBlock);
  state_.uniform_float_constants = b.createVariable(spv::NoPrecision, spv::StorageClassUniform,
                                                    block, "xe_uniform_float_constants");
  b.addDecoration(state_.uniform_float_constants, spv::DecorationDescriptorSet,
                  int(kDescriptorSetConstants));
  // The two stages use separate bindings in the same descriptor set, so a vertex and a pixel
  // shader bound together can each have their own float constants.
  b.addDecoration(
      state_.uniform_float_constants, spv::DecorationBinding,
      int(is_pixel_shader() ? kBindingFloatConstantsPixel : kBindingFloatConstantsVertex));
  if (features_.spirv_version_word >= 0x00010400)
    AddInterfaceVariable(state_.uniform_float_constants);
}

void SpirvShaderTranslator::DeclareBoolLoopConstants() {
  SpirvBuilder& b = *builder_;
  // The bool constants take two uint4 vectors, 256 bits in 32 bytes, which is why the loop
  // constants start at offset 32. Eight more vectors hold 32 loop words, making the block 160
  // bytes long.
  Id loops = b.MakeDistinctArrayType(type_uint4_, 8, 16);
  Id block = b.makeStructType({type_uint4_array_2_, loops}, "XeBoolLoopConstants");
  b.addMemberName(block, 0, "bool_constants");
  b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
  b.addMemberName(block, 1, "loop_constants");
  b.addMemberDecoration(block, 1, spv::DecorationOffset, 32);
  b.addDecoration(block, spv::DecorationBlock);
  state_.uniform_bool_loop_constants = b.createVariable(spv::NoPrecision, spv::StorageClassUniform,
                                                        block, "xe_uniform_bool_loop_constants");
  b.addDecoration(state_.uniform_bool_loop_constants, spv::DecorationDescriptorSet,
                  int(kDescriptorSetConstants));
  b.addDecoration(state_.uniform_bool_loop_constants, spv::DecorationBinding,
                  int(kBindingBoolLoopConstants));
  if (features_.spirv_version_word >= 0x00010400) {
    AddInterfaceVariable(state_.uniform_bool_loop_constants);
  }
}

void SpirvShaderTranslator::DeclareFetchConstants() {
  SpirvBuilder& b = *builder_;
  // The fetch constants are seen as 48 vectors of four dwords, 192 dwords or 768 bytes. A dword
  // index d is therefore reached as vector d / 4, component d % 4.
  Id array = b.MakeDistinctArrayType(type_uint4_, 48, 16);
  Id block = b.makeStructType({array}, "XeFetchConstants");
  b.addMemberName(block, 0, "fetch_constants");
  b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
  b.addDecoration(block, spv::DecorationBlock);
  state_.uniform_fetch_constants = b.createVariable(spv::NoPrecision, spv::StorageClassUniform,
                                                    block, "xe_uniform_fetch_constants");
  b.addDecoration(state_.uniform_fetch_constants, spv::DecorationDescriptorSet,
                  int(kDescriptorSetConstants));
  b.addDecoration(state_.uniform_fetch_constants, spv::DecorationBinding,
                  int(kBindingFetchConstants));
  if (features_.spirv_version_word >= 0x00010400)
    AddInterfaceVariable(state_.uniform_fetch_constants);
}

// Decides whether memory export code is generated. The shader must write export data and the stage
// must be allowed to store; the compute form of a vertex shader may do so even when
// vertex_memory_writes is off. The pixel case returns first, so vertex_modification() is read for
// vertex shaders alone.
bool SpirvShaderTranslator::ShaderMayWriteMemory() const {
  if (!current_shader().memexport_data_written()) return false;
  if (is_pixel_shader()) return features_.pixel_memory_writes;
  return features_.vertex_memory_writes ||
         vertex_modification().host_stage_kind() == HostStageKind::kMemExportCompute;
}

// Declares guest memory as a run-time array of dwords. state_.may_write_memory must already be
// set, because it decides the NonWritable decoration.
void SpirvShaderTranslator::DeclareSharedMemory() {
  SpirvBuilder& b = *builder_;
  // SPIR-V 1.3 brought the StorageBuffer class, used with the Block decoration. Older modules
  // express the same buffer as Uniform with BufferBlock. Each access chain into the buffer must
  // repeat the same choice of storage class, as LoadSharedMemoryDword does.
  bool storage_buffer = features_.spirv_version_word >= 0x00010300;
  Id runtime_array = b.makeRuntimeArray(type_uint_);
  b.addDecoration(runtime_array, spv::DecorationArrayStride, 4);
  Id block = b.makeStructType({runtime_array}, "XeSharedMemory");
  b.addMemberName(block, 0, "shared_memory");
  b.addMemberDecoration(block, 0, spv::DecorationRestrict);
  if (!state_.may_write_memory) b.addMemberDecoration(block, 0, spv::DecorationNonWritable);
  b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
  b.addDecoration(block, storage_buffer ? spv::DecorationBlock : spv::DecorationBufferBlock);
  state_.shared_memory_binding_count = 1;
  // The 512 MiB of guest memory need a range limit of 0x20000000 bytes for a single binding. A
  // limit of at least 256 MiB gives two bindings, and anything lower gives four of 128 MiB, the
  // smallest limit Vulkan permits a device to report.
  if (features_.storage_buffer_range_limit <= 0x1FFFFFFF) {
    state_.shared_memory_binding_count = features_.storage_buffer_range_limit >= 0x10000000 ? 2 : 4;
  }
  Id type = block;
  if (state_.shared_memory_binding_count > 1) {
    type = b.MakeDistinctArrayType(block, state_.shared_memory_binding_count, 0);
  }
  state_.buffer_shared_memory = b.createVariable(
      spv::NoPrecision, storage_buffer ? spv::StorageClassStorageBuffer : spv::StorageClassUniform,
      type, "xe_shared_memory");
  b.addDecoration(state_.buffer_shared_memory, spv::DecorationDescriptorSet,
                  int(kDescriptorSetSharedMemory));
  b.addDecoration(state_.buffer_shared_memory, spv::DecorationBinding, 0);
  if (features_.spirv_version_word >= 0x00010400) AddInterfaceVariable(state_.buffer_shared_memory);
}

// Creates the variables that live in main's Function storage, so main must be the function being
// built. State that guest code may read before writing gets a zero or false initializer; where the
// initializer argument is 0, the variable has none and its contents are undefined until stored.
void SpirvShaderTranslator::DeclareFunctionVariables() {
  SpirvBuilder& b = *builder_;
  auto local = [&](Id type, const char* name, Id initializer) {
    return b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type, name, initializer);
  };
  state_.var_predicate = local(type_bool_, "xe_var_predicate", b.makeBoolConstant(false));
  state_.var_loop_count = local(type_uint4_, "xe_var_loop_count", const_uint4_0_);
  state_.var_address_register = local(type_int_, "xe_var_address_register", const_int_0_);
  state_.var_loop_address = local(type_int4_, "xe_var_loop_address", const_int4_0_);
  state_.var_previous_scalar = local(type_float_, "xe_var_previous_scalar", const_float_0_[0]);
  state_.var_vfetch_address = local(type_int_, "xe_var_vfetch_address", const_int_0_);
  state_.var_tfetch_lod = local(type_float_, "xe_var_tfetch_lod", const_float_0_[0]);
  state_.var_tfetch_gradients_h =
      local(type_float_vectors_[2], "xe_var_tfetch_gradients_h", const_float_0_[2]);
  state_.var_tfetch_gradients_v =
      local(type_float_vectors_[2], "xe_var_tfetch_gradients_v", const_float_0_[2]);
  // A shader without registers gets no array, since a length of zero is invalid. The array itself
  // has no initializer, so any register that needs a known starting value has to be stored
  // explicitly.
  if (register_count()) {
    Id array = b.makeArrayType(type_float4_, b.makeUintConstant(register_count()), 0);
    state_.var_registers = local(array, "xe_var_registers", 0);
  }
  // The rectangle stage keeps results for three guest vertices, so each output gets an array of
  // three elements. Clip and cull distances are scalars and get one such array per distance.
  if (host_stage_kind() == HostStageKind::kRectangleList) {
    VertexModification m = vertex_modification();
    state_.var_rectangle_guest_vertex_index =
        local(type_uint_, "xe_var_rectangle_guest_vertex_index", const_uint_0_);
    state_.var_rectangle_per_vertex =
        local(b.MakeDistinctArrayType(type_float4_, 3, 0), "xe_var_rectangle_per_vertex", 0);
    Id float3 = b.MakeDistinctArrayType(type_float_, 3, 0);
    for (uint32_t i = 0; i < m.clip_distance_count(); ++i) {
      std::string name = "xe_var_rectangle_clip_distance_" + std::to_string(i);
      state_.var_rectangle_clip_distances.push_back(local(float3, name.c_str(), 0));
    }
    for (uint32_t i = 0; i < m.cull_distance_count(); ++i) {
      std::string name = "xe_var_rectangle_cull_distance_" + std::to_string(i);
      state_.var_rectangle_cull_distances.push_back(local(float3, name.c_str(), 0));
    }
    Id vec4x3 = b.MakeDistinctArrayType(type_float4_, 3, 0);
    // The list is packed while the names keep the interpolator's number. A mask of 0b1011 gives
    // three entries, for interpolators 0, 1 and 3, so interpolator 3 sits at index 2. Code that
    // walks this list must skip clear bits in the same ascending order.
    for (uint32_t i = 0; i < 16; ++i) {
      if (!(m.passed_interpolators() & (1u << i))) continue;
      std::string name = "xe_var_rectangle_interpolator_" + std::to_string(i);
      state_.var_rectangle_interpolators.push_back(local(vec4x3, name.c_str(), 0));
    }
  }
  if (state_.may_write_memory) {
    state_.var_memexport_address =
        local(type_float4_, "xe_var_memexport_address", const_float_0_[3]);
    uint8_t written = current_shader().memexport_data_written();
    // Unlike the interpolators above, this array is indexed by the export number itself. A mask of
    // 0b00101 fills entries 0 and 2 and leaves the others without a variable, so users must test
    // the same mask first.
    for (uint32_t i = 0; i < 5; ++i) {
      if (!(written & (1u << i))) continue;
      std::string name = "xe_var_memexport_data_" + std::to_string(i);
      state_.var_memexport_data[i] = local(type_float4_, name.c_str(), const_float_0_[3]);
    }
    state_.var_memexport_data_written =
        local(type_uint_, "xe_var_memexport_data_written", const_uint_0_);
  }
}

SpirvShaderTranslator::Id SpirvShaderTranslator::SystemConstantPointer(SystemConstant member,
                                                                       Id pointee_type) {
  (void)pointee_type;
  // The enumerator serves as the struct member index, so it must agree with the position in
  // kSystemConstantRows. An access chain into a struct needs a constant index, which ConstInt
  // supplies.
  return builder_->EmitAccessChain(spv::StorageClassUniform, state_.uniform_system_constants,
                                   {ConstInt(int32_t(member))});
}

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadSystemConstant(SystemConstant member,
                                                                    Id type) {
  // Each call emits a new access chain and load at the current build point. The result may be used
  // only where that point dominates, so a value needed across branches should be loaded before
  // them.
  return builder_->createLoad(SystemConstantPointer(member, type), spv::NoPrecision);
}

//-----------------------------------------------------------------------------
// [SECTION] Guest memory access
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::LoadSharedMemoryDword(Id dword_index) {
  // The loading code is emitted once as a SPIR-V function, and each request then costs one call.
  // This keeps modules with many memory reads small.
  if (!state_.shared_memory_load_function) {
    // uint (int dword_index), made once.
    SpirvBuilder& b = *builder_;
    // Building the helper moves the builder into another function. The current block is remembered
    // here and handed to EndHelperFunction, so that the call below lands in the code that asked
    // for the dword.
    spv::Block* resume = b.getBuildPoint();
    spv::Function* function =
        StartHelperFunction(type_uint_, {type_int_}, "xe_load_shared_memory_dword");
    state_.shared_memory_load_function = function;
    Id index = function->getParamId(0);
    spv::StorageClass storage_class = features_.spirv_version_word >= 0x00010300
                                          ? spv::StorageClassStorageBuffer
                                          : spv::StorageClassUniform;
    Id word;
    if (state_.shared_memory_binding_count == 1) {
      // Guest physical memory is 512 MiB: an index beyond it wraps instead
      // of reading past the buffer.
      Id element = b.createBinOp(spv::OpBitwiseAnd, type_int_, index, ConstInt(0x07FFFFFF));
      // The block variable has the runtime array as its one member, so the chain goes through
      // member 0 and then to the element. With a single binding there is no outer binding index.
      word = b.createLoad(
          b.EmitAccessChain(storage_class, state_.buffer_shared_memory, {const_int_0_, element}),
          spv::NoPrecision);
    } else {
      // Two bindings hold 2^26 dwords each and four hold 2^25 each. With two, index 0x05000000
      // gives binding 1 and element 0x01000000; with four, it gives binding 2 and the same
      // element. Shift and mask must match the binding count chosen in DeclareSharedMemory.
      uint32_t shift = state_.shared_memory_binding_count == 2 ? 26 : 25;
      uint32_t mask = state_.shared_memory_binding_count == 2 ? 0x3FFFFFF : 0x1FFFFFF;
      // The index is shifted as unsigned, so a negative one becomes a large binding number that
      // matches no case. An index past 512 MiB does the same: 0x08000000 >> 26 is 2, beyond the
      // two cases. The load then gives 0, whereas the single binding wraps.
      Id binding =
          b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                        b.createUnaryOp(spv::OpBitcast, type_uint_, index), ConstUint(shift));
      Id element = b.createBinOp(spv::OpBitwiseAnd, type_int_, index, ConstInt(int32_t(mask)));
      std::vector<std::pair<Id, Id>> incoming;
      // Each case uses a constant binding index in its access chain. Indexing the buffer array
      // with a computed value would need an optional device feature for dynamic indexing of
      // storage buffers.
      SpirvBuilder::SwitchBlock switch_block(binding, spv::SelectionControlDontFlattenMask, b);
      for (uint32_t i = 0; i < state_.shared_memory_binding_count; ++i) {
        switch_block.StartCase(i);
        Id pointer = b.EmitAccessChain(storage_class, state_.buffer_shared_memory,
                                       {ConstInt(int32_t(i)), const_int_0_, element});
        // The phi needs the id of the block each value comes from, so the pair is recorded while
        // the builder is still inside the case.
        incoming.emplace_back(b.createLoad(pointer, spv::NoPrecision), b.getBuildPoint()->getId());
      }
      switch_block.Finish();
      // The merge block is also reached when no case matches, and a phi must have an entry for
      // each predecessor. This edge supplies the 0 returned for indices out of range.
      incoming.emplace_back(const_uint_0_, switch_block.default_exit_label());
      word = b.EmitPhi(type_uint_, incoming);
    }
    EndHelperFunction(word, resume);
  }
  return CallFunction(*state_.shared_memory_load_function, dword_index);
}

// Applies the guest endian mode to one to four dwords in two conditional steps, with mode 2 taking
// both. For 0x11223344, mode 1 gives 0x22114433, mode 2 gives 0x44332211 and mode 3 gives
// 0x33441122. Mode 0 and any value above 3 return the input unchanged.
SpirvShaderTranslator::Id SpirvShaderTranslator::SwapEndian32(Id value, Id endian) {
  SpirvBuilder& b = *builder_;
  Id type = b.getTypeId(value);
  uint32_t n = uint32_t(b.getNumComponents(value));
  // The slot is chosen by component count alone, while the function is made with the type of the
  // first value passed. Callers must therefore hand in uint scalars or vectors; an int value of
  // the same width would not match the stored function. The slot is a reference, so assigning to
  // it below also fills the cache.
  spv::Function*& function = state_.swap_endian_functions[n - 1];
  if (!function) {
    // uintN (uintN value, uint endian), made once for each component count.
    static constexpr const char* kNames[4] = {"xe_swap_endian_32", "xe_swap_endian_32_2",
                                              "xe_swap_endian_32_3", "xe_swap_endian_32_4"};
    spv::Block* resume = b.getBuildPoint();
    function = StartHelperFunction(type, {type, type_uint_}, kNames[n - 1]);
    Id word = function->getParamId(0);
    Id mode = function->getParamId(1);
    // Shifts and masks work component by component and need operands with as many components as
    // the value. A scalar constant is therefore repeated, except when n is 1.
    auto smear = [&](uint32_t constant) {
      Id scalar = ConstUint(constant);
      return n == 1 ? scalar : b.MakeSmearedConstant(type, scalar);
    };
    // 8 in 16 and 8 in 32 swap the bytes of each half.
    Id swap_bytes = b.createBinOp(spv::OpLogicalOr, type_bool_,
                                  b.createBinOp(spv::OpIEqual, type_bool_, mode, ConstUint(1)),
                                  b.createBinOp(spv::OpIEqual, type_bool_, mode, ConstUint(2)));
    {
      SpirvBuilder::IfElseBlock if_block(swap_bytes, spv::SelectionControlDontFlattenMask, b);
      Id mask = smear(0x00FF00FF);
      Id eight = smear(8);
      // For 0x11223344 the low part is 0x00220044 shifted up to 0x22004400 and the high part is
      // 0x00110033. Their OR is 0x22114433. Masking after the right shift removes the bits that
      // come down from the neighbouring byte.
      Id low = b.createBinOp(spv::OpShiftLeftLogical, type,
                             b.createBinOp(spv::OpBitwiseAnd, type, word, mask), eight);
      Id high = b.createBinOp(spv::OpBitwiseAnd, type,
                              b.createBinOp(spv::OpShiftRightLogical, type, word, eight), mask);
      Id swapped = b.createBinOp(spv::OpBitwiseOr, type, low, high);
      if_block.Finish();
      // The merged value is the swapped word if the branch ran and the old word otherwise. It
      // replaces word, so the second step works on the result of the first; mode 2 depends on this
      // order.
      word = if_block.MergeValue(swapped, word);
    }
    // 8 in 32 and 16 in 32 exchange the halves.
    Id swap_halves = b.createBinOp(spv::OpLogicalOr, type_bool_,
                                   b.createBinOp(spv::OpIEqual, type_bool_, mode, ConstUint(2)),
                                   b.createBinOp(spv::OpIEqual, type_bool_, mode, ConstUint(3)));
    {
      SpirvBuilder::IfElseBlock if_block(swap_halves, spv::SelectionControlDontFlattenMask, b);
      Id sixteen = ConstUint(16);
      // The base is the word shifted down by 16, and the word's low half is inserted at bit 16.
      // After the first step of mode 2, 0x22114433 gives base 0x00002211 and result 0x44332211.
      // Offset and count are scalars even for vectors, which is why sixteen is not smeared.
      Id swapped = b.EmitFourOperandOp(
          spv::OpBitFieldInsert, type,
          b.createBinOp(spv::OpShiftRightLogical, type, word, smear(16)), word, sixteen, sixteen);
      if_block.Finish();
      word = if_block.MergeValue(swapped, word);
    }
    EndHelperFunction(word, resume);
  }
  return CallFunction(*function, value, endian);
}

//-----------------------------------------------------------------------------
// [SECTION] Set-up and finish
//-----------------------------------------------------------------------------

template <typename Visit>
void SpirvShaderTranslator::VisitSetUpPrefixIds(Visit&& visit) {
  // Saving and restoring both walk this list and match ids by position, so the two passes must see
  // the same order. An id made during the set-up and kept in a field belongs here, or a restored
  // module will not get it back.
  for (Id* id : {&ext_inst_glsl_std_450_,
                 &type_void_,
                 &type_bool_,
                 &type_int_,
                 &type_uint_,
                 &type_float_,
                 &type_float4_,
                 &type_uint4_,
                 &type_int4_,
                 &const_int_0_,
                 &const_int4_0_,
                 &const_uint_0_,
                 &const_uint4_0_,
                 &const_float2_0_1_,
                 &type_float4_array_4_,
                 &type_float4_array_6_,
                 &type_uint4_array_2_,
                 &type_uint4_array_4_,
                 &type_system_constants_,
                 &state_.uniform_system_constants}) {
    visit(*id);
  }
  // The arrays follow the single ids and add 24 more, which are part of the same positional order.
  for (std::array<Id, 4>* ids : {&type_bool_vectors_, &type_int_vectors_, &type_uint_vectors_,
                                 &type_float_vectors_, &const_float_0_, &const_float_1_}) {
    for (Id& id : *ids)
      visit(id);
  }
}

// Starts a module either by copying the saved prefix or by building it afresh and saving it. Both
// paths leave the same ids, cache contents and interface list, so the code after this call need
// not know which one ran.
void SpirvShaderTranslator::StartModule() {
  // The system constants' member count and, from SPIR-V 1.4, the entry
  // point's interface depend on the settings; nothing else in the prefix
  // does.
  uint64_t key = features_.spirv_version_word | (uint64_t{scale_from_constants} << 32);
  if (!builder_) {
    builder_ = std::make_unique<SpirvBuilder>(features_.spirv_version_word, kGeneratorWord);
  }
  SpirvBuilder& b = *builder_;
  // The version fills the low 32 bits and the scale setting bit 32, so SPIR-V 1.3 with scaling
  // gives 0x100010300. A single prefix is kept; a change of either setting rebuilds it and
  // replaces the old one.
  if (set_up_prefix_ && set_up_prefix_->key == key) {
    SetUpPrefix& prefix = *set_up_prefix_;
    // The module, the constant cache and the interface list must come from the same moment. A
    // cache holding later constants would return ids that the restored module does not define.
    b.RestorePrefix(prefix.module);
    constants_.Assign(prefix.constants);
    state_.interface_ids = prefix.interface_ids;
    size_t at = 0;
    VisitSetUpPrefixIds([&](Id& id) { id = prefix.ids[at++]; });
    return;
  }
  // The builder object is reused, but its ids start over. The cache is cleared with it, since an
  // id from the previous module would name something else here.
  b.Reset(features_.spirv_version_word, kGeneratorWord);
  constants_.Clear();
  ext_inst_glsl_std_450_ = b.import("GLSL.std.450");
  b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
  DeclareTypesAndConstants();
  DeclareSystemConstants();
  // What the completion of a pixel shader with colour outputs uses is made
  // here once, for every later module to start with: the float3 constants
  // of the gamma encoding, the alpha test's function codes and the indices
  // and pointer types of the system constants it loads.
  for (float value :
       {128.0f / 1023.0f, 512.0f / 1023.0f, 64.0f / 1023.0f, 127.875f, 255.75f, 511.5f, 1023.0f,
        128.0f / 255.0f, 64.0f / 255.0f, 32.0f / 255.0f, 0.003921569f}) {
    // The returned id is dropped on purpose: the call is made for its entry in constants_ and the
    // module, both of which the prefix saves.
    ConstFloatN(value, 3);
  }
  for (uint32_t value : {uint32_t(kSysFlagAlphaTestFunctionShift), 3u, 7u, 5u, 1u, 2u, 4u})
    ConstUint(value);
  for (uint32_t n = 0; n < 4; ++n)
    ConstUint(1u << (kSysFlagColorTargetGammaShift + n));
  // These are requested from the builder directly, so state_.small_ints, which the prefix does not
  // save, is not filled by them.
  b.makeIntConstant(int(kSystemConstantAlphaTestReference));
  b.makeIntConstant(int(kSystemConstantColorExpBias));
  for (int n = 1; n < 4; ++n)
    b.makeIntConstant(n);
  b.makePointer(spv::StorageClassUniform, type_uint_);
  b.makePointer(spv::StorageClassUniform, type_float_);
  // The pointer types of the translator's function variables (every module
  // but the empty pixel shader's has them), of registers, float constants,
  // interpolators and colour outputs.
  for (Id type : {type_bool_, type_uint4_, type_int_, type_int4_, type_float_,
                  type_float_vectors_[2], type_float4_}) {
    b.makePointer(spv::StorageClassFunction, type);
  }
  b.makePointer(spv::StorageClassUniform, type_float4_);
  b.makePointer(spv::StorageClassInput, type_float4_);
  b.makePointer(spv::StorageClassOutput, type_float4_);

  // The snapshot comes last so that it holds everything made above. Anything that depends on the
  // particular shader must be declared after StartModule, or it would leak into later modules that
  // start from this prefix.
  if (!set_up_prefix_) set_up_prefix_ = std::make_unique<SetUpPrefix>();
  SetUpPrefix& prefix = *set_up_prefix_;
  prefix.key = key;
  b.SavePrefix(prefix.module);
  prefix.constants.Assign(constants_);
  prefix.interface_ids = state_.interface_ids;
  // The prefix object is reused when the key changes. Without the clear, new ids would be added
  // behind the old ones and a restore would read the stale ones first.
  prefix.ids.clear();
  VisitSetUpPrefixIds([&](Id& id) { prefix.ids.push_back(id); });
}

// Emits what comes before the translated instructions, in the order the ids are needed: module
// prefix, blocks, stage interface, main, its variables, the stage's prologue and the main loop.
// The empty pixel shader keeps the system constants and interface but has no other blocks,
// variables or loop.
void SpirvShaderTranslator::BeginTranslation() {
  StartModule();
  SpirvBuilder& b = *builder_;
  HostStageKind kind = host_stage_kind();
  // The range test relies on the tessellation kinds standing next to each other in HostStageKind.
  // FinishTranslation repeats it, and the two must agree, or the execution model would lack its
  // capability. The Tessellation capability implies Shader, so one of them is enough.
  bool tessellation = kind >= HostStageKind::kTessIsolinesA && kind <= HostStageKind::kTessQuadsB;
  b.addCapability(tessellation ? spv::CapabilityTessellation : spv::CapabilityShader);
  // The float control modes became core in SPIR-V 1.4. Older modules must name the extension,
  // though only when one of the three modes is going to be used.
  if (features_.spirv_version_word < 0x00010400 &&
      (features_.preserve_float_specials || features_.flush_float_denormals ||
       features_.round_float_to_nearest_even)) {
    b.addExtension("SPV_KHR_float_controls");
  }

  // Must be settled before DeclareSharedMemory, which marks the buffer NonWritable from it, and
  // before DeclareFunctionVariables, which creates the export variables from it. FinishTranslation
  // reads it again to decide on the export.
  state_.may_write_memory = !empty_pixel_shader_mode_ && ShaderMayWriteMemory();
  if (!empty_pixel_shader_mode_) {
    DeclareFloatConstants();
    DeclareBoolLoopConstants();
    DeclareFetchConstants();
    DeclareSharedMemory();
  }
  if (is_pixel_shader()) {
    DeclarePixelShaderInterface();
  } else {
    DeclareVertexInterface();
  }

  spv::Block* entry = nullptr;
  // From here on the builder emits into main. The global declarations above need no function, but
  // loads and local variables do.
  state_.main_function =
      b.makeFunctionEntry(spv::NoPrecision, type_void_, "main", {}, {}, {}, &entry);
  // Loaded once in main's first block, which dominates the rest of main, so later code can use
  // this id in any branch or loop without loading the flags again.
  state_.system_flags = LoadSystemConstant(kSystemConstantFlags, type_uint_);
  if (!empty_pixel_shader_mode_) DeclareFunctionVariables();
  if (is_pixel_shader()) {
    StartPixelShaderMain();
  } else {
    EmitVertexPrologue();
  }
  // The loop is opened last, so the prologue runs once and translated instructions land inside the
  // loop. CompleteMainLoop in FinishTranslation is its counterpart.
  if (!empty_pixel_shader_mode_) StartMainLoop();
}

// Closes what BeginTranslation opened, emits the stage's outputs, then adds the execution modes
// and the entry point. It must follow BeginTranslation on the same module, with the shader's
// instructions translated in between.
std::vector<uint8_t> SpirvShaderTranslator::FinishTranslation() {
  SpirvBuilder& b = *builder_;
  Shader& shader = current_shader();
  HostStageKind kind = host_stage_kind();
  if (!empty_pixel_shader_mode_) {
    // An open conditional block lies inside the loop body, so it has to be closed before the loop.
    // The rectangle work follows both, because it must be outside the loop.
    EndExecCondition();
    CompleteMainLoop();
    if (kind == HostStageKind::kRectangleList) CompleteRectangle();
  }
  // Exports still pending at the end of the guest shader are stored here, before the stage's
  // completion code and the return.
  if (state_.may_write_memory) ExportToMemory(shader.memexport_pending_at_end());
  if (is_pixel_shader()) {
    CompletePixelShaderMain();
  } else if (kind != HostStageKind::kRectangleList && kind != HostStageKind::kMemExportCompute) {
    EmitVertexEpilogue();
  }
  // A block may have just one terminator, so the return is added only if the completion code has
  // not ended the block already.
  if (!b.IsBuildPointTerminated()) b.makeReturn(true);

  spv::ExecutionModel model = spv::ExecutionModelVertex;
  if (is_pixel_shader()) {
    model = spv::ExecutionModelFragment;
    b.addExecutionMode(state_.main_function, spv::ExecutionModeOriginUpperLeft);
    uint32_t depth_handling = pixel_modification().depth_handling();
    if (state_.output_frag_depth) {
      b.addExecutionMode(state_.main_function, spv::ExecutionModeDepthReplacing);
      // DepthLess promises that the written depth is never greater than the rasterized one, which
      // lets the device keep early rejection. No such promise can be made for a depth computed by
      // the guest shader, so that case has DepthReplacing alone.
      if (!shader.writes_depth() && depth_handling == 2) {
        b.addExecutionMode(state_.main_function, spv::ExecutionModeDepthLess);
      }
    }
    // Early tests run, and write depth, before the shader does. With a kill, the discarded pixel
    // would already have left its depth; a depth written by the shader would be ignored; and
    // memory exports of pixels failing the test would be lost. Each of these therefore rules the
    // mode out.
    if (depth_handling == 1 && !interlocked_render_target_emulation && !shader.kills_pixels() &&
        !shader.writes_depth() && !shader.memexport_data_written()) {
      b.addExecutionMode(state_.main_function, spv::ExecutionModeEarlyFragmentTests);
    }
    // The capability and the execution mode must be of the same kind, per sample or per pixel, so
    // they are chosen together.
    if (interlocked_render_target_emulation) {
      if (features_.interlock_per_sample) {
        b.addCapability(spv::CapabilityFragmentShaderSampleInterlockEXT);
        b.addExecutionMode(state_.main_function, spv::ExecutionModeSampleInterlockOrderedEXT);
      } else {
        b.addCapability(spv::CapabilityFragmentShaderPixelInterlockEXT);
        b.addExecutionMode(state_.main_function, spv::ExecutionModePixelInterlockOrderedEXT);
      }
    }
  } else if (kind == HostStageKind::kMemExportCompute) {
    model = spv::ExecutionModelGLCompute;
    // A local size of one makes each workgroup a single invocation, so the dispatch size is the
    // number of invocations.
    b.addExecutionMode(state_.main_function, spv::ExecutionModeLocalSize, 1, 1, 1);
  } else if (kind >= HostStageKind::kTessIsolinesA && kind <= HostStageKind::kTessQuadsB) {
    model = spv::ExecutionModelTessellationEvaluation;
    // These upper bounds rely on the kinds being ordered isolines, triangles, quads. The enclosing
    // condition has already excluded anything outside that range.
    if (kind <= HostStageKind::kTessIsolinesB) {
      b.addExecutionMode(state_.main_function, spv::ExecutionModeIsolines);
    } else if (kind <= HostStageKind::kTessTrianglesB) {
      b.addExecutionMode(state_.main_function, spv::ExecutionModeTriangles);
    } else {
      b.addExecutionMode(state_.main_function, spv::ExecutionModeQuads);
    }
    b.addExecutionMode(state_.main_function, vertex_modification().tessellation_spacing()
                                                 ? spv::ExecutionModeSpacingFractionalEven
                                                 : spv::ExecutionModeSpacingEqual);
    b.addExecutionMode(state_.main_function, spv::ExecutionModeVertexOrderCw);
  }
  // Each of the three float modes needs its capability as well as the mode. The operand 32 limits
  // it to 32-bit floats, the width of the float type used here.
  if (features_.flush_float_denormals) {
    b.addCapability(spv::CapabilityDenormFlushToZero);
    b.addExecutionMode(state_.main_function, spv::ExecutionModeDenormFlushToZero, 32);
  }
  if (features_.preserve_float_specials) {
    b.addCapability(spv::CapabilitySignedZeroInfNanPreserve);
    b.addExecutionMode(state_.main_function, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
  }
  if (features_.round_float_to_nearest_even) {
    b.addCapability(spv::CapabilityRoundingModeRTE);
    b.addExecutionMode(state_.main_function, spv::ExecutionModeRoundingModeRTE, 32);
  }

  // The interface list is read here, after the completion steps, so that variables added while
  // emitting them are still included.
  b.AddEntryPoint(model, *state_.main_function, "main", state_.interface_ids.data(),
                  state_.interface_ids.size());

  if (!empty_pixel_shader_mode_) {
    // Sampler bindings come after the textures, and the number of textures is known only when the
    // shader has been translated. With 3 textures and 2 samplers, the samplers get bindings 3 and
    // 4.
    for (size_t k = 0; k < state_.sampler_slots.size(); ++k) {
      b.addDecoration(state_.sampler_slots[k].variable, spv::DecorationBinding,
                      int(state_.texture_slots.size() + k));
    }
  }

  // Decorations of results in blocks that are not written are left out.
  std::vector<uint8_t> bytes;
  b.DumpBytes(*state_.main_function, bytes);
  return bytes;
}

// Copies the texture and sampler lists from the translator to the shader. Translations of one
// shader may finish on several threads, so the first valid one stores the lists and the others
// leave them alone. Invalid translations return before claiming that role.
void SpirvShaderTranslator::AfterTranslation() {
  Shader::Translation* translation = current_translation();
  if (!translation->is_valid) return;
  auto* shader = dynamic_cast<SpirvShader*>(translation->shader);
  if (!shader) return;
  // 0: nobody has stored the lists; 1: a translation is storing them; 2: they
  // are complete (readers check for 2 with acquire ordering).
  uint32_t expected = 0;
  // A loser returns at once without waiting, so the lists may still be incomplete at that moment.
  // Having finished a translation is therefore no substitute for checking that bindings_stored is
  // 2.
  if (!shader->bindings_stored.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    return;
  }
  shader->texture_binding_words.clear();
  shader->sampler_binding_words.clear();
  for (const TextureSlot& slot : state_.texture_slots) {
    // Packs the fetch constant in bits 0 to 4, the dimension in bits 5 and 6 and the sign flag in
    // bit 7. Fetch constant 3, dimension 2 and signed give 3 + 64 + 128 = 0xC3. Readers must
    // unpack with the same layout.
    shader->texture_binding_words.push_back((slot.fetch_constant & 0x1F) |
                                            ((uint32_t(slot.dimension) & 3) << 5) |
                                            (uint32_t(slot.is_signed) << 7));
    shader->texture_fetch_constants_used |= 1u << (slot.fetch_constant & 0x1F);
  }
  for (const SamplerSlot& slot : state_.sampler_slots) {
    // The filters take two bits each from bit 5 and the anisotropy three bits from bit 11. Fetch
    // constant 3 with mag 1, min 1, mip 2 and aniso 4 gives 3 + 32 + 128 + 1024 + 8192 = 0x24A3.
    shader->sampler_binding_words.push_back(
        (slot.fetch_constant & 0x1F) | ((slot.mag_filter & 3) << 5) | ((slot.min_filter & 3) << 7) |
        ((slot.mip_filter & 3) << 9) | ((slot.aniso_filter & 7) << 11));
  }
  // The release store comes after the last list write, so a thread that reads 2 with acquire
  // ordering also sees the complete lists.
  shader->bindings_stored.store(2, std::memory_order_release);
}

// Runs the normal translation path on a pixel shader without microcode, with a flag that skips the
// guest parts. The caller gets a copy of the words, because the shader and its translation are
// local and end with this call.
std::vector<uint32_t> SpirvShaderTranslator::EmptyPixelShader(uint32_t depth_handling) {
  // However the translation ends, the translator's next one is a whole one.
  struct EmptyPixelShaderMode {
    bool& mode;
    explicit EmptyPixelShaderMode(bool& flag) : mode(flag) { mode = true; }
    ~EmptyPixelShaderMode() { mode = false; }
    // A copy of this guard would clear the flag when destroyed, possibly while the translation is
    // still running, so copying is ruled out.
    EmptyPixelShaderMode(const EmptyPixelShaderMode&) = delete;
    EmptyPixelShaderMode& operator=(const EmptyPixelShaderMode&) = delete;
  } empty_mode(empty_pixel_shader_mode_);
  SpirvShader shader(ShaderType::kPixel, 0, nullptr, 0, false);
  duv::string::StringBuffer text;
  // TranslateAnalyzedShader works from the results of the analysis, so the analysis has to run
  // first even though there is nothing to analyze.
  shader.AnalyzeUcode(text, {});
  // Clears the three-bit field at bits 46 to 48 of the default modification and puts the requested
  // value there. Larger arguments are cut to three bits, so 9 would act as 1.
  uint64_t modification = (DefaultPixelShaderModification(0) & ~(uint64_t{7} << 46)) |
                          (uint64_t(depth_handling & 7) << 46);
  Shader::Translation& translation = shader.TranslationFor(modification);
  TranslateAnalyzedShader(translation);
  // The binary is held as bytes and SPIR-V is made of 32-bit words, so the count is divided by
  // four. An empty binary gives an empty result, and callers should check for that before creating
  // a module.
  std::vector<uint32_t> words(translation.translated_binary.size() / sizeof(uint32_t));
  if (!words.empty()) {
    std::memcpy(words.data(), translation.translated_binary.data(),
                words.size() * sizeof(uint32_t));
  }
  return words;
}

}  // namespace duv::graphics
