// The draw verification over the stand-in title on a guest thread, with the
// GPU plug-in executing its packets: every draw pairs with its call and the
// tracker's state matches the command processor's.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <xxhash.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/build_folder.h"
#include "../support/log_lines.h"
#include "cindral/cindral.h"
#include "cindral/diagnostics.h"
#include "cindral/hooks.h"
#include "device/log.h"
#include "duv/cvar.h"
#include "duv/graphics_system.h"
#include "duv/kernel.h"
#include "duv/logging.h"
#include "duv/memory.h"
#include "duv/mmio.h"
#include "guest_layout.h"
#include "image.h"
#include "platform/byte_order.h"
#include "state_changes.h"
#include "tamba_app/game_profile.h"
#include "title_microcode.h"

namespace {

namespace image = tamba::image;

// XXH3-64 of microcode as the guest holds it: big-endian words, then
// `extra` zero words.
uint64_t GuestHash(std::span<const uint32_t> words, size_t extra = 0) {
  // The buffer starts zeroed and only the given words are stored, so the `extra` words stay zero
  // but still count in the hash. Three words with two extra hash 20 bytes, which gives another
  // value than the 12 bytes alone.
  std::vector<uint8_t> bytes((words.size() + extra) * 4, 0);
  for (size_t i = 0; i < words.size(); ++i)
    platform::StoreBE<uint32_t>(bytes.data() + 4 * i, words[i]);
  return XXH3_64bits(bytes.data(), bytes.size());
}

class TitleVerification : public testing::Test {
 protected:
  // Builds the system from the bottom up: memory, the GPU plug-in working on it, the kernel state,
  // then the process-wide pointers to the GPU and the function table that RunTitle's lookup needs.
  // Logging is captured last. A fatal failure skips the test body, but TearDown still runs.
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
    // Both globals receive a raw pointer while `gpu` keeps the ownership, so TearDown has to clear
    // them before the GPU is shut down.
    duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(gpu.get());
    duv::runtime::SetVideoGraphicsSystem(gpu.get());
    ASSERT_TRUE(
        duv::runtime::InstallFunctionTable(image::kImageInfo, memory->virtual_membase(), &error))
        << error;
    // Each record becomes its level, a bar, the message and a \x1f before the newline. A message
    // may hold newlines of its own, so the extra character is what marks a record's real end; kEnd
    // must agree with it.
    test_support::SetLinePattern(*sink, "%l|%v\x1f");
    duv::AddSink(sink);
    level = cindral::CoreLog().level();
    cindral::CoreLog().set_level(spdlog::level::info);
  }
  // Undoes SetUp and Verify in an order that keeps each user ahead of what it uses: the observer
  // stops while the GPU still exists, and the global pointers are cleared before the kernel state
  // and the GPU go.
  void TearDown() override {
    cindral::observer::Shutdown();
    for (const auto& [option, value] : {std::pair{"title_frames", "3"},
                                        {"cindral_verify", "false"},
                                        {"cindral_verify_at", "0"},
                                        {"cindral_verify_frames", "1"},
                                        {"title_state_changes", "false"}}) {
      duv::cvar::SetFlagByName(option, value);
    }
    // Restarts the hooks with all three switches off, where Verify had the second one on, so that
    // the next test does not inherit the verification's hooks.
    cindral::StartHooks(tamba::GameProfile(), false, false, false);
    cindral::hooks_needed = false;
    duv::RemoveSink(sink);
    cindral::CoreLog().set_level(level);
    duv::runtime::SetVideoGraphicsSystem(nullptr);
    duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(nullptr);
    kernel.reset();
    // `gpu` is null when SetUp failed before or while loading the plug-in.
    if (gpu) gpu->Shutdown();
  }

  // Returns void because GoogleTest's fatal assertions need that; a failing one leaves only this
  // function, not the test that called it.
  void RunTitle() {
    GuestFunction entry = duv::runtime::LookupFunction(image::kEntryAddress);
    duv::system::XThread* thread =
        duv::system::XThread::Create(kernel.get(), entry, 0, "Title main");
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    const int64_t limit = -1'200'000'000;  // generous: a busy machine
    // Not fatal, so that the thread is released and the GPU waited for even after a timeout.
    EXPECT_EQ(thread->Wait(0, 0, false, &limit), duv::system::kStatusWaitSuccess);
    thread->Release();
    // The thread's end only means that the title has finished writing its packets. The GPU may
    // still be executing them, and the report must not be read before it is done.
    gpu->WaitUntilIdle();
  }

