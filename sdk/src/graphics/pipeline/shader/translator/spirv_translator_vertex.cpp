// The SPIR-V translator: the vertex side (interface variables, the index
// prologue, the epilogue with clip-space position, clip and cull distances,
// point sprites, and rectangle-list completion).
#include <glslang/SPIRV/GLSL.std.450.h>

#include <array>
#include <string>
#include <vector>

#include "duv/graphics/spirv_shader_translator.h"

namespace duv::graphics {

// Emits the SPIR-V that surrounds a translated guest vertex program: its inputs and outputs, the
// guest index that seeds its registers, and the conversion of its results to host clip space. The
// interface has to be declared first, because the prologue and epilogue work through the variable
// Ids it leaves in state_. The prologue zeroes the registers before seeding them, and the epilogue
// rewrites the position already held in the output block. For rectangle lists one host invocation
// runs the program three times, keeping each run's outputs until the fourth corner can be derived
// from them.
void SpirvShaderTranslator::DeclareVertexInterface() {
  SpirvBuilder& b = *builder_;
  VertexModification m = vertex_modification();
  // The compute kind gets one input and no outputs at all, so code that touches the interpolators
  // or the per-vertex block must not be emitted for it.
  if (host_stage_kind() == HostStageKind::kMemExportCompute) {
    state_.input_global_invocation_id = b.createVariable(
        spv::NoPrecision, spv::StorageClassInput, type_uint_vectors_[2], "gl_GlobalInvocationID");
    b.addDecoration(state_.input_global_invocation_id, spv::DecorationBuiltIn,
                    spv::BuiltInGlobalInvocationId);
    AddInterfaceVariable(state_.input_global_invocation_id);
    return;
  }
  HostStageKind kind = host_stage_kind();
  // This range test relies on the tessellation kinds being contiguous in the enumeration. The
  // prologue repeats the same test and must agree with it, because it loads inputs that exist only
  // on this branch.
  if (kind >= HostStageKind::kTessIsolinesA && kind <= HostStageKind::kTessQuadsB) {
    state_.input_primitive_id =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_, "gl_PrimitiveID");
    b.addDecoration(state_.input_primitive_id, spv::DecorationBuiltIn, spv::BuiltInPrimitiveId);
    AddInterfaceVariable(state_.input_primitive_id);
    state_.input_tess_coord = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                               type_float_vectors_[2], "gl_TessCoord");
    b.addDecoration(state_.input_tess_coord, spv::DecorationBuiltIn, spv::BuiltInTessCoord);
    AddInterfaceVariable(state_.input_tess_coord);
    state_.input_patch_control_point_indices =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float4_,
                         "xe_in_patch_control_point_indices");
    b.addDecoration(state_.input_patch_control_point_indices, spv::DecorationLocation, 0);
    // Patch makes this one value for the whole patch. Without it, an evaluation stage input would
    // have to be an array over the control points.
    b.addDecoration(state_.input_patch_control_point_indices, spv::DecorationPatch);
    AddInterfaceVariable(state_.input_patch_control_point_indices);
  } else {
    state_.input_vertex_index =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_, "gl_VertexIndex");
    b.addDecoration(state_.input_vertex_index, spv::DecorationBuiltIn, spv::BuiltInVertexIndex);
    AddInterfaceVariable(state_.input_vertex_index);
  }
  int location = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    // Locations are packed, not equal to the interpolator number: with interpolators 0, 3 and 5
    // passed, they get locations 0, 1 and 2. The stage that reads them must number them by the
    // same rule.
    if (!(m.passed_interpolators() & (1u << i))) continue;
    std::string name = "xe_out_interpolator_" + std::to_string(i);
    Id output =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float4_, name.c_str());
    b.addDecoration(output, spv::DecorationLocation, location++);
    b.addDecoration(output, spv::DecorationInvariant);
    state_.output_interpolators[i] = output;
    AddInterfaceVariable(output);
  }
  if (m.writes_point_output()) {
    bool sprites = kind == HostStageKind::kPointListAsSprites;
    Id output = sprites ? b.createVariable(spv::NoPrecision, spv::StorageClassOutput,
                                           type_float_vectors_[1], "xe_out_point_coordinates")
                        : b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_,
                                           "xe_out_point_size");
    // The point output takes the first location after the packed interpolators, so it moves when
    // the interpolator mask changes.
    b.addDecoration(output, spv::DecorationLocation, location);
    b.addDecoration(output, spv::DecorationInvariant);
    (sprites ? state_.output_point_coordinates : state_.output_point_size) = output;
    AddInterfaceVariable(output);
  }
  std::vector<Id> members = {type_float4_};
  uint32_t clip_count = m.clip_distance_count(), cull_count = m.cull_distance_count();
  if (clip_count) {
    // Member indices depend on what is present: position is 0, clip distances come next, and cull
    // distances are member 2 after clip distances but member 1 without them. Later access chains
    // must use these saved indices rather than fixed numbers.
    state_.output_per_vertex_clip_distance_member = int32_t(members.size());
    members.push_back(b.makeArrayType(type_float_, b.makeUintConstant(clip_count), 4));
    b.addCapability(spv::CapabilityClipDistance);
  }
  if (cull_count) {
    state_.output_per_vertex_cull_distance_member = int32_t(members.size());
    members.push_back(b.makeArrayType(type_float_, b.makeUintConstant(cull_count), 4));
    b.addCapability(spv::CapabilityCullDistance);
  }
  Id per_vertex = b.makeStructType(members, "gl_PerVertex");
  b.addMemberName(per_vertex, 0, "gl_Position");
  b.addMemberDecoration(per_vertex, 0, spv::DecorationBuiltIn, spv::BuiltInPosition);
  if (clip_count) {
    int member = state_.output_per_vertex_clip_distance_member;
    b.addMemberName(per_vertex, member, "gl_ClipDistance");
    b.addMemberDecoration(per_vertex, member, spv::DecorationBuiltIn, spv::BuiltInClipDistance);
  }
  if (cull_count) {
    int member = state_.output_per_vertex_cull_distance_member;
    b.addMemberName(per_vertex, member, "gl_CullDistance");
    b.addMemberDecoration(per_vertex, member, spv::DecorationBuiltIn, spv::BuiltInCullDistance);
  }
  b.addDecoration(per_vertex, spv::DecorationBlock);
  state_.output_per_vertex =
      b.createVariable(spv::NoPrecision, spv::StorageClassOutput, per_vertex, "");
  b.addDecoration(state_.output_per_vertex, spv::DecorationInvariant);
  AddInterfaceVariable(state_.output_per_vertex);
}

