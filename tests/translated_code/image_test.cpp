// The stand-in image in the code generator's output form: its description,
// its mapping table, its hook stubs and its shaders.
#include <gtest/gtest.h>

#include <set>

#include "cindral/d3d_calls.h"
#include "d3d_device.h"
#include "duv/graphics/ucode.h"
#include "image.h"
#include "microcode_assembler.h"
#include "title_microcode.h"

namespace {

using tamba::image::kFunctionMappings;
using tamba::image::kHookStubs;
using tamba::image::kImageInfo;

// Reads the description as raw bytes, so a field that moves or changes size fails here even when
// code using its name would still compile.
TEST(StandInImage, DescriptionHoldsTheImageValues) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&kImageInfo);
  EXPECT_EQ(platform::LoadLE<uint32_t>(bytes + 0), 0x820D0000u);
  EXPECT_EQ(platform::LoadLE<uint32_t>(bytes + 4), 0x006FE3D0u);
  EXPECT_EQ(platform::LoadLE<uint32_t>(bytes + 8), 0x82000000u);
  EXPECT_EQ(platform::LoadLE<uint32_t>(bytes + 12), 0x00C90000u);
  EXPECT_EQ(platform::LoadLE<uint64_t>(bytes + 16), reinterpret_cast<uint64_t>(kFunctionMappings));
  EXPECT_EQ(bytes[24], 0);  // no guest C-runtime heap
  // These seven bytes are the padding between the one-byte field at 24 and the eight-byte value at
  // 32.
  for (int i = 25; i < 32; ++i)
    EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(platform::LoadLE<uint64_t>(bytes + 32), 0u);  // no kernel hook
  const uint8_t flags[8] = {0, 1, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(bytes + 40, flags, 8), 0);
  EXPECT_EQ(platform::LoadLE<uint64_t>(bytes + 48), 0u);
  // The slot table begins where the image ends: 0x82000000 + 0x00C90000 = 0x82C90000. Its coverage
  // is the word at offset 4 plus 0x10000: 0x006FE3D0 + 0x10000 = 0x70E3D0.
  EXPECT_EQ(duv::runtime::SlotTableAddress(kImageInfo), 0x82C90000u);
  EXPECT_EQ(duv::runtime::SlotTableCoverage(kImageInfo), 0x70E3D0u);
}

