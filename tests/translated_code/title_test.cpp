// The stand-in title on a guest thread with the GPU plug-in: every hook stub
// is entered in the expected order, the GPU executes the packets and swaps,
// and the title returns after its frames.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "../support/build_folder.h"
#include "cindral/d3d_calls.h"
#include "cindral/hooks.h"
#include "counting_hooks.h"
#include "duv/cvar.h"
#include "duv/graphics_system.h"
#include "duv/kernel.h"
#include "duv/memory.h"
#include "duv/mmio.h"
#include "guest_layout.h"
#include "image.h"
#include "platform/byte_order.h"
#include "platform/hash.h"
#include "state/packet_walk.h"
#include "title_microcode.h"

namespace {

using cindral::D3DCall;
using translated_code_test::HookEvent;
using translated_code_test::Hooks;
namespace image = tamba::image;

class StandInTitleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_NE(memory, nullptr) << error;
    gpu.reset(duv::system::LoadGpuPluginFromPath(test_support::BinFolder() / DUV_GPU_PLUGIN_NAME,
                                                 "vulkan", &error));
    ASSERT_NE(gpu, nullptr) << error;
    ASSERT_EQ(gpu->SetupPresentation(nullptr), duv::system::kStatusSuccess);
    ASSERT_EQ(gpu->Setup(duv::system::MakeGraphicsServices(*memory)), duv::system::kStatusSuccess);
    kernel = std::make_unique<duv::system::KernelState>(memory.get());
    duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(gpu.get());
    duv::runtime::SetVideoGraphicsSystem(gpu.get());
    ASSERT_TRUE(
        duv::runtime::InstallFunctionTable(image::kImageInfo, memory->virtual_membase(), &error))
        << error;
    std::lock_guard lock(Hooks().mutex);
    Hooks().events.clear();
  }
  void TearDown() override {
    cindral::hooks_needed = false;
    duv::runtime::SetVideoGraphicsSystem(nullptr);
    duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(nullptr);
    kernel.reset();
    if (gpu) gpu->Shutdown();
  }

  // Runs the title's entry, found through the mapping table as the runtime
  // finds it, on a guest thread until it returns.
  uint32_t RunTitle() {
    GuestFunction entry = duv::runtime::LookupFunction(image::kEntryAddress);
    EXPECT_EQ(entry, &image::TitleEntry);
    duv::system::XThread* thread =
        duv::system::XThread::Create(kernel.get(), entry, 0, "Title main");
    EXPECT_NE(thread, nullptr);
    if (!thread) return ~0u;
    thread->Resume();
    // A generous limit (in 100 ns units, relative): a busy machine may take
    // long over many frames.
    const int64_t limit = -1'200'000'000;
    EXPECT_EQ(thread->Wait(0, 0, false, &limit), duv::system::kStatusWaitSuccess);
    const uint32_t code = thread->exit_code();
    thread->Release();
    gpu->WaitUntilIdle();
    return code;
  }

  std::vector<HookEvent> Events() {
    std::lock_guard lock(Hooks().mutex);
    return Hooks().events;
  }

  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<duv::system::IGraphicsSystem> gpu;
  std::unique_ptr<duv::system::KernelState> kernel;
};

struct Step {
  D3DCall call;
  bool after;
};

