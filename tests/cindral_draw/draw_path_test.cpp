// The draw path over a headless device: the stand-in title's triangle drawn
// from guest registers and microcode into a target, read back; the draws it
// gives up without counting a failure; the registers a tiled draw changes put
// back; a shader that cannot be translated given up, logged, while the next
// draw is drawn; and register changes between draws reaching the pipeline
// and the system constants.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include "commands/command.h"
#include "device/device.h"
#include "draw/draw_path.h"
#include "draw/pipeline_cache.h"
#include "draw/pipeline_storage.h"
#include "duv/log_capture.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "microcode_assembler.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"

namespace cindral {
namespace {

// vfetch r1.xyz1 from vf95, oPos = r1; oC0 = c0.
constexpr uint32_t kVertexShader[] = {
    0x00011002, 0x00001200, 0xC2000000, 0x00001003, 0x00002200, 0x00000000,
    0x05F01000, 0x00390A88, 0x00000003, 0xC80F803E, 0x00000000, 0xE2010100,
};
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};
constexpr uint32_t kVertexData = 0x00200000;
constexpr uint32_t kWidth = 64, kHeight = 64;
constexpr uint32_t kPaScWindowOffset = 0x2080, kPaScWindowScissorTl = 0x2081,
                   kPaScWindowScissorBr = 0x2082, kPaScScreenScissorBr = 0x200F,
                   kPaSuScModeCntl = 0x2205, kRbModeControl = 0x2208, kRbSurfaceInfo = 0x2000;

ShaderProgram Program(const uint32_t* words, size_t count) {
  ShaderProgram p;
  for (size_t i = 0; i < count; ++i)
    p.microcode.push_back(__builtin_bswap32(words[i]));
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

class DrawPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(memory_, nullptr);
    ASSERT_TRUE(device_.Create(gfx::NativeWindow{}, false, 4));
    CindralMapGuestMemory() = false;
    gfx::TextureDesc desc;
    desc.name = "draw path test target";
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    color_ = device_.RenderDevice()->CreateTexture(desc);
    ASSERT_NE(color_, nullptr);
    target_.texture = color_;
    target_.target_view = color_->GetDefaultView(gfx::ViewType::RenderTarget);
    target_.host_width = target_.guest_width = kWidth;
    target_.host_height = target_.guest_height = kHeight;
    target_.host_format = desc.format;
    const float clear[4] = {0, 0, 0, 1};
    device_.ImmediateContext()->ClearRenderTarget(*target_.target_view, clear);

    const float triangle[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    for (int i = 0; i < 9; ++i) {
      const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(triangle[i]));
      std::memcpy(memory_->TranslatePhysical(kVertexData + 4 * i), &big, 4);
    }
    uint32_t* r = regs_->values;
    r[kRbSurfaceInfo] = kWidth;
    r[kRbModeControl] = 4;
    r[0x2104] = 0xF;         // RB_COLOR_MASK
    r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: ONE, ZERO
    r[0x2100] = 0xFFFFFF;    // VGT_MAX_VTX_INDX
    r[0x2180] = 0x00030001;  // SQ_PROGRAM_CNTL
    r[0x2206] = 0x43F;       // PA_CL_VTE_CNTL
    const float viewport[6] = {
        kWidth / 2.0f, kWidth / 2.0f, -(kHeight / 2.0f), kHeight / 2.0f, 1, 0};
    for (int i = 0; i < 6; ++i)
      r[0x210F + i] = std::bit_cast<uint32_t>(viewport[i]);
    r[kPaScScreenScissorBr] = kWidth | (kHeight << 16);
    r[0x4800 + 2 * 95] = kVertexData | 3;
    r[0x4800 + 2 * 95 + 1] = (9 << 2) | 2;   // nine words, 8-in-32 swap
    r[0x21FC] = 4 | (2u << 6) | (3u << 16);  // triangle list, auto index, 3 vertices
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
    const float scale[2] = {1, 1};
    ASSERT_TRUE(path_.Initialize(device_, *regs_, *memory_, nullptr, scale, {}, 0));
    path_.wait_for_pipeline = true;  // off-screen: waits for its shaders and pipeline
  }
  void TearDown() override {
    if (device_.RenderDevice()) device_.RenderDevice()->IdleGPU();
  }
  bool Draw(const ShaderProgram* vs, const ShaderProgram* ps, bool tiled = true) {
    const std::array<HostTarget*, 5> targets{&target_, nullptr, nullptr, nullptr, nullptr};
    return path_.Draw(vs, ps, {}, {}, targets, tiled);
  }
  uint32_t CentrePixel() {
    gfx::Context& context = *device_.ImmediateContext();
    const std::vector<uint8_t> pixels = context.ReadTexture(*color_, 0, 0);
    if (pixels.size() < size_t{kWidth} * kHeight * 4) return 0xFFFFFFFF;
    uint32_t p;
    std::memcpy(&p, &pixels[(size_t{kHeight / 2} * kWidth + kWidth / 2) * 4], 4);
    return p;
  }

