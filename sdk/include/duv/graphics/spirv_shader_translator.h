// The SPIR-V translator: turns an analysed guest shader into a SPIR-V module,
// once per 64-bit shader modification word.
//
// The translator's source files, one per concern
// (sdk/src/graphics/pipeline/shader/translator/):
//   spirv_translator.cpp               construction, features, modifications, reset
//   spirv_translator_module.cpp        module layout, set-up and finish, guest memory access
//   spirv_translator_control_flow.cpp  the main loop, address dispatch, exec conditions, loops
//   spirv_translator_operands.cpp      operand loading, result storing, predication, gamma
//   spirv_translator_alu.cpp           ALU instructions and the vector operations
//   spirv_translator_alu_scalar.cpp    the scalar operations
//   spirv_translator_vertex.cpp        vertex inputs, index prologue, outputs, rectangles
//   spirv_translator_fetch.cpp         vertex fetch
//   spirv_translator_texture.cpp       texture fetch and sampling, texture and sampler bindings
//   spirv_translator_memexport.cpp     memory export
//   spirv_translator_pixel.cpp         pixel interface, prologue and completion
//   spirv_translator_edram.cpp         the interlocked render-target path
//
// Contents
//   [SECTION] Features and shader modifications
//   [SECTION] Translator
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duv/graphics/shader_translator.h"
#include "duv/graphics/spirv_builder.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Features and shader modifications
//-----------------------------------------------------------------------------

// What a Vulkan device offers the translator (the part of it that the
// features are derived from).
struct SpirvDeviceDescription {
  uint32_t api_version = 0;  // VK_MAKE_API_VERSION form
  bool spirv_1_4_extension = false;
  uint32_t max_storage_buffer_range = 0;
  bool full_draw_index_uint32 = false;
  bool vertex_pipeline_stores_and_atomics = false;
  bool fragment_stores_and_atomics = false;
  bool shader_clip_distance = false;
  bool shader_cull_distance = false;
  bool image_view_format_swizzle = false;
  bool signed_zero_inf_nan_preserve_float32 = false;
  bool denorm_flush_to_zero_float32 = false;
  bool rounding_mode_rte_float32 = false;
  bool fragment_shader_sample_interlock = false;
  bool shader_demote_to_helper_invocation = false;
  bool sample_rate_shading = false;
};

class SpirvShaderTranslator : public ShaderTranslator {
 public:
  struct Features {
    Features() : Features(false) {}
    // Every flag equal to `all`; SPIR-V 1.5 and no range limit when true,
    // else 1.0 and 128 MiB.
    explicit Features(bool all);
    explicit Features(const SpirvDeviceDescription& device);

    uint32_t spirv_version_word = 0x00010000;
    uint32_t storage_buffer_range_limit = 0x08000000;
    bool host_32bit_indices = false;
    bool vertex_memory_writes = false;
    bool pixel_memory_writes = false;
    bool clip_distance = false;  // carried, not read
    bool cull_distance = false;  // carried, not read
    bool host_texture_swizzle = false;
    bool preserve_float_specials = false;
    bool flush_float_denormals = false;
    bool round_float_to_nearest_even = false;
    bool interlock_per_sample = false;
    bool kill_demotes_to_helper = false;
    bool sample_mask_writes = false;
  };

  // What the host runs for a guest vertex shader.
  enum class HostStageKind : uint32_t {
    kVertex = 0,
    kTessIsolinesA = 1,
    kTessIsolinesB = 2,
    kTessTrianglesA = 3,
    kTessTrianglesB = 4,
    kTessQuadsA = 5,
    kTessQuadsB = 6,
    kMemExportCompute = 8,
    kPointListAsSprites = 9,
    kRectangleList = 10,
  };

  // The vertex shader modification word.
  struct VertexModification {
    uint64_t value = 0;
    uint32_t passed_interpolators() const { return uint32_t(value & 0xFFFF); }
    bool writes_point_output() const { return (value >> 16) & 1; }
    uint32_t register_count() const { return uint32_t(value >> 17) & 0xFF; }
    uint32_t clip_plane_count() const { return uint32_t(value >> 25) & 7; }
    bool clip_planes_as_cull() const { return (value >> 28) & 1; }
    bool kill_as_cull_distance() const { return (value >> 29) & 1; }
    uint32_t sprite_clip_mode() const { return uint32_t(value >> 30) & 3; }
    // Values outside the table count as a plain vertex shader.
    HostStageKind host_stage_kind() const;
    uint32_t tessellation_spacing() const { return uint32_t(value >> 36) & 3; }
    uint32_t clip_distance_count() const;
    uint32_t cull_distance_count() const;
  };

  // The pixel shader modification word.
  struct PixelModification {
    uint64_t value = 0;
    uint32_t passed_interpolators() const { return uint32_t(value & 0xFFFF); }
    uint32_t centroid_interpolators() const { return uint32_t(value >> 16) & 0xFFFF; }
    uint32_t register_count() const { return uint32_t(value >> 32) & 0xFF; }
    bool generated_values_enabled() const { return (value >> 40) & 1; }
    uint32_t generated_values_register() const { return uint32_t(value >> 41) & 0xF; }
    bool generated_values_from_point() const { return (value >> 45) & 1; }
    uint32_t depth_handling() const { return uint32_t(value >> 46) & 7; }
  };

  //---------------------------------------------------------------------------
  // [SECTION] Translator
  //---------------------------------------------------------------------------

  explicit SpirvShaderTranslator(const Features& features);
  ~SpirvShaderTranslator() override;

  uint64_t DefaultVertexShaderModification(uint32_t register_count,
                                           uint32_t host_stage_kind) const override;
  uint64_t DefaultPixelShaderModification(uint32_t register_count) const override;

  // The words of a pixel shader without instructions, for draws that need
  // only depth.
  std::vector<uint32_t> EmptyPixelShader(uint32_t depth_handling);

  const Features& features() const { return features_; }

  // Construction settings; change them before the first translation.
  bool two_sample_render_targets = true;
  bool two_sample_rasterization = true;
  bool interlocked_render_target_emulation = false;
  uint32_t target_scale_x = 1;
  uint32_t target_scale_y = 1;
  float target_scale_float_x = 1.0f;
  float target_scale_float_y = 1.0f;
  bool scale_from_constants = false;

  // Descriptor sets and bindings of translated modules.
  static constexpr uint32_t kDescriptorSetSharedMemory = 0;
  static constexpr uint32_t kDescriptorSetConstants = 1;
  // Textures and samplers: set 2 in vertex shaders (every host stage kind
  // of a guest vertex shader), set 3 in pixel shaders.  In each set the
  // textures take bindings 0 to T - 1 in the order of `texture_binding_words`
  // of the shader, then the samplers T to T + S - 1 in the order of
  // `sampler_binding_words` (see SpirvShader in shader.h).
  static constexpr uint32_t kDescriptorSetTexturesVertex = 2;
  static constexpr uint32_t kDescriptorSetTexturesPixel = 3;
  static constexpr uint32_t kBindingSystemConstants = 0;
  static constexpr uint32_t kBindingFloatConstantsVertex = 1;
  static constexpr uint32_t kBindingFloatConstantsPixel = 2;
  static constexpr uint32_t kBindingBoolLoopConstants = 3;
  static constexpr uint32_t kBindingFetchConstants = 4;