//-----------------------------------------------------------------------------
// [SECTION] Index prologue
//-----------------------------------------------------------------------------

SpirvShaderTranslator::Id SpirvShaderTranslator::SystemFlag(uint32_t flag) {
  // Yields a run-time boolean that is true when at least one bit of the mask is set, so a flag can
  // change between draws without a new translation. The test is emitted anew at each call, in the
  // current block.
  SpirvBuilder& b = *builder_;
  return b.createBinOp(
      spv::OpINotEqual, type_bool_,
      b.createBinOp(spv::OpBitwiseAnd, type_uint_, state_.system_flags, ConstUint(flag)),
      const_uint_0_);
}

// A register past the end of the file is dropped at translation time and emits nothing. Callers
// depend on this, for instance to store r1 for a program that has only r0. The store bypasses the
// normal register write path, hence the call that forgets known register values first.
void SpirvShaderTranslator::StoreRegisterComponent(uint32_t reg, uint32_t component, Id value) {
  if (reg >= register_count()) return;
  ForgetRegisterValues();
  builder_->createStore(
      value, builder_->EmitAccessChain(spv::StorageClassFunction, state_.var_registers,
                                       {ConstInt(int32_t(reg)), ConstInt(int32_t(component))}));
}

// Fetches element number `element` of the guest index buffer when the condition holds at run time,
// and otherwise returns `element` itself, without an endian swap. The memory read sits in a real
// branch, so it is not executed when the condition is false.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadGuestIndex(Id condition, Id element) {
  SpirvBuilder& b = *builder_;
  SpirvBuilder::IfElseBlock if_block(condition, spv::SelectionControlDontFlattenMask, b);
  Id is_32bit = SystemFlag(kSysFlagVertexIndexLoad32Bit);
  // The byte address is the base plus the element shifted by 2 for 32-bit indices or by 1 for
  // 16-bit ones. Element 3 of a 16-bit buffer at 0x100 is at 0x106, which lies in dword 0x41.
  Id address = b.createBinOp(spv::OpIAdd, type_uint_,
                             LoadSystemConstant(kSystemConstantVertexIndexLoadAddress, type_uint_),
                             b.createBinOp(spv::OpShiftLeftLogical, type_uint_, element,
                                           b.createTriOp(spv::OpSelect, type_uint_, is_32bit,
                                                         ConstUint(2), ConstUint(1))));
  Id word = LoadSharedMemoryDword(
      b.createUnaryOp(spv::OpBitcast, type_int_,
                      b.createBinOp(spv::OpShiftRightLogical, type_uint_, address, ConstUint(2))));
  // Bit 1 of the address picks the half: (address & 2) << 3 is 0 or 16. For address 0x106 it is
  // 16, the upper half. This is computed for 32-bit indices too, where the select below discards
  // it.
  Id half = b.createTriOp(
      spv::OpBitFieldUExtract, type_uint_, word,
      b.createBinOp(spv::OpShiftLeftLogical, type_uint_,
                    b.createBinOp(spv::OpBitwiseAnd, type_uint_, address, ConstUint(2)),
                    ConstUint(3)),
      ConstUint(16));
  Id index = b.createTriOp(spv::OpSelect, type_uint_, is_32bit, word, half);
  index = SwapEndian32(index, LoadSystemConstant(kSystemConstantVertexIndexEndian, type_uint_));
  if_block.Finish();
  // The merge has to follow Finish, as it joins the values of both paths in the block after the
  // branch. `element` was computed before the branch, so it is available on the path that skips
  // the load.
  return if_block.MergeValue(index, element);
}

// Turns a raw guest index into the float the program finds in its register: add the base, wrap to
// 24 bits, clamp, convert. The clamp has to come after the wrap, or the wrap could move the index
// out of the range again.
SpirvShaderTranslator::Id SpirvShaderTranslator::FinalVertexIndex(Id e) {
  SpirvBuilder& b = *builder_;
  // The base is signed. Reinterpreting its bits lets modular addition handle negative values:
  // index 5 with base -2 gives 3, while index 1 with base -2 wraps to 0xFFFFFF after the mask.
  Id base = b.createUnaryOp(spv::OpBitcast, type_uint_,
                            LoadSystemConstant(kSystemConstantVertexBaseIndex, type_int_));
  Id index = b.createBinOp(spv::OpBitwiseAnd, type_uint_,
                           b.createBinOp(spv::OpIAdd, type_uint_, e, base), ConstUint(0xFFFFFF));
  // UClamp has no defined result if the minimum exceeds the maximum, so whoever fills the
  // constants must keep them ordered.
  index = ExtInst(GLSLstd450UClamp, type_uint_, index,
                  LoadSystemConstant(kSystemConstantVertexIndexMin, type_uint_),
                  LoadSystemConstant(kSystemConstantVertexIndexMax, type_uint_));
  // A 32-bit float holds every integer up to 2^24 exactly, so a 24-bit index loses nothing here.
  return b.createUnaryOp(spv::OpConvertUToF, type_float_, index);
}

// Resolves one control point of a patch in the memory-export stage. The index buffer is read only
// if loading is enabled and not overridden by the no-load flag; otherwise the position itself is
// the index. The same condition guards the compute path in GuestVertexIndex.
SpirvShaderTranslator::Id SpirvShaderTranslator::LoadPatchIndex(Id position) {
  SpirvBuilder& b = *builder_;
  Id load = b.createBinOp(spv::OpLogicalAnd, type_bool_,
                          SystemFlag(kSysFlagComputeOrExpandedVertexIndexLoad),
                          b.createUnaryOp(spv::OpLogicalNot, type_bool_,
                                          SystemFlag(kSysFlagComputeMemExportNoIndexLoad)));
  return FinalVertexIndex(LoadGuestIndex(load, position));
}