  std::unique_ptr<duv::memory::Memory> memory_ = duv::memory::Memory::Create();
  Device device_;
  std::unique_ptr<duv::graphics::RegisterFile> regs_ =
      std::make_unique<duv::graphics::RegisterFile>();
  ShaderProgram vs_ = Program(kVertexShader, std::size(kVertexShader));
  ShaderProgram ps_ = Program(kPixelShader, std::size(kPixelShader));
  std::shared_ptr<gfx::Texture> color_;
  HostTarget target_;
  DrawPath path_;
};

TEST_F(DrawPathTest, TheGamePipelinesShareOneResourceSignatureMadeAtTheStart) {
  // A start on this device makes the signature: its line, and no error.
  {
    duv::ScopedLogCapture capture;
    DrawPath other;
    const float scale[2] = {1, 1};
    ASSERT_TRUE(other.Initialize(device_, *regs_, *memory_, nullptr, scale, {}, 0));
    ASSERT_NE(other.pipeline_cache()->Signature(), nullptr);
    EXPECT_TRUE(capture.Texts("core", spdlog::level::err).empty());
    const std::vector<std::string> info = capture.Texts("core", spdlog::level::info);
    EXPECT_EQ(std::count(info.begin(), info.end(),
                         "[cindral] game pipelines: one resource signature, 32 textures and 16 "
                         "samplers per pixel shader, 8 and 8 per vertex shader (D131)"),
              1);
    // Guest memory, four blocks a stage (the float constants one each), and
    // 8 + 8 and 32 + 16 slots named by their place.
    const auto& variables = other.pipeline_cache()->Signature()->Variables();
    EXPECT_EQ(variables.size(), 6u + 16u + 48u);
    const auto named = [&](const char* name) {
      return std::count_if(variables.begin(), variables.end(),
                           [&](const gfx::PipelineVariable& v) { return v.name == name; });
    };
    EXPECT_EQ(named("xe_vs_t7"), 1);
    EXPECT_EQ(named("xe_vs_s7"), 1);
    EXPECT_EQ(named("xe_ps_t31"), 1);
    EXPECT_EQ(named("xe_ps_s15"), 1);
    EXPECT_EQ(named("xe_ps_t32") + named("xe_ps_s16") + named("xe_vs_t8"), 0);
    EXPECT_EQ(named("XeFloatConstants"), 2);
  }
  // The triangle's shaders fit it: its pipeline takes the shared layout.
  ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(CentrePixel(), 0xFF0000FFu);
  PipelineCache& cache = *path_.pipeline_cache();
  EXPECT_EQ(cache.PipelinesWithSignature(), 1u);
  EXPECT_EQ(cache.PipelinesWithOwnLayout(), 0u);
  EXPECT_EQ(path_.TakeFrameStats().failed, 0u);
}