  // Members of XeSystemConstants, in member order.
  enum SystemConstant : uint32_t {
    kSystemConstantFlags,
    kSystemConstantVertexIndexLoadAddress,
    kSystemConstantVertexIndexEndian,
    kSystemConstantLineLoopClosingIndex,
    kSystemConstantVertexBaseIndex,
    kSystemConstantVertexIndexReset,
    kSystemConstantComputeMemExportVertexCount,
    kSystemConstantUserClipPlanes,
    kSystemConstantVertexIndexMin,
    kSystemConstantVertexIndexMax,
    kSystemConstantNdcScale,
    kSystemConstantPointVertexDiameterMin,
    kSystemConstantNdcOffset,
    kSystemConstantPointVertexDiameterMax,
    kSystemConstantPointConstantDiameter,
    kSystemConstantPointScreenDiameterToNdcRadius,
    kSystemConstantTexturesResolutionScaled,
    kSystemConstantTextureSwizzledSigns,
    kSystemConstantTextureSwizzles,
    kSystemConstantAlphaTestReference,
    kSystemConstantAlphaToMask,
    kSystemConstantEdram32bppTilePitchDwordsScaled,
    kSystemConstantEdramDepthBaseDwordsScaled,
    kSystemConstantColorExpBias,
    kSystemConstantEdramPolyOffsetFrontScale,
    kSystemConstantEdramPolyOffsetBackScale,
    kSystemConstantEdramPolyOffsetFrontOffset,
    kSystemConstantEdramPolyOffsetBackOffset,
    kSystemConstantEdramStencilFront,
    kSystemConstantEdramStencilBack,
    kSystemConstantEdramRtBaseDwordsScaled,
    kSystemConstantEdramRtFormatFlags,
    kSystemConstantEdramRtBlendFactorsOps,
    kSystemConstantEdramRtKeepMask,
    kSystemConstantEdramRtClamp,
    kSystemConstantEdramBlendConstant,
    kSystemConstantTextureResolutionScale,
    kSystemConstantPixelPositionScaleReciprocal,
  };

  // Bits of the system constants' `flags`.
  enum SystemFlag : uint32_t {
    kSysFlagVertexIndexLoad = 1u << 0,
    kSysFlagComputeOrExpandedVertexIndexLoad = 1u << 1,
    kSysFlagVertexIndexLoad32Bit = 1u << 2,
    kSysFlagComputeMemExportPrimitiveReset = 1u << 3,
    kSysFlagComputeMemExportNoIndexLoad = 1u << 4,
    kSysFlagComputeMemExportIndexInR1 = 1u << 5,
    kSysFlagComputeMemExportTrianglePatches = 1u << 6,
    kSysFlagComputeMemExportQuadPatches = 1u << 7,
    kSysFlagXyDividedByW = 1u << 8,
    kSysFlagZDividedByW = 1u << 9,
    kSysFlagWNotReciprocal = 1u << 10,
    kSysFlagPrimitivePolygonal = 1u << 11,
    kSysFlagPrimitiveLine = 1u << 12,
    kSysFlagMsaaSamplesShift = 13,
    kSysFlagDepthFloat24 = 1u << 15,
    kSysFlagAlphaTestFunctionShift = 16,
    kSysFlagColorTargetGammaShift = 19,
    kSysFlagEdramDepthStencil = 1u << 23,
    kSysFlagDepthPassIfLess = 1u << 24,
    kSysFlagDepthPassIfEqual = 1u << 25,
    kSysFlagDepthPassIfGreater = 1u << 26,
    kSysFlagDepthWrite = 1u << 27,
    kSysFlagStencilTest = 1u << 28,
    kSysFlagDepthStencilEarlyWrite = 1u << 29,
  };

  // A texture binding and a sampler binding of the translation, filled by
  // the texture fetch step in the order of first request; a texture's
  // binding is its list position, a sampler's the texture count plus its
  // list position.
  //
  // A texture variable is named "xe_texture{fetch constant}_{2d|3d|cube}_{u|s}"
  // (u the unsigned view of the texture, s the signed one) and is a sampled
  // float image: 2D arrayed (2D, 1D and stacked textures, 1D at layer 0), 3D
  // or cube.  A sampler variable is named "xe_sampler{fetch constant}_"
  // followed by one letter for each of the magnification, minification and
  // mip filters (p point, l linear, b basemap, f the fetch constant's own)
  // and, unless the anisotropy is the fetch constant's own, "_a0" (none) or
  // "_a{1|2|4|8|16}" (the maximum ratio).
  struct TextureSlot {
    uint32_t fetch_constant = 0;
    TextureDimension dimension = TextureDimension::k2D;  // k2D, k3D or kCube
    bool is_signed = false;
    spv::Id variable = 0;
  };
  struct SamplerSlot {
    uint32_t fetch_constant = 0;
    uint32_t mag_filter = 0;  // kTextureFilter*: point, linear, basemap, keep
    uint32_t min_filter = 0;
    uint32_t mip_filter = 0;
    uint32_t aniso_filter = 0;  // 0 none, 1-5 ratios 1 to 16, 7 keep
    spv::Id variable = 0;
  };

 protected:
  // -- Phases (spirv_translator.cpp, spirv_translator_module.cpp)
  void ResetTranslation() override;
  uint32_t DynamicRegisterCount() const override;
  void BeginTranslation() override;
  std::vector<uint8_t> FinishTranslation() override;
  void AfterTranslation() override;

  // -- Control flow (spirv_translator_control_flow.cpp)
  void EmitLabel(uint32_t cf_index) override;
  void EmitExecBegin(const DecodedExec& exec) override;
  void EmitExecEnd(const DecodedExec& exec) override;
  void EmitLoopStart(const DecodedLoopStart& loop_start) override;
  void EmitLoopEnd(const DecodedLoopEnd& loop_end) override;
  void EmitJump(const DecodedJump& jump) override;
  void EmitAlloc(const DecodedAlloc& alloc, uint8_t pending_memexport_mask) override;

  // -- Instructions
  void EmitVertexFetch(const DecodedVertexFetch& fetch) override;    // spirv_translator_fetch.cpp
  void EmitTextureFetch(const DecodedTextureFetch& fetch) override;  // spirv_translator_fetch.cpp
  void EmitAluInstruction(const DecodedAluInstruction& instruction,
                          uint8_t memexport_mask) override;  // spirv_translator_alu.cpp

 private:
  // Tests build small modules around single emitters.
  friend class SpirvShaderTranslatorTestAccess;
  using Id = spv::Id;

  bool is_vertex_shader() const { return current_shader().type() == ShaderType::kVertex; }
  bool is_pixel_shader() const { return current_shader().type() == ShaderType::kPixel; }
  VertexModification vertex_modification() const { return {current_translation()->modification}; }
  PixelModification pixel_modification() const { return {current_translation()->modification}; }
  HostStageKind host_stage_kind() const;

