/*
 * Drives hooked Direct3D calls against a fake guest device and checks the commands that the
 * capture queues for the renderer. A test places surfaces, rectangles or textures in guest memory,
 * then makes a call whose PM4 packets land in the device's command buffer, and finally reads the
 * queued result from commands_. Expected values come from three places: the call's arguments, the
 * guest memory they point to and the register writes in the packets. Tests that run several cases
 * clear commands_ between them, since it otherwise keeps growing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hooked_game.h"
#include "state/state_tracker.h"

namespace cindral {
namespace {

using namespace testing;  // the fixtures

constexpr uint32_t kColorSurface = 0x41000000;
constexpr uint32_t kDepthSurface = 0x41001000;
constexpr uint32_t kArguments = 0x42000000;  // where a test puts what argument pointers name

// Binds one colour and one depth surface before each test, so that a command's surface slots can
// be compared with known guest addresses.
class CindralCapture : public testing::HookedGame {
 protected:
  void SetUp() override {
    HookedGame::SetUp();
    PutSurface(kColorSurface, 1280, 720, 0x00060000);
    PutSurface(kDepthSurface, 1280, 720, 0x00000280);
    // The device object holds guest pointers to its bound surfaces, so binding one here is just a
    // word stored at the offset the profile gives.
    device_.Set(profile_.objects.render_targets, kColorSurface);
    device_.Set(profile_.objects.depth_stencil, kDepthSurface);
  }

  // Finds the single command of a kind and fails the test if there is none or more than one. The
  // reference points into commands_, so it must not be used after commands_ is cleared or grows.
  const Command& Only(CommandKind kind) {
    const Command* found = nullptr;
    for (const Command& c : commands_) {
      if (c.kind != kind) continue;
      EXPECT_EQ(found, nullptr) << "more than one command of kind " << int(kind);
      found = &c;
    }
    EXPECT_NE(found, nullptr) << "no command of kind " << int(kind);
    // ASSERT macros need a function returning void, so the failure is only recorded and an empty
    // command is returned. The caller's later checks then fail without dereferencing null.
    static const Command none;
    return found != nullptr ? *found : none;
  }
};

// The shader load and the draw are separate calls, so the draw has to carry state that an earlier
// call left behind as well as its own register write.
TEST_F(CindralCapture, DrawCarriesTheChangesSurfacesAndPrograms) {
  // The packet's four payload words are two leading words, the second giving the size 2, and then
  // the two microcode words 0x11 and 0x22. That is why the program is expected to hold two words.
  DeviceCall(D3DCall::SetVertexShader, {Type3(kImLoadImmediate, 4), 0, 2, 0x11, 0x22});
  DeviceCall(D3DCall::DrawIndexedVertices,
             {Type0(0x2010, 1), 0x77, Type3(kDrawIndx, 4), 0, 0x00030000, 0x100000, 6});

  const Command& draw = Only(CommandKind::kDraw);
  EXPECT_EQ(draw.call, static_cast<uint8_t>(D3DCall::DrawIndexedVertices));
  // A run of changes is a header with the register count in its low bits, the first register, then
  // the values. It is searched for, not compared with the whole list, because other changes may
  // surround it.
  const std::vector<uint32_t> run = {kChangeHostOrder | 1, 0x2010, 0x77};
  EXPECT_NE(std::search(draw.register_changes.begin(), draw.register_changes.end(), run.begin(),
                        run.end()),
            draw.register_changes.end());
  // Slot 0 is the first render target and slot 4 the depth-stencil. Slot 1 has address 0 because
  // SetUp bound no second render target.
  EXPECT_EQ(draw.surfaces[0].address, kColorSurface);
  EXPECT_EQ(draw.surfaces[0].width, 1280u);
  EXPECT_EQ(draw.surfaces[0].height, 720u);
  EXPECT_EQ(draw.surfaces[1].address, 0u);
  EXPECT_EQ(draw.surfaces[4].address, kDepthSurface);
  EXPECT_EQ(draw.surfaces[4].depth, 1);
  // Stops the test here on null, since the next check dereferences the program.
  ASSERT_NE(draw.vertex_program, nullptr);
  EXPECT_EQ(draw.vertex_program->microcode.size(), 2u);
  EXPECT_EQ(draw.copy_count, 0u) << "only inline and UP draws copy guest bytes";
}

// One draw and the copies it should produce. A copy's offset is its place in the command's own
// bytes: with 64 bytes of vertices first, the indices start at 64.
struct UpDrawCase {
  const char* name;
  bool fetch_written;
  uint32_t w4, w5;  // fetch constant 31, words 4 and 5
  uint32_t initiator, dma_base;
  std::vector<Copy> copies;
};

TEST_F(CindralCapture, UpDrawsCopyTheirVerticesAndIndicesWithinPhysicalMemory) {
  // The low two bits of w4 must be 3 for a vertex fetch; the other bits are the address and w5
  // gives the size. The initiator's upper half is the index count and 0x800 selects 32-bit
  // indices, so six indices take 24 bytes, or 12 without that bit. Physical memory ends at
  // 0x20000000, so a 64-byte block at 0x1FFFFFF0 is cut to 16 bytes, and four 16-bit indices at
  // 0x1FFFFFFE are cut from 8 bytes to 2.
  const UpDrawCase cases[] = {
      {"vertices and 32-bit indices",
       true,
       0x00500000 | 3,
       64,
       (6u << 16) | 0x800,
       0x00600000,
       {{0x00500000, 0, 64}, {0x00600000, 64, 24}}},
      {"16-bit indices",
       true,
       0x00500000 | 3,
       64,
       6u << 16,
       0x00600000,
       {{0x00500000, 0, 64}, {0x00600000, 64, 12}}},
      {"no fetch constant 31 written by the call",
       false,
       0,
       0,
       6u << 16,
       0x00600000,
       {{0x00600000, 0, 12}}},
      {"not a vertex fetch", true, 0x00500000 | 2, 64, 0x40, 0, {}},
      {"vertex block above 1 MB", true, 0x00500000 | 3, 0x100004, 0x80, 0, {}},
      {"no indices from memory, no count",
       true,
       0x00500000 | 3,
       4,
       0,
       0x00600000,
       {{0x00500000, 0, 4}}},
      {"vertices cut at the top of physical memory",
       true,
       0x1FFFFFF0 | 3,
       64,
       0x80,
       0,
       {{0x1FFFFFF0, 0, 16}}},
      {"indices cut at the top of physical memory",
       false,
       0,
       0,
       4u << 16,
       0x1FFFFFFE,
       {{0x1FFFFFFE, 0, 2}}},
      {"indices through a virtual window's address",
       false,
       0,
       0,
       4u << 16,
       0xBFFFFFFE,
       {{0xBFFFFFFE, 0, 2}}},
  };
  for (const UpDrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    commands_.clear();
    std::vector<uint8_t> memory(0x200);
    for (size_t i = 0; i < memory.size(); ++i)
      memory[i] = static_cast<uint8_t>(i * 7 + 1);
    // Each source block gets the same pattern from its first byte, written through the physical
    // mirror. Masking to 29 bits turns 0xBFFFFFFE into 0x1FFFFFFE, while the expected copy keeps
    // the address as the packet gave it.
    for (const Copy& copy : c.copies)
      std::memcpy(space_.Host(0xA0000000 + (copy.guest_address & 0x1FFFFFFF)), memory.data(),
                  copy.length);

    std::vector<uint32_t> packets;
    // Fetch constants start at register 0x4800 with six words each, so word 4 of constant 31 is
    // 0x4800 + 31 * 6 + 4 = 0x48BE.
    if (c.fetch_written) packets = {Type0(0x48BE, 2), c.w4, c.w5};
    const std::vector<uint32_t> draw = {Type3(kDrawIndx, 4), 0, c.initiator, c.dma_base, 0};
    packets.insert(packets.end(), draw.begin(), draw.end());
    // The vertex pointer argument 0x43000000 matches none of the expected copies: the addresses
    // have to come from the packets, not from the call's arguments.
    Call(D3DCall::DrawVerticesUP, {device_.address(), 4, 6, 0x43000000, 16}, packets);

    const Command& up = Only(CommandKind::kDraw);
    // Has to stop on a mismatch, because the loop below indexes the copies by the expected count.
    ASSERT_EQ(up.copy_count, c.copies.size());
    size_t total = 0;
    for (size_t i = 0; i < c.copies.size(); ++i) {
      EXPECT_EQ(up.copies[i].guest_address, c.copies[i].guest_address) << i;
      EXPECT_EQ(up.copies[i].offset, c.copies[i].offset) << i;
      EXPECT_EQ(up.copies[i].length, c.copies[i].length) << i;
      EXPECT_EQ(std::memcmp(up.copied_bytes.data() + c.copies[i].offset, memory.data(),
                            c.copies[i].length),
                0);
      total += c.copies[i].length;
    }
    // The copies lie back to back, so the byte count equals the sum of their lengths, with no
    // padding and nothing left from the previous case.
    EXPECT_EQ(up.copied_bytes.size(), total);
    // The write position names the last word written, so one word before the buffer makes the next
    // case's packets start at its beginning.
    device_.SetWritePosition(testing::kCommandBuffer - 4);
  }
}

// Nests ClearF inside the body of Clear. The inner body already sees the queued command, which
// shows that it is queued before the game's own code runs.
TEST_F(CindralCapture, ClearFIsQueuedBeforeTheGameCallEvenInsideClear) {
  space_.Put(kArguments, {1, 2, 30, 40});                                // rectangle
  space_.Put(kArguments + 16, {0x3F800000, 0, 0x3F000000, 0x3F800000});  // colour
  // The PowerPC calling convention passes the first floating-point argument in f1, which is where
  // the capture finds float_argument.
  ctx_.f[1] = 0.5;
  Call(D3DCall::Clear, {device_.address(), 0, 0, 0x31}, [&] {
    Call(D3DCall::ClearF, {device_.address(), 0x31, kArguments, kArguments + 16},
         [&] { EXPECT_EQ(Kinds(), std::vector<CommandKind>{CommandKind::kClear}); });
  });
  ASSERT_EQ(commands_.size(), 1u) << "Clear itself queues nothing";
  const Command& clear = commands_[0];
  EXPECT_TRUE(clear.has_rectangle);
  EXPECT_EQ(clear.rectangle, (std::array<uint32_t, 4>{1, 2, 30, 40}));
  EXPECT_TRUE(clear.has_color);
  // Colours are kept as raw bits: 0x3F000000 is the float 0.5.
  EXPECT_EQ(clear.color[2], 0x3F000000u);
  // ClearF has 0x31 as its second argument and Clear as its fourth, so index 1 shows that the
  // inner call's arguments were recorded.
  EXPECT_EQ(clear.arguments[1], 0x31u);
  EXPECT_EQ(clear.float_argument, 0.5);
  EXPECT_EQ(clear.surfaces[0].address, kColorSurface);
  EXPECT_EQ(clear.surfaces[1].address, 0u);
  EXPECT_EQ(clear.surfaces[4].address, kDepthSurface);
}

TEST_F(CindralCapture, ArgumentPointersAtTheTopOfTheAddressSpaceWrapToAddressZero) {
  // The rectangle's first word starts two bytes before 4 GiB.
  *space_.Host(0xFFFFFFFE) = 0x11;
  *space_.Host(0xFFFFFFFF) = 0x22;
  // Guest words are big-endian, so the bytes from 0xFFFFFFFE on are 11 22, then 33 44 55 66 77 88
  // from address 0. Reading must wrap in the middle of the first word, which gives 0x11223344 and
  // then 0x55667788.
  space_.Put(0, {0x33445566, 0x77880000});
  Call(D3DCall::ClearF, {device_.address(), 0, 0xFFFFFFFE, 0});
  const Command& clear = Only(CommandKind::kClear);
  EXPECT_EQ(clear.rectangle[0], 0x11223344u);
  EXPECT_EQ(clear.rectangle[1], 0x55667788u);
}

TEST_F(CindralCapture, ResolveReadsItsArgumentsAndTheCallsRegisterWrites) {
  constexpr uint32_t kTexture = 0x44000000;
  space_.Put(kTexture + profile_.layout.texture_fetch_constant, {1, 2, 3, 4, 5, 6});
  space_.Put(kArguments, {0, 0, 1280, 720});      // source rectangle
  space_.Put(kArguments + 16, {8, 9});            // destination point
  space_.Put(kArguments + 32, {10, 11, 12, 13});  // clear colour
  ctx_.lr = profile_.scene_resolve_return;
  // Register 0x231B is written twice, first with 0x55 and then with 0; the later zero must not
  // replace the 0x55. Of the 0x1234 written to 0x231D only the low byte 0x34 is the stencil value.
  Call(D3DCall::Resolve,
       {device_.address(), 0x304, kArguments, kTexture, kArguments + 16, 0, 0, kArguments + 32},
       {Type0(0x231B, 1), 0x55, Type0(0x231B, 1), 0, Type0(0x231D, 1), 0x1234});

  const Command& r = Only(CommandKind::kResolve);
  EXPECT_EQ(r.surfaces[0].address, kDepthSurface) << "flags 4: the depth-stencil is the source";
  EXPECT_EQ(r.surfaces[0].depth, 1);
  EXPECT_EQ(r.surfaces[4].address, kDepthSurface);
  EXPECT_TRUE(r.has_texture);
  EXPECT_EQ(r.texture_fetch, (std::array<uint32_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(r.has_source_rectangle);
  EXPECT_EQ(r.source_rectangle[2], 1280u);
  EXPECT_EQ(r.destination_point, (std::array<uint32_t, 2>{8, 9}));
  EXPECT_TRUE(r.has_color);
  EXPECT_EQ(r.color[3], 13u);
  EXPECT_EQ(r.copy_destination_info, 0x55u) << "the last non-zero write";
  EXPECT_EQ(r.stencil_clear, 0x34u);
  EXPECT_TRUE(r.scene_resolve);
  EXPECT_EQ(r.call_site, profile_.scene_resolve_return);
}

TEST_F(CindralCapture, SceneResolveNeedsItsCallerWhenTheProfileNamesOne) {
  constexpr uint32_t kStack = 0x70000000;
  constexpr uint32_t kBackChain = 0x70000100;
  constexpr uint32_t kCaller = 0x82001234;
  // Builds the stack that the caller is read from: the word at r1 points to the previous frame,
  // and the return address is saved 8 bytes below that frame.
  space_.Put(kStack, {kBackChain});
  space_.Put(kBackChain - 8, {kCaller});
  struct Case {
    const char* name;
    uint32_t link, profile_caller;
    bool scene;
  };
  // A profile caller of 0 accepts any caller, but the call site must still match. Being off by one
  // instruction, 4 bytes, in either address is enough to reject the resolve.
  const Case cases[] = {
      {"any caller", profile_.scene_resolve_return, 0, true},
      {"the named caller", profile_.scene_resolve_return, kCaller, true},
      {"another caller", profile_.scene_resolve_return, kCaller + 4, false},
      {"another call site", profile_.scene_resolve_return + 4, 0, false},
  };
  for (const Case& c : cases) {
    commands_.clear();
    profile_.scene_resolve_caller = c.profile_caller;
    // Starts the capture again after the profile has changed, so that each case runs with its own
    // named caller.
    StartCapture(false, false);
    ctx_.lr = c.link;
    ctx_.r1 = kStack;
    Call(D3DCall::Resolve, {device_.address(), 0}, {Type0(0x2010, 1), 1});
    EXPECT_EQ(Only(CommandKind::kResolve).scene_resolve, c.scene) << c.name;
  }
}

TEST_F(CindralCapture, TilingExtentsTakeTheFirst32RectanglesClamped) {
  std::vector<uint32_t> rects;
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t right = i == 39 ? 9000 : 100 + i;  // the 40th is not read
    rects.insert(rects.end(), {0, 0, right, 50});
  }
  // Words 2 and 3 of a rectangle are its right and bottom edges. Taken as unsigned, 0xFFFFFFFF
  // would clamp to 8192 and spoil the expected height of 50.
  rects[4 * 5 + 3] = 0xFFFFFFFF;  // a negative bottom counts as 0
  rects[4 * 6 + 2] = 8500;        // beyond 8192 counts as 8192
  for (size_t i = 0; i < rects.size(); ++i)
    space_.Put(kArguments + 4 * static_cast<uint32_t>(i), {rects[i]});

  Call(D3DCall::BeginTiling, {device_.address(), 0, 40, kArguments}, {Type0(0x2010, 1), 1});
  // A null rectangle pointer must not be followed: the tile count of 3 is kept and the extent
  // stays 0 by 0.
  Call(D3DCall::BeginTiling, {device_.address(), 0, 3, 0}, {Type0(0x2010, 1), 2});
  // The two EndTiling calls differ in their fourth argument, and view_flag is expected to be set
  // only when that is not zero.
  Call(D3DCall::EndTiling, {device_.address(), 0, 0, 0x44000000}, {Type0(0x2010, 1), 3});
  Call(D3DCall::EndTiling, {device_.address(), 0, 0, 0}, {Type0(0x2010, 1), 4});

  ASSERT_EQ(Kinds(), (std::vector<CommandKind>{CommandKind::kBeginTiling, CommandKind::kBeginTiling,
                                               CommandKind::kEndTiling, CommandKind::kEndTiling}));
  EXPECT_EQ(commands_[0].tile_count, 40u);
  EXPECT_EQ(commands_[0].tiled_extent, (std::array<uint32_t, 2>{8192, 50}));
  EXPECT_EQ(commands_[1].tile_count, 3u);
  EXPECT_EQ(commands_[1].tiled_extent, (std::array<uint32_t, 2>{0, 0})) << "no rectangles";
  EXPECT_TRUE(commands_[2].view_flag);
  EXPECT_FALSE(commands_[3].view_flag);
}

TEST_F(CindralCapture, OcclusionQueriesOnlyWhileMeasured) {
  // Both packets write register 0x2325. The second names it as constant type 4, registers counted
  // from 0x2000, with index 0x325, and has its predicate bit set.
  const std::vector<uint32_t> packets = {Type0(0x2325, 1), 0x1000, Type3(kSetConstant, 2, true),
                                         (4u << 16) | 0x325, 0x2000};
  DeviceCall(D3DCall::SetViewport, {Type0(0x2010, 1), 1});  // names the device
  Call(D3DCall::QueryIssue, {0x45000000, 1}, packets);
  EXPECT_TRUE(commands_.empty());

  StartCapture(true, false);
  DeviceCall(D3DCall::SetViewport, {Type0(0x2010, 1), 2});
  // Three queries give two commands: the last one writes 0 as its address and so must queue
  // nothing.
  Call(D3DCall::QueryIssue, {0x45000000, 1}, packets);
  Call(D3DCall::QueryIssue, {0x45000000, 1}, {Type0(0x2325, 1), 0x3000});
  Call(D3DCall::QueryIssue, {0x45000000, 1}, {Type0(0x2325, 1), 0});
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(commands_[0].kind, CommandKind::kOcclusionQuery);
  EXPECT_EQ(commands_[0].sample_count_address, 0x2000u) << "a predicated write wins";
  EXPECT_EQ(commands_[0].arguments[0], 0x45000000u);
  EXPECT_EQ(commands_[1].sample_count_address, 0x3000u);
}

TEST_F(CindralCapture, PresentsCountSwapsAndCloseTheFrame) {
  StartCapture(false, true);
  graphics_.issued = 5;
  constexpr uint32_t kFrontBuffer = 0x44000000;
  space_.Put(kFrontBuffer + profile_.layout.texture_fetch_constant, {9, 8, 7, 6, 5, 4});
  // Each Present queues two commands, the present itself and then the frame end. The frame's
  // command count of 2 therefore includes the frame end.
  Call(D3DCall::Present, {device_.address(), kFrontBuffer}, {Type0(0x2010, 1), 1});
  // The issued count is still 5, so the swap count has to advance by itself to 6. The null front
  // buffer leaves the command without a texture.
  Call(D3DCall::Present, {device_.address(), 0}, {Type0(0x2010, 1), 2});

  ASSERT_EQ(Kinds(), (std::vector<CommandKind>{CommandKind::kPresent, CommandKind::kFrameEnd,
                                               CommandKind::kPresent, CommandKind::kFrameEnd}));
  EXPECT_EQ(commands_[0].swap_count, 5u);
  EXPECT_EQ(commands_[2].swap_count, 6u) << "the same issued count moves on by one";
  EXPECT_TRUE(commands_[0].has_texture);
  EXPECT_EQ(commands_[0].texture_fetch[0], 9u);
  EXPECT_FALSE(commands_[2].has_texture);
  EXPECT_FALSE(commands_[0].register_changes.empty());
  EXPECT_EQ(commands_[1].frame, 1u);
  EXPECT_EQ(commands_[3].frame, 2u);
  EXPECT_EQ(commands_[1].command_count, 2u);
}

TEST_F(CindralCapture, FrameEndCountsTheFramesCommands) {
  for (int i = 0; i < 10; ++i)
    OnViewWidened(i % 2 == 0);
  // Ten view commands and the frame end itself make 11. The count then starts over, so a second
  // frame end right after it counts only itself.
  renderer::QueueFrameEnd(7);
  renderer::QueueFrameEnd(8);
  ASSERT_EQ(commands_.size(), 12u);
  EXPECT_EQ(commands_[10].kind, CommandKind::kFrameEnd);
  EXPECT_EQ(commands_[10].frame, 7u);
  EXPECT_EQ(commands_[10].command_count, 11u);
  EXPECT_EQ(commands_[11].command_count, 1u);
}

TEST_F(CindralCapture, ViewCommands) {
  float matrix[16];
  for (int i = 0; i < 16; ++i)
    matrix[i] = static_cast<float>(i);
  OnBeginView(matrix);
  // A null matrix still queues the command, with has_matrix false.
  OnBeginView(nullptr);
  OnEndViewGeometry();
  OnViewWidened(true);
  ASSERT_EQ(Kinds(),
            (std::vector<CommandKind>{CommandKind::kBeginView, CommandKind::kBeginView,
                                      CommandKind::kEndViewGeometry, CommandKind::kWidenedView}));
  EXPECT_TRUE(commands_[0].has_matrix);
  EXPECT_EQ(commands_[0].matrix[15], 15.0f);
  EXPECT_FALSE(commands_[1].has_matrix);
  EXPECT_TRUE(commands_[3].view_flag);

  // Starts the hooks again with the renderer off. commands_ is not cleared, so the four earlier
  // commands must remain and no fifth may appear.
  StartHooks(profile_, false, false, false);
  OnBeginView(matrix);
  EXPECT_EQ(commands_.size(), 4u) << "nothing is queued while the renderer is off";
}

}  // namespace
}  // namespace cindral