TEST(GameSignatureTest, AtTheSmallestLimitsVulkanAllowsTheDeviceCannotHoldIt) {
  const std::vector<gfx::PipelineVariable> variables = GameSignatureVariables(4, true);
  // Vulkan's required minimums: 16 sampled images a stage, fewer than the
  // pixel stage's 32 texture slots.
  VkPhysicalDeviceLimits limits{};
  limits.maxPerStageDescriptorSamplers = 16;
  limits.maxPerStageDescriptorUniformBuffers = 12;
  limits.maxPerStageDescriptorStorageBuffers = 4;
  limits.maxPerStageDescriptorSampledImages = 16;
  limits.maxPerStageDescriptorStorageImages = 4;
  limits.maxPerStageResources = 128;
  limits.maxDescriptorSetSamplers = 96;
  limits.maxDescriptorSetUniformBuffers = 72;
  limits.maxDescriptorSetStorageBuffers = 24;
  limits.maxDescriptorSetSampledImages = 96;
  limits.maxDescriptorSetStorageImages = 24;
  EXPECT_FALSE(gfx::SignatureFitsLimits(variables, limits));
  limits.maxPerStageDescriptorSampledImages = 32;
  EXPECT_TRUE(gfx::SignatureFitsLimits(variables, limits));
  // Guest memory in more storage buffers than a stage may hold.
  EXPECT_FALSE(gfx::SignatureFitsLimits(GameSignatureVariables(5, true), limits));
}

TEST(GameSignatureTest, AShaderFitsOnlyWithItsSlotsPlacedAndNamedByTheSignature) {
  const std::vector<gfx::PipelineVariable> signature = GameSignatureVariables(1, true);
  const std::vector<FlatResource> resources = {
      {flat::kSharedMemory, gfx::ResourceKind::StorageBuffer, 1, 0, "xe_shared_memory"},
      {flat::kFloatConstantsPixel, gfx::ResourceKind::UniformBuffer, 1, 0, "xe_float"},
      {flat::kPixelResources + 0, gfx::ResourceKind::SeparateImage, 1, 0, "xe_ps_t0"},
      {flat::kPixelResources + 32, gfx::ResourceKind::Sampler, 1, 1, "xe_ps_s0"},
  };
  // The shader above, changed by `edit`.
  const auto fits = [&](auto edit) {
    HostShader shader;
    shader.signature_slots = true;
    shader.resources = resources;
    edit(shader);
    return FitsSignature(&shader, signature);
  };
  EXPECT_TRUE(fits([](HostShader&) {}));
  EXPECT_TRUE(FitsSignature(nullptr, signature));  // no pixel shader
  EXPECT_FALSE(fits([](HostShader& h) { h.signature_slots = false; }));
  EXPECT_FALSE(fits([](HostShader& h) { h.resources[2].name = "xe_texture0_2d_u"; }));
  // A sampler on a texture's slot, guest memory split in two, EDRAM.
  EXPECT_FALSE(fits([](HostShader& h) { h.resources[3].binding = flat::kPixelResources + 1; }));
  EXPECT_FALSE(fits([](HostShader& h) { h.resources[0].count = 2; }));
  EXPECT_FALSE(fits([](HostShader& h) {
    h.resources.push_back({flat::kEdram, gfx::ResourceKind::StorageBuffer, 1, 0, "xe_edram"});
  }));
}

TEST_F(DrawPathTest, TheTriangleIsDrawnFromTheGuestsRegistersAndMicrocode) {
  ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(CentrePixel(), 0xFF0000FFu);  // R G B A bytes: opaque red
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.draw_calls, 1u);
  EXPECT_EQ(stats.drawn, 1u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(stats.shader_analyses, 2u);
  EXPECT_EQ(stats.translations, 2u);
  EXPECT_EQ(stats.pipelines_created, 1u);
  EXPECT_EQ(path_.ShaderCount(), 2u);
  EXPECT_EQ(path_.PipelineCount(), 1u);
  // A second draw finds everything made.
  ASSERT_TRUE(Draw(&vs_, &ps_));
  const DrawFrameStats again = path_.TakeFrameStats();
  EXPECT_EQ(again.shader_analyses + again.translations + again.pipelines_created, 0u);
}