  // -- Module layout (spirv_translator_module.cpp)
  // Starts the module with the declarations every module of this translator
  // begins with, copied from the set-up prefix once it is made.
  void StartModule();
  // Calls visit(Id&) on each translator member the set-up prefix sets.
  template <typename Visit>
  void VisitSetUpPrefixIds(Visit&& visit);
  void DeclareTypesAndConstants();
  void DeclareSystemConstants();
  void DeclareFloatConstants();
  void DeclareBoolLoopConstants();
  void DeclareFetchConstants();
  void DeclareSharedMemory();
  void DeclareFunctionVariables();
  bool ShaderMayWriteMemory() const;
  void AddInterfaceVariable(Id variable) { state_.interface_ids.push_back(variable); }
  Id SystemConstantPointer(SystemConstant member, Id pointee_type);
  Id LoadSystemConstant(SystemConstant member, Id type);
  // A uint holding guest memory word `dword_index` (an int id), through the
  // module's function for it.
  Id LoadSharedMemoryDword(Id dword_index);
  // `value` (uint or uvecN) with its bytes swapped by the guest endian mode,
  // through the module's function for that component count.
  Id SwapEndian32(Id value, Id endian);
  // Helper functions, each made once per translation where first needed:
  // StartHelperFunction makes the function and builds its entry block, and
  // EndHelperFunction returns (`value`, or nothing when 0) and builds on
  // in `resume`.
  spv::Function* StartHelperFunction(Id return_type, const std::vector<Id>& parameter_types,
                                     const char* name);
  void EndHelperFunction(Id value, spv::Block* resume);
  template <typename... Arguments>
  Id CallFunction(const spv::Function& function, Arguments... arguments) {
    return builder_->createOp(spv::OpFunctionCall, function.getReturnType(),
                              {function.getId(), Id(arguments)...});
  }
  Id TypeFloatN(uint32_t n) const { return type_float_vectors_[n - 1]; }
  Id TypeUintN(uint32_t n) const { return type_uint_vectors_[n - 1]; }
  Id TypeIntN(uint32_t n) const { return type_int_vectors_[n - 1]; }
  Id TypeBoolN(uint32_t n) const { return type_bool_vectors_[n - 1]; }
  // Scalar and smeared constants, looked up in a table of this translation
  // (the builder's own lookup walks every constant of the type).  The lookup
  // is inline; a constant not made yet is made out of line.
  Id ConstFloatN(float value, uint32_t n) {
    if (Id id = constants_.Find(ConstFloatKey(std::bit_cast<uint32_t>(value), n))) return id;
    return MakeConstFloatN(value, n);
  }
  Id ConstUint(uint32_t value) {
    if (Id id = constants_.Find(kConstUintKey | value)) return id;
    return MakeConstUint(value);
  }
  Id ConstInt(int32_t value) {
    if (uint32_t(value) < state_.small_ints.size() && state_.small_ints[uint32_t(value)]) {
      return state_.small_ints[uint32_t(value)];
    }
    return MakeConstInt(value);
  }
  Id ConstFloat(float value) { return ConstFloatN(value, 1); }
  Id ConstFloatBits(uint32_t bits) { return ConstFloatN(std::bit_cast<float>(bits), 1); }
  static constexpr uint64_t ConstFloatKey(uint32_t bits, uint32_t n) {
    return (uint64_t{n} << 40) | bits;
  }
  static constexpr uint64_t kConstIntKey = (uint64_t{1} << 40) | (uint64_t{1} << 32);
  static constexpr uint64_t kConstUintKey = (uint64_t{1} << 40) | (uint64_t{2} << 32);
  Id MakeConstFloatN(float value, uint32_t n);
  Id MakeConstUint(uint32_t value);
  Id MakeConstInt(int32_t value);

  // -- Control flow (spirv_translator_control_flow.cpp)
  void StartMainLoop();
  void CompleteMainLoop();
  // Adds the main loop's continue block with the next address value.
  void CompleteDispatchLatch();
  // 0 unconditional, 1 bool constant, 2 predicate.
  void MatchExecCondition(uint32_t kind, uint32_t bool_index, bool condition);
  void EndExecCondition();
  void EndPredicatedRun();
  // Code after a branch goes to a new block (control never reaches it).
  void StartBlockIfTerminated() {
    if (builder_->IsBuildPointTerminated()) StartUnreachableBlock();
  }
  void StartUnreachableBlock();
  // Closes `block`: branches to it when the current block runs on, adds it
  // to the function and makes it current.
  void CloseBlock(spv::Block*& block);
  Id LoadBoolConstant(uint32_t bool_index);
  Id LoadLoopConstant(uint32_t loop_constant);
  // Jumps to guest control-flow index `address` through the dispatch loop.
  void BranchToAddress(uint32_t address);

