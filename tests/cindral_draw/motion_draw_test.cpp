// Motion for the temporal upscaler over a headless device: a triangle whose
// vertex shader transforms it by four float constants (dp4 with c4..c7) is
// drawn over several frames; the draw that holds the view-projection is
// found; a moved object is kept and its motion pass writes the motion of its
// pixels; a still object is not kept; and draws that move only with the
// camera vote for one reprojection and are left to it.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "commands/command.h"
#include "device/device.h"
#include "draw/draw_path.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "microcode_assembler.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"

namespace cindral {
namespace {

using namespace duv::graphics;
using namespace duv::graphics::ucode_asm;

constexpr uint32_t kVertexData = 0x00200000;
constexpr uint32_t kSize = 64;
constexpr uint32_t kObjects = 9;  // the camera test's draws, each its own vertex data
constexpr float kMove = 0.25f;    // in clip x (w is 1 at the triangle's depth)

// vfetch r1.xyz1 from vf95; r2 = (dp4(r1, c4), dp4(r1, c5), dp4(r1, c6), dp4(r1, c7)); oPos = r2.
// With `sampling`, the shader also fetches from texture 0 (a result it
// never uses).
std::vector<uint32_t> TransformingShader(bool sampling = false) {
  Program vs;
  std::vector<Instruction> fetches = {VertexFetch({.result_register = 1,
                                                   .result_swizzle = "xyz1",
                                                   .fetch_constant = 95,
                                                   .data_format = 57,  // FMT_32_32_32_FLOAT
                                                   .stride_words = 3})};
  if (sampling) {
    fetches.push_back(
        TextureFetch({.coordinate_register = 1, .result_register = 3, .fetch_constant = 0}));
  }
  vs.Exec(fetches);
  vs.Add(Alloc(AllocKind::kPosition));
  std::vector<Instruction> alu;
  for (uint32_t row = 0; row < 4; ++row) {
    alu.push_back(Alu({.vector_opcode = 15,  // dp4
                       .vector_dest = 2,
                       .vector_mask = 1u << row,
                       .sources = {R(1), C(4 + row)}}));
  }
  alu.push_back(Alu({.vector_dest = kExportPosition,
                     .vector_mask = 0xF,
                     .is_export = true,
                     .sources = {R(2), R(2)}}));
  vs.ExecEnd(alu);
  return ToGuestOrder(vs.Build());
}

// oC0 = c0.
constexpr uint32_t kPixelShader[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x22000000,
};

ShaderProgram Program(const std::vector<uint32_t>& guest_words) {
  ShaderProgram p;
  p.microcode = guest_words;
  p.hash = XXH3_64bits(p.microcode.data(), p.microcode.size() * 4);
  return p;
}

// A perspective view-projection in rows (clip = M x position): the depth row
// equals the w row but for its w, so the rows test finds it. `x_offset` is
// the object's own place; `move` moves the camera: x' = x + move * w.
using Rows = std::array<std::array<float, 4>, 4>;
Rows Matrix(float x_offset, float move) {
  Rows m = {{{1, 0, 0, x_offset}, {0, 1, 0, 0}, {0, 0, 1, 0.1f}, {0, 0, 1, 1}}};
  for (int c = 0; c < 4; ++c)
    m[0][c] += move * m[3][c];
  return m;
}

float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float value = exponent == 0 ? std::ldexp(float(mantissa), -24)
                              : std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
  return sign ? -value : value;
}

class MotionDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(memory_, nullptr);
    ASSERT_TRUE(device_.Create(gfx::NativeWindow{}, false, 4));
    CindralMapGuestMemory() = false;
    auto& rd = *device_.RenderDevice();
    gfx::TextureDesc desc;
    desc.width = desc.height = kSize;
    desc.name = "motion test colour";
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    color_ = rd.CreateTexture(desc);
    desc.name = "motion test depth";
    desc.format = gfx::TextureFormat::D32_FLOAT;
    desc.bind_flags = gfx::BIND_DEPTH_STENCIL;
    depth_ = rd.CreateTexture(desc);
    desc.name = "motion test vectors";
    desc.format = gfx::TextureFormat::RG16_FLOAT;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    motion_ = rd.CreateTexture(desc);
    ASSERT_TRUE(color_ && depth_ && motion_);
    color_target_.texture = color_;
    color_target_.target_view = color_->GetDefaultView(gfx::ViewType::RenderTarget);
    color_target_.host_format = gfx::TextureFormat::RGBA8_UNORM;
    depth_target_.texture = depth_;
    depth_target_.target_view = depth_->GetDefaultView(gfx::ViewType::DepthStencil);
    depth_target_.host_format = gfx::TextureFormat::D32_FLOAT;
    depth_target_.depth = 1;
    for (HostTarget* t : {&color_target_, &depth_target_}) {
      t->host_width = t->guest_width = kSize;
      t->host_height = t->guest_height = kSize;
    }