TEST_F(DrawPathTest, DrawsThatCannotRasterizeAreGivenUpWithoutAFailure) {
  struct Case {
    const char* name;
    uint32_t reg, value;
  };
  const Case cases[] = {
      {"EDRAM copy mode", kRbModeControl, 6},
      {"EDRAM mode 0", kRbModeControl, 0},
      {"both faces culled on a triangle list", kPaSuScModeCntl, 3},
      {"a scissor of zero area", kPaScScreenScissorBr, 0},
  };
  for (const Case& c : cases) {
    const uint32_t old = regs_->values[c.reg];
    regs_->values[c.reg] = c.value;
    EXPECT_FALSE(Draw(&vs_, &ps_)) << c.name;
    regs_->values[c.reg] = old;
  }
  const ShaderProgram empty;
  EXPECT_FALSE(Draw(&empty, &ps_)) << "an empty vertex program";
  EXPECT_FALSE(Draw(nullptr, &ps_)) << "no vertex program";
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.draw_calls, 6u);
  EXPECT_EQ(stats.drawn, 0u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(CentrePixel(), 0xFF000000u);  // still the clear
}

TEST_F(DrawPathTest, ATiledDrawSeesNoWindowOffsetAndTheGamesRegistersComeBack) {
  uint32_t* r = regs_->values;
  // A window offset that would move the triangle out of the target, and a
  // window scissor that would cut it away: the tiled draw ignores both.
  r[kPaScWindowOffset] = 0x7000;  // x offset of 0x7000 - 0x8000 = -4096 in 15 bits
  r[kPaScWindowScissorTl] = 0x80000000u | 60;
  r[kPaScWindowScissorBr] = 61 | (61u << 16);
  r[kRbSurfaceInfo] |= 2u << 16;  // the game's surface with MSAA
  const std::array<uint32_t, 4> before = {r[kPaScWindowOffset], r[kPaScWindowScissorTl],
                                          r[kPaScWindowScissorBr], r[kRbSurfaceInfo]};
  ASSERT_TRUE(Draw(&vs_, &ps_, true));
  EXPECT_EQ(CentrePixel(), 0xFF0000FFu);
  const std::array<uint32_t, 4> after = {r[kPaScWindowOffset], r[kPaScWindowScissorTl],
                                         r[kPaScWindowScissorBr], r[kRbSurfaceInfo]};
  EXPECT_EQ(after, before);
}

TEST_F(DrawPathTest, AlphaToMaskBlendsOnTheGamesMsaaSurfacesAndDithersAt1x) {
  // Half-transparent red with alpha to mask over black. The host target has
  // no MSAA either way; with the default "auto" the game's surface decides:
  // with MSAA the colour is blended by its alpha (about 128), at 1x the
  // shader's 2x2 dither keeps or drops whole pixels (0 or 255).
  const float half_red[4] = {1, 0, 0, 0.5f};
  uint32_t* r = regs_->values;
  for (int i = 0; i < 4; ++i)
    r[0x4400 + i] = std::bit_cast<uint32_t>(half_red[i]);
  r[0x2202] = 1u << 4;  // RB_COLORCONTROL: alpha to mask, dither offsets 0
  struct Case {
    const char* name;
    uint32_t msaa;  // RB_SURFACE_INFO bits 16-17
    bool blended;
  };
  const Case cases[] = {{"4x surface", 2, true}, {"2x surface", 1, true}, {"1x surface", 0, false}};
  for (const Case& c : cases) {
    const float clear[4] = {0, 0, 0, 1};
    device_.ImmediateContext()->ClearRenderTarget(*target_.target_view, clear);
    r[kRbSurfaceInfo] = kWidth | (c.msaa << 16);
    ASSERT_TRUE(Draw(&vs_, &ps_)) << c.name;
    const uint32_t red = CentrePixel() & 0xFF;
    if (c.blended) {
      EXPECT_NEAR(red, 128, 2) << c.name;
    } else {
      EXPECT_TRUE(red == 0 || red == 255) << c.name << ": " << red;
    }
  }
}

TEST_F(DrawPathTest, ACommitIsCountedOnlyWhenTheResourcesChanged) {
  ASSERT_TRUE(Draw(&vs_, &ps_));
  path_.TakeFrameStats();
  // The same draw again and again: the same binding and blocks, nothing to
  // commit. Another colour exponent bias changes the system constants, and
  // the block that holds them: one commit, then none again.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(path_.TakeFrameStats().commits, 0u);
  regs_->values[0x2001] = 1u << 20;  // RB_COLOR_INFO: 8888, bias 1
  ASSERT_TRUE(Draw(&vs_, &ps_));
  ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(path_.TakeFrameStats().commits, 1u);
  // The executor worked on the context: the next draw commits again.
  path_.ForgetContextState();
  ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(path_.TakeFrameStats().commits, 1u);
}