  // -- Operands and results (spirv_translator_operands.cpp)
  Id OperandIndex(AddressingMode addressing, uint32_t index, bool is_float_constant);
  // Where absolute float constant `index` lies in the module's array of them.
  uint32_t PackedFloatConstantIndex(uint32_t index) const;
  // An operand's vec4: an absolute register's or float constant's value the
  // block already holds, else loaded.
  Id LoadOperandVector(const DecodedOperand& operand) {
    if (operand.addressing == AddressingMode::kAbsolute && operand.index < 256) {
      const BlockValues& values = CurrentBlockValues();
      if (operand.source == OperandSource::kRegister) {
        const BlockValue& value = values.register_values[operand.index];
        if (value.generation == values.value_generation && state_.var_registers) return value.id;
      } else if (operand.source == OperandSource::kFloatConstant) {
        const BlockValue& value = values.float_constants[operand.index];
        if (value.generation == values.block_generation && state_.uniform_float_constants) {
          return value.id;
        }
      }
    }
    return LoadOperandVectorAnew(operand);
  }
  Id LoadOperandVectorAnew(const DecodedOperand& operand);
  // The pointer to a register, made once per block for an absolute index.
  Id RegisterPointer(AddressingMode addressing, uint32_t index);
  // Every register store outside WriteResult makes the current block's
  // known register values stale.
  void ForgetRegisterValues() { ++block_values_.value_generation; }
  Id SelectComponents(Id vec4, const DecodedOperand& operand, uint32_t component_mask);
  // `value` with the operand's absolute value and negation applied.
  Id ModifyOperand(Id value, const DecodedOperand& operand, bool invert_negate = false,
                   bool force_absolute = false) {
    if (!value ||
        (!force_absolute && !operand.is_absolute && invert_negate == operand.is_negated)) {
      return value;
    }
    return ApplyOperandModifiers(value, force_absolute || operand.is_absolute,
                                 invert_negate != operand.is_negated);
  }
  Id ApplyOperandModifiers(Id value, bool absolute, bool negate);
  Id OperandComponents(Id vec4, const DecodedOperand& operand, uint32_t component_mask,
                       bool invert_negate = false, bool force_absolute = false) {
    return ModifyOperand(SelectComponents(vec4, operand, component_mask), operand, invert_negate,
                         force_absolute);
  }
  std::pair<Id, Id> ScalarOperandPair(Id vec4, const DecodedOperand& operand,
                                      bool invert_negate = false, bool force_absolute = false);
  uint32_t EqualOperandComponents(const DecodedOperand& a, const DecodedOperand& b) const;
  void WriteResult(const DecodedResult& result, Id value, bool allow_export_address) {
    if (result.used_mask) WriteUsedResult(result, value, allow_export_address);
  }
  void WriteUsedResult(const DecodedResult& result, Id value, bool allow_export_address);
  // The steps of a result's write: the target, the value's components
  // mapped to the target's, and the stored value assembled.
  Id ResultTargetPointer(const DecodedResult& result, bool allow_export_address);
  struct ResultWrite {
    Id pointee = 0;  // the target's type
    uint32_t n = 0;  // its component count
    Id value = 0;
    uint32_t value_size = 0;
    uint32_t constant_mask = 0, value_mask = 0;
    uint32_t mapped[4] = {};  // the value's component of each target component
  };
  // Both are inline in spirv_translator_operands.cpp, in the one function
  // that runs for every result.
  static inline void MapResultComponents(const DecodedResult& result, uint32_t value_size,
                                         uint32_t (&mapped)[4]);
  // `known_value`: the target register's value the block holds, or 0.
  inline Id AssembleResult(const DecodedResult& result, const ResultWrite& write, Id target,
                           Id known_value);
  // A point size kept between the minimum and maximum diameters.
  Id ClampPointSize(Id assembled, Id pointee);
  // Opens, keeps or ends the run of instructions under the predicate that
  // an instruction needs.
  void PredicateInstruction(bool is_predicated, bool predicate_condition) {
    if (is_predicated || state_.predicated_run_exit)
      ChangePredication(is_predicated, predicate_condition);
  }
  void ChangePredication(bool is_predicated, bool predicate_condition);
  Id PwlGammaDecode(Id value, bool is_clamped);
  Id PwlGammaEncode(Id value, bool is_clamped);
  // The register receiving generated pixel values, or 0xFFFFFFFF.
  uint32_t ParamGenSlot() const;
  // The needed value components of a result.
  static uint32_t NeededComponents(const DecodedResult& result) { return result.read_mask; }
  // The number of bits set in a mask of four components (a nibble table:
  // std::popcount is a library call on the baseline instruction set).
  static uint32_t ComponentCount(uint32_t mask) {
    return uint32_t(0x4332322132212110ull >> (4 * (mask & 0xF))) & 0xF;
  }

  // -- ALU (spirv_translator_alu.cpp, spirv_translator_alu_scalar.cpp)
  Id EmitVectorOperation(const DecodedAluInstruction& instruction, uint8_t memexport_mask,
                         bool& predicate_written);
  Id EmitScalarOperation(const DecodedAluInstruction& instruction, uint8_t memexport_mask,
                         bool& predicate_written);
  // A vector operation's operands, loaded, and the result's needed
  // components; the operations of more than a few steps have a function
  // each.
  struct VectorOperands {
    const DecodedOperand* ops = nullptr;
    std::array<Id, 3> loaded{};
    uint32_t needed = 0;
  };
  Id ReadVectorOperand(const VectorOperands& operands, uint32_t i, uint32_t mask);
  // Whether a and b read the same value in every needed component.
  bool SameVectorOperands(const VectorOperands& operands) const;
  // Component `position` of a value read with `mask` (a float or vecN).
  Id ComponentOfRead(Id value, uint32_t mask, uint32_t position);
  Id EmitMax4(const VectorOperands& operands);
  Id EmitDst(const VectorOperands& operands);
  // maxa: a0 from a.w, and max.
  Id EmitMaxA(const VectorOperands& operands);
  // setp_*_push: the predicate from the w components (stored), the result
  // from the x components.
  Id EmitSetpPush(const VectorOperands& operands, uint32_t opcode);
  Id EmitCube(const VectorOperands& operands);
  // A scalar operation's a and b: components 0 and 1 of the one operand,
  // or component 0 of each of the two.
  struct ScalarOperands {
    Id a = 0, c = 0;
    bool same_component = false;
  };
  ScalarOperands LoadScalarOperands(const DecodedAluInstruction& instruction);
  // mulsc_prev2: a * the previous result, -FLT_MAX where either is not a
  // finite number or b is not above 0.
  Id EmitMulsPrev2(const DecodedOperand& operand, Id a, Id c);
  // The predicate-setting operations (the predicate stored).
  Id EmitScalarSetp(uint32_t opcode, Id a);
  Id EmitScalarKill(uint32_t opcode, Id a, uint8_t memexport_mask);
  // `product` of the factors a and b with +0 where either factor is ±0.
  Id GuardZeroProduct(Id product, Id a, Id b);
  // Guest operations as functions of the module, made on first use for each
  // component count (vector instructions use the four-component ones):
  // products under the zero rule and, where the device does not keep
  // specials, min, max and the comparisons with their NaN tests.
  enum class AluFunction : uint32_t {
    kMul,     // a * b
    kMad,     // a * b + c
    kDot,     // dp3 or dp4: float (a, b)
    kDp2Add,  // float (vec2 a, vec2 b, float c)
    kMax,
    kMin,
    kSeq,  // 1 where a == b, else 0; sgt, sge and sne with >, >= and !=
    kSgt,
    kSge,
    kSne,
    kCndEq,  // b where a == 0, else c; cndge and cndgt with >= and >
    kCndGe,
    kCndGt,
    kCount
  };
  // The operation on a, b (and c for mad, dp2add and cnd), all of one
  // component count: a call of the module's function for it, or, where
  // AluOperationInPlace (the code is no longer than a call), the code itself.
  Id AluOperation(AluFunction kind, Id a, Id b, Id c = 0);
  bool AluOperationInPlace(AluFunction kind) const;
  // The operation's code at the current build point.
  Id EmitAluOperationCode(AluFunction kind, Id a, Id b, Id c);
  // Guest comparisons and tests of special values.  Without the device's
  // guarantee that infinities and NaN survive (preserve_float_specials),
  // they are made on the bit patterns as well, which no float assumption
  // of a driver can fold away.
  Id FloatCompare(spv::Op op, Id a, Id b);
  // Whether a value is NaN, or with `negate` whether it is not.
  Id FloatIsNan(Id value, bool negate = false);
  Id FloatIsZero(Id value);
  Id FloatEqualsBits(Id value, uint32_t bits);
  Id SelectFloat(Id condition, Id a, Id b);
  void KillIf(Id condition, uint8_t memexport_mask);
  Id ExtInst(uint32_t instruction, Id type, Id a) {
    return builder_->EmitExtInst(type, ext_inst_glsl_std_450_, instruction, a);
  }
  Id ExtInst(uint32_t instruction, Id type, Id a, Id b) {
    return builder_->EmitExtInst(type, ext_inst_glsl_std_450_, instruction, a, b);
  }
  Id ExtInst(uint32_t instruction, Id type, Id a, Id b, Id c) {
    return builder_->EmitExtInst(type, ext_inst_glsl_std_450_, instruction, a, b, c);
  }

