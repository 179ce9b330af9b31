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
  // The builder owns the module with every block added to its function; it
  // is kept, with its memory, for the next translation.
  dispatch_switch_.reset();
  main_function_ = nullptr;
  memexport_element_function_ = nullptr;
  texture_result_function_ = nullptr;
  texture_sampling_functions_.clear();
  shared_memory_load_function_ = nullptr;
  vertex_fetch_word_function_ = nullptr;
  swap_endian_functions_.fill(nullptr);
  alu_functions_.fill(nullptr);
  system_flags_ = 0;
  interface_ids_.clear();
  texture_slots_.clear();
  sampler_slots_.clear();
  may_write_memory_ = false;
  // constants_ is set by StartModule: assigned from the set-up prefix it
  // only gives up what the last module added.
  small_ints_.fill(0);
  uint_abs_masks_.fill(0);
  uint_infinities_.fill(0);
  uint_zeros_.fill(0);
  type_pointer_register_ = type_pointer_float_constant_ = 0;
  type_pointer_uniform_uint_ = 0;
  vertex_field_constants_.fill(0);
  // Blocks are reused from one module to the next.
  block_values_.block = nullptr;
  ++block_values_.block_generation;
  ++block_values_.value_generation;

  uniform_system_constants_ = uniform_float_constants_ = 0;
  uniform_bool_loop_constants_ = uniform_fetch_constants_ = buffer_shared_memory_ = 0;
  shared_memory_binding_count_ = 1;

  var_predicate_ = var_loop_count_ = var_address_register_ = var_loop_address_ = 0;
  var_previous_scalar_ = var_vfetch_address_ = var_tfetch_lod_ = 0;
  var_tfetch_gradients_h_ = var_tfetch_gradients_v_ = var_registers_ = 0;
  var_rectangle_guest_vertex_index_ = var_rectangle_per_vertex_ = 0;
  var_rectangle_clip_distances_.clear();
  var_rectangle_cull_distances_.clear();
  var_rectangle_interpolators_.clear();
  var_memexport_address_ = 0;
  var_memexport_data_.fill(0);
  var_memexport_data_written_ = 0;

  dispatch_loop_head_ = dispatch_loop_latch_ = dispatch_loop_exit_ = nullptr;
  program_end_block_ = dispatch_switch_block_ = dispatch_switch_exit_ = nullptr;
  next_address_value_ = 0;
  next_address_sources_.clear();
  exec_if_exit_ = nullptr;
  exec_if_bool_index_ = -1;
  exec_if_value_ = false;
  predicated_run_exit_ = nullptr;
  predicated_run_value_ = false;
  predicate_changed_ = false;

  input_vertex_index_ = input_global_invocation_id_ = input_primitive_id_ = 0;
  input_tess_coord_ = input_patch_control_point_indices_ = 0;
  output_interpolators_.fill(0);
  output_point_size_ = output_point_coordinates_ = output_per_vertex_ = 0;
  output_per_vertex_clip_distance_member_ = output_per_vertex_cull_distance_member_ = -1;
  var_point_size_edge_flag_kill_vertex_ = 0;
  memory_export_condition_ = 0;

  input_interpolators_.fill(0);
  input_frag_coord_ = input_front_facing_ = input_point_coord_ = input_sample_mask_ = 0;
  input_sample_id_ = buffer_edram_ = 0;
  var_fsi_coverage_ = fsi_samples_log2_ = fsi_depth_address_ = 0;
  fsi_color_address_32_ = fsi_color_address_64_ = 0;
  var_fsi_deferred_words_.fill(0);
  fsi_quad_block_.reset();
  output_fragment_data_.fill(0);
  output_frag_depth_ = output_sample_mask_ = 0;
  var_kill_pixel_ = 0;
  var_fragment_data_.fill(0);
  var_fsi_color_written_ = var_fragment_depth_ = 0;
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