TEST_F(DrawPathTest, ADrawWhosePipelineCompilesIsSkippedAndCountedUntilItIsReady) {
  // On screen: no waiting. The first draw finds its shaders translating,
  // or, when the workers were quicker than the draw, makes the pipeline.
  // The compile threads are held, so the pipeline stays compiling however
  // the threads are scheduled.
  path_.wait_for_pipeline = false;
  device_.RenderDevice()->HoldCompiles(true);
  EXPECT_FALSE(Draw(&vs_, &ps_));
  path_.shader_cache()->WaitIdle();
  // The next finds the pipeline made (by itself or by the first draw)
  // still compiling.
  EXPECT_FALSE(Draw(&vs_, &ps_));
  DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.draw_calls, 2u);
  EXPECT_EQ(stats.drawn, 0u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_LE(stats.translation_skips, 1u);
  EXPECT_GE(stats.pipeline_skips, 1u);
  EXPECT_EQ(stats.translation_skips + stats.pipeline_skips, 2u);
  EXPECT_EQ(stats.waited, 0u);
  EXPECT_EQ(stats.pipelines_created, 1u);
  EXPECT_EQ(CentrePixel(), 0xFF000000u);  // nothing drawn
  // Once compiled it draws; the compile is counted where it happened.
  device_.RenderDevice()->HoldCompiles(false);
  device_.RenderDevice()->WaitForCompiles();
  ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(CentrePixel(), 0xFF0000FFu);
  stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.pipelines_created, 0u);
  EXPECT_EQ(stats.pipelines_compiled, 1u);
  EXPECT_GT(stats.compile_total_ms, 0.0);
  EXPECT_EQ(stats.compile_max_ms, stats.compile_total_ms);
}

TEST_F(DrawPathTest, AnOffScreenDrawWaitsForItsShadersAndPipeline) {
  // The compile threads are held until the draw starts to wait: its
  // translations may be made before it looks, its pipeline cannot.
  gfx::Device& device = *device_.RenderDevice();
  device.HoldCompiles(true);
  path_.wait_started = [&device] { device.HoldCompiles(false); };
  path_.shader_cache()->WaitIdle();
  const bool drawn = Draw(&vs_, &ps_);  // waits, then draws
  device.HoldCompiles(false);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(CentrePixel(), 0xFF0000FFu);
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.drawn, 1u);
  EXPECT_EQ(stats.waited, 1u);
  EXPECT_GT(stats.wait_total_ms, 0.0);
  EXPECT_EQ(stats.pipeline_skips + stats.translation_skips, 0u);
}