  // -- Vertex side (spirv_translator_vertex.cpp)
  void DeclareVertexInterface();
  void EmitVertexPrologue();
  // The steps of the prologue: the function variables and outputs set to
  // their start values, the tessellation registers, the raw host index, the
  // guest index, and the memory-export stage's registers.
  void StartVertexShaderVariables(HostStageKind kind);
  // Memory export only where `condition` holds as well.
  void NarrowMemoryExport(Id condition);
  void StoreTessellationRegisters(HostStageKind kind);
  // The host's vertex or invocation index (uint), a line loop's closing
  // index as 0.
  Id RawVertexIndex(bool compute, Id host_index);
  // The guest index of raw index `d`, loaded or from the host's index
  // buffer, byte-swapped.
  Id GuestVertexIndex(HostStageKind kind, Id d);
  // The memory-export stage: patch vertices, or the index `f` in r0.x or r1.x.
  void StoreMemExportVertexRegisters(Id d, Id f);
  void EmitVertexEpilogue();
  void CompleteRectangle();
  // The steps of a rectangle's completion: each guest vertex's quantities
  // stored, the program run again for the next guest vertex, and at the
  // third the host corner's quantities written.
  struct RectangleQuantity {
    Id output_pointer = 0;
    Id stored = 0;  // the function variable of the three guest vertices' copies
    Id type = 0;
  };
  std::vector<RectangleQuantity> RectangleQuantities();
  void RestartForNextRectangleVertex(Id n, Id host_index);
  // r is the vertex opposite the longest edge, and host corner 3 completes
  // the parallelogram.
  void WriteRectangleCorner(const std::vector<RectangleQuantity>& quantities, Id host_index);
  Id SystemFlag(uint32_t flag);
  // The guest index of `element` (uint) of the guest index buffer, loaded
  // when `condition` holds (else the element itself), byte-swapped.
  Id LoadGuestIndex(Id condition, Id element);
  // The float index of guest index `e`: base, 24-bit mask and clamp.
  Id FinalVertexIndex(Id e);
  Id LoadPatchIndex(Id position);
  void StoreRegisterComponent(uint32_t reg, uint32_t component, Id value);

