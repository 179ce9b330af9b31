// The SPIR-V translator: construction, features, modification words and the
// per-translation reset.
#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Features and shader modifications
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Features::Features(bool all)
    : spirv_version_word(all ? 0x00010500 : 0x00010000),
      storage_buffer_range_limit(all ? 0xFFFFFFFF : 0x08000000),
      host_32bit_indices(all),
      vertex_memory_writes(all),
      pixel_memory_writes(all),
      clip_distance(all),
      cull_distance(all),
      host_texture_swizzle(all),
      preserve_float_specials(all),
      flush_float_denormals(all),
      round_float_to_nearest_even(all),
      interlock_per_sample(all),
      kill_demotes_to_helper(all),
      sample_mask_writes(all) {}

SpirvShaderTranslator::Features::Features(const SpirvDeviceDescription& device) : Features(false) {
  if (device.api_version > 0x00401FFF) {
    spirv_version_word = 0x00010500;
  } else if (device.spirv_1_4_extension) {
    spirv_version_word = 0x00010400;
  } else if (device.api_version >= 0x00401000) {
    spirv_version_word = 0x00010300;
  } else {
    spirv_version_word = 0x00010000;
  }
  storage_buffer_range_limit = device.max_storage_buffer_range;
  host_32bit_indices = device.full_draw_index_uint32;
  vertex_memory_writes = device.vertex_pipeline_stores_and_atomics;
  pixel_memory_writes = device.fragment_stores_and_atomics;
  clip_distance = device.shader_clip_distance;
  cull_distance = device.shader_cull_distance;
  host_texture_swizzle = device.image_view_format_swizzle;
  preserve_float_specials = device.signed_zero_inf_nan_preserve_float32;
  flush_float_denormals = device.denorm_flush_to_zero_float32;
  round_float_to_nearest_even = device.rounding_mode_rte_float32;
  interlock_per_sample = device.fragment_shader_sample_interlock && device.sample_rate_shading;
  kill_demotes_to_helper = device.shader_demote_to_helper_invocation;
  sample_mask_writes = device.sample_rate_shading;
}

SpirvShaderTranslator::HostStageKind SpirvShaderTranslator::VertexModification::host_stage_kind()
    const {
  uint32_t kind = uint32_t(value >> 32) & 0xF;
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
      return HostStageKind(kind);
    default:
      return HostStageKind::kVertex;
  }
}

uint32_t SpirvShaderTranslator::VertexModification::clip_distance_count() const {
  return clip_planes_as_cull() ? 0 : clip_plane_count();
}

uint32_t SpirvShaderTranslator::VertexModification::cull_distance_count() const {
  return (clip_planes_as_cull() ? clip_plane_count() : 0) + (kill_as_cull_distance() ? 1 : 0);
}

//-----------------------------------------------------------------------------
// [SECTION] Translator
//-----------------------------------------------------------------------------

SpirvShaderTranslator::SpirvShaderTranslator(const Features& features) : features_(features) {}

SpirvShaderTranslator::~SpirvShaderTranslator() {
  // The switch instruction, while not yet placed, is owned here; the blocks
  // belong to the builder's function once added.
  dispatch_switch_.reset();
  builder_.reset();
}

uint64_t SpirvShaderTranslator::DefaultVertexShaderModification(uint32_t register_count,
                                                                uint32_t host_stage_kind) const {
  return (uint64_t(register_count & 0xFF) << 17) | (uint64_t(host_stage_kind & 0xF) << 32);
}

uint64_t SpirvShaderTranslator::DefaultPixelShaderModification(uint32_t register_count) const {
  return uint64_t(register_count & 0xFF) << 32;
}

uint32_t SpirvShaderTranslator::DynamicRegisterCount() const {
  return is_pixel_shader() ? pixel_modification().register_count()
                           : vertex_modification().register_count();
}

SpirvShaderTranslator::HostStageKind SpirvShaderTranslator::host_stage_kind() const {
  return is_vertex_shader() ? vertex_modification().host_stage_kind() : HostStageKind::kVertex;
}

void SpirvShaderTranslator::ResetTranslation() {
  ShaderTranslator::ResetTranslation();
  // Copied from a new record (made once, never changed), the lists keep
  // their memory.
  static const TranslationState kNewState;
  state_ = kNewState;
  // The builder owns the module with every block added to its function; it
  // is kept, with its memory, for the next translation.  constants_ is set
  // by StartModule: assigned from the set-up prefix it only gives up what
  // the last module added.
  dispatch_switch_.reset();
  fsi_quad_block_.reset();
  // Blocks are reused from one module to the next.
  block_values_.block = nullptr;
  ++block_values_.block_generation;
  ++block_values_.value_generation;
}

//-----------------------------------------------------------------------------
// [SECTION] Helper functions
//-----------------------------------------------------------------------------

spv::Function* SpirvShaderTranslator::StartHelperFunction(Id return_type,
                                                          const std::vector<Id>& parameter_types,
                                                          const char* name) {
  return builder_->makeFunctionEntry(spv::NoPrecision, return_type, name, parameter_types, {}, {},
                                     nullptr);
}

void SpirvShaderTranslator::EndHelperFunction(Id value, spv::Block* resume) {
  builder_->makeReturn(true, value);
  builder_->setBuildPoint(resume);
}

}  // namespace duv::graphics