  // The verification's report: the text of each "[cindral] verify: " log
  // record, in order (a table's lines stay in their record).
  std::vector<std::string> Report() {
    sink->flush();
    const std::string text = out.str();
    const std::string prefix = "info|[cindral] verify: ";
    std::vector<std::string> report;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(kEnd, at);
      // A last piece without an end mark is taken up to the end of the text; `at` then passes the
      // text's size and the loop stops.
      if (end == std::string::npos) end = text.size();
      const std::string record = text.substr(at, end - at);
      // The prefix includes the level, so a verification message logged as a warning or an error
      // would not enter the report.
      if (record.starts_with(prefix)) report.push_back(record.substr(prefix.size()));
      at = end + std::strlen(kEnd);
    }
    return report;
  }

  // The options are set before Initialize, which depends on them, and the hooks start before the
  // title runs, so that its calls are seen from the first frame. All three numbers are passed as
  // the options' text.
  void Verify(const char* title_frames, const char* verify_at, const char* frames) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", title_frames));
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify", "true"));
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify_at", verify_at));
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify_frames", frames));
    const cindral::Profile& profile = tamba::GameProfile();
    ASSERT_TRUE(cindral::observer::Initialize(profile, gpu.get()));
    cindral::StartHooks(profile, false, true, false);
    RunTitle();
  }

  static constexpr const char* kEnd = "\x1f\n";
  // Members are destroyed in reverse order, so `memory`, to which the kernel state was given a raw
  // pointer, goes last. `out` likewise stands before the sink that writes to it.
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<duv::system::IGraphicsSystem> gpu;
  std::unique_ptr<duv::system::KernelState> kernel;
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::level::level_enum level = spdlog::level::info;
};

TEST_F(TitleVerification, TheSecondFrameReportsNoMismatch) {
  Verify("12", "2", "1");
  const std::vector<std::string> report = Report();
  // Fatal, because the checks below index the report up to 17.
  ASSERT_GE(report.size(), 18u);
  EXPECT_EQ(report[0], "capturing frames 2..2");
  EXPECT_TRUE(report[1].starts_with("frames 2..2: CPU draw calls ")) << report[1];
  EXPECT_NE(report[2].find("(the GPU finished them;"), std::string::npos) << report[2];
  EXPECT_TRUE(report[2].ends_with("(100.0 %); 0 packets not matched; shaders without analysis: 0"))
      << report[2];
  EXPECT_EQ(report[4], "unmatched draw packets by the call that wrote them: none");
  EXPECT_EQ(report[6], "render state mismatches: none");
  EXPECT_EQ(report[7], "vertex fetch mismatches (constants the VS reads): none");
  // The memory-export shader reads c1 to c3; the pixel shader of ten draws reads c0.
  EXPECT_EQ(report[9], "VS float constant mismatches (3 compared): none");
  EXPECT_EQ(report[10], "PS float constant mismatches (10 compared): none");
  EXPECT_TRUE(report[11].ends_with("tracker/CP hashes: none")) << report[11];
  EXPECT_TRUE(report[12].ends_with("tracker/CP hashes: none")) << report[12];
  EXPECT_EQ(report[13], "bool constant mismatches: none");
  EXPECT_EQ(report[14], "loop constant mismatches: none");
  EXPECT_EQ(report[16],
            "registers that differ between executions of the same packet (tiles): none");
  EXPECT_EQ(report[17], fmt::format("shaders with memexport: {:016x}",
                                    GuestHash(image::kExportVertexShaderMicrocode)));
  // The fixed part of the report is 18 records; each first-mismatch line would add one more.
  EXPECT_EQ(report.size(), 18u);  // no first-mismatch line
}

