// The SPIR-V translator: the vertex side (interface variables, the index
// prologue, the epilogue with clip-space position, clip and cull distances,
// point sprites, and rectangle-list completion).
//
// What stands here is the core of a plain vertex shader: the vertex index
// into r0.x, the interpolator and position outputs, and the position's
// guest-to-host transform.
#include <glslang/SPIRV/GLSL.std.450.h>

#include <string>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

void SpirvShaderTranslator::DeclareVertexInterface() {
  SpirvBuilder& b = *builder_;
  VertexModification m = vertex_modification();
  if (host_stage_kind() == HostStageKind::kMemExportCompute) {
    input_global_invocation_id_ = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                                   type_uint_vectors_[2], "gl_GlobalInvocationID");
    b.addDecoration(input_global_invocation_id_, spv::DecorationBuiltIn,
                    spv::BuiltInGlobalInvocationId);
    AddInterfaceVariable(input_global_invocation_id_);
    return;
  }
  HostStageKind kind = host_stage_kind();
  if (kind >= HostStageKind::kTessIsolinesA && kind <= HostStageKind::kTessQuadsB) {
    input_primitive_id_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_, "gl_PrimitiveID");
    b.addDecoration(input_primitive_id_, spv::DecorationBuiltIn, spv::BuiltInPrimitiveId);
    AddInterfaceVariable(input_primitive_id_);
    input_tess_coord_ = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                         type_float_vectors_[2], "gl_TessCoord");
    b.addDecoration(input_tess_coord_, spv::DecorationBuiltIn, spv::BuiltInTessCoord);
    AddInterfaceVariable(input_tess_coord_);
    input_patch_control_point_indices_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float4_,
                         "xe_in_patch_control_point_indices");
    b.addDecoration(input_patch_control_point_indices_, spv::DecorationLocation, 0);
    b.addDecoration(input_patch_control_point_indices_, spv::DecorationPatch);
    AddInterfaceVariable(input_patch_control_point_indices_);
  } else {
    input_vertex_index_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_, "gl_VertexIndex");
    b.addDecoration(input_vertex_index_, spv::DecorationBuiltIn, spv::BuiltInVertexIndex);
    AddInterfaceVariable(input_vertex_index_);
  }
  int location = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(m.passed_interpolators() & (1u << i))) continue;
    std::string name = "xe_out_interpolator_" + std::to_string(i);
    Id output =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float4_, name.c_str());
    b.addDecoration(output, spv::DecorationLocation, location++);
    b.addDecoration(output, spv::DecorationInvariant);
    output_interpolators_[i] = output;
    AddInterfaceVariable(output);
  }
  if (m.writes_point_output()) {
    bool sprites = kind == HostStageKind::kPointListAsSprites;
    Id output = sprites ? b.createVariable(spv::NoPrecision, spv::StorageClassOutput,
                                           type_float_vectors_[1], "xe_out_point_coordinates")
                        : b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_,
                                           "xe_out_point_size");
    b.addDecoration(output, spv::DecorationLocation, location);
    b.addDecoration(output, spv::DecorationInvariant);
    (sprites ? output_point_coordinates_ : output_point_size_) = output;
    AddInterfaceVariable(output);
  }
  Id per_vertex = b.makeStructType({type_float4_}, "gl_PerVertex");
  b.addMemberName(per_vertex, 0, "gl_Position");
  b.addMemberDecoration(per_vertex, 0, spv::DecorationBuiltIn, spv::BuiltInPosition);
  b.addDecoration(per_vertex, spv::DecorationBlock);
  output_per_vertex_ = b.createVariable(spv::NoPrecision, spv::StorageClassOutput, per_vertex, "");
  b.addDecoration(output_per_vertex_, spv::DecorationInvariant);
  AddInterfaceVariable(output_per_vertex_);
}