// One frame of the scene, as the hooks see it: nested calls inside their
// outer call's pair.
std::vector<Step> ExpectedFrame() {
  std::vector<Step> steps;
  const auto call = [&](D3DCall c) {
    steps.push_back({c, false});
    steps.push_back({c, true});
  };
  const auto begin = [&](D3DCall c) { steps.push_back({c, false}); };
  const auto end = [&](D3DCall c) { steps.push_back({c, true}); };
  using enum D3DCall;
  const auto clear = [&] {
    begin(Clear);
    call(ClearF);
    end(Clear);
  };
  // The pass into the title's own target (the render states before it are
  // kept without a hook).
  for (D3DCall c :
       {NewSegment, SetRenderTarget, SetDepthStencilSurface, SetViewport, SetScissorRect}) {
    call(c);
  }
  clear();
  for (D3DCall c : {SetVertexShader, SetPixelShader, SetPixelShaderConstantF, SetStreamSource,
                    DrawVertices, Resolve}) {
    call(c);
  }
  // The main pass.
  for (D3DCall c : {SetRenderTarget, SetDepthStencilSurface, BeginTiling, SetPredication,
                    SetViewport, SetScissorRect}) {
    call(c);
  }
  clear();
  for (D3DCall c : {SetVertexDeclaration,
                    SetVertexShader,
                    SetPixelShader,
                    SetShaderGPRAllocation,
                    SetVertexShaderConstantF,
                    SetPixelShaderConstantF,
                    SetTexture,
                    VertexBufferLock,
                    VertexBufferUnlock,
                    IndexBufferLock,
                    IndexBufferUnlock,
                    FlushCpuRange,
                    SetStreamSource,
                    SetIndices,
                    QueryIssue,
                    DrawVertices,
                    QueryIssue,
                    DrawIndexedVertices,
                    DrawVerticesUP,
                    BeginVertices,
                    SetVertexShader,
                    SetPixelShader}) {
    call(c);
  }
  for (int quad = 0; quad < 3; ++quad) {
    for (D3DCall c : {SetTexture, SetStreamSource, DrawVertices})
      call(c);
  }
  call(SetPixelShader);
  for (int quad = 0; quad < 3; ++quad) {  // alpha-tested, the blend's base, blended
    for (D3DCall c : {SetStreamSource, DrawVertices})
      call(c);
  }
  for (D3DCall c : {SetVertexShader,
                    SetPixelShader,
                    SetPixelShaderConstantF,
                    SetStreamSource,
                    DrawVertices,  // the rectangle list
                    SetPixelShaderConstantF,
                    SetStreamSource,
                    SetIndices,
                    DrawIndexedVertices,  // the strip
                    SetPixelShaderConstantF,
                    SetStreamSource,
                    DrawVertices,
                    SetPixelShaderConstantF,
                    SetStreamSource,
                    DrawVertices,  // the depth pair
                    SetVertexShader,
                    SetVertexShaderConstantF,
                    SetStreamSource,
                    DrawVertices,  // the memory export
                    EndTiling,
                    Resolve,
                    KickSegment,
                    QueryGetData,
                    TextureUnlock}) {
    call(c);
  }
  begin(Present);
  begin(Swap);
  call(KickSegment);
  end(Swap);
  end(Present);
  return steps;
}

std::string Describe(uint8_t kind, bool after) {
  return std::string(after ? "after " : "before ") + cindral::kD3DCalls[kind].name;
}