TEST_F(DrawPathTest, AThousandStoredPipelinesAreQueuedAtFrameEndsWithoutWaitingForThem) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("corvane_draw_stored_" + std::to_string(::getpid()) + "_" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  const std::filesystem::path storage = dir / "3C710D2E";
  const float scale[2] = {1, 1};
  {
    // A run that draws once stores its shaders, translations and pipeline.
    DrawPath first;
    ASSERT_TRUE(first.Initialize(device_, *regs_, *memory_, nullptr, scale, storage, 0));
    first.wait_for_pipeline = true;
    const std::array<HostTarget*, 5> targets{&target_, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(first.Draw(&vs_, &ps_, {}, {}, targets, true));
    first.EndFrame(1);
  }
  StoredRecords records;
  const std::filesystem::path file = storage.string() + ".pipelines";
  ASSERT_TRUE(ReadPipelineStorage(file, records));
  ASSERT_EQ(records.pipelines.size(), 1u);
  // The file again with a thousand pipelines, each with a depth bias of
  // its own.
  constexpr uint32_t kStored = 1000;
  {
    PipelineStorage rewrite;
    std::filesystem::remove(file);
    StoredRecords none;
    ASSERT_TRUE(rewrite.Open(file, none));
    for (const StoredShader& shader : records.shaders)
      rewrite.AddShader(shader.stage, shader.hash, shader.words.data(),
                        static_cast<uint32_t>(shader.words.size()));
    for (const StoredTranslation& t : records.translations)
      rewrite.AddTranslation(t.stage, t.hash, t.modification);
    for (uint32_t i = 0; i < kStored; ++i) {
      PipelineKey key = records.pipelines[0];
      key.desc.depth_bias = int32_t(i);
      rewrite.AddPipeline(key);
    }
    rewrite.Flush();
  }

  duv::ScopedLogCapture capture;
  DrawPath second;
  ASSERT_TRUE(second.Initialize(device_, *regs_, *memory_, nullptr, scale, storage, 0));
  EXPECT_EQ(second.StoredPipelinesWaiting(), kStored);
  second.shader_cache()->WaitIdle();
  // 64 a frame end, queued for the compile threads: the frame ends do not
  // wait for the compiles, which are still going when the last is queued.
  uint64_t frame = 1;
  for (; frame <= 15; ++frame) {
    second.EndFrame(frame);
    EXPECT_EQ(second.StoredPipelinesWaiting(), kStored - 64 * frame);
  }
  second.EndFrame(frame);
  EXPECT_EQ(second.StoredPipelinesWaiting(), 0u);
  EXPECT_EQ(second.PipelineCount(), kStored);
  EXPECT_GT(second.pipeline_cache()->PipelinesCompiling(), 0u);
  size_t logged = 0;
  for (const std::string& line : capture.Texts("core", spdlog::level::info)) {
    logged += line.find("[cindral] pipeline storage: the 1000 stored pipelines created in ") == 0 &&
              line.find(" compile threads beside the renderer's") != std::string::npos;
  }
  EXPECT_EQ(logged, 1u);
  const DrawFrameStats stats = second.TakeFrameStats();
  EXPECT_EQ(stats.pipelines_created, kStored);
  EXPECT_LE(stats.pipelines_compiled, kStored);
  // Going now, the run drops the compiles not started.
  std::filesystem::remove_all(dir);
}

// The vertex shader fetches 16 textures (fetch constants 0-15) and adds
// their sum times c1 (0) to the position; the pixel shader fetches 16 (fetch
// constants 8-23) and writes their sum times c2 (0) plus c0. The guest binds
// no texture (placeholders are bound), so what counts is that all 32 are
// bound and read: more textures and samplers than one push of descriptors
// holds, so the pipeline binds a descriptor set of its own.
std::vector<uint32_t> SixteenTextureShader(bool pixel) {
  using namespace duv::graphics;
  using namespace duv::graphics::ucode_asm;
  ucode_asm::Program p;
  const uint32_t first_fetch = pixel ? 8 : 0, first_result = pixel ? 1 : 3,
                 coordinates = pixel ? 0 : 1, sum = pixel ? 0 : 2;
  if (pixel) {
    p.Exec({Alu({.vector_dest = 0, .vector_mask = 0xF, .sources = {C(1), C(1)}})});
  } else {
    p.Exec({VertexFetch({.result_register = 1,
                         .result_swizzle = "xyz1",
                         .fetch_constant = 95,
                         .data_format = 57,  // FMT_32_32_32_FLOAT
                         .stride_words = 3})});
  }
  std::vector<Instruction> group;
  for (uint32_t k = 0; k < 16; ++k) {
    group.push_back(TextureFetch({.coordinate_register = coordinates,
                                  .coordinate_swizzle = "xy",
                                  .result_register = first_result + k,
                                  .fetch_constant = first_fetch + k}));
    if (group.size() == 6 || k == 15) {
      p.Exec(group);
      group.clear();
    }
  }
  std::vector<Instruction> alu;
  alu.push_back(Alu({.vector_opcode = 0,  // add
                     .vector_dest = sum,
                     .vector_mask = 0xF,
                     .sources = {R(first_result), R(first_result + 1)}}));
  for (uint32_t k = 2; k < 16; ++k) {
    alu.push_back(Alu({.vector_opcode = 0,
                       .vector_dest = sum,
                       .vector_mask = 0xF,
                       .sources = {R(sum), R(first_result + k)}}));
  }
  // Vertex: r2 = sum x c1, r1 = r1 + r2; pixel: r0 = sum x c2 + c0.
  alu.push_back(Alu({.vector_opcode = 1,  // mul
                     .vector_dest = sum,
                     .vector_mask = 0xF,
                     .sources = {R(sum), C(pixel ? 2 : 1)}}));
  alu.push_back(Alu({.vector_opcode = 0,
                     .vector_dest = pixel ? 0u : 1u,
                     .vector_mask = 0xF,
                     .sources = {pixel ? R(0) : R(1), pixel ? C(0) : R(2)}}));
  for (size_t at = 0; at < alu.size(); at += 6)
    p.Exec(std::vector<Instruction>(alu.begin() + at, alu.begin() + std::min(at + 6, alu.size())));
  p.Add(Alloc(pixel ? AllocKind::kInterpolators : AllocKind::kPosition));
  p.ExecEnd({Alu({.vector_dest = pixel ? kExportColor0 : kExportPosition,
                  .vector_mask = 0xF,
                  .is_export = true,
                  .sources = {R(pixel ? 0 : 1), R(pixel ? 0 : 1)}})});
  return ToGuestOrder(p.Build());
}

TEST_F(DrawPathTest, ADrawWhoseShadersSampleSixteenTexturesEachIsDrawn) {
  ShaderProgram vs, ps;
  vs.microcode = SixteenTextureShader(false);
  ps.microcode = SixteenTextureShader(true);
  for (ShaderProgram* p : {&vs, &ps})
    p->hash = XXH3_64bits(p->microcode.data(), p->microcode.size() * 4);
  uint32_t* r = regs_->values;
  const float pixel_c0[4] = {0.5f, 0, 0, 1}, pixel_c1[4] = {0.5f, 0.5f, 0, 0};
  for (int i = 0; i < 4; ++i) {
    r[0x4000 + 4 + i] = 0;  // vertex c1
    r[0x4400 + i] = std::bit_cast<uint32_t>(pixel_c0[i]);
    r[0x4400 + 4 + i] = std::bit_cast<uint32_t>(pixel_c1[i]);
    r[0x4400 + 8 + i] = 0;  // pixel c2
  }
  duv::ScopedLogCapture capture;
  if (!Draw(&vs, &ps)) {
    // A machine so busy that the shaders or the pipeline took longer than
    // the draw waits: once they are made the draw goes through.
    path_.shader_cache()->WaitIdle();
    device_.RenderDevice()->WaitForCompiles();
    ASSERT_TRUE(Draw(&vs, &ps));
  }
  EXPECT_EQ(CentrePixel(), 0xFF000080u);  // R G B A bytes: red 0.5, opaque
  // The corner stays clear: the triangle kept its size.
  const std::vector<uint8_t> pixels = device_.ImmediateContext()->ReadTexture(*color_, 0, 0);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[0], 0);
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(stats.drawn, 1u);
  EXPECT_GE(stats.bound_placeholder, 32u);
  for (const std::string& line : capture.Texts("core", spdlog::level::err))
    ADD_FAILURE() << line;
  // Sixteen textures a vertex shader are more than the signature's eight:
  // the pipeline has a layout of its own, said once.
  EXPECT_EQ(path_.pipeline_cache()->PipelinesWithOwnLayout(), 1u);
  EXPECT_EQ(path_.pipeline_cache()->PipelinesWithSignature(), 0u);
  size_t own_layout_lines = 0;
  for (const std::string& line : capture.Texts("core", spdlog::level::warn))
    own_layout_lines += line.find(" has a layout of its own: VS ") != std::string::npos;
  EXPECT_EQ(own_layout_lines, 1u);
}