// Order matters here: variables get their starting values first, then export conditions are
// narrowed, and the registers are seeded last, since zeroing them later would erase the index.
void SpirvShaderTranslator::EmitVertexPrologue() {
  SpirvBuilder& b = *builder_;
  HostStageKind kind = host_stage_kind();
  StartVertexShaderVariables(kind);
  // Has to run before any register store below, because it overwrites the whole register array
  // with zeros.
  Id host_index = 0;
  // The Id stays 0 for the tessellation and compute kinds, which have no vertex index input. Both
  // take other paths before it could be used as an operand.
  if (state_.input_vertex_index) {
    host_index = b.createUnaryOp(spv::OpBitcast, type_uint_,
                                 b.createLoad(state_.input_vertex_index, spv::NoPrecision));
  }
  bool expanded =
      kind == HostStageKind::kPointListAsSprites || kind == HostStageKind::kRectangleList;
  if (state_.may_write_memory && expanded) {
    // Only the first of the four host vertices of a primitive exports.
    NarrowMemoryExport(b.createBinOp(
        spv::OpIEqual, type_bool_,
        b.createBinOp(spv::OpBitwiseAnd, type_uint_, host_index, ConstUint(3)), const_uint_0_));
  }
  // With no registers there is nowhere to put an index, so the rest of the prologue, which serves
  // only to seed them, is not emitted.
  if (!register_count()) return;
  if (kind >= HostStageKind::kTessIsolinesA && kind <= HostStageKind::kTessQuadsB) {
    // Isoline kinds store nothing, so their registers keep the zeros from above. As with the range
    // test, this depends on the order of the enumeration.
    if (kind > HostStageKind::kTessIsolinesB) StoreTessellationRegisters(kind);
    return;
  }
  bool compute = kind == HostStageKind::kMemExportCompute;
  Id d = RawVertexIndex(compute, host_index);
  Id e = GuestVertexIndex(kind, d);
  if (compute && state_.may_write_memory) {
    // Primitive-reset indices export nothing.
    Id masked =
        b.createTriOp(spv::OpSelect, type_uint_, SystemFlag(kSysFlagVertexIndexLoad32Bit),
                      b.createBinOp(spv::OpBitwiseAnd, type_uint_, e, ConstUint(0xFFFFFF)), e);
    // Export stays on if reset is disabled or the index differs from the reset value. The raw
    // index is compared, before the base is added, as a nonzero base would hide the match. A
    // 32-bit index is cut to 24 bits first, so 0xFFFFFFFF matches a reset constant of 0xFFFFFF.
    NarrowMemoryExport(b.createBinOp(
        spv::OpLogicalOr, type_bool_,
        b.createUnaryOp(spv::OpLogicalNot, type_bool_,
                        SystemFlag(kSysFlagComputeMemExportPrimitiveReset)),
        b.createBinOp(spv::OpINotEqual, type_bool_, masked,
                      LoadSystemConstant(kSystemConstantVertexIndexReset, type_uint_))));
  }
  Id f = FinalVertexIndex(e);
  if (!compute) {
    StoreRegisterComponent(0, 0, f);
    return;
  }
  // This stage passes d as well as f: patches are formed from the position in the draw, and only
  // the plain case uses the finished index.
  StoreMemExportVertexRegisters(d, f);
}

// Gives everything the program may leave unwritten a defined value, so that the epilogue never
// reads an undefined variable or output.
void SpirvShaderTranslator::StartVertexShaderVariables(HostStageKind kind) {
  SpirvBuilder& b = *builder_;
  uint32_t point_size_written = current_shader().point_size_components_written();
  // Bits 0 and 2 stand for components 0 and 2, the ones the epilogue reads. If neither is written,
  // the variable is not created, and later code must test its Id before using it.
  if (point_size_written & 5) {
    Id vec3 = type_float_vectors_[2];
    // The starting size of -1 means not set: the sprite path falls back to the constant diameter
    // for a negative size. A starting size of 0 would collapse such points instead.
    state_.var_point_size_edge_flag_kill_vertex = b.createVariable(
        spv::NoPrecision, spv::StorageClassFunction, vec3,
        "xe_var_point_size_edge_flag_kill_vertex",
        b.makeCompositeConstant(vec3, {ConstFloat(-1.0f), const_float_0_[0], const_float_0_[0]}));
  }
  ForgetRegisterValues();
  if (register_count()) {
    // Every register starts as zero: one store of the whole array.
    Id array = b.getContainedTypeId(b.getTypeId(state_.var_registers));
    std::vector<Id> zeros(register_count(), const_float_0_[3]);
    b.createStore(b.makeCompositeConstant(array, zeros), state_.var_registers);
  }
  if (kind != HostStageKind::kMemExportCompute) {
    // An interpolator that is declared but not written by the program still has to reach the next
    // stage with a defined value. Undeclared slots hold a zero Id and are skipped.
    for (Id output : state_.output_interpolators) {
      if (output) b.createStore(const_float_0_[3], output);
    }
  }
}

// Conditions only accumulate: each call ANDs onto the earlier ones, and a zero Id means
// unrestricted. The combined Id is used again further on, so call this outside conditional blocks;
// a value defined inside a branch does not dominate the code after it.
void SpirvShaderTranslator::NarrowMemoryExport(Id condition) {
  state_.memory_export_condition =
      state_.memory_export_condition
          ? builder_->createBinOp(spv::OpLogicalAnd, type_bool_, state_.memory_export_condition,
                                  condition)
          : condition;
}