    const float triangle[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    for (uint32_t k = 0; k < kObjects; ++k) {
      for (int i = 0; i < 9; ++i) {
        const uint32_t big = __builtin_bswap32(std::bit_cast<uint32_t>(triangle[i]));
        std::memcpy(memory_->TranslatePhysical(kVertexData + 0x100 * k + 4 * i), &big, 4);
      }
    }
    uint32_t* r = regs_->values;
    r[0x2000] = kSize;       // RB_SURFACE_INFO
    r[0x2208] = 4;           // RB_MODECONTROL: colour and depth
    r[0x2200] = 0x76;        // RB_DEPTHCONTROL: z on, written, always passes
    r[0x2104] = 0xF;         // RB_COLOR_MASK
    r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: ONE, ZERO
    r[0x2100] = 0xFFFFFF;    // VGT_MAX_VTX_INDX
    r[0x2180] = 0x00030001;  // SQ_PROGRAM_CNTL
    r[0x2206] = 0x43F;       // PA_CL_VTE_CNTL
    SetViewportDepth(0.5f, 0.5f);
    r[0x200F] = kSize | (kSize << 16);  // PA_SC_SCREEN_SCISSOR_BR
    r[0x2081] = 0x80000000u;            // PA_SC_WINDOW_SCISSOR_TL, no window offset
    r[0x2082] = kSize | (kSize << 16);  // PA_SC_WINDOW_SCISSOR_BR
    r[0x21FC] = 4 | (2u << 6) | (3u << 16);
    const float red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
      r[0x4400 + i] = std::bit_cast<uint32_t>(red[i]);
    const float scale[2] = {1, 1};
    ASSERT_TRUE(path_.Initialize(device_, *regs_, *memory_, nullptr, scale, {}, 0));
    path_.scene_size[0] = path_.scene_size[1] = kSize;
    path_.jitter = true;  // the main view, jitter of 0
    ClearTargets();
  }
  void TearDown() override {
    if (device_.RenderDevice()) device_.RenderDevice()->IdleGPU();
  }
  void SetViewportDepth(float scale, float offset) {
    const float viewport[6] = {kSize / 2.0f, kSize / 2.0f, -(kSize / 2.0f),
                               kSize / 2.0f, scale,        offset};
    for (int i = 0; i < 6; ++i)
      regs_->values[0x210F + i] = std::bit_cast<uint32_t>(viewport[i]);
  }
  void ClearTargets() {
    gfx::Context& context = *device_.ImmediateContext();
    const float black[4] = {0, 0, 0, 1}, sentinel[4] = {-100, -100, 0, 0};
    context.ClearRenderTarget(*color_target_.target_view, black);
    context.ClearRenderTarget(*motion_->GetDefaultView(gfx::ViewType::RenderTarget), sentinel);
    context.ClearDepthStencil(*depth_target_.target_view, 1, 1.0f, 0);
    path_.ForgetContextState();
  }
  // Object k with matrix m (c4..c7 in rows), from its own vertex data.
  bool DrawObject(uint32_t k, const Rows& m, const ShaderProgram* vs = nullptr) {
    if (!vs) vs = &vs_;
    uint32_t* r = regs_->values;
    for (int row = 0; row < 4; ++row)
      for (int c = 0; c < 4; ++c)
        r[0x4000 + 4 * (4 + row) + c] = std::bit_cast<uint32_t>(m[row][c]);
    r[0x4800 + 2 * 95] = (kVertexData + 0x100 * k) | 3;
    r[0x4800 + 2 * 95 + 1] = (9 << 2) | 2;
    const std::array<HostTarget*, 5> targets{&color_target_, nullptr, nullptr, nullptr,
                                             &depth_target_};
    if (path_.Draw(vs, &ps_, {}, {}, targets, false)) return true;
    // A machine so busy that the shaders took longer than the draw waits:
    // once they are made the draw goes through.
    path_.shader_cache()->WaitIdle();
    device_.RenderDevice()->WaitForCompiles();
    return path_.Draw(vs, &ps_, {}, {}, targets, false);
  }
  // Frames that move once and come back, so that the motion shader and the
  // motion pipeline are made: a draw whose motion pipeline still compiles is
  // not kept in its frame, so the draws after this find it ready.
  void MakeMotionPipeline(const std::function<void(float)>& frame) {
    frame(0);
    EndFrame();
    frame(kMove);
    path_.shader_cache()->WaitIdle();
    EndFrame();
    frame(0);
    device_.RenderDevice()->WaitForCompiles();
    DrawMotion();
    EndFrame();
    path_.TakeFrameStats();
  }
  void EndFrame() {
    path_.EndFrame(++frame_);
    path_.camera_votes().Clear();
  }
  // The motion texture at a pixel, in pixels.
  std::array<float, 2> MotionAt(uint32_t x, uint32_t y) {
    const std::vector<uint8_t> pixels = device_.ImmediateContext()->ReadTexture(*motion_, 0, 0);
    if (pixels.size() < size_t{kSize} * kSize * 4) return {NAN, NAN};
    uint16_t h[2];
    std::memcpy(h, &pixels[(size_t{y} * kSize + x) * 4], 4);
    return {HalfToFloat(h[0]), HalfToFloat(h[1])};
  }
  uint32_t DrawMotion() {
    return path_.DrawMotion(motion_->GetDefaultView(gfx::ViewType::RenderTarget),
                            depth_target_.target_view);
  }

