// The stand-in title's frames through the hook stubs, the state tracker and
// the capture: the commands one frame queues, in order.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "guest_layout.h"
#include "hooked_game.h"
#include "image.h"

namespace cindral {
namespace {

constexpr uint32_t kStack = 0x70100000;

class CindralTitleFrames : public testing::HookedGame {
 protected:
  void SetUp() override {
    HookedGame::SetUp();
    StartCapture(true, false);
    ctx_.r1 = kStack;
    tamba::image::TitleEntry(ctx_, base());
  }

  // The commands of frame `n` (1 = the first), up to its FrameEnd.
  std::vector<const Command*> Frame(uint32_t n) const {
    std::vector<const Command*> frame;
    uint32_t current = 1;
    for (const Command& c : commands_) {
      if (current == n) frame.push_back(&c);
      if (c.kind == CommandKind::kFrameEnd && ++current > n) break;
    }
    return frame;
  }
};

TEST_F(CindralTitleFrames, OneFrameQueuesItsCommandsInCallOrder) {
  ASSERT_GE(tamba::image::TitleFrames(), 2u);
  const std::vector<const Command*> frame = Frame(2);  // the first frame primes the tracker
  struct Expected {
    CommandKind kind;
    D3DCall call;  // for draws
  };
  const Expected expected[] = {
      // The pass into the title's own target, resolved into a texture.
      {CommandKind::kClear, {}},
      {CommandKind::kDraw, D3DCall::DrawVertices},
      {CommandKind::kResolve, {}},
      // The main pass.
      {CommandKind::kBeginTiling, {}},
      {CommandKind::kClear, {}},
      {CommandKind::kOcclusionQuery, {}},  // begun around the first draw
      {CommandKind::kDraw, D3DCall::DrawVertices},
      {CommandKind::kOcclusionQuery, {}},  // and ended after it
      {CommandKind::kDraw, D3DCall::DrawIndexedVertices},
      {CommandKind::kDraw, D3DCall::DrawVerticesUP},
      {CommandKind::kDraw, D3DCall::EndVertices},   // the committed inline draw
      {CommandKind::kDraw, D3DCall::DrawVertices},  // the three textured quads
      {CommandKind::kDraw, D3DCall::DrawVertices},
      {CommandKind::kDraw, D3DCall::DrawVertices},
      {CommandKind::kDraw, D3DCall::DrawVertices},  // alpha-tested
      {CommandKind::kDraw, D3DCall::DrawVertices},  // the blend's base and the blended quad
      {CommandKind::kDraw, D3DCall::DrawVertices},
      {CommandKind::kDraw, D3DCall::DrawVertices},         // the rectangle list
      {CommandKind::kDraw, D3DCall::DrawIndexedVertices},  // the strip with a reset
      {CommandKind::kDraw, D3DCall::DrawVertices},         // the depth-tested pair
      {CommandKind::kDraw, D3DCall::DrawVertices},
      {CommandKind::kDraw, D3DCall::DrawVertices},  // the memory export
      {CommandKind::kEndTiling, {}},
      {CommandKind::kResolve, {}},
      {CommandKind::kPresent, {}},
      {CommandKind::kFrameEnd, {}},
  };
  ASSERT_EQ(frame.size(), std::size(expected));
  for (size_t i = 0; i < frame.size(); ++i) {
    EXPECT_EQ(frame[i]->kind, expected[i].kind) << "command " << i;
    if (expected[i].kind == CommandKind::kDraw) {
      EXPECT_EQ(frame[i]->call, static_cast<uint8_t>(expected[i].call)) << "command " << i;
    }
  }
  EXPECT_EQ(frame.back()->frame, 2u);
  EXPECT_EQ(frame.back()->command_count, std::size(expected));
}

TEST_F(CindralTitleFrames, WhatTheFramesCommandsCarry) {
  const std::vector<const Command*> frame = Frame(2);
  ASSERT_EQ(frame.size(), 26u);
  const Command& target_draw = *frame[1];
  EXPECT_EQ(target_draw.surfaces[0].address, tamba::image::kTargetSurface);
  EXPECT_EQ(target_draw.surfaces[0].width, tamba::image::kTargetSize);
  EXPECT_EQ(target_draw.surfaces[0].height, tamba::image::kTargetSize);
  EXPECT_EQ(target_draw.surfaces[4].address, 0u);
  EXPECT_TRUE(frame[2]->has_texture);  // the target's texture
  EXPECT_FALSE(frame[2]->scene_resolve);

  const Command& draw = *frame[6];
  EXPECT_EQ(draw.surfaces[0].address, tamba::image::kColorSurface);
  EXPECT_EQ(draw.surfaces[0].width, tamba::image::kSceneWidth);
  EXPECT_EQ(draw.surfaces[0].height, tamba::image::kSceneHeight);
  EXPECT_EQ(draw.surfaces[4].address, tamba::image::kDepthSurface);
  ASSERT_NE(draw.vertex_program, nullptr);
  ASSERT_NE(draw.pixel_program, nullptr);
  EXPECT_NE(draw.vertex_program, draw.pixel_program);

  // The UP and the inline draw, each with its own triangle.
  for (int path : {2, 3}) {
    const Command* up = frame[7 + path];
    ASSERT_EQ(up->copy_count, 1u);
    EXPECT_EQ(up->copies[0].length, sizeof(tamba::image::kTriangle));
    float first;
    std::memcpy(&first, up->copied_bytes.data(), 4);
    EXPECT_EQ(platform::ByteSwap(std::bit_cast<uint32_t>(first)),
              std::bit_cast<uint32_t>(tamba::image::kTriangles[path][0][0]));
  }
  EXPECT_EQ(frame[5]->sample_count_address, tamba::image::kQueryResultPhysical);
  EXPECT_EQ(frame[7]->sample_count_address, tamba::image::kQueryResultPhysical);
  EXPECT_TRUE(frame[23]->scene_resolve);
  EXPECT_TRUE(frame[23]->has_texture);
  EXPECT_EQ(frame[23]->call_site, tamba::image::kSceneResolveReturn);
  EXPECT_TRUE(frame[24]->has_texture);  // the front buffer
}

TEST_F(CindralTitleFrames, EveryFrameEndsOnce) {
  std::vector<uint32_t> frames;
  for (const Command& c : commands_) {
    if (c.kind == CommandKind::kFrameEnd) frames.push_back(c.frame);
  }
  std::vector<uint32_t> expected;
  for (uint32_t f = 1; f <= tamba::image::TitleFrames(); ++f)
    expected.push_back(f);
  EXPECT_EQ(frames, expected);
}

}  // namespace
}  // namespace cindral