  // -- Textures (spirv_translator_texture.cpp)
  // The index of the slot of that key, made with its variable on first use.
  // A 1D texture is a 2D one; aniso filters 6 and above count as 5.
  uint32_t FindOrAddTextureSlot(uint32_t fetch_constant, TextureDimension dimension,
                                bool is_signed);
  uint32_t FindOrAddSamplerSlot(uint32_t fetch_constant, uint32_t mag_filter, uint32_t min_filter,
                                uint32_t mip_filter, uint32_t aniso_filter);
  // The loaded variables of one fetch.
  struct TextureViews {
    Id sampler = 0;
    Id image_unsigned = 0, image_signed = 0;        // 2D array or cube
    Id image_3d_unsigned = 0, image_3d_signed = 0;  // 3D fetches
  };
  // Float sizes of the requested axes and, for 3D fetches, whether the
  // texture is a real 3D one rather than stacked layers.
  struct TextureSizes {
    std::array<Id, 3> size{};
    Id real_3d = 0;
  };
  // An explicit level of detail, or the two gradients.
  struct TextureLod {
    Id explicit_lod = 0;
    Id gradient_x = 0, gradient_y = 0;
  };
  // Word `word` (0 to 191) of the fetch constants, loaded once per block.
  Id LoadFetchConstantWord(uint32_t word);
  // uint (int address, int offset, uint fetch_constant_word_1): a vertex
  // word loaded and swapped, made on first use.
  spv::Function& VertexFetchWordFunction();
  // The steps of a vertex fetch: the element's address, its words loaded,
  // and the words converted by the format's kind.
  enum class VertexFormatKind { kNone, kPacked, kHalf, kInt32, kFloat32 };
  struct VertexFormatLayout {
    VertexFormatKind kind = VertexFormatKind::kNone;
    uint32_t components = 0;
    uint8_t word[4] = {0, 0, 0, 0};    // the element word of each component
    uint8_t offset[4] = {0, 0, 0, 0};  // bit offset in that word (packed forms)
    uint8_t width[4] = {0, 0, 0, 0};   // bit width (packed forms)
  };
  static VertexFormatLayout VertexFormat(uint32_t data_format);
  // Word `word` of vertex fetch constant `constant`; constant 96 lies
  // beyond the block and reads as 0.
  Id VertexFetchConstantWord(uint32_t constant, uint32_t word);
  // The element's first word (int), kept for the mini fetches after it.
  Id VertexFetchAddress(const DecodedVertexFetch& fetch);
  // The loaded words by element word index, and in the order loaded.
  struct VertexFetchWords {
    std::array<Id, 4> by_index{};
    std::array<Id, 4> loaded{};
    uint32_t count = 0;
  };
  // A vector of the first `count` (2 to 4) of `parts`.
  Id ConstructVector(Id type, const std::array<Id, 4>& parts, uint32_t count);
  // The loaded words as one vector of their count.
  Id LoadedWordVector(const VertexFetchWords& words, Id vector_type);
  // One scalar factor: OpFMul for a scalar, OpVectorTimesScalar for a vector.
  Id ScaleVertexValue(Id value, uint32_t n, float factor);
  Id ConvertPackedVertexComponents(const DecodedVertexFetch& fetch,
                                   const VertexFormatLayout& format, uint32_t format_used,
                                   VertexFetchWords& words);
  // The uint constant of a packed vertex field's offset or width (0 to 32).
  Id VertexFieldConstant(uint32_t bits);
  Id LoadTextureFetchWord(uint32_t fetch_constant, uint32_t word) {
    return LoadFetchConstantWord((fetch_constant & 31) * 6 + word);
  }
  // The sizes of `axes` from word 2 of the fetch constant (`size_word`) and,
  // for 3D fetches, word 5.
  void LoadTextureSizes(TextureDimension dimension, uint32_t axes, Id size_word, Id word_5,
                        TextureSizes& sizes);
  // Whether the texture is a copy at the host's higher resolution (bool),
  // 0 when no resolution scale can apply; of the fetch constant given as a
  // uint id where `fetch_constant_id` is not 0.
  Id TexturesResolutionScaled(uint32_t fetch_constant, Id fetch_constant_id = 0);
  Id TextureResolutionScale(uint32_t axis, bool reciprocal);
  bool IsAxisResolutionScaled(uint32_t axis) const;
  // tfetch and getCompTexLOD: the fetched vec4 (its used components count),
  // or 0 with the level of detail in values[0] for getCompTexLOD.  Each is a
  // call of the module's function for its form.
  Id EmitTextureSampling(const DecodedTextureFetch& fetch, uint32_t used,
                         std::array<Id, 4>& values);
  // What decides the code of a sampling's function; the rest of a fetch
  // (its bindings, coordinates, fetch constant, offsets, used components,
  // biases, the source of its gradients) are arguments of the call.
  struct TextureSamplingForm {
    TextureDimension dimension = TextureDimension::k2D;
    bool lod_query = false;  // getCompTexLOD
    bool computed_lod = false;
    bool unnormalized = false;
    uint32_t offset_axes = 0;                         // the axes whose offset is not 0
    uint32_t vol_mag_filter = 0, vol_min_filter = 0;  // 3D fetches
    uint32_t Key() const;
  };
  // The function of `form`: vec4 (sampler, unsigned view, signed view[, 3D
  // unsigned view, 3D signed view] (pointers to the variables), coordinates
  // (float or vecN), uint fetch constant, float offset of each offset axis,
  // uint used codes (bit 2c for used component c), float register level of
  // detail, float instruction bias[, computed level of detail: [bool
  // gradients from the registers (pixel shaders; else the coordinates'
  // derivatives),] vec3 register gradients h, v]): the fetched value as
  // TextureResultFunction gives it.  For getCompTexLOD, float (the views,
  // coordinates and fetch constant): the level of detail.
  spv::Function& MakeTextureSamplingFunction(const TextureSamplingForm& form,
                                             const std::vector<Id>& parameter_types);
  // The steps of a sampling function, in the order it runs them.
  // Its parameters, in the order of the call (the views loaded).
  struct TextureSamplingParameters {
    TextureViews views;
    Id coordinates = 0;
    Id fetch_constant = 0;
    std::array<Id, 3> offsets{};
    Id used_codes = 0, register_lod = 0, lod_bias = 0;
    Id use_register_gradients = 0, gradients_h = 0, gradients_v = 0;
  };
  TextureSamplingParameters TextureSamplingParametersOf(const TextureSamplingForm& form,
                                                        const spv::Function& function);
  // Word `word` of the fetch constant whose first word index is `first_word`.
  Id SampledFetchConstantWord(Id first_word, uint32_t word);
  // The word and shift of field `fetch_constant` (a uint id) of `width` bits
  // in a system constant's uvec4 array holding `per_uint` fields per uint.
  std::pair<Id, Id> FetchConstantSystemBits(SystemConstant member, Id fetch_constant,
                                            uint32_t per_uint, uint32_t width);
  // The sizes the form's normalization, offsets and level of detail need.
  TextureSizes SamplingTextureSizes(const TextureSamplingForm& form, Id first_word);
  // The coordinates normalized and offset; a cube's as a direction.
  std::array<Id, 3> TextureSamplingCoordinates(const TextureSamplingForm& form,
                                               const TextureSamplingParameters& parameters,
                                               const TextureSizes& sizes);
  void OffsetTextureCoordinatesXY(const TextureSamplingForm& form,
                                  const TextureSamplingParameters& parameters,
                                  const TextureSizes& sizes, std::array<Id, 3>& coordinates);
  // z of a 3D fetch: normalized for a real 3D texture, in layers for a
  // stacked one.
  Id TextureCoordinateZ(const TextureSamplingForm& form, Id offset_z, const TextureSizes& sizes,
                        Id z);
  // Cube coordinates (s and t in [1, 2], the face index in z) made a
  // direction.
  void CubeDirection(Id offset_z, std::array<Id, 3>& coordinates);
  // getCompTexLOD's level of detail.
  Id QuerySampledTextureLod(const TextureSamplingForm& form, const TextureViews& views,
                            const TextureSizes& sizes, const std::array<Id, 3>& coordinates,
                            Id signs);
  // The level of detail: the fetch constant's bias, the register's and the
  // instruction's, and for a computed one the scaled gradients.
  TextureLod TextureSamplingLod(const TextureSamplingForm& form,
                                const TextureSamplingParameters& parameters,
                                const TextureSizes& sizes, const std::array<Id, 3>& coordinates,
                                Id word_4);
  // The gradients of the registers, or in pixel shaders, where the call
  // chooses, of the coordinates.
  std::pair<Id, Id> TextureSamplingGradients(const TextureSamplingForm& form,
                                             const TextureSamplingParameters& parameters,
                                             const TextureSizes& sizes,
                                             const std::array<Id, 3>& coordinates);
  // The unsigned and signed views sampled where the used components need.
  std::pair<Id, Id> SampleTextureViews(const TextureSamplingForm& form, const TextureLod& lod,
                                       const TextureViews& views, const TextureSizes& sizes,
                                       Id word_4, Id signs, Id used_codes,
                                       const std::array<Id, 3>& coordinates);
  // getWeights: the fractional texel positions of the used axes.
  void EmitTextureWeights(const DecodedTextureFetch& fetch, uint32_t used,
                          std::array<Id, 4>& weights);
  // vec4 (vec4 unsigned, vec4 signed, uint signs, uint exp_word[, uint
  // swizzle_word, uint swizzle_shift]): the sampled values swizzled (unless
  // the host views do it), by the sign codes (2 bits per component) and the
  // exponent adjustment of the fetch constant's word 3.
  spv::Function& TextureResultFunction();
  // The level of detail relative to the base level, from the signed view
  // when `all_signed` holds, else from the unsigned one.
  Id QueryTextureLod(Id coordinates, Id unsigned_image, Id signed_image, Id sampler, Id all_signed);
  // The unsigned and the signed view sampled where needed (else zero); with
  // a weight, each blended from `previous` toward the new sample.
  std::pair<Id, Id> SampleTexturePair(const TextureLod& lod, Id unsigned_image, Id signed_image,
                                      Id sampler, Id need_unsigned, Id need_signed, Id coordinates,
                                      Id weight, std::pair<Id, Id> previous);
  // A 3D fetch of stacked layers, with the layer filter.
  std::pair<Id, Id> SampleStackedTexture(const TextureSamplingForm& form, const TextureLod& lod,
                                         const TextureViews& views, const TextureSizes& sizes,
                                         Id word_4, Id need_unsigned, Id need_signed,
                                         const std::array<Id, 3>& coordinates);

  // -- Memory export (spirv_translator_memexport.cpp)
  void ExportToMemory(uint8_t memexport_mask);
  // void (vec4 eA, vec4 eM, uint element, uint written): eM converted to
  // eA's format and stored as `element` of the export, when eA is valid and
  // `written` (the export's written eM registers) holds an element that
  // lies before the end of the stream.
  spv::Function& MemoryExportElementFunction();
  // The steps of the element function: the element's format from eA's z,
  // eM's components as integers, eM as up to four words, and the stores by
  // the format's size class.
  struct MemExportElement {
    Id data = 0;  // eM, its red and blue swapped where the format says
    Id normalized = 0, is_signed4 = 0;
    Id size_class = 0, conversion = 0, widths = 0;
  };
  MemExportElement MemExportElementFormat(Id az, Id data);
  Id MemExportIntegers(const MemExportElement& e);
  Id MemExportWords(const MemExportElement& e, Id u);
  void StoreMemExportElement(Id p, Id address, Id element, Id size_class, Id stored);
  // `value` (uvec4) in the export's byte order (0 to 5).
  Id SwapMemExportEndian(Id value, Id endian);
  // Stores `value` at guest word `dword_index` (int), only the bits of
  // `mask` when it is not 0.
  void WriteSharedMemory(Id value, Id dword_index, Id mask);