TEST_F(StandInTitleTest, EveryHookStubIsEnteredInOrderAndTheGpuSwapsEachFrame) {
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "2"));
  cindral::hooks_needed = true;
  EXPECT_EQ(RunTitle(), 0u);

  const std::vector<Step> frame = ExpectedFrame();
  const std::vector<HookEvent> events = Events();
  ASSERT_EQ(events.size(), 2 * frame.size());
  std::set<uint8_t> kinds;
  for (size_t i = 0; i < events.size(); ++i) {
    const Step& step = frame[i % frame.size()];
    EXPECT_EQ(Describe(events[i].kind, events[i].after),
              Describe(static_cast<uint8_t>(step.call), step.after))
        << "event " << i;
    kinds.insert(events[i].kind);
  }
  EXPECT_EQ(kinds.size(), image::kHookStubCount);

  // The before-call sees the caller's arguments and return address, the
  // after-call the translated function's result.
  const auto find = [&](D3DCall call, bool after) {
    for (const HookEvent& e : events)
      if (e.kind == static_cast<uint8_t>(call) && e.after == after) return e;
    return HookEvent{};
  };
  const auto find_last = [&](D3DCall call, bool after) {
    HookEvent last{};
    for (const HookEvent& e : events)
      if (e.kind == static_cast<uint8_t>(call) && e.after == after) last = e;
    return last;
  };
  const uint32_t device = image::Virtual(image::kDevicePhysical);
  EXPECT_EQ(find(D3DCall::SetRenderTarget, false).r3, device);
  EXPECT_EQ(find(D3DCall::VertexBufferLock, false).r3, image::kVertexBuffer);
  EXPECT_EQ(find(D3DCall::VertexBufferLock, true).r3, image::Virtual(image::kVertexDataPhysical));
  EXPECT_EQ(find_last(D3DCall::Resolve, false).lr, image::kSceneResolveReturn);
  EXPECT_EQ(find(D3DCall::QueryIssue, false).r3, image::kQueryObject);

  // The GPU executed the frames' packets and both swaps.
  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gpu->SwapCounts(issued, executed));
  EXPECT_EQ(issued, 2u);
  EXPECT_EQ(executed, 2u);
  EXPECT_EQ(gpu->ReadRegister(0x2000), image::kSceneWidth);      // RB_SURFACE_INFO
  EXPECT_EQ(gpu->ReadRegister(0x2002), image::kDepthEdramBase);  // RB_DEPTH_INFO
  EXPECT_EQ(gpu->ReadRegister(0x231E), 0x000080FFu);             // RB_COLOR_CLEAR: R G B A
  // Pixel constant c0 as the last draw of the frame set it: the far triangle's colour.
  EXPECT_EQ(gpu->ReadRegister(0x4400), std::bit_cast<uint32_t>(image::kFarColor.r));
  EXPECT_EQ(gpu->ReadRegister(0x4402), std::bit_cast<uint32_t>(image::kFarColor.b));
  EXPECT_EQ(gpu->ReadRegister(0x2319), image::kFrontBufferPhysical);  // RB_COPY_DEST_BASE
  EXPECT_EQ(gpu->ReadRegister(0x2325), image::kQueryResultPhysical);
  ASSERT_NE(gpu->GetPresenter(), nullptr);
  const auto shown = gpu->GetPresenter()->LastFrame();
  EXPECT_EQ(shown.physical_address, image::kFrontBufferPhysical);
  EXPECT_EQ(shown.width, image::kSceneWidth);
  EXPECT_EQ(shown.height, image::kSceneHeight);

  // The device kept what the renderer reads of it.
  uint8_t* base = memory->virtual_membase();
  const auto word = [&](uint32_t a) { return platform::LoadBE<uint32_t>(base + a); };
  EXPECT_EQ(word(image::kDevicePointerAddress), device);
  EXPECT_EQ(word(device + image::device::kRenderTargets), image::kColorSurface);
  EXPECT_EQ(word(device + image::device::kDepthStencil), image::kDepthSurface);
  // The shaders the frame's last draw, the memory export, used.
  EXPECT_EQ(word(device + image::device::kVertexShader), image::kExportVertexShaderObject);
  EXPECT_EQ(word(device + image::device::kPixelShader), image::kPixelShaderObject);
  EXPECT_EQ(word(device + 0x2880), image::kSceneWidth);  // copy of RB_SURFACE_INFO
  const uint32_t written = word(device + image::device::kCommandBufferWrite) + 4;
  EXPECT_EQ(word(device + image::device::kSegmentStart), written);  // everything kicked
  EXPECT_GT(written, image::Virtual(image::kCommandBufferPhysical));
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "3"));
}

TEST_F(StandInTitleTest, StubsCallNeitherHookWhileTheFlagIsClear) {
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "1"));
  cindral::hooks_needed = false;
  EXPECT_EQ(RunTitle(), 0u);
  EXPECT_TRUE(Events().empty());
  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gpu->SwapCounts(issued, executed));
  EXPECT_EQ(executed, 1u);
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "3"));
}

TEST_F(StandInTitleTest, WithoutAGpuTheTitleDropsItsRingWritesAndStillReturns) {
  duv::runtime::SetVideoGraphicsSystem(nullptr);
  duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(nullptr);
  // Enough frames to fill the ring many times over if it waited for room,
  // and to run the command buffer past its end.
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "20000"));
  EXPECT_EQ(RunTitle(), 0u);
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "3"));
  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gpu->SwapCounts(issued, executed));
  EXPECT_EQ(executed, 0u);
}