  std::unique_ptr<duv::memory::Memory> memory_ = duv::memory::Memory::Create();
  Device device_;
  std::unique_ptr<RegisterFile> regs_ = std::make_unique<RegisterFile>();
  ShaderProgram vs_ = Program(TransformingShader());
  ShaderProgram ps_ = Program(ToGuestOrder({std::begin(kPixelShader), std::end(kPixelShader)}));
  std::shared_ptr<gfx::Texture> color_, depth_, motion_;
  HostTarget color_target_, depth_target_;
  DrawPath path_;
  uint64_t frame_ = 0;
};

TEST_F(MotionDrawTest, TheFirstDrawHoldingAViewProjectionIsFoundWithItsDepths) {
  path_.wait_for_pipeline = true;
  path_.jitter = false;
  path_.camera_vote = true;  // the draw's constants are kept for the vote and the search
  path_.search_view_projection = true;
  path_.jitter_when_found = true;
  // Depth reversed: the stored depth at the near clip plane (z/w = -1 here)
  // is 0.5 + 0.5, at the far one 0.5 - 0.5.
  SetViewportDepth(-0.5f, 0.5f);
  // A draw that does not write depth is not looked at.
  regs_->values[0x2200] = 0x32;  // z on, not written, less-equal
  ASSERT_TRUE(DrawObject(0, Matrix(0.125f, 0)));
  EXPECT_FALSE(path_.view_projection_found);
  EXPECT_TRUE(path_.search_view_projection);
  regs_->values[0x2200] = 0x76;
  ASSERT_TRUE(DrawObject(0, Matrix(0.125f, 0)));
  EXPECT_TRUE(path_.view_projection_found);
  EXPECT_FALSE(path_.search_view_projection);
  EXPECT_TRUE(path_.jitter);
  const Rows m = Matrix(0.125f, 0);
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(path_.view_projection[row * 4 + c], double{m[row][c]}) << row << "," << c;
  EXPECT_EQ(path_.view_depths[0], 1.0f);
  EXPECT_EQ(path_.view_depths[1], 0.0f);
  // Found once: the next draw leaves the flag as the executor cleared it.
  path_.view_projection_found = false;
  ASSERT_TRUE(DrawObject(0, Matrix(0.5f, 0)));
  EXPECT_FALSE(path_.view_projection_found);
}