  // -- Pixel side (spirv_translator_pixel.cpp, spirv_translator_edram.cpp)
  void DeclarePixelShaderInterface();
  void StartPixelShaderMain();
  void CompletePixelShaderMain();
  // Alpha to coverage is possible for this translation.
  bool AlphaToCoveragePossible() const;
  // The host runs early depth and stencil tests: no alpha test then.
  bool HostEarlyFragmentTests() const;
  Id LoadPixelPositionScaleReciprocal(uint32_t component);
  Id LoadMsaaSamplesLog2();
  void EmitAlphaTest();
  void EmitAlphaToCoverage();
  // The interlocked render-target path (spirv_translator_edram.cpp).
  bool InterlockEarlyForm() const;
  void StartInterlockEarlyForm();
  void CompleteInterlockedPixelShader();
  // The steps of its completion: the alpha test and alpha to coverage,
  // the held-back depth and stencil words of the early form, and each
  // colour target's samples blended or stored.
  void InterlockedAlphaTestAndCoverage();
  Id InterlockedAlphaTestPasses(Id alpha);
  void InterlockedAlphaToCoverage(Id alpha);
  void StoreHeldBackDepthStencil();
  void WriteInterlockedColors(bool early);
  void WriteInterlockedColorTarget(uint32_t n, Id written, const std::array<Id, 4>& sample_alive);
  // What the samples of colour target `n` are written with.
  struct InterlockedColorTarget {
    uint32_t n = 0;
    Id color = 0;  // with the exponent bias
    Id format = 0, wide = 0, address0 = 0;
    Id keep0 = 0, keep1 = 0, keep0_not = 0, keep1_not = 0;
  };
  void BlendInterlockedColorSamples(const InterlockedColorTarget& target, Id blend_word,
                                    const std::array<Id, 4>& sample_alive);
  void StoreInterlockedColorSamples(const InterlockedColorTarget& target,
                                    const std::array<Id, 4>& sample_alive);
  // A pointer to element `i` of system constant array `constant`.
  Id SystemConstantMember(SystemConstant constant, uint32_t i);
  Id EdramWordPointer(Id address);
  void ComputeInterlockCoverage(Id samples_log2);
  void ComputeEdramAddresses(Id samples_log2);
  // `is_64bit` 0 for a 32-bit format, else a bool id.
  Id EdramSampleAddress(Id address_of_sample_0, uint32_t sample, Id is_64bit);
  void EdramDepthStencilTest(Id samples_log2, bool check_coverage, bool early);
  // The steps of the depth and stencil test: the fragment's depth, the
  // state every sample tests against, and each sample's test.
  struct EdramDepthStencil {
    Id z = 0, slope_x = 0, slope_y = 0;
    Id two_or_more = 0, four = 0;  // of the sample count
    Id float24 = 0, less = 0, equal = 0, greater = 0, depth_write = 0;
    Id stencil_test = 0, early_write = 0;
    Id stencil_ops = 0;  // the second word of the face's stencil state
    Id reference = 0, read_mask = 0, write_mask = 0, reference_masked = 0, write_keep = 0;
    Id stencil_less = 0, stencil_equal = 0, stencil_greater = 0;
  };
  Id SystemFlagSet(uint32_t bit);
  void LoadFragmentDepth(EdramDepthStencil& state);
  // The flags, the polygon offset (applied to z) and the face's stencil state.
  void LoadDepthStencilState(Id samples_log2, EdramDepthStencil& state);
  // Sample s's depth in the depth format (uint).
  Id SampleDepth(const EdramDepthStencil& state, uint32_t s);
  // The stencil bits after the operation the tests chose.
  Id StencilResult(const EdramDepthStencil& state, Id old, Id depth_pass, Id stencil_pass);
  void DepthStencilTestSample(const EdramDepthStencil& state, uint32_t s, bool early);
  std::pair<Id, Id> PackEdramColor(Id color, Id format_flags);
  std::array<Id, 4> UnpackEdramColor(Id word0, Id word1, Id format_flags);
  Id ClampColorIf(Id value, Id condition, Id low, Id high);
  // The colour part (vec3) when `source_color` is not 0, else the alpha part.
  Id EdramBlend(Id clamp, Id low, Id high, Id source_color, Id source_alpha, Id destination_color,
                Id destination_alpha, Id constant_color, Id constant_alpha, Id operation,
                Id source_factor, Id destination_factor);
  Id EdramBlendFactor(Id value, Id clamp, Id low, Id high, Id factor, Id source_color,
                      Id source_alpha, Id destination_color, Id destination_alpha,
                      Id constant_color, Id constant_alpha);

  Features features_;

  // The module as every translation of this translator starts it (the
  // imported instruction set, the shared types and constants, the system
  // constants), made by the first translation.  The key holds what decides
  // those declarations.
  struct SetUpPrefix {
    uint64_t key = 0;
    SpirvBuilder::Prefix module;
    SpirvBuilder::IdMap constants;
    std::vector<Id> interface_ids;
    std::vector<Id> ids;
  };
  std::unique_ptr<SetUpPrefix> set_up_prefix_;