// Seeds r0 and r1 from the tessellation coordinate and the patch input. The A kinds take one patch
// value for each control point, three for triangles and four for quads, while the B kinds take
// only the first.
void SpirvShaderTranslator::StoreTessellationRegisters(HostStageKind kind) {
  SpirvBuilder& b = *builder_;
  Id c = b.createLoad(state_.input_tess_coord, spv::NoPrecision);
  Id p = b.createLoad(state_.input_patch_control_point_indices, spv::NoPrecision);
  auto cc = [&](uint32_t i) { return b.createCompositeExtract(c, type_float_, i); };
  auto pc = [&](uint32_t i) { return b.createCompositeExtract(p, type_float_, i); };
  auto store = [&](uint32_t r, std::vector<Id> values) {
    // Only the listed components are written; the others keep the zero they were given at the
    // start.
    for (uint32_t i = 0; i < values.size(); ++i)
      StoreRegisterComponent(r, i, values[i]);
  };
  switch (kind) {
    case HostStageKind::kTessTrianglesA:
      // The coordinate is stored reversed. At the first corner, (1, 0, 0), r0.xyz becomes (0, 0,
      // 1), which is also what the memory-export stage stores for the first vertex of a triangle
      // patch.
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
}

// Gives the position of the vertex within the draw, before any guest index is loaded. Compute
// invocations derive it from their grid coordinates, other kinds use the host index as it is.
SpirvShaderTranslator::Id SpirvShaderTranslator::RawVertexIndex(bool compute, Id host_index) {
  SpirvBuilder& b = *builder_;
  Id d;
  if (compute) {
    Id id = b.createLoad(state_.input_global_invocation_id, spv::NoPrecision);
    auto component = [&](uint32_t i) { return b.createCompositeExtract(id, type_uint_, i); };
    // Flattens a grid 0xFFFF wide in x and y; 0xFFFE0001 is 0xFFFF squared. Invocation (2, 1, 0)
    // becomes 2 + 65535 = 65537.
    Id i = b.createBinOp(
        spv::OpIAdd, type_uint_,
        b.createBinOp(spv::OpIAdd, type_uint_, component(0),
                      b.createBinOp(spv::OpIMul, type_uint_, component(1), ConstUint(0xFFFF))),
        b.createBinOp(spv::OpIMul, type_uint_, component(2), ConstUint(0xFFFE0001)));
    Id inside =
        b.createBinOp(spv::OpULessThan, type_bool_, i,
                      LoadSystemConstant(kSystemConstantComputeMemExportVertexCount, type_uint_));
    // The grid can hold more invocations than there are vertices. The surplus ones have export
    // disabled and continue as vertex 0, which keeps their later index loads within the draw.
    if (state_.may_write_memory) NarrowMemoryExport(inside);
    d = b.createTriOp(spv::OpSelect, type_uint_, inside, i, const_uint_0_);
  } else {
    d = host_index;
  }
  // Line loops close with the index that stands for guest vertex 0.
  Id closing = LoadSystemConstant(kSystemConstantLineLoopClosingIndex, type_uint_);
  // A closing constant of 0 changes nothing, since it only maps 0 to 0. The comparison is made on
  // the raw value, before any load or endian swap.
  d = b.createTriOp(spv::OpSelect, type_uint_,
                    b.createBinOp(spv::OpINotEqual, type_bool_, d, closing), d, const_uint_0_);

  return d;
}

// Maps the draw position to the guest's index, still without the base and the clamp. Each kind
// reads the index buffer differently, because expanded and compute draws cannot rely on the host's
// own index fetch.
SpirvShaderTranslator::Id SpirvShaderTranslator::GuestVertexIndex(HostStageKind kind, Id d) {
  SpirvBuilder& b = *builder_;
  bool expanded =
      kind == HostStageKind::kPointListAsSprites || kind == HostStageKind::kRectangleList;
  bool compute = kind == HostStageKind::kMemExportCompute;
  Id e;
  if (expanded) {
    // Four host vertices make one primitive, so the upper bits are its number: host indices 8 to
    // 11 all belong to primitive 2.
    Id p = b.createBinOp(spv::OpShiftRightLogical, type_uint_, d, ConstUint(2));
    if (kind == HostStageKind::kRectangleList) {
      // A rectangle consumes three guest vertices, so primitive 2 covers guest positions 6, 7 and
      // 8, chosen by the guest vertex counter. RestartForNextRectangleVertex repeats this formula
      // for the second and third vertices; change both together.
      p = b.createBinOp(spv::OpIAdd, type_uint_,
                        b.createBinOp(spv::OpIMul, type_uint_, p, ConstUint(3)),
                        b.createLoad(state_.var_rectangle_guest_vertex_index, spv::NoPrecision));
    }
    e = LoadGuestIndex(SystemFlag(kSysFlagComputeOrExpandedVertexIndexLoad), p);
  } else if (compute) {
    Id load = b.createBinOp(spv::OpLogicalAnd, type_bool_,
                            SystemFlag(kSysFlagComputeOrExpandedVertexIndexLoad),
                            b.createUnaryOp(spv::OpLogicalNot, type_bool_,
                                            SystemFlag(kSysFlagComputeMemExportNoIndexLoad)));
    e = LoadGuestIndex(load, d);
  } else {
    // Decided at translation time: with full 32-bit index support on the host, the branch and its
    // memory read are not emitted at all.
    if (!features_.host_32bit_indices) {
      SpirvBuilder::IfElseBlock if_block(SystemFlag(kSysFlagVertexIndexLoad),
                                         spv::SelectionControlDontFlattenMask, b);
      // Here d counts whole dwords from the base, so the address is shifted down before the
      // addition. Position 5 with a base of 0x100 reads dword 0x45.
      Id word_address = b.createBinOp(
          spv::OpIAdd, type_uint_,
          b.createBinOp(spv::OpShiftRightLogical, type_uint_,
                        LoadSystemConstant(kSystemConstantVertexIndexLoadAddress, type_uint_),
                        ConstUint(2)),
          d);
      Id word = LoadSharedMemoryDword(b.createUnaryOp(spv::OpBitcast, type_int_, word_address));
      if_block.Finish();
      d = if_block.MergeValue(word, d);
    }
    // Unlike in LoadGuestIndex, the swap applies whether or not the index was loaded from memory,
    // because a host-fetched index also arrives in guest byte order.
    e = SwapEndian32(d, LoadSystemConstant(kSystemConstantVertexIndexEndian, type_uint_));
  }
  return e;
}

// Reproduces in a compute stage the registers a tessellation evaluation would have received at a
// patch corner. The patch type is tested at run time, so all three variants are emitted, and
// registers can be stored inside the branches without merging values.
void SpirvShaderTranslator::StoreMemExportVertexRegisters(Id d, Id f) {
  SpirvBuilder& b = *builder_;
  // The memory-export stage: patch vertices, or the index in r0.x or r1.x.
  auto as_float = [&](Id condition) {
    return b.createTriOp(spv::OpSelect, type_float_, condition, const_float_1_[0],
                         const_float_0_[0]);
  };
  auto equals = [&](Id value, uint32_t constant) {
    return b.createBinOp(spv::OpIEqual, type_bool_, value, ConstUint(constant));
  };
  SpirvBuilder::IfElseBlock triangles(SystemFlag(kSysFlagComputeMemExportTrianglePatches),
                                      spv::SelectionControlDontFlattenMask, b);
  {
    // k is the corner within the patch and `first` the patch's first vertex. For d = 7, k is 1 and
    // `first` is 6, so r0.xyz is (0, 1, 0) and r1.xyz gets the indices at 6, 7 and 8.
    Id k = b.createBinOp(spv::OpUMod, type_uint_, d, ConstUint(3));
    Id first = b.createBinOp(spv::OpISub, type_uint_, d, k);
    StoreRegisterComponent(0, 0, as_float(equals(k, 2)));
    StoreRegisterComponent(0, 1, as_float(equals(k, 1)));
    StoreRegisterComponent(0, 2, as_float(equals(k, 0)));
    // StoreRegisterComponent would drop the stores anyway; the test also avoids emitting the three
    // index loads.
    if (register_count() >= 2) {
      for (uint32_t i = 0; i < 3; ++i) {
        Id position = i ? b.createBinOp(spv::OpIAdd, type_uint_, first, ConstUint(i)) : first;
        StoreRegisterComponent(1, i, LoadPatchIndex(position));
      }
    }
  }
  triangles.StartElse();
  {
    SpirvBuilder::IfElseBlock quads(SystemFlag(kSysFlagComputeMemExportQuadPatches),
                                    spv::SelectionControlDontFlattenMask, b);
    {
      // Corners 0 to 3 map to (0, 0), (1, 0), (1, 1) and (0, 1) in r0.xy. For d = 6, k is 2 and
      // `first` is 4: r0.xy is (1, 1), r0.z gets the index at 4 and r1.xyz those at 5, 6 and 7.
      Id k = b.createBinOp(spv::OpBitwiseAnd, type_uint_, d, ConstUint(3));
      Id first = b.createBinOp(spv::OpISub, type_uint_, d, k);
      StoreRegisterComponent(
          0, 0, as_float(b.createBinOp(spv::OpLogicalOr, type_bool_, equals(k, 1), equals(k, 2))));
      StoreRegisterComponent(
          0, 1, as_float(b.createBinOp(spv::OpLogicalOr, type_bool_, equals(k, 2), equals(k, 3))));
      std::array<Id, 4> indices{};
      // With one register only the first index has a place, in r0.z, so the other three are not
      // loaded.
      for (uint32_t i = 0; i < (register_count() >= 2 ? 4u : 1u); ++i) {
        Id position = i ? b.createBinOp(spv::OpIAdd, type_uint_, first, ConstUint(i)) : first;
        indices[i] = LoadPatchIndex(position);
      }
      StoreRegisterComponent(0, 2, indices[0]);
      if (register_count() >= 2) {
        for (uint32_t i = 0; i < 3; ++i)
          StoreRegisterComponent(1, i, indices[i + 1]);
      }
    }
    quads.StartElse();
    // Without an r1 the index goes to r0.x whatever the flag says; following the flag could lose
    // the index entirely.
    if (register_count() == 1) {
      StoreRegisterComponent(0, 0, f);
    } else {
      SpirvBuilder::IfElseBlock in_r1(SystemFlag(kSysFlagComputeMemExportIndexInR1),
                                      spv::SelectionControlDontFlattenMask, b);
      StoreRegisterComponent(1, 0, f);
      in_r1.StartElse();
      StoreRegisterComponent(0, 0, f);
      in_r1.Finish();
    }
    quads.Finish();
  }
  triangles.Finish();
}

//-----------------------------------------------------------------------------
// [SECTION] Epilogue
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::EmitVertexEpilogue() {
  // Needs the per-vertex output block, with the program's position already stored in it. The
  // position is read back, converted, and overwritten at the end, so running this twice on the
  // same position would convert it twice.
  SpirvBuilder& b = *builder_;
  VertexModification m = vertex_modification();
  HostStageKind kind = host_stage_kind();
  uint32_t point_size_written = current_shader().point_size_components_written();
  Id vec2 = type_float_vectors_[1];
  Id vec3 = type_float_vectors_[2];
  auto component = [&](Id vector, uint32_t i) {
    return b.createCompositeExtract(vector, type_float_, i);
  };

  Id position_pointer =
      b.EmitAccessChain(spv::StorageClassOutput, state_.output_per_vertex, {const_int_0_});
  Id p = b.createLoad(position_pointer, spv::NoPrecision);
  Id pw = component(p, 3);
  // w arrives either as itself or as its reciprocal. From here on w is the true clip-space value;
  // the division is computed in both cases and ignored if the flag is set.
  Id w = b.createTriOp(spv::OpSelect, type_float_, SystemFlag(kSysFlagWNotReciprocal), pw,
                       b.EmitExactBinaryOp(spv::OpFDiv, type_float_, const_float_1_[0], pw));
  Id pxy = b.createRvalueSwizzle(spv::NoPrecision, vec2, p, {0, 1});
  Id xy_divided = SystemFlag(kSysFlagXyDividedByW);
  // The host divides by w itself, so coordinates the guest has already divided are multiplied
  // back. With x = 0.5 and a stored reciprocal of 0.5, w is 2 and x becomes 1, which the host's
  // division returns to 0.5. z is treated alike under its own flag.
  Id xy = b.createTriOp(spv::OpSelect, vec2,
                        b.createCompositeConstruct(type_bool_vectors_[1], {xy_divided, xy_divided}),
                        b.EmitExactBinaryOp(spv::OpVectorTimesScalar, vec2, pxy, w), pxy);
  Id pz = component(p, 2);
  Id z = b.createTriOp(spv::OpSelect, type_float_, SystemFlag(kSysFlagZDividedByW),
                       b.EmitExactBinaryOp(spv::OpFMul, type_float_, pz, w), pz);
  Id q = b.createCompositeConstruct(vec3, {component(xy, 0), component(xy, 1), z});

  // User clip planes, into the clip or the cull distances.
  uint32_t planes = m.clip_plane_count();
  int32_t plane_member = m.clip_planes_as_cull() ? state_.output_per_vertex_cull_distance_member
                                                 : state_.output_per_vertex_clip_distance_member;
  auto distance_pointer = [&](int32_t member, uint32_t i) {
    return b.EmitAccessChain(spv::StorageClassOutput, state_.output_per_vertex,
                             {ConstInt(member), ConstInt(int32_t(i))});
  };
  // Writes one dot product per enabled plane. The planes are expressed in the space of q, before
  // the NDC scale and offset, so callers must pass a position in that space.
  auto store_plane_distances = [&](Id clip_position, Id clip_w) {
    Id point = b.createCompositeConstruct(type_float4_,
                                          {component(clip_position, 0), component(clip_position, 1),
                                           component(clip_position, 2), clip_w});
    for (uint32_t i = 0; i < planes; ++i) {
      Id plane = b.createLoad(
          b.EmitAccessChain(
              spv::StorageClassUniform, state_.uniform_system_constants,
              {ConstInt(int32_t(kSystemConstantUserClipPlanes)), ConstInt(int32_t(i))}),
          spv::NoPrecision);
      b.createStore(b.createBinOp(spv::OpDot, type_float_, point, plane),
                    distance_pointer(plane_member, i));
    }
  };
  if (planes && plane_member >= 0) store_plane_distances(q, w);

  Id ndc_scale = LoadSystemConstant(kSystemConstantNdcScale, vec3);
  Id ndc_offset = LoadSystemConstant(kSystemConstantNdcOffset, vec3);
  // The offset is multiplied by w because the host divides by w later. With w = 2, an offset of
  // 0.25 adds 0.5 here and ends as 0.25 again.
  Id o =
      b.EmitExactBinaryOp(spv::OpFAdd, vec3, b.EmitExactBinaryOp(spv::OpFMul, vec3, q, ndc_scale),
                          b.EmitExactBinaryOp(spv::OpVectorTimesScalar, vec3, ndc_offset, w));

  // Vertex kill: by a cull distance, or by a NaN w that discards the vertex.
  Id point_state = state_.var_point_size_edge_flag_kill_vertex
                       ? b.createLoad(state_.var_point_size_edge_flag_kill_vertex, spv::NoPrecision)
                       : 0;
  if ((point_size_written & 4) && point_state) {
    // The test is on the bits without the sign, so both zeros mean keep, and every other pattern,
    // NaN included, kills the vertex.
    Id kill = b.createUnaryOp(spv::OpBitcast, type_uint_, component(point_state, 2));
    Id killed = b.createBinOp(
        spv::OpINotEqual, type_bool_,
        b.createBinOp(spv::OpBitwiseAnd, type_uint_, kill, ConstUint(0x7FFFFFFF)), const_uint_0_);
    // The kill value uses the cull element after the user planes if those are cull distances too,
    // otherwise element 0. A primitive is culled this way only if the distance is negative at all
    // of its vertices.
    if (m.kill_as_cull_distance() && state_.output_per_vertex_cull_distance_member >= 0) {
      b.createStore(
          b.createTriOp(spv::OpSelect, type_float_, killed, ConstFloat(-1.0f), const_float_0_[0]),
          distance_pointer(state_.output_per_vertex_cull_distance_member,
                           m.clip_planes_as_cull() ? planes : 0));
    } else {
      // Must precede the position stores below, which are what carry this w to the host. For
      // sprites it also makes the corner offset NaN.
      w = b.createTriOp(spv::OpSelect, type_float_, killed, ConstFloatBits(0x7FC00000), w);
    }
  }

  Id size = (point_size_written & 1) && point_state ? component(point_state, 0) : 0;
  // A program that writes no size outputs -1, keeping the same negative-means-unset rule as the
  // sprite path below.
  if (state_.output_point_size)
    b.createStore(size ? size : ConstFloat(-1.0f), state_.output_point_size);

  if (kind != HostStageKind::kPointListAsSprites) {
    b.createStore(b.createCompositeConstruct(
                      type_float4_, {component(o, 0), component(o, 1), component(o, 2), w}),
                  position_pointer);
    return;
  }

  // Point sprites: host vertex i of a point is its corner (i & 2, i & 1).
  Id host_index = b.createUnaryOp(spv::OpBitcast, type_uint_,
                                  b.createLoad(state_.input_vertex_index, spv::NoPrecision));
  auto bit_set = [&](uint32_t bit) {
    return b.createBinOp(spv::OpINotEqual, type_bool_,
                         b.createBinOp(spv::OpBitwiseAnd, type_uint_, host_index, ConstUint(bit)),
                         const_uint_0_);
  };
  Id corner_x = bit_set(2), corner_y = bit_set(1);
  Id diameter = LoadSystemConstant(kSystemConstantPointConstantDiameter, vec2);
  if (size) {
    // Zero is a valid size. A negative or NaN size fails this ordered comparison and selects the
    // constant diameter, which may differ between x and y, whereas a written size applies to both.
    Id positive = b.createBinOp(spv::OpFOrdGreaterThanEqual, type_bool_, size, const_float_0_[0]);
    diameter =
        b.createTriOp(spv::OpSelect, vec2,
                      b.createCompositeConstruct(type_bool_vectors_[1], {positive, positive}),
                      b.createCompositeConstruct(vec2, {size, size}), diameter);
  }
  // Scales a diameter to half the sprite's extent in NDC, then by w to undo the coming division. A
  // diameter of 10 with a factor of 0.002 and w = 2 gives 0.04, or 0.02 after the division.
  Id offset = b.EmitExactBinaryOp(
      spv::OpVectorTimesScalar, vec2,
      b.EmitExactBinaryOp(spv::OpFMul, vec2, diameter,
                          LoadSystemConstant(kSystemConstantPointScreenDiameterToNdcRadius, vec2)),
      w);
  auto move = [&](Id value, Id delta, Id positive) {
    return b.createTriOp(spv::OpSelect, type_float_, positive,
                         b.EmitExactBinaryOp(spv::OpFAdd, type_float_, value, delta),
                         b.EmitExactBinaryOp(spv::OpFSub, type_float_, value, delta));
  };
  // Host vertices 0 to 3 of a point go to (-, -), (-, +), (+, -) and (+, +) from the centre. z is
  // shared by all four, so the sprite stays at the depth of its point.
  Id corner = b.createCompositeConstruct(
      vec3, {move(component(o, 0), component(offset, 0), corner_x),
             move(component(o, 1), component(offset, 1), corner_y), component(o, 2)});
  b.createStore(
      b.createCompositeConstruct(
          type_float4_, {component(corner, 0), component(corner, 1), component(corner, 2), w}),
      position_pointer);
  if (state_.output_point_coordinates) {
    b.createStore(
        b.createCompositeConstruct(vec2, {b.createTriOp(spv::OpSelect, type_float_, corner_x,
                                                        const_float_1_[0], const_float_0_[0]),
                                          b.createTriOp(spv::OpSelect, type_float_, corner_y,
                                                        const_float_1_[0], const_float_0_[0])}),
        state_.output_point_coordinates);
  }
  uint32_t mode = m.sprite_clip_mode();
  // The distances stored earlier belong to the centre and are the same at all four corners. Mode 2
  // replaces them per corner only for clip distances, mode 3 for cull distances as well; lower
  // modes keep the centre's values.
  if (planes && plane_member >= 0 && mode >= 2 && (!m.clip_planes_as_cull() || mode == 3)) {
    // Inverts the NDC transform to bring the moved corner back into the space of the planes:
    // subtract offset times w, then divide by the scale. Each scale component must be nonzero.
    Id clip = b.EmitExactBinaryOp(
        spv::OpFDiv, vec3,
        b.EmitExactBinaryOp(spv::OpFSub, vec3, corner,
                            b.EmitExactBinaryOp(spv::OpVectorTimesScalar, vec3, ndc_offset, w)),
        ndc_scale);
    store_plane_distances(clip, w);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Rectangle lists
//-----------------------------------------------------------------------------

void SpirvShaderTranslator::CompleteRectangle() {
  // Ends one pass of the program for a rectangle. After guest vertices 0 and 1 control returns to
  // the start of the program; after vertex 2 the stored results are combined into this
  // invocation's corner.
  SpirvBuilder& b = *builder_;
  EmitVertexEpilogue();
  Id n = b.createLoad(state_.var_rectangle_guest_vertex_index, spv::NoPrecision);
  // Every quantity of the guest vertex stored as guest vertex n's.
  const std::vector<RectangleQuantity> quantities = RectangleQuantities();
  for (const RectangleQuantity& quantity : quantities) {
    b.createStore(b.createLoad(quantity.output_pointer, spv::NoPrecision),
                  b.EmitAccessChain(spv::StorageClassFunction, quantity.stored, {n}));
  }
  Id host_index = b.createUnaryOp(spv::OpBitcast, type_uint_,
                                  b.createLoad(state_.input_vertex_index, spv::NoPrecision));
  {
    // Guest vertices 0 and 1: reset the guest state and run the program
    // again from address 0 for the next one.
    SpirvBuilder::IfElseBlock next_vertex(
        b.createBinOp(spv::OpINotEqual, type_bool_, n, ConstUint(2)),
        spv::SelectionControlDontFlattenMask, b);
    RestartForNextRectangleVertex(n, host_index);
    BranchToAddress(0);
    // The restart ends in a jump to address 0, so the code that follows is reached only when n is
    // 2 and all three slots have been filled.
    next_vertex.Finish(false);
  }
  WriteRectangleCorner(quantities, host_index);
  b.BranchTo(*state_.dispatch_loop_exit);
  CompleteDispatchLatch();
  state_.main_function->addBlock(state_.dispatch_loop_exit);
  b.setBuildPoint(state_.dispatch_loop_exit);
}

// Pairs each output with the three-element array that stores it per guest vertex. Position must
// remain first, because WriteRectangleCorner reads entry 0 to compare edge lengths.
std::vector<SpirvShaderTranslator::RectangleQuantity> SpirvShaderTranslator::RectangleQuantities() {
  SpirvBuilder& b = *builder_;
  std::vector<RectangleQuantity> quantities;
  quantities.push_back(
      {b.EmitAccessChain(spv::StorageClassOutput, state_.output_per_vertex, {const_int_0_}),
       state_.var_rectangle_per_vertex, type_float4_});
  for (size_t j = 0; j < state_.var_rectangle_clip_distances.size(); ++j) {
    quantities.push_back(
        {b.EmitAccessChain(
             spv::StorageClassOutput, state_.output_per_vertex,
             {ConstInt(state_.output_per_vertex_clip_distance_member), ConstInt(int32_t(j))}),
         state_.var_rectangle_clip_distances[j], type_float_});
  }
  for (size_t j = 0; j < state_.var_rectangle_cull_distances.size(); ++j) {
    quantities.push_back(
        {b.EmitAccessChain(
             spv::StorageClassOutput, state_.output_per_vertex,
             {ConstInt(state_.output_per_vertex_cull_distance_member), ConstInt(int32_t(j))}),
         state_.var_rectangle_cull_distances[j], type_float_});
  }
  // Storage is packed while the outputs are indexed by interpolator number: with interpolators 0
  // and 3 declared, they use storage slots 0 and 1.
  size_t stored_interpolator = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (!state_.output_interpolators[i]) continue;
    quantities.push_back({state_.output_interpolators[i],
                          state_.var_rectangle_interpolators[stored_interpolator++], type_float4_});
  }
  return quantities;
}

// Puts the guest state back to its initial values, since the next pass runs in the same invocation
// and would otherwise see leftovers from the previous vertex. Any new variable that lets the
// program carry state needs a reset here as well.
void SpirvShaderTranslator::RestartForNextRectangleVertex(Id n, Id host_index) {
  SpirvBuilder& b = *builder_;
  Id next = b.createBinOp(spv::OpIAdd, type_uint_, n, ConstUint(1));
  b.createStore(next, state_.var_rectangle_guest_vertex_index);
  b.createStore(b.makeBoolConstant(false), state_.var_predicate);
  b.createStore(const_uint4_0_, state_.var_loop_count);
  b.createStore(const_int_0_, state_.var_address_register);
  b.createStore(const_int4_0_, state_.var_loop_address);
  b.createStore(const_float_0_[0], state_.var_previous_scalar);
  b.createStore(const_int_0_, state_.var_vfetch_address);
  b.createStore(const_float_0_[0], state_.var_tfetch_lod);
  b.createStore(const_float_0_[2], state_.var_tfetch_gradients_h);
  b.createStore(const_float_0_[2], state_.var_tfetch_gradients_v);
  ForgetRegisterValues();
  for (uint32_t r = 0; r < register_count(); ++r) {
    b.createStore(
        const_float_0_[3],
        b.EmitAccessChain(spv::StorageClassFunction, state_.var_registers, {ConstInt(int32_t(r))}));
  }
  // The finished vertex's outputs were already copied to storage by the caller, so clearing them
  // loses nothing and stops its values from leaking into the next vertex.
  for (Id output : state_.output_interpolators) {
    if (output) b.createStore(const_float_0_[3], output);
  }
  if (state_.var_point_size_edge_flag_kill_vertex) {
    Id vec3 = type_float_vectors_[2];
    b.createStore(
        b.makeCompositeConstant(vec3, {ConstFloat(-1.0f), const_float_0_[0], const_float_0_[0]}),
        state_.var_point_size_edge_flag_kill_vertex);
  }
  if (state_.may_write_memory) {
    // Pending exports of the finished vertex have to be written out before its address and data
    // are cleared below.
    ExportToMemory(current_shader().memexport_pending_at_end());
    b.createStore(const_float_0_[3], state_.var_memexport_address);
    for (Id data : state_.var_memexport_data) {
      if (data) b.createStore(const_float_0_[3], data);
    }
    b.createStore(const_uint_0_, state_.var_memexport_data_written);
  }
  if (register_count()) {
    // Same mapping as in GuestVertexIndex, with the advanced counter: for host index 9 and n = 0,
    // the next guest position is 2 * 3 + 1 = 7. r0.x is stored after the loop that zeroes the
    // registers, or the index would be lost.
    Id p = b.createBinOp(
        spv::OpIAdd, type_uint_,
        b.createBinOp(spv::OpIMul, type_uint_,
                      b.createBinOp(spv::OpShiftRightLogical, type_uint_, host_index, ConstUint(2)),
                      ConstUint(3)),
        next);
    StoreRegisterComponent(
        0, 0,
        FinalVertexIndex(LoadGuestIndex(SystemFlag(kSysFlagComputeOrExpandedVertexIndexLoad), p)));
  }
}

// Each of the four host invocations repeats the same three guest vertices and the same choice of
// r, then keeps only its own corner. They must agree on r, which is why the choice depends on
// nothing but the stored positions.
void SpirvShaderTranslator::WriteRectangleCorner(const std::vector<RectangleQuantity>& quantities,
                                                 Id host_index) {
  SpirvBuilder& b = *builder_;
  auto element = [&](const RectangleQuantity& quantity, Id index) {
    return b.EmitAccessChain(spv::StorageClassFunction, quantity.stored, {index});
  };
  // All three guest vertices done: r is the vertex opposite the longest
  // edge, and host corner 3 completes the parallelogram.
  Id positions[3];
  for (uint32_t i = 0; i < 3; ++i) {
    positions[i] = b.createLoad(element(quantities[0], ConstUint(i)), spv::NoPrecision);
  }
  Id vec2 = type_float_vectors_[1];
  auto squared_length = [&](Id from, Id to) {
    Id delta = b.EmitExactBinaryOp(spv::OpFSub, vec2,
                                   b.createRvalueSwizzle(spv::NoPrecision, vec2, to, {0, 1}),
                                   b.createRvalueSwizzle(spv::NoPrecision, vec2, from, {0, 1}));
    Id squares = b.EmitExactBinaryOp(spv::OpFMul, vec2, delta, delta);
    return b.EmitExactBinaryOp(spv::OpFAdd, type_float_,
                               b.createCompositeExtract(squares, type_float_, 0),
                               b.createCompositeExtract(squares, type_float_, 1));
  };
  Id d12 = squared_length(positions[1], positions[2]);
  Id d20 = squared_length(positions[2], positions[0]);
  Id d01 = squared_length(positions[0], positions[1]);
  auto greater = [&](Id a, Id c) {
    return b.createBinOp(spv::OpFOrdGreaterThan, type_bool_, a, c);
  };
  // For (0, 0), (4, 0) and (0, 3) the squared edges are d12 = 25, d20 = 9 and d01 = 16, so r is 0.
  // Ties fall through: if all three are equal, or the comparisons fail because of NaN, r is 2.
  Id r = b.createTriOp(
      spv::OpSelect, type_uint_,
      b.createBinOp(spv::OpLogicalAnd, type_bool_, greater(d12, d01), greater(d12, d20)),
      const_uint_0_,
      b.createTriOp(spv::OpSelect, type_uint_, greater(d20, d01), ConstUint(1), ConstUint(2)));
  // Steps to the following vertices in cyclic order, so r = 2 gives r1 = 0 and r2 = 1. The
  // subtraction underflows for sums below 3, but the select discards it then.
  auto wrap = [&](uint32_t add) {
    Id sum = b.createBinOp(spv::OpIAdd, type_uint_, r, ConstUint(add));
    return b.createTriOp(spv::OpSelect, type_uint_,
                         b.createBinOp(spv::OpULessThan, type_bool_, sum, ConstUint(3)), sum,
                         b.createBinOp(spv::OpISub, type_uint_, sum, ConstUint(3)));
  };
  Id r1 = wrap(1), r2 = wrap(2);
  Id corner = b.createBinOp(spv::OpBitwiseAnd, type_uint_, host_index, ConstUint(3));
  auto is_corner = [&](uint32_t c) {
    return b.createBinOp(spv::OpIEqual, type_bool_, corner, ConstUint(c));
  };
  Id corner_0 = is_corner(0), corner_1 = is_corner(1), corner_2 = is_corner(2);
  for (const RectangleQuantity& quantity : quantities) {
    Id v = b.createLoad(element(quantity, r), spv::NoPrecision);
    Id v1 = b.createLoad(element(quantity, r1), spv::NoPrecision);
    Id v2 = b.createLoad(element(quantity, r2), spv::NoPrecision);
    // Applies to every quantity, not just position. With the vertices above it gives (4, 3), and
    // an interpolator of 1 at r, 3 at r1 and 2 at r2 becomes 4. A NaN w at one of the three also
    // reaches this corner.
    Id fourth = b.EmitExactBinaryOp(spv::OpFAdd, quantity.type,
                                    b.EmitExactBinaryOp(spv::OpFSub, quantity.type, v1, v), v2);
    uint32_t components = quantity.type == type_float4_ ? 4 : 1;
    auto select = [&](Id condition, Id a, Id c) {
      // The select works per component, so a vector needs its condition repeated for each one,
      // while a scalar distance takes the plain boolean.
      if (components > 1) {
        condition = b.createCompositeConstruct(TypeBoolN(components),
                                               std::vector<Id>(components, condition));
      }
      return b.createTriOp(spv::OpSelect, quantity.type, condition, a, c);
    };
    // Corners 1 and 2 are the ends of the longest edge, which is the diagonal, with r and the
    // derived corner on either side of it.
    b.createStore(select(corner_0, v, select(corner_1, v1, select(corner_2, v2, fourth))),
                  quantity.output_pointer);
  }
}

}  // namespace duv::graphics