TEST(StandInImage, MappingTableIsSortedZeroEndedAndNamesEveryStub) {
  size_t count = 0;
  // Only a row with both fields zero ends the table. A row with an address but no function keeps
  // the loop going and fails the ASSERT, instead of passing for the end and hiding the rows behind
  // it.
  for (; kFunctionMappings[count].guest != 0 || kFunctionMappings[count].host; ++count) {
    ASSERT_NE(kFunctionMappings[count].host, nullptr) << count;
    if (count > 0) {
      // Strictly less, so an address listed twice fails as well as one out of order.
      EXPECT_LT(kFunctionMappings[count - 1].guest, kFunctionMappings[count].guest);
    }
  }
  ASSERT_GT(count, 0u);
  EXPECT_EQ(kFunctionMappings[0].guest, 0x820D0010u);
  EXPECT_EQ(kFunctionMappings[count - 1].guest, 0x827CDAB8u);

  // Each hooked address names the stub, never the translated function.
  std::set<uint8_t> kinds;
  // If a row held the translated function instead, an indirect call to that address would go past
  // the hook. A stub whose address has no row at all is caught by the found flag.
  for (const auto& stub : kHookStubs) {
    SCOPED_TRACE(cindral::kD3DCalls[stub.kind].name);
    kinds.insert(stub.kind);
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
      if (kFunctionMappings[i].guest == stub.guest) {
        EXPECT_EQ(kFunctionMappings[i].host, stub.stub);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
  // The set drops repeats, so this counts different kinds, not stubs. The kinds checked below must
  // stay without a stub.
  EXPECT_EQ(kinds.size(), 35u);
  for (uint8_t unhooked : {4, 5, 13, 14})
    EXPECT_EQ(kinds.count(unhooked), 0u) << int{unhooked};
}

TEST(StandInImage, HookStubsSitAtTheGameFunctionsOfTheirCalls) {
  struct Row {
    cindral::D3DCall call;
    uint32_t guest;
  };
  using cindral::D3DCall;
  const Row rows[] = {
      {D3DCall::DrawIndexedVertices, 0x822D2170},
      {D3DCall::DrawVertices, 0x822D1D80},
      {D3DCall::DrawVerticesUP, 0x822D1D38},
      {D3DCall::BeginVertices, 0x822D18A0},
      {D3DCall::SetRenderTarget, 0x822D5620},
      {D3DCall::SetDepthStencilSurface, 0x822D5970},
      {D3DCall::Clear, 0x822D9900},
      {D3DCall::ClearF, 0x822D97D8},
      {D3DCall::Resolve, 0x822E4538},
      {D3DCall::BeginTiling, 0x822E6708},
      {D3DCall::EndTiling, 0x822E6A78},
      {D3DCall::SetPredication, 0x822E6598},
      {D3DCall::SetViewport, 0x822D54F0},
      {D3DCall::SetScissorRect, 0x822D4B78},
      {D3DCall::SetVertexShader, 0x822D0F80},
      {D3DCall::SetPixelShader, 0x822D0DC0},
      {D3DCall::SetVertexDeclaration, 0x822D1150},
      {D3DCall::SetStreamSource, 0x822D4CC0},
      {D3DCall::SetIndices, 0x822D4E68},
      {D3DCall::SetTexture, 0x822D8500},
      {D3DCall::SetVertexShaderConstantF, 0x822D0B30},
      {D3DCall::SetPixelShaderConstantF, 0x822D0C08},
      {D3DCall::VertexBufferLock, 0x822DADC0},
      {D3DCall::VertexBufferUnlock, 0x822D9EC0},
      {D3DCall::IndexBufferLock, 0x822DAE10},
      {D3DCall::IndexBufferUnlock, 0x822D9F80},
      {D3DCall::TextureUnlock, 0x822D6518},
      {D3DCall::FlushCpuRange, 0x822E5550},
      {D3DCall::KickSegment, 0x822DC700},
      {D3DCall::NewSegment, 0x822DBC20},
      {D3DCall::SetShaderGPRAllocation, 0x822D12D8},
      {D3DCall::QueryIssue, 0x822E0680},
      {D3DCall::QueryGetData, 0x822E0908},
      {D3DCall::Swap, 0x822E59E0},
      {D3DCall::Present, 0x822E5E10},
  };
  // With equal sizes and exactly one match for each row, no stub can be left over that the rows do
  // not name. A new hook therefore needs a row here as well as a new count in the test above.
  ASSERT_EQ(std::size(rows), kHookStubs.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(cindral::kD3DCalls[static_cast<uint8_t>(row.call)].name);
    size_t matches = 0;
    // Adds 1 for each stub that has both the kind and the address, so a stub with the right kind
    // at a wrong address leaves the sum at 0.
    for (const auto& stub : kHookStubs)
      matches += stub.kind == static_cast<uint8_t>(row.call) && stub.guest == row.guest;
    EXPECT_EQ(matches, 1u);
  }
}

// The shaders are real microcode: the same words the assembler makes of the
// programs they stand for.
TEST(StandInImage, ShadersAreTheAssembledPrograms) {
  using namespace duv::graphics;
  using namespace duv::graphics::ucode_asm;
  // The vertex program fetches three floats, 12 bytes a vertex, into r1. The swizzle xyz1 fills
  // the fourth component with 1, so the position export has a w although the buffer holds none.
  Program vs;
  vs.Exec({VertexFetch({.result_register = 1,
                        .result_swizzle = "xyz1",
                        .fetch_constant = 95,
                        .data_format = 57,  // FMT_32_32_32_FLOAT
                        .stride_words = 3})});
  // The alloc has to come before the instruction that exports to what it reserves.
  vs.Add(Alloc(AllocKind::kPosition));
  vs.ExecEnd({Alu({.vector_dest = kExportPosition,
                   .vector_mask = 0xF,
                   .is_export = true,
                   .sources = {R(1), R(1)}})});
  // The pixel program reads nothing but constant c0, so its colour depends neither on the vertex
  // data nor on a texture.
  Program ps;
  ps.Add(Alloc(AllocKind::kInterpolators));
  ps.ExecEnd({Alu({.vector_dest = kExportColor0,
                   .vector_mask = 0xF,
                   .is_export = true,
                   .sources = {C(0), C(0)}})});
  // Whole vectors are compared, so a missing or extra word fails too. A change in how the
  // assembler encodes these instructions shows up here as a difference from the stored words.
  EXPECT_EQ(vs.Build(), std::vector<uint32_t>(std::begin(tamba::image::kVertexShaderMicrocode),
                                              std::end(tamba::image::kVertexShaderMicrocode)));
  EXPECT_EQ(ps.Build(), std::vector<uint32_t>(std::begin(tamba::image::kPixelShaderMicrocode),
                                              std::end(tamba::image::kPixelShaderMicrocode)));
}

}  // namespace
