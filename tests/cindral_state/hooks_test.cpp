/*
 * Drives the before and after hooks of device calls through the HookedGame fixture and checks
 * which commands the renderer's capture queues for them. The `Call` helper runs the before hook, a
 * body that may write packets to the fake device, and the after hook, so a `Call` inside another's
 * body stands for one device function calling another. Queued commands land in `commands_` in
 * order, where the tests read them. The last tests do without the fixture and check the
 * process-wide switches and the table of calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "hooked_game.h"
#include "state/state_tracker.h"

namespace cindral {
namespace {

using namespace testing;  // the fixtures

const std::vector<uint32_t> kDrawPacket = {Type0(0x2010, 1), 0x1, Type3(kDrawIndx, 2), 0, 0x40};

using CindralHooks = testing::HookedGame;

TEST_F(CindralHooks, OnlyTheOutermostCallIsFollowed) {
  // A draw made inside another device call is part of that call, not a draw.
  Call(D3DCall::SetRenderTarget, {device_.address()},
       [&] { Call(D3DCall::DrawVertices, {device_.address()}, kDrawPacket); });
  // A call without the device argument is not followed, nor what it makes.
  Call(D3DCall::VertexBufferLock, {0x46000000},
       [&] { Call(D3DCall::DrawVertices, {device_.address()}, kDrawPacket); });
  // Both inner draws wrote a full draw packet, so the empty list shows that nesting decides here,
  // not what the packets hold.
  EXPECT_TRUE(commands_.empty());

  Call(D3DCall::DrawVertices, {device_.address()}, kDrawPacket);
  ASSERT_EQ(Kinds(), std::vector<CommandKind>{CommandKind::kDraw});
  EXPECT_EQ(commands_[0].call, static_cast<uint8_t>(D3DCall::DrawVertices));
}

TEST_F(CindralHooks, QueryIssueIsFollowedWithoutTheDeviceArgument) {
  // SetUp started the capture with query measuring off, so it is started again with it on.
  StartCapture(true, false);
  // SetViewport names the device first. QueryIssue has another value in r3, so the tracker has to
  // fall back on the device of an earlier call.
  Call(D3DCall::SetViewport, {device_.address()}, {Type0(0x2010, 1), 1});
  Call(D3DCall::QueryGetData, {0x45000000}, {Type0(0x2325, 1), 0x1000});
  EXPECT_TRUE(commands_.empty()) << "QueryGetData is not followed";
  Call(D3DCall::QueryIssue, {0x45000000}, {Type0(0x2325, 1), 0x2000});
  EXPECT_EQ(Kinds(), std::vector<CommandKind>{CommandKind::kOcclusionQuery});
}

TEST_F(CindralHooks, OnlyTheOutermostPresentEndsAFrame) {
  Call(D3DCall::Swap, {device_.address()}, [&] {
    Call(D3DCall::Present, {device_.address()}, {Type0(0x2010, 1), 1});
  });
  EXPECT_TRUE(commands_.empty());
  Call(D3DCall::Present, {device_.address()}, {Type0(0x2010, 1), 2});
  Call(D3DCall::Present, {device_.address()}, {Type0(0x2010, 1), 3});
  // Each outermost Present queues kPresent and then kFrameEnd, which puts the frame ends at
  // indices 1 and 3. Had the nested Present counted, the first of them would carry frame 2.
  ASSERT_EQ(Kinds(), (std::vector<CommandKind>{CommandKind::kPresent, CommandKind::kFrameEnd,
                                               CommandKind::kPresent, CommandKind::kFrameEnd}));
  EXPECT_EQ(commands_[1].frame, 1u) << "the first frame is frame 1";
  EXPECT_EQ(commands_[3].frame, 2u);
}

TEST_F(CindralHooks, ACommittedInlineDrawArrivesAsEndVerticesBeforeTheNextDeviceCall) {
  // BeginVertices: the game writes the inline draw's packet, and the device
  // notes where its data will end; the game then fills it in.
  Call(D3DCall::BeginVertices, {device_.address(), 4, 3, 16}, [&] {
    device_.Emit({Type0(0x2010, 1), 0x5});
    // The begin call's own packets end here, after the register write. The draw packet behind this
    // point must stay out of the call's span, so the write position is moved back before the after
    // hook runs.
    const uint32_t begin_end = device_.write_position();
    device_.Emit({Type3(kDrawIndx2, 3), 0x00030080, 0, 0});
    device_.Set(profile_.objects.inline_draw_end, device_.write_position());
    device_.SetWritePosition(begin_end);
  });
  device_.SetWritePosition(device_.Get(profile_.objects.inline_draw_end));  // committed
  EXPECT_TRUE(commands_.empty()) << "withheld until the game commits it";

  Call(D3DCall::VertexBufferLock, {0x46000000});
  EXPECT_TRUE(commands_.empty()) << "a call without the device does not deliver it";

  uint64_t r3_in_call = 0;
  // The before hook delivers the waiting draw, so the body already finds it queued.
  // SetRenderTarget itself writes no packets and adds no command, which leaves one at the end.
  Call(D3DCall::SetRenderTarget, {device_.address(), 0, 0x41000000}, [&] {
    r3_in_call = ctx_.r3;
    EXPECT_EQ(Kinds(), std::vector<CommandKind>{CommandKind::kDraw});
  });
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].call, static_cast<uint8_t>(D3DCall::EndVertices));
  EXPECT_EQ(r3_in_call, device_.address()) << "the call's own r3 is restored";
  // A run in the change list is a header with order and count, the first register, then the
  // values. The write made by BeginVertices must travel with the draw.
  const std::vector<uint32_t> run = {kChangeHostOrder | 1, 0x2010, 0x5};
  EXPECT_NE(std::search(commands_[0].register_changes.begin(), commands_[0].register_changes.end(),
                        run.begin(), run.end()),
            commands_[0].register_changes.end());
}

TEST_F(CindralHooks, AnotherThreadsCallDuringAFollowedCallIsNotFollowed) {
  std::atomic<bool> other_done{false};
  std::thread other;
  Call(D3DCall::DrawVertices, {device_.address()}, [&] {
    other = std::thread([&] {
      PPCContext ctx{};
      ctx.r3 = device_.address();
      const uint8_t kind = static_cast<uint8_t>(D3DCall::DrawIndexedVertices);
      BeforeD3DCall(kind, ctx, base());
      AfterD3DCall(kind, ctx, base());
      other_done = true;
    });
    // Joining before the packet is written puts the other thread's whole call inside the outer one
    // on every run, so the test does not depend on timing.
    other.join();
    device_.Emit(kDrawPacket);
  });
  ASSERT_TRUE(other_done);
  ASSERT_EQ(Kinds(), std::vector<CommandKind>{CommandKind::kDraw});
  EXPECT_EQ(commands_[0].call, static_cast<uint8_t>(D3DCall::DrawVertices));

  // Once the call is over, the other thread's calls are followed again.
  std::thread later([&] {
    PPCContext ctx{};
    ctx.r3 = device_.address();
    const uint8_t kind = static_cast<uint8_t>(D3DCall::DrawVertices);
    BeforeD3DCall(kind, ctx, base());
    device_.Emit(kDrawPacket);
    AfterD3DCall(kind, ctx, base());
  });
  later.join();
  EXPECT_EQ(commands_.size(), 2u);
}

TEST(CindralHookSwitches, WhatEachPartTurnsOn) {
  const Profile profile = testing::TestProfile();
  struct Case {
    const char* name;
    bool trace, observer, renderer;
    bool hooks_needed;
  };
  const Case cases[] = {
      {"all off", false, false, false, false},
      {"trace only", true, false, false, true},
      {"observer only", false, true, false, true},
      {"renderer", false, false, true, true},
  };
  // Set once, ahead of the loop: the getter gives 1.0 while the renderer is off, yet the stored
  // factor must survive three such starts to show in the last case.
  SetCameraWideningFactor(1.34375);
  for (const Case& c : cases) {
    StartHooks(profile, c.trace, c.observer, c.renderer);
    EXPECT_EQ(hooks_needed, c.hooks_needed) << c.name;
    EXPECT_EQ(RendererOn(), c.renderer) << c.name;
    EXPECT_EQ(CameraWideningFactor(), c.renderer ? 1.34375 : 1.0) << c.name;
  }
  // The factor and the switches outlive a test, so both go back to their defaults.
  SetCameraWideningFactor(1.0);
  StartHooks(profile, false, false, false);
}

TEST(CindralHookSwitches, InitializeWithEveryPartOffLeavesTheStubsAlone) {
  const Profile profile = testing::TestProfile();
  Initialize(profile, nullptr, nullptr, {});
  EXPECT_FALSE(hooks_needed);
  EXPECT_FALSE(RendererOn());
}

TEST(CindralD3DCalls, NamesAndRows) {
  EXPECT_STREQ(D3DCallName(38), "Present");
  EXPECT_STREQ(D3DCallName(39), "?");
  EXPECT_STREQ(D3DCallName(255), "?");
  EXPECT_EQ(D3DCallInfoOf(D3DCall::EndVertices).flags, kDraw | kEndInlineDraw);
  // Zero marks a call whose first argument is not the device.
  EXPECT_EQ(D3DCallInfoOf(D3DCall::QueryIssue).device_first, 0u);
  EXPECT_STREQ(D3DCallInfoOf(D3DCall::ClearF).argument_names, "dev flags rect color .z stencil");
}

}  // namespace
}  // namespace cindral