TEST_F(MotionDrawTest, AMovedObjectIsDrawnAgainWithItsMotionAndAStillOneIsNot) {
  path_.wait_for_pipeline = true;
  path_.object_motion = true;
  const Rows here = Matrix(0, 0), moved = Matrix(0, kMove);
  MakeMotionPipeline([&](float move) { ASSERT_TRUE(DrawObject(0, Matrix(0, move))); });
  ASSERT_TRUE(DrawObject(0, here));
  EndFrame();
  // The first frame that moves asks for the motion shader.
  ASSERT_TRUE(DrawObject(0, moved));
  path_.shader_cache()->WaitIdle();
  DrawMotion();
  EndFrame();
  path_.TakeFrameStats();  // the frame's own figures below
  ClearTargets();
  // Back where it was: last frame's clip x was larger by kMove, so its
  // pixels moved by -kMove x 32; the motion points back, +8 pixels.
  ASSERT_TRUE(DrawObject(0, here));
  EXPECT_EQ(path_.MotionDrawsKept(), 1u);
  EXPECT_EQ(DrawMotion(), 1u);
  EXPECT_EQ(path_.MotionDrawsKept(), 0u);
  const std::array<float, 2> inside = MotionAt(kSize / 2, kSize / 2);
  EXPECT_FLOAT_EQ(inside[0], kMove * kSize / 2);
  EXPECT_FLOAT_EQ(inside[1], 0.0f);
  const std::array<float, 2> outside = MotionAt(2, 2);
  EXPECT_EQ(outside[0], -100.0f);
  EXPECT_EQ(outside[1], -100.0f);
  DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.motion_draws, 1u);
  EXPECT_GE(stats.object_motion_matched, 1u);
  EndFrame();
  // Still: never kept.
  ASSERT_TRUE(DrawObject(0, here));
  EXPECT_EQ(path_.MotionDrawsKept(), 0u);
  EXPECT_EQ(DrawMotion(), 0u);
  stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.object_motion_matched, 1u);
  EXPECT_EQ(stats.object_motion_moved, 0u);
  // Kept draws do not outlive their frame.
  ASSERT_TRUE(DrawObject(0, moved));
  EXPECT_EQ(path_.MotionDrawsKept(), 1u);
  EndFrame();
  EXPECT_EQ(path_.MotionDrawsKept(), 0u);
}

TEST_F(MotionDrawTest, DrawsMovingOnlyWithTheCameraVoteForItsMotionAndAreLeftToIt) {
  path_.wait_for_pipeline = true;
  path_.object_motion = true;
  path_.camera_vote = true;
  // Each object has its own place (register c4 differs between draws); the
  // camera moves by kMove in clip x between frames and back.
  const auto frame = [&](float move) {
    for (uint32_t k = 0; k < kObjects; ++k)
      ASSERT_TRUE(DrawObject(k, Matrix(0.01f * float(k), move)));
  };
  MakeMotionPipeline(frame);
  frame(0);
  EndFrame();
  frame(kMove);
  // One group of nine: the reprojection from this frame's clip space to the
  // last frame's moves x by -kMove (x_last = x - kMove w).
  Matrix4d winner{};
  uint32_t votes = 0, offers = 0;
  ASSERT_TRUE(path_.camera_votes().Winner(&winner, &votes, &offers));
  EXPECT_EQ(votes, kObjects);
  EXPECT_EQ(offers, kObjects);
  const Matrix4d expected = {1, 0, 0, -kMove, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(winner[i], expected[i], 1e-6) << i;
  // The eighth and ninth draws find a winner of more than 7 votes that they
  // agree with: still. The first seven are kept (once their motion shader
  // is made) with their reprojection.
  DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.still_draws, 2u);
  path_.shader_cache()->WaitIdle();
  DrawMotion();  // those kept once the motion shader was made, however many
  EndFrame();
  path_.TakeFrameStats();

  frame(0);
  EXPECT_EQ(path_.MotionDrawsKept(), 7u);
  ASSERT_TRUE(path_.camera_votes().Winner(&path_.camera_winner, &votes, &offers));
  path_.has_camera_winner = true;
  EXPECT_EQ(DrawMotion(), 0u);  // all seven agree with the camera's winner
  stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.still_draws, 2u + 7u);
  EXPECT_EQ(stats.motion_draws, 0u);
  EndFrame();

  // Without a winner from the renderer the kept draws draw their motion.
  path_.has_camera_winner = false;
  frame(kMove);
  EXPECT_EQ(path_.MotionDrawsKept(), 7u);
  EXPECT_EQ(DrawMotion(), 7u);
}

TEST_F(MotionDrawTest, ADrawWhoseVertexShaderSamplesATextureIsNeverKept) {
  path_.wait_for_pipeline = true;
  path_.object_motion = true;
  const ShaderProgram sampling = Program(TransformingShader(true));
  for (int frame = 0; frame < 4; ++frame) {
    ASSERT_TRUE(DrawObject(0, Matrix(0, frame % 2 ? kMove : 0), &sampling)) << frame;
    path_.shader_cache()->WaitIdle();
    EXPECT_EQ(path_.MotionDrawsKept(), 0u) << frame;
    EndFrame();
  }
  // It moved all the same.
  EXPECT_EQ(path_.TakeFrameStats().object_motion_moved, 3u);
}

}  // namespace
}  // namespace cindral