TEST_F(DrawPathTest, AnUntranslatableShaderSkipsItsDrawsAndTheNextDrawIsDrawn) {
  // The vertex shader's control-flow words alone: its execs name slots past
  // the end of the microcode.
  const ShaderProgram broken = Program(kVertexShader, 6);
  duv::ScopedLogCapture capture;
  EXPECT_FALSE(Draw(&broken, &ps_));
  EXPECT_FALSE(Draw(&broken, &ps_));
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.failed, 2u);
  EXPECT_EQ(stats.drawn, 0u);
  size_t failures = 0;
  for (const std::string& line : capture.Texts("core", spdlog::level::err)) {
    failures += line.find("[cindral] vertex shader ") == 0 &&
                line.find(": translation failed") != std::string::npos;
  }
  EXPECT_EQ(failures, 1u);  // tried once, remembered
  ASSERT_TRUE(Draw(&vs_, &ps_));
  EXPECT_EQ(CentrePixel(), 0xFF0000FFu);
}

TEST_F(DrawPathTest, ARegisterChangeBetweenTwoDrawsReachesThePipeline) {
  // A red draw, then a green one with one render-state register changed: the
  // second draw must not keep the first one's pipeline.
  struct Case {
    const char* name;
    uint32_t reg, value;
    uint32_t expected;  // R G B A bytes
  };
  const Case cases[] = {
      {"green written alone over red", 0x2104, 0x2, 0xFF00FFFFu},  // RB_COLOR_MASK
      {"green added to red", 0x2201, 0x01010101, 0xFF00FFFFu},     // ONE + ONE
      {"nothing changed: green over red", 0x2104, 0xF, 0xFF00FF00u},
  };
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  uint32_t* r = regs_->values;
  for (const Case& c : cases) {
    const float clear[4] = {0, 0, 0, 1};
    device_.ImmediateContext()->ClearRenderTarget(*target_.target_view, clear);
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
    ASSERT_TRUE(Draw(&vs_, &ps_)) << c.name;
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(green[i]);
    const uint32_t old = r[c.reg];
    r[c.reg] = c.value;
    ASSERT_TRUE(Draw(&vs_, &ps_)) << c.name;
    EXPECT_EQ(CentrePixel(), c.expected) << c.name;
    r[c.reg] = old;
  }
}