TEST_F(StandInTitleTest, TheCommandBufferStartsOverOnceTheGpuHasReadIt) {
  // More frames than the command buffer holds: NewSegment starts it over.
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "20000"));
  EXPECT_EQ(RunTitle(), 0u);
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "3"));
  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gpu->SwapCounts(issued, executed));
  EXPECT_EQ(issued, 20000u);
  EXPECT_EQ(executed, 20000u);
  const uint8_t* base = memory->virtual_membase();
  const uint32_t device = image::Virtual(image::kDevicePhysical);
  const uint32_t written =
      platform::LoadBE<uint32_t>(base + device + image::device::kCommandBufferWrite) + 4;
  const uint32_t start = image::Virtual(image::kCommandBufferPhysical);
  EXPECT_LT(written - start, image::kCommandBufferSize);
}

// What the renderer's packet walk reads of each outermost call of one frame:
// the span from the device's write field before the call to after it. Every
// call's packets walk cleanly; the values are those of each kind's first
// call in the main pass (after the pass into the title's own target).
TEST_F(StandInTitleTest, EachCallsPacketsWalkCleanlyWithWhatTheRendererReads) {
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "1"));
  cindral::hooks_needed = true;
  EXPECT_EQ(RunTitle(), 0u);
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "3"));
  const uint8_t* base = memory->virtual_membase();

  std::map<D3DCall, cindral::CallPackets> calls;
  std::vector<HookEvent> events = Events();
  int render_targets_set = 0;
  int depth = 0;
  uint32_t start = 0;
  HookEvent begin_vertices_after{};
  uint32_t write_before_next_call = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    if (!e.after && depth++ == 0) start = e.command_write + 4;
    if (e.after && --depth == 0) {
      const auto call = static_cast<D3DCall>(e.kind);
      const bool draw = cindral::kD3DCalls[e.kind].flags & cindral::kDraw;
      if (call == D3DCall::SetRenderTarget) ++render_targets_set;
      cindral::CallPackets walked;
      const bool kept = render_targets_set >= 2 && !calls.contains(call);
      cindral::CallPackets& packets = kept ? calls[call] : walked;
      // A begun inline draw's data runs on to the device's inline-draw end.
      const uint32_t end = call == D3DCall::BeginVertices ? e.inline_end + 4 : e.command_write + 4;
      cindral::WalkPackets(base, start, end, packets, false, draw, false);
      EXPECT_TRUE(packets.valid) << cindral::kD3DCalls[e.kind].name;
      if (call == D3DCall::BeginVertices) {
        begin_vertices_after = e;
        write_before_next_call = events[i + 1].command_write;
      }
    }
  }
  ASSERT_EQ(depth, 0);

  const auto value_of = [&](D3DCall call, uint32_t reg) -> std::optional<uint32_t> {
    std::optional<uint32_t> last;
    for (const auto& w : calls[call].register_writes)
      if (w.reg == reg) last = w.value;
    return last;
  };
  struct Case {
    D3DCall call;
    uint32_t reg;
    uint32_t value;
  };
  const Case cases[] = {
      {D3DCall::SetRenderTarget, 0x2000, image::kSceneWidth},  // RB_SURFACE_INFO
      {D3DCall::SetRenderTarget, 0x2001, 0},                   // RB_COLOR_INFO
      {D3DCall::SetDepthStencilSurface, 0x2002, image::kDepthEdramBase},
      {D3DCall::SetViewport, 0x210F, 0x44200000},  // PA_CL_VPORT_XSCALE 640
      {D3DCall::SetViewport, 0x2111, 0xC3B40000},  // PA_CL_VPORT_YSCALE -360
      {D3DCall::SetScissorRect, 0x200F, 1280 | (720 << 16)},
      {D3DCall::SetScissorRect, 0x2081, 0x80000000},  // window scissor, the window offset off
      {D3DCall::SetScissorRect, 0x2082, 1280 | (720 << 16)},
      // ClearF's packets, nested in Clear, are walked as Clear's.
      {D3DCall::Clear, 0x231D, 0xFFFFFF00},  // RB_DEPTH_CLEAR: z 1, stencil 0
      {D3DCall::Clear, 0x231E, 0x000080FF},  // RB_COLOR_CLEAR
      {D3DCall::DrawVertices, 0x21FC, 4 | (2 << 6) | (3 << 16)},
      {D3DCall::DrawIndexedVertices, 0x21FC, 4 | (3 << 16)},
      {D3DCall::DrawIndexedVertices, 0x21FA, image::kIndexDataPhysical},
      {D3DCall::DrawIndexedVertices, 0x21FB, 3 | (1u << 30)},  // 16-bit indices swapped 8 in 16
      {D3DCall::DrawVerticesUP, 0x48BF, (9 << 2) | 2},         // fetch 31 word 5: 9 words
      {D3DCall::DrawVerticesUP, 0x2102, 0},  // VGT_INDX_OFFSET: from the copy's first vertex
      {D3DCall::BeginVertices, 0x2102, 0},
      {D3DCall::Resolve, 0x2319, image::kFrontBufferPhysical},
      {D3DCall::QueryIssue, 0x2325, image::kQueryResultPhysical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cindral::kD3DCalls[static_cast<uint8_t>(c.call)].name);
    EXPECT_EQ(value_of(c.call, c.reg), c.value) << std::hex << c.reg;
  }
  EXPECT_NE(value_of(D3DCall::Resolve, 0x231B).value_or(0), 0u);  // RB_COPY_DEST_INFO
  for (D3DCall draw : {D3DCall::DrawVertices, D3DCall::DrawIndexedVertices, D3DCall::DrawVerticesUP,
                       D3DCall::BeginVertices}) {
    EXPECT_EQ(calls[draw].draw_packets, 1u) << static_cast<int>(draw);
  }
  // The UP draw's vertices travel in the command buffer, where fetch 31 points.
  const uint32_t up_vertices = value_of(D3DCall::DrawVerticesUP, 0x48BE).value_or(0);
  ASSERT_EQ(up_vertices & 3, 3u);
  EXPECT_EQ(platform::LoadBE<uint32_t>(base + image::kPhysicalWindow + (up_vertices & ~3u)),
            std::bit_cast<uint32_t>(image::kTriangles[2][0][0]));

  // The pixel constant c0 (the triangle's colour), loaded from the device.
  const auto& loaded = calls[D3DCall::DrawVertices].loaded_alu_constants;
  ASSERT_GE(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].reg, 0x4400u);
  EXPECT_EQ(loaded[0].value, std::bit_cast<uint32_t>(image::kTriangleColor[0]));
  EXPECT_EQ(loaded[3].value, std::bit_cast<uint32_t>(image::kTriangleColor[3]));

  // Shaders: one load each, of the title's microcode.
  const auto& vs = calls[D3DCall::SetVertexShader].program_loads;
  const auto& ps = calls[D3DCall::SetPixelShader].program_loads;
  ASSERT_EQ(vs.size(), 1u);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(vs[0].type, 0u);
  EXPECT_EQ(ps[0].type, 1u);
  EXPECT_EQ(vs[0].word_count, std::size(image::kVertexShaderMicrocode));
  EXPECT_EQ(ps[0].word_count, std::size(image::kPixelShaderMicrocode));
  for (uint32_t i = 0; i < vs[0].word_count; ++i) {
    EXPECT_EQ(platform::LoadBE<uint32_t>(base + vs[0].microcode + 4 * i),
              image::kVertexShaderMicrocode[i]);
  }

  // The inline draw: its marker lies within 64 KiB after the call's end, and
  // the game committed it before its next device call.
  const uint32_t marker = begin_vertices_after.inline_end;
  const uint32_t end = begin_vertices_after.command_write + 4;
  EXPECT_GE(marker, end);
  EXPECT_LE(marker - end, 0xFFFFu);
  EXPECT_EQ(write_before_next_call, marker);
}

}  // namespace