  // -- Per translation
  // What a translation builds up, one record started afresh for each by
  // ResetTranslation.
  struct TranslationState {
    spv::Function* main_function = nullptr;
    spv::Function* memexport_element_function = nullptr;
    spv::Function* texture_result_function = nullptr;
    // The sampling functions made, by form key.
    std::vector<std::pair<uint32_t, spv::Function*>> texture_sampling_functions;
    spv::Function* shared_memory_load_function = nullptr;
    spv::Function* vertex_fetch_word_function = nullptr;
    std::array<spv::Function*, 4> swap_endian_functions{};
    std::array<spv::Function*, size_t(AluFunction::kCount) * 4> alu_functions{};
    Id system_flags = 0;
    std::vector<Id> interface_ids;
    std::vector<TextureSlot> texture_slots;
    std::vector<SamplerSlot> sampler_slots;
    bool may_write_memory = false;
    // The most used constants by value, made on first use: int 0-255 (indices
    // of registers and constants), and the uint, uvec2-4 of the sign mask
    // 0x7FFFFFFF, of the infinity bits 0x7F800000 and of 0.
    std::array<Id, 256> small_ints{};
    std::array<Id, 4> uint_abs_masks{}, uint_infinities{}, uint_zeros{};
    // The pointer types of a register and of a float constant.
    Id type_pointer_register = 0, type_pointer_float_constant = 0;
    Id type_pointer_uniform_uint = 0;  // of fetch constant words
    std::array<Id, 33> vertex_field_constants{};
    // Blocks and their variables.
    Id uniform_system_constants = 0;
    Id uniform_float_constants = 0;
    Id uniform_bool_loop_constants = 0;
    Id uniform_fetch_constants = 0;
    Id buffer_shared_memory = 0;
    uint32_t shared_memory_binding_count = 1;
    // Function variables.
    Id var_predicate = 0;
    Id var_loop_count = 0;
    Id var_address_register = 0;
    Id var_loop_address = 0;
    Id var_previous_scalar = 0;
    Id var_vfetch_address = 0;
    Id var_tfetch_lod = 0;
    Id var_tfetch_gradients_h = 0;
    Id var_tfetch_gradients_v = 0;
    Id var_registers = 0;
    Id var_rectangle_guest_vertex_index = 0;
    Id var_rectangle_per_vertex = 0;
    std::vector<Id> var_rectangle_clip_distances;
    std::vector<Id> var_rectangle_cull_distances;
    std::vector<Id> var_rectangle_interpolators;
    Id var_memexport_address = 0;
    std::array<Id, 5> var_memexport_data{};
    Id var_memexport_data_written = 0;
    // Control flow.
    spv::Block* dispatch_loop_head = nullptr;
    spv::Block* dispatch_loop_latch = nullptr;
    spv::Block* dispatch_loop_exit = nullptr;
    spv::Block* program_end_block = nullptr;
    spv::Block* dispatch_switch_block = nullptr;
    spv::Block* dispatch_switch_exit = nullptr;
    Id next_address_value = 0;
    std::vector<std::pair<Id, Id>> next_address_sources;
    spv::Block* exec_if_exit = nullptr;
    int32_t exec_if_bool_index = -1;
    bool exec_if_value = false;
    spv::Block* predicated_run_exit = nullptr;
    bool predicated_run_value = false;
    bool predicate_changed = false;
    // Vertex side.
    Id input_vertex_index = 0;
    Id input_global_invocation_id = 0;
    Id input_primitive_id = 0;
    Id input_tess_coord = 0;
    Id input_patch_control_point_indices = 0;
    std::array<Id, 16> output_interpolators{};
    Id output_point_size = 0;
    Id output_point_coordinates = 0;
    Id output_per_vertex = 0;
    int32_t output_per_vertex_clip_distance_member = -1;
    int32_t output_per_vertex_cull_distance_member = -1;
    Id var_point_size_edge_flag_kill_vertex = 0;
    Id memory_export_condition = 0;
    // Pixel side.
    std::array<Id, 16> input_interpolators{};
    Id input_frag_coord = 0;
    Id input_front_facing = 0;
    Id input_point_coord = 0;
    Id input_sample_mask = 0;
    Id input_sample_id = 0;
    Id buffer_edram = 0;
    std::array<Id, 4> output_fragment_data{};
    Id output_frag_depth = 0;
    Id output_sample_mask = 0;
    Id var_kill_pixel = 0;
    std::array<Id, 4> var_fragment_data{};
    Id var_fsi_color_written = 0;
    Id var_fragment_depth = 0;
    // Interlock path: the coverage (bits 0-3 samples alive, 4-7 depth and
    // stencil writes held back), the addresses of sample 0 and the held-back
    // words.
    Id var_fsi_coverage = 0;
    std::array<Id, 4> var_fsi_deferred_words{};
    Id fsi_samples_log2 = 0;
    Id fsi_depth_address = 0;
    Id fsi_color_address_32 = 0;
    Id fsi_color_address_64 = 0;
  };
  TranslationState state_;
  // Kept from one translation to the next for their memory: the builder
  // (with the module's blocks), scratch lists, lookup tables whose entries
  // are checked against the translation's own, and the owned instructions
  // and blocks ResetTranslation lets go of.
  std::unique_ptr<SpirvBuilder> builder_;
  std::vector<Id> texture_sampling_call_;
  std::vector<Id> alu_function_parameters_;  // AluOperation's, kept for its memory
  // The slot index of each key (see FindOrAddTextureSlot and
  // FindOrAddSamplerSlot); entries of earlier translations are not cleared.
  std::array<uint8_t, 32 * 3 * 2> texture_slot_table_{};
  std::array<uint16_t, 32 * 4 * 4 * 4 * 8> sampler_slot_table_{};
  std::array<Id, 3> texture_image_types_{};  // 2D array, 3D, cube
  // The constant of each instruction offset (in halves, plus 16) with the
  // sampling bias added, made on first use in a translation.
  std::array<Id, 32> texel_offset_constants_{};
  bool empty_pixel_shader_mode_ = false;
  // Key: component count (bits 40-42), kind (bits 32-33: 0 float, 1 int,
  // 2 uint), value bits.
  SpirvBuilder::IdMap constants_;
  // The dispatch switch's instruction, and the quad selection the early
  // interlocked form keeps open.
  std::unique_ptr<spv::Instruction> dispatch_switch_;
  std::unique_ptr<SpirvBuilder::IfElseBlock> fsi_quad_block_;

  // What the current block already holds, so that an instruction reads a
  // register or a float constant without loading it again: an absolute
  // register's pointer and its value since the block last loaded or stored
  // it, and a float constant's value (uniform, so never stale).  An entry
  // counts while its generation is the current one; a new block, a new
  // translation and a relative register store start new generations.
  struct BlockValue {
    Id id = 0;
    uint32_t generation = 0;
  };
  struct BlockValues {
    const spv::Block* block = nullptr;
    uint32_t block_generation = 1;
    uint32_t value_generation = 1;
    std::array<BlockValue, 256> register_pointers;
    std::array<BlockValue, 256> register_values;
    std::array<BlockValue, 256> float_constants;
    std::array<BlockValue, 192> fetch_constant_words;
  };
  // The values of the builder's current block.
  BlockValues& CurrentBlockValues() {
    const spv::Block* block = builder_->getBuildPoint();
    if (block != block_values_.block) {
      block_values_.block = block;
      ++block_values_.block_generation;
      ++block_values_.value_generation;
    }
    return block_values_;
  }
  BlockValues block_values_;
  // The pointer to absolute register `index` (below 256), made once per
  // block.
  Id AbsoluteRegisterPointer(BlockValues& values, uint32_t index) {
    const BlockValue& pointer = values.register_pointers[index];
    if (pointer.generation == values.block_generation) return pointer.id;
    return MakeAbsoluteRegisterPointer(values, index);
  }
  Id MakeAbsoluteRegisterPointer(BlockValues& values, uint32_t index);
  // The vertex fetch address a full fetch stored, for the mini fetches of
  // its block (the block generation it was stored in).
  BlockValue vfetch_address_value_;

  // Types and constants.
  Id ext_inst_glsl_std_450_ = 0;
  Id type_void_ = 0;
  std::array<Id, 4> type_bool_vectors_{};
  std::array<Id, 4> type_int_vectors_{};
  std::array<Id, 4> type_uint_vectors_{};
  std::array<Id, 4> type_float_vectors_{};
  Id type_bool_ = 0, type_int_ = 0, type_uint_ = 0, type_float_ = 0;
  Id type_float4_ = 0, type_uint4_ = 0, type_int4_ = 0;
  Id const_int_0_ = 0, const_int4_0_ = 0, const_uint_0_ = 0, const_uint4_0_ = 0;
  std::array<Id, 4> const_float_0_{};  // float, vec2, vec3, vec4 of 0.0
  std::array<Id, 4> const_float_1_{};  // of 1.0
  Id const_float2_0_1_ = 0;
  Id type_float4_array_4_ = 0, type_float4_array_6_ = 0;
  Id type_uint4_array_2_ = 0, type_uint4_array_4_ = 0;
  Id type_system_constants_ = 0;
};

}  // namespace duv::graphics