TEST_F(DrawPathTest, SystemConstantsThatTakeTurnsReachEveryDraw) {
  // One frame of draws, each into a target of its own, with the colour
  // exponent bias (RB_COLOR_INFO bits 20-25, a system constant the pixel
  // shader scales its colour by) taking turns between values, more of them
  // than the draw path keeps at once, and coming back after others.
  const int32_t biases[] = {0, -1, 0, -1, 1, -2, -3, -4, 0, -1, 1};
  const float colour[4] = {0.44f, 0, 0, 1};
  uint32_t* r = regs_->values;
  for (int i = 0; i < 4; ++i)
    r[0x4400 + i] = std::bit_cast<uint32_t>(colour[i]);
  gfx::Device& device = *device_.RenderDevice();
  gfx::Context& context = *device_.ImmediateContext();
  std::vector<std::shared_ptr<gfx::Texture>> textures;
  std::vector<HostTarget> targets(std::size(biases));
  for (size_t n = 0; n < std::size(biases); ++n) {
    textures.push_back(device.CreateTexture(color_->Desc()));
    ASSERT_NE(textures.back(), nullptr);
    HostTarget& t = targets[n];
    t.texture = textures.back();
    t.target_view = textures.back()->GetDefaultView(gfx::ViewType::RenderTarget);
    t.host_width = t.guest_width = kWidth;
    t.host_height = t.guest_height = kHeight;
    t.host_format = target_.host_format;
    const float clear[4] = {0, 0, 0, 1};
    context.ClearRenderTarget(*targets[n].target_view, clear);
  }
  for (size_t n = 0; n < std::size(biases); ++n) {
    r[0x2001] = (uint32_t(biases[n]) & 0x3F) << 20;  // RB_COLOR_INFO: 8888, the bias
    const std::array<HostTarget*, 5> list{&targets[n], nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(path_.Draw(&vs_, &ps_, {}, {}, list, true)) << "draw " << n;
  }
  for (size_t n = 0; n < std::size(biases); ++n) {
    const std::vector<uint8_t> pixels = context.ReadTexture(*textures[n], 0, 0);
    ASSERT_GE(pixels.size(), size_t{kWidth} * kHeight * 4);
    const uint8_t red = pixels[(size_t{kHeight / 2} * kWidth + kWidth / 2) * 4];
    // 0.44 times 2 to the bias, as an 8-bit unsigned normalised value.
    const double expected = std::min(1.0, 0.44 * std::ldexp(1.0, biases[n])) * 255;
    EXPECT_NEAR(red, expected, 1.0) << "draw " << n << ", bias " << biases[n];
  }
}

}  // namespace
}  // namespace cindral