void SpirvShaderTranslator::EmitVertexPrologue() {
  SpirvBuilder& b = *builder_;
  for (uint32_t r = 0; r < register_count(); ++r) {
    b.createStore(const_float_0_[3], b.EmitAccessChain(spv::StorageClassFunction, var_registers_,
                                                       {ConstInt(int32_t(r))}));
  }
  if (host_stage_kind() == HostStageKind::kMemExportCompute) return;
  for (Id output : output_interpolators_) {
    if (output) b.createStore(const_float_0_[3], output);
  }
  if (!register_count()) return;
  HostStageKind kind = host_stage_kind();
  if (kind >= HostStageKind::kTessIsolinesA && kind <= HostStageKind::kTessQuadsB) {
    if (kind <= HostStageKind::kTessIsolinesB) return;
    Id c = b.createLoad(input_tess_coord_, spv::NoPrecision);
    Id p = b.createLoad(input_patch_control_point_indices_, spv::NoPrecision);
    auto cc = [&](uint32_t i) { return b.createCompositeExtract(c, type_float_, i); };
    auto pc = [&](uint32_t i) { return b.createCompositeExtract(p, type_float_, i); };
    auto store = [&](uint32_t r, std::vector<Id> values) {
      if (r >= register_count()) return;
      for (uint32_t i = 0; i < values.size(); ++i) {
        b.createStore(values[i], b.EmitAccessChain(spv::StorageClassFunction, var_registers_,
                                                   {ConstInt(int32_t(r)), ConstInt(int32_t(i))}));
      }
    };
    switch (kind) {
      case HostStageKind::kTessTrianglesA:
        store(0, {cc(2), cc(1), cc(0)});
        store(1, {pc(0), pc(1), pc(2)});
        break;
      case HostStageKind::kTessTrianglesB:
        store(0, {cc(2), cc(1), cc(0)});
        store(1, {pc(0), const_float_0_[0]});
        break;
      case HostStageKind::kTessQuadsA:
        store(0, {cc(0), cc(1), pc(0)});
        store(1, {pc(1), pc(2), pc(3)});
        break;
      default:
        store(0, {pc(0), cc(0), cc(1)});
        store(1, {const_float_0_[0]});
        break;
    }
    return;
  }
  if (kind == HostStageKind::kMemExportCompute) return;
  Id d = b.createUnaryOp(spv::OpBitcast, type_uint_,
                         b.createLoad(input_vertex_index_, spv::NoPrecision));
  Id closing = LoadSystemConstant(kSystemConstantLineLoopClosingIndex, type_uint_);
  d = b.createTriOp(spv::OpSelect, type_uint_,
                    b.createBinOp(spv::OpINotEqual, type_bool_, d, closing), d, const_uint_0_);
  Id base = b.createUnaryOp(spv::OpBitcast, type_uint_,
                            LoadSystemConstant(kSystemConstantVertexBaseIndex, type_int_));
  Id index = b.createBinOp(spv::OpBitwiseAnd, type_uint_,
                           b.createBinOp(spv::OpIAdd, type_uint_, d, base), ConstUint(0xFFFFFF));
  index = ExtInst(GLSLstd450UClamp, type_uint_, index,
                  LoadSystemConstant(kSystemConstantVertexIndexMin, type_uint_),
                  LoadSystemConstant(kSystemConstantVertexIndexMax, type_uint_));
  Id f = b.createUnaryOp(spv::OpConvertUToF, type_float_, index);
  Id r0x =
      b.EmitAccessChain(spv::StorageClassFunction, var_registers_, {const_int_0_, const_int_0_});
  b.createStore(f, r0x);
}

void SpirvShaderTranslator::EmitVertexEpilogue() {
  SpirvBuilder& b = *builder_;
  Id position_pointer =
      b.EmitAccessChain(spv::StorageClassOutput, output_per_vertex_, {const_int_0_});
  Id p = b.createLoad(position_pointer, spv::NoPrecision);
  auto flag = [&](uint32_t bit) {
    return b.createBinOp(
        spv::OpINotEqual, type_bool_,
        b.createBinOp(spv::OpBitwiseAnd, type_uint_, system_flags_, ConstUint(bit)), const_uint_0_);
  };
  Id pw = b.createCompositeExtract(p, type_float_, 3);
  Id w = b.createTriOp(spv::OpSelect, type_float_, flag(kSysFlagWNotReciprocal), pw,
                       b.EmitExactBinaryOp(spv::OpFDiv, type_float_, const_float_1_[0], pw));
  Id vec2 = type_float_vectors_[1];
  Id vec3 = type_float_vectors_[2];
  Id pxy = b.createRvalueSwizzle(spv::NoPrecision, vec2, p, {0, 1});
  Id xy = b.createTriOp(
      spv::OpSelect, vec2,
      b.createCompositeConstruct(type_bool_vectors_[1],
                                 {flag(kSysFlagXyDividedByW), flag(kSysFlagXyDividedByW)}),
      b.EmitExactBinaryOp(spv::OpVectorTimesScalar, vec2, pxy, w), pxy);
  Id pz = b.createCompositeExtract(p, type_float_, 2);
  Id z = b.createTriOp(spv::OpSelect, type_float_, flag(kSysFlagZDividedByW),
                       b.EmitExactBinaryOp(spv::OpFMul, type_float_, pz, w), pz);
  Id q = b.createCompositeConstruct(vec3, {b.createCompositeExtract(xy, type_float_, 0),
                                           b.createCompositeExtract(xy, type_float_, 1), z});
  Id scaled =
      b.EmitExactBinaryOp(spv::OpFMul, vec3, q, LoadSystemConstant(kSystemConstantNdcScale, vec3));
  Id offset = b.EmitExactBinaryOp(spv::OpVectorTimesScalar, vec3,
                                  LoadSystemConstant(kSystemConstantNdcOffset, vec3), w);
  Id o = b.EmitExactBinaryOp(spv::OpFAdd, vec3, scaled, offset);
  b.createStore(
      b.createCompositeConstruct(type_float4_, {b.createCompositeExtract(o, type_float_, 0),
                                                b.createCompositeExtract(o, type_float_, 1),
                                                b.createCompositeExtract(o, type_float_, 2), w}),
      position_pointer);
}

void SpirvShaderTranslator::CompleteRectangle() {
  SpirvBuilder& b = *builder_;
  // Until the corner construction stands here, the first guest vertex is
  // output and the loop is left.
  EmitVertexEpilogue();
  b.BranchTo(*dispatch_loop_exit_);
  main_function_->addBlock(dispatch_loop_exit_);
  b.setBuildPoint(dispatch_loop_exit_);
}

}  // namespace duv::graphics