// The state-change variant over four frames: per frame, eight of the
// sixteen draws execute other state than their calls set (the title's
// state_changes), which gives 32 mismatching draws and so the 24-line limit,
// and one more runs a second time with another window offset.
TEST_F(TitleVerification, EachChangeBetweenCaptureAndExecutionIsNamed) {
  // Set before Verify, which already runs the title to its end.
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_state_changes", "true"));
  Verify("14", "2", "4");
  const std::vector<std::string> report = Report();
  // 18 fixed records and 24 first-mismatch lines. The indexes below rely on this count, so a
  // failure here is fatal and prints the whole report.
  ASSERT_EQ(report.size(), 18u + 24u) << fmt::format("{}", fmt::join(report, "\n"));

  namespace changes = image::state_changes;
  const uint64_t vs = GuestHash(image::kVertexShaderMicrocode);
  const uint64_t ps = GuestHash(image::kPixelShaderMicrocode);
  const uint64_t attribute_vs = GuestHash(image::kAttributeVertexShaderMicrocode);
  const uint64_t texture_ps = GuestHash(image::kTexturePixelShaderMicrocode);
  const uint64_t color_ps = GuestHash(image::kColorPixelShaderMicrocode);
  const uint64_t bool_loop_ps = GuestHash(image::kBoolLoopPixelShaderMicrocode);
  const uint64_t export_vs = GuestHash(image::kExportVertexShaderMicrocode);
  // The copy is the export shader with zero words appended. Its hash differs from `export_vs` for
  // that reason alone, which tells the program the GPU ran from the one the call set.
  const uint64_t export_copy =
      GuestHash(image::kExportVertexShaderMicrocode, changes::kExportCopyExtraWords);
  // What the calls set where the variant changes it.
  const uint32_t one = 0x3F800000, half = 0x3F000000, quarter = 0x3E800000;
  const uint32_t depth = 0x2 | 0x4 | (image::kDepthFunctionLess << 4);  // test, write, less
  // The address of `repeat` with its two low bits replaced by 3. The variant's ^ 0x100 below flips
  // bit 8, which shifts the address by 256 bytes and leaves the low bits alone.
  const uint32_t repeat_fetch =
      ((image::kSceneVertexPhysical + offsetof(image::SceneVertexData, repeat)) & ~3u) | 3;
  // The size less one, in the low 13 bits and again from bit 13. A size of 256 would give 255 |
  // (255 << 13) = 0x1FE0FF.
  const uint32_t target_size = (image::kTargetSize - 1) | ((image::kTargetSize - 1) << 13);

  EXPECT_EQ(report[0], "capturing frames 2..5");
  // Four frames of sixteen draws make 64 calls. One call per frame executes twice, so 60 run once
  // and 4 twice, which gives the 60 + 2 * 4 = 68 packets expected below.
  EXPECT_TRUE(report[1].starts_with("frames 2..5: CPU draw calls 64: ")) << report[1];
  // The second blended quad runs twice, as for two tiles.
  EXPECT_TRUE(report[1].ends_with("; executions per call: 1x:60 2x:4")) << report[1];
  EXPECT_TRUE(
      report[2].starts_with("GPU draw packets of the verified frames 68 (the GPU finished "
                            "them;"))
      << report[2];
  // Eight differing draws in each of four frames leave 64 - 32 = 32 full matches. The draw that
  // runs twice is not among the differing ones: its window offset is reported separately in
  // report[16].
  EXPECT_TRUE(
      report[2].ends_with(": 68 matched to a D3D draw call; 32 of 64 draw calls fully "
                          "match the rebuilt state (50.0 %); 0 packets not matched; "
                          "shaders without analysis: 0"))
      << report[2];
  EXPECT_EQ(report[4], "unmatched draw packets by the call that wrote them: none");
  EXPECT_EQ(report[5], "draw packets from buffers outside the command buffer ring: 0");
  // The depth register differs in draws 13 and 14 of every frame, hence x8, and the index offset
  // in draw 2, hence x4. The ^ 0x20 changes the depth function, which starts at bit 4, and leaves
  // the test and write bits as they were.
  EXPECT_EQ(report[6], fmt::format("render state mismatches:"
                                   "\n    RB_DEPTHCONTROL(2200) x8 (e.g. #13 cpu={:#x} gpu={:#x})"
                                   "\n    VGT_INDX_OFFSET(2102) x4 (e.g. #2 cpu={:#x} gpu={:#x})",
                                   depth, depth ^ 0x20, image::kIndexedBaseVertex,
                                   image::kIndexedBaseVertex ^ 1));
  // Three vertex fetch constants share one texture fetch slot, and 95 = 3 * 31 + 2, so this one
  // change also appears as tfetch31 in the next table.
  EXPECT_EQ(report[7], fmt::format("vertex fetch mismatches (constants the VS reads):"
                                   "\n    vfetch95 x4 (e.g. #6 cpu={:#x} gpu={:#x})",
                                   repeat_fetch, repeat_fetch ^ 0x100));
  // Slot 31 holds vertex fetch constant 95; slot 0's change lasts two draws.
  EXPECT_EQ(report[8],
            fmt::format("texture fetch slot differences (all slots, read or not):"
                        "\n    tfetch0 x8 (e.g. #7 cpu={:#x} gpu={:#x})"
                        "\n    tfetch31 x4 (e.g. #6 cpu={:#x} gpu={:#x})",
                        target_size, target_size ^ 1, repeat_fetch, repeat_fetch ^ 0x100));
  // Three constants compared in one draw of each of four frames make 12. The values are float
  // bits: 0.5 was set and 0.25 executed.
  EXPECT_EQ(report[9], fmt::format("VS float constant mismatches (12 compared):"
                                   "\n    c3 x4 (e.g. #15 cpu={:#x} gpu={:#x})",
                                   half, quarter));
  // The pixel shader's c0 at the pixel constant base 0: c0 of the block both
  // stages share.
  EXPECT_EQ(report[10], fmt::format("PS float constant mismatches (40 compared):"
                                    "\n    c0 x4 (e.g. #1 cpu={:#x} gpu={:#x})",
                                    one, half));
  EXPECT_EQ(report[11], fmt::format("vertex program mismatches (tracker's microcode vs the "
                                    "command processor's): 4 draws, 0 with an inline program; "
                                    "tracker/CP hashes: {:016x}/{:016x}",
                                    export_vs, export_copy));
  // Two draws in each of four frames, #8 and #9 in the first; their lines below both print the
  // second of these hashes.
  EXPECT_EQ(report[12], fmt::format("pixel program mismatches (tracker's microcode vs the "
                                    "command processor's): 8 draws, 0 with an inline program; "
                                    "tracker/CP hashes: {:016x}/{:016x}",
                                    color_ps, bool_loop_ps));
  EXPECT_EQ(report[13], "bool constant mismatches:\n    b37 x4 (e.g. #8 cpu=0x0 gpu=0x1)");
  EXPECT_EQ(report[14], fmt::format("loop constant mismatches:\n    i5 x4 (e.g. #8 cpu=0x0 "
                                    "gpu={:#x})",
                                    changes::kLoopConstantValue));
  EXPECT_EQ(report[15], "SQ_VS_CONST / SQ_PS_CONST seen: (VS 0x0, PS 0x0)");
  // Draw 10 is the one executed twice. Its second run has half the scene's height in the upper 16
  // bits: a height of 720 would give 360 << 16 = 0x1680000.
  EXPECT_EQ(report[16], fmt::format("registers that differ between executions of the same packet "
                                    "(tiles):\n    PA_SC_WINDOW_OFFSET(2080) x4 (e.g. #10 cpu=0x0 "
                                    "gpu={:#x})",
                                    image::kSceneHeight / 2 << 16));
  // Names the longer copy and not `export_vs`, so the list goes by the program that was executed.
  EXPECT_EQ(report[17], fmt::format("shaders with memexport: {:016x}", export_copy));

  // The first mismatch of each of the first 24 mismatching draws: frames 2
  // to 4, draw ids from 0 in each frame's sixteen.
  std::vector<std::string> lines;
  // Eight lines for each of three frames reach the limit of 24, so frame 5, though verified and
  // counted above, gets no lines.
  for (uint32_t frame = 2; frame <= 4; ++frame) {
    // Draw ids run on across the frames: frame 3 starts at #16 and frame 4 at #32, so its last
    // draw is #47.
    const uint32_t id = 16 * (frame - 2);
    const auto line = [&](uint32_t draw, const char* call, uint64_t v, uint64_t p,
                          const std::string& text) {
      lines.push_back(fmt::format("  first mismatch of #{} {} (frame {}) vs={:016x} ps={:016x}: {}",
                                  id + draw, call, frame, v, p, text));
    };
    line(1, "DrawVertices", vs, ps, fmt::format("PS c0.x cpu={:#x} gpu={:#x}", one, half));
    line(2, "DrawIndexedVertices", vs, ps,
         fmt::format("VGT_INDX_OFFSET(2102) cpu={:#x} gpu={:#x}", image::kIndexedBaseVertex,
                     image::kIndexedBaseVertex ^ 1));
    // Draw 7 has no line, although tfetch0 differs from it onward: a difference in a texture fetch
    // slot alone does not count as a mismatch.
    line(6, "DrawVertices", attribute_vs, texture_ps,
         fmt::format("vertex fetch 95 dword 0 cpu={:#x} gpu={:#x}", repeat_fetch,
                     repeat_fetch ^ 0x100));
    // The loop constant i5 differs in this draw too, but a line names only the first difference
    // found.
    line(8, "DrawVertices", attribute_vs, bool_loop_ps, "bool 37 cpu=0 gpu=1");
    line(9, "DrawVertices", attribute_vs, bool_loop_ps,
         fmt::format("pixel program cpu={:016x} gpu={:016x}", color_ps, bool_loop_ps));
    for (uint32_t draw : {13u, 14u}) {
      line(draw, "DrawVertices", vs, ps,
           fmt::format("RB_DEPTHCONTROL(2200) cpu={:#x} gpu={:#x}", depth, depth ^ 0x20));
    }
    // The vertex program differs here as well, yet the constant is named, so constants are
    // compared before programs. The vs= hash is that of the executed copy.
    line(15, "DrawVertices", export_copy, ps,
         fmt::format("VS c3.y cpu={:#x} gpu={:#x}", half, quarter));
  }
  // Comparing whole vectors checks the order and the number of the lines as well as their text.
  EXPECT_EQ(std::vector<std::string>(report.begin() + 18, report.end()), lines);
}

}  // namespace
