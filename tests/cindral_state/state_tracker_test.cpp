/*
 * Checks StateTracker, which follows device calls and keeps a shadow of the GPU registers, against
 * a fake device in guest memory. A call is bracketed by BeforeCall and AfterCall, and the packets
 * the device writes between them are what the tracker applies. The tests read the result from the
 * shadow, the current shader programs, the change list and the returned TrackedCall. Shadow values
 * and microcode are in guest byte order, so they are swapped before comparison. The final test
 * checks which device layouts count as complete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cindral/d3d_calls.h"
#include "fake_device.h"
#include "platform/byte_order.h"
#include "platform/hash.h"
#include "state/state_tracker.h"

namespace cindral {
namespace {

using namespace testing;  // the fixtures

// A draw packet whose initiator takes its indices from memory.
std::vector<uint32_t> DrawPacket() {
  // The initiator is the last word: no index address or size follows it.
  return {Type3(kDrawIndx, 2), 0, 0x00030004};
}

class CindralTracker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(space_.base(), nullptr); }

  const uint8_t* base() { return space_.base(); }

  // One outermost followed call that writes `packets`.
  const TrackedCall* Call(D3DCall kind, const std::vector<uint32_t>& packets = {}) {
    // The packets must be written between the two calls, since the tracker takes what lies between
    // the write positions it sees. The last argument is false for an outermost call; the segment
    // test passes true for a nested one.
    tracker_.BeforeCall(static_cast<uint8_t>(kind), device_.address(), base(), false);
    if (!packets.empty()) device_.Emit(packets);
    return tracker_.AfterCall(static_cast<uint8_t>(kind), base(), false);
  }

  // A register's value in the shadow, in host order.
  uint32_t Reg(uint32_t r) const { return platform::ByteSwap(tracker_.shadow()[r]); }

  std::vector<uint32_t> LoadProgram(uint32_t type, const std::vector<uint32_t>& words) {
    // The packet's count covers the type and size words besides the microcode: two words of code
    // make a count of 4.
    std::vector<uint32_t> p = {Type3(kImLoadImmediate, static_cast<uint32_t>(words.size()) + 2),
                               type, static_cast<uint32_t>(words.size())};
    p.insert(p.end(), words.begin(), words.end());
    return p;
  }

  // Members are built in the order they are declared, and the device is made from the space and
  // the profile, so both must stay above it.
  Profile profile_ = testing::TestProfile();
  GuestSpace space_;
  FakeDevice device_{space_, profile_};
  StateTracker tracker_{profile_};
};

TEST_F(CindralTracker, DrawsTakeFloatConstantsFromTheDeviceByTheirDirtyBlocks) {
  // A non-draw call applies the float constants its packets write.
  Call(D3DCall::SetVertexShaderConstantF, {Type0(0x4000, 4), 1, 2, 3, 4});
  EXPECT_EQ(Reg(0x4000), 1u);
  EXPECT_EQ(Reg(0x4003), 4u);

  // Seventeen values reach one past block 0, which holds 16 registers. Constant 16 belongs to
  // 0x4010 in block 1, whose dirty bit stays clear.
  for (uint32_t i = 0; i < 17; ++i)
    device_.SetVertexConstant(i, 100 + i);
  device_.SetMask(profile_.device.vs_constants_dirty, uint64_t{1} << 63);  // block 0 only
  std::vector<uint32_t> packets = {Type0(0x4000, 1), 999};
  const std::vector<uint32_t> draw = DrawPacket();
  packets.insert(packets.end(), draw.begin(), draw.end());
  const TrackedCall* call = Call(D3DCall::DrawVertices, packets);

  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->is_draw);
  // The shadow held 1 here from the earlier call, so 100 can only come from the device's copy.
  EXPECT_EQ(Reg(0x4000), 100u);  // the packet's 999 is not applied
  EXPECT_EQ(Reg(0x400F), 115u);
  EXPECT_EQ(Reg(0x4010), 0u);  // block 1 is not dirty
}

TEST_F(CindralTracker,
       PendingFetchConstantsOverrideTheDeviceUntilClearedByADirtySlotOrAnEqualWrite) {
  constexpr uint32_t kSlot1Word0 = 0x4806;
  // Six words make a fetch slot, so word 6 is the first of slot 1, the register 0x4806. The device
  // holds 0xA throughout, while the packets below write 0xB to make the two sources
  // distinguishable.
  device_.SetFetch(6, 0xA);
  const auto draw_with = [&](std::vector<uint32_t> packets, uint64_t fetch_dirty) {
    // The mask is set afresh for each draw, so a dirty bit from one step cannot leak into the
    // next.
    device_.SetMask(profile_.device.fetch_constants_dirty, fetch_dirty);
    const std::vector<uint32_t> d = DrawPacket();
    packets.insert(packets.end(), d.begin(), d.end());
    return Call(D3DCall::DrawIndexedVertices, packets);
  };
  // Slot 0 is at bit 31 and later slots go downwards, which puts slot 1 at bit 30.
  const uint64_t slot1_dirty = uint64_t{1} << (31 - 1);

  Call(D3DCall::SetTexture, {Type0(kSlot1Word0, 1), 0xB});
  EXPECT_EQ(Reg(kSlot1Word0), 0xBu);
  draw_with({}, 0);
  EXPECT_EQ(Reg(kSlot1Word0), 0xBu) << "a pending value outlives a draw";
  draw_with({}, slot1_dirty);
  EXPECT_EQ(Reg(kSlot1Word0), 0xAu) << "a dirty slot takes the device's copy";
  draw_with({}, 0);
  EXPECT_EQ(Reg(kSlot1Word0), 0xAu) << "and clears the pending value";

  Call(D3DCall::SetTexture, {Type0(kSlot1Word0, 1), 0xB});
  // The shadow would read 0xA after this draw in either case. The clean draw that follows shows
  // whether the pending 0xB is really gone, for otherwise it would come back.
  draw_with({Type0(kSlot1Word0, 1), 0xA}, 0);  // equal to the device's copy
  draw_with({}, 0);
  EXPECT_EQ(Reg(kSlot1Word0), 0xAu) << "an equal write clears the pending value";
}

TEST_F(CindralTracker, IdenticalMicrocodeIsOneProgram) {
  const std::vector<uint32_t> code = {0x10000000, 0x20000000, 0x30000000, 0x40000000};
  Call(D3DCall::SetVertexShader, LoadProgram(0, code));
  const ShaderProgram* first = tracker_.vertex_program();
  ASSERT_NE(first, nullptr);
  // A pixel program is loaded in between, so the second vertex load is not simply a repeat of the
  // call before it.
  Call(D3DCall::SetPixelShader, LoadProgram(1, {7, 8}));
  Call(D3DCall::SetVertexShader, LoadProgram(0, code));

  // Comparing pointers is the point: the same words must give the same object, not an equal copy.
  EXPECT_EQ(tracker_.vertex_program(), first);
  ASSERT_NE(tracker_.pixel_program(), nullptr);
  EXPECT_NE(tracker_.pixel_program(), first);
  EXPECT_EQ(first->kind, static_cast<uint8_t>(D3DCall::SetVertexShader));
  EXPECT_TRUE(first->immediate);
  ASSERT_EQ(first->microcode.size(), 4u);
  EXPECT_EQ(platform::ByteSwap(first->microcode[1]), 0x20000000u);  // kept in guest order
}

TEST_F(CindralTracker, ProgramLoadedFromMemoryIsHashedAsItLiesThere) {
  constexpr uint32_t kMicrocode = 0xA0300000;
  space_.Put(kMicrocode, {0xDEADBEEF, 0x01234567});
  // The packet carries the physical address, 0x00300000, whose low bits are 0 and so name type 0.
  // The tracker reports the address in the mirror again.
  Call(D3DCall::SetVertexShader, {Type3(kImLoad, 2), kMicrocode & 0x1FFFFFFF, 2});
  const ShaderProgram* p = tracker_.vertex_program();
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->immediate);
  EXPECT_EQ(p->guest_address, kMicrocode);
  // The bytes in guest memory order. Hashing the words after swapping them to host order would
  // give another value.
  const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
  EXPECT_EQ(p->hash, platform::Xxh3(bytes, sizeof bytes));
}

TEST_F(CindralTracker, AProgramLoadOfNoWordsIsAnEmptyProgram) {
  // Both loads name no words: from the packet itself and from memory.
  for (const std::vector<uint32_t>& load :
       {std::vector<uint32_t>{Type3(kImLoadImmediate, 4), 0, 0, 0, 0},
        std::vector<uint32_t>{Type3(kImLoad, 2), 0x00300000, 0}}) {
    // In the immediate packet two more words follow the size of 0. They must not be taken for
    // microcode, so the size word decides and not the packet's length.
    Call(D3DCall::SetVertexShader, load);
    const ShaderProgram* p = tracker_.vertex_program();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->microcode.empty());
    EXPECT_EQ(p->hash, platform::Xxh3("", 0)) << "the hash of no bytes";
  }
}

TEST_F(CindralTracker, ACollidingHashOfAnotherLengthRetiresTheOldProgram) {
  // A constant hash makes every program collide, which leaves the length to tell them apart.
  tracker_.set_program_hash([](const void*, size_t) -> uint64_t { return 42; });
  Call(D3DCall::SetVertexShader, LoadProgram(0, {1, 2, 3, 4}));
  const ShaderProgram* four = tracker_.vertex_program();
  Call(D3DCall::SetVertexShader, LoadProgram(0, {1, 2, 3, 4, 5, 6, 7, 8}));
  const ShaderProgram* eight = tracker_.vertex_program();

  ASSERT_NE(four, nullptr);
  ASSERT_NE(eight, nullptr);
  EXPECT_NE(four, eight);
  // Reading through `four` after its replacement relies on the tracker keeping retired programs
  // allocated.
  EXPECT_EQ(four->microcode.size(), 4u) << "a retired program stays alive for queued draws";
  Call(D3DCall::SetVertexShader, LoadProgram(0, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(tracker_.vertex_program(), eight);
  Call(D3DCall::SetVertexShader, LoadProgram(0, {1, 2, 3, 4}));
  // The four words get a new object. As the retired one is still alive, the new one cannot sit at
  // its address, so comparing the pointers is meaningful.
  EXPECT_NE(tracker_.vertex_program(), four) << "the retired program is not found again";
  EXPECT_EQ(tracker_.vertex_program()->microcode.size(), 4u);
}

TEST_F(CindralTracker, ChangeListRebuildsTheShadow) {
  for (const bool register_file : {false, true}) {
    SCOPED_TRACE(register_file ? "with the register file" : "without the register file");
    // Each pass needs a tracker that has seen nothing, as the rebuilt registers start from zero
    // and must find every change in the list.
    StateTracker tracker(profile_);
    tracker.set_register_file_on(register_file);
    const auto call = [&](D3DCall kind, const std::vector<uint32_t>& packets) {
      tracker.BeforeCall(static_cast<uint8_t>(kind), device_.address(), base(), false);
      device_.Emit(packets);
      tracker.AfterCall(static_cast<uint8_t>(kind), base(), false);
    };
    const auto reg = [&](uint32_t r) { return platform::ByteSwap(tracker.shadow()[r]); };
    // The device is shared by both passes, so its buffer is rewound. The position names the last
    // word written, hence one word before the start.
    device_.SetWritePosition(testing::kCommandBuffer - 4);
    for (uint32_t i = 0; i < 16; ++i)
      device_.Set(profile_.register_ranges[0].device_offset + 4 * i, 0x1000 + i);
    call(D3DCall::SetRenderTarget, {Type0(0x2010, 3), 1, 2, 3});
    call(D3DCall::SetViewport, {Type0(0x2013, 1), 4});
    device_.SetVertexConstant(5, 0x3F800000);
    device_.SetMask(profile_.device.vs_constants_dirty, uint64_t{1} << 63);
    call(D3DCall::DrawVertices, DrawPacket());

    // A reference to the tracker's own list, which TakeChangeList empties; the length is therefore
    // saved before the list is taken.
    const std::vector<uint32_t>& list = tracker.change_list();
    std::vector<uint32_t> rebuilt(StateTracker::kRegisterCount, 0);
    CopyCapturedRegisters(list.data(), list.size(), rebuilt.data());
    // The shadow is compared in full, so a register changed without an entry in the list is caught
    // too. ASSERT stops at the first difference instead of reporting thousands.
    for (uint32_t r = 0; r < StateTracker::kRegisterCount; ++r) {
      ASSERT_EQ(rebuilt[r], reg(r)) << "register 0x" << std::hex << r;
      if (register_file) {
        ASSERT_EQ(tracker.Registers()[r], reg(r)) << "register 0x" << std::hex << r;
      }
    }
    EXPECT_EQ(reg(0x2000), 0x1000u);  // mirrored from the device's range
    EXPECT_EQ(reg(0x2013), 4u);
    EXPECT_EQ(reg(0x4005), 0x3F800000u);

    // Consecutive host-order writes share a run, unless the register file
    // already took the run.
    const std::vector<uint32_t> one_run = {kChangeHostOrder | 4, 0x2010, 1, 2, 3, 4};
    const std::vector<uint32_t> two_runs = {kChangeHostOrder | 3, 0x2010, 1, 2, 3,
                                            kChangeHostOrder | 1, 0x2013, 4};
    const std::vector<uint32_t>& runs = register_file ? two_runs : one_run;
    EXPECT_NE(std::search(list.begin(), list.end(), runs.begin(), runs.end()), list.end());

    const size_t length = list.size();
    std::vector<uint32_t> taken;
    tracker.TakeChangeList(taken);
    EXPECT_EQ(taken.size(), length);
    EXPECT_TRUE(tracker.change_list().empty());
    // The new list has room for twice what was taken, so a similar stretch of calls can be
    // recorded without growing it.
    EXPECT_GE(tracker.change_list().capacity(), 2 * taken.size());
    call(D3DCall::SetViewport, {Type0(0x2013, 1), 4});  // unchanged: nothing to report
    EXPECT_TRUE(tracker.change_list().empty());
  }
}

TEST(CindralChangeList, OrdersShortListsAndTheTopRegister) {
  std::vector<uint32_t> regs(StateTracker::kRegisterCount, 7);
  // A header with no register or value after it: the copy must stop there and leave the registers
  // alone.
  const uint32_t one_word[] = {kChangeHostOrder | 1};
  CopyCapturedRegisters(one_word, 1, regs.data());
  EXPECT_EQ(regs[0], 7u);
  // The first run is in guest order, so 0x78563412 is swapped to 0x12345678. The second starts at
  // 0x5001 with three values, but the array ends after 0x5002, and writing the third would run
  // past it.
  const uint32_t list[] = {
      kChangeGuestOrder | 1, 0x10, 0x78563412, kChangeHostOrder | 3, 0x5001, 1, 2, 3};
  CopyCapturedRegisters(list, std::size(list), regs.data());
  EXPECT_EQ(regs[0x10], 0x12345678u);
  EXPECT_EQ(regs[0x5001], 1u);
  EXPECT_EQ(regs[0x5002], 2u);  // the value for 0x5003 is dropped
}

TEST_F(CindralTracker, ChangeListOffKeepsNoList) {
  tracker_.set_change_list_on(false);
  Call(D3DCall::SetRenderTarget, {Type0(0x2001, 1), 5});
  EXPECT_TRUE(tracker_.change_list().empty());
  // The shadow is kept up to date even without a list.
  EXPECT_EQ(Reg(0x2001), 5u);
}

TEST_F(CindralTracker, EmptyNonDrawCallsAreSkippedOncePrimed) {
  tracker_.set_skip_empty(true);
  EXPECT_NE(Call(D3DCall::SetViewport), nullptr) << "the first call primes the shadow";
  EXPECT_EQ(Call(D3DCall::SetViewport), nullptr);
  EXPECT_NE(Call(D3DCall::SetViewport, {Type0(0x2001, 1), 5}), nullptr);
  EXPECT_NE(Call(D3DCall::DrawVertices), nullptr) << "draws are never skipped";
  // These calls also write no packets here, but they are reported all the same.
  for (D3DCall kind :
       {D3DCall::Resolve, D3DCall::BeginTiling, D3DCall::EndTiling, D3DCall::Present}) {
    EXPECT_NE(Call(kind), nullptr) << "the capture needs " << D3DCallName(uint8_t(kind));
  }
}

TEST_F(CindralTracker, OnlyFollowedKindsAreReported) {
  // Without the device argument a call is followed only with kCaptureAlways,
  // on the device of the last call that named one.
  const auto call = [&](D3DCall kind, uint32_t r3) {
    tracker_.BeforeCall(static_cast<uint8_t>(kind), r3, base(), false);
    return tracker_.AfterCall(static_cast<uint8_t>(kind), base(), false);
  };
  EXPECT_EQ(call(D3DCall::QueryIssue, 0x1234), nullptr) << "no device named yet";
  // A kick is not reported, yet it does name the device. It is the only call here that does, so
  // the query below gets its device from it.
  EXPECT_EQ(call(D3DCall::KickSegment, device_.address()), nullptr);
  EXPECT_EQ(call(D3DCall::VertexBufferLock, 0x1234), nullptr);
  const TrackedCall* query = call(D3DCall::QueryIssue, 0x1234);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->device, device_.address());
}

// Follows a draw call whose command buffer is changed half way by a nested kick. The tracker has
// to walk the first segment when the kick begins, pick up the new write position when it ends, and
// deliver both segments as one call.
TEST_F(CindralTracker, ASegmentCallWalksAndCopiesPacketsBeforeTheBufferIsReused) {
  const uint8_t draw = static_cast<uint8_t>(D3DCall::DrawVertices);
  const uint8_t kick = static_cast<uint8_t>(D3DCall::KickSegment);
  tracker_.BeforeCall(draw, device_.address(), base(), false);
  device_.Emit({Type0(0x2010, 1), 5});  // outside the device's mirrored ranges
  device_.Emit(LoadProgram(0, {0x11111111, 0x22222222}));
  const uint32_t reused = device_.write_position();
  // From here on the tracker may no longer read the first segment. The seven words written so far
  // are zeroed below, microcode included.
  tracker_.BeforeCall(kick, device_.address(), base(), true);
  // The kicked segment is overwritten, and the call goes on in a new one.
  space_.Put(testing::kCommandBuffer, {0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The new position must be in place before the kick's AfterCall, where the rest of the draw
  // call's span begins.
  device_.SetWritePosition(0xA0400000 - 4);
  EXPECT_EQ(tracker_.AfterCall(kick, base(), true), nullptr);
  device_.Emit({Type0(0x2011, 1), 7});
  const std::vector<uint32_t> d = DrawPacket();
  device_.Emit(d);
  const TrackedCall* call = tracker_.AfterCall(draw, base(), false);

  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->packets->valid);
  EXPECT_NE(reused, 0u);
  // One value from each segment: 5 from before the kick, 7 from after it.
  EXPECT_EQ(Reg(0x2010), 5u);
  EXPECT_EQ(Reg(0x2011), 7u);
  ASSERT_NE(tracker_.vertex_program(), nullptr);
  // Guest memory now holds zeros at that place, so this word can only come from the tracker's
  // copy.
  EXPECT_EQ(platform::ByteSwap(tracker_.vertex_program()->microcode[1]), 0x22222222u);
}

TEST_F(CindralTracker, ASpanRunningBackwardsIsInvalidButStillApplied) {
  tracker_.BeforeCall(static_cast<uint8_t>(D3DCall::SetViewport), device_.address(), base(), false);
  // The end now lies 0x100 bytes below the start, as if the buffer had been switched without a
  // kick. The call is still returned, with `valid` false to tell the caller.
  device_.SetWritePosition(testing::kCommandBuffer - 0x100);
  const TrackedCall* call =
      tracker_.AfterCall(static_cast<uint8_t>(D3DCall::SetViewport), base(), false);
  ASSERT_NE(call, nullptr);
  EXPECT_FALSE(call->packets->valid);
}

TEST_F(CindralTracker, CommittedInlineDraws) {
  struct Case {
    const char* name;
    // In bytes, relative to the marker. A draw counts as committed once the write position has
    // reached the marker, but not when it is as far beyond as 0x10004 bytes.
    int32_t written_after_marker;  // what the game wrote past the draw's end
    bool delivered;
  };
  const Case cases[] = {
      {"committed exactly", 0, true},
      {"followed by the game's own packets", 64, true},
      {"not committed", -4, false},
      {"too far away", 0x10004, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateTracker tracker(profile_);
    const uint8_t begin = static_cast<uint8_t>(D3DCall::BeginVertices);
    tracker.BeforeCall(begin, device_.address(), base(), false);
    // The inline draw packet; its last word is where the draw's data ends.
    device_.Emit({Type3(kDrawIndx2, 3), 0x00040080, 0, 0});
    const uint32_t marker = device_.write_position();
    device_.Set(profile_.objects.inline_draw_end, marker);
    // Header and three words make 16 bytes, so the position is back where it was before the draw
    // packet, and the begin call's span is empty.
    device_.SetWritePosition(device_.write_position() - 16);  // the begin call's own end
    EXPECT_EQ(tracker.AfterCall(begin, base(), false), nullptr) << "withheld until committed";
    // The negative offset wraps in unsigned arithmetic and gives the intended address: -4 ends one
    // word short of the marker.
    device_.SetWritePosition(marker + c.written_after_marker);

    const TrackedCall* draw = tracker.TakeCommittedInlineDraw(base());
    EXPECT_EQ(draw != nullptr, c.delivered);
    if (draw != nullptr) {
      EXPECT_EQ(draw->kind, static_cast<uint8_t>(D3DCall::EndVertices));
      EXPECT_TRUE(draw->is_draw);
      EXPECT_EQ(draw->packets->draw_packets, 1u);
    }
    // Nothing is left after the first attempt, whether or not it delivered the draw.
    EXPECT_EQ(tracker.TakeCommittedInlineDraw(base()), nullptr) << "taken once";
    // The tracker is new for each case but the device is not, so its buffer is rewound for the
    // next one.
    device_.SetWritePosition(testing::kCommandBuffer - 4);
  }
}

TEST(CindralDeviceLayout, MissingOffsetsAndSlotBits) {
  struct Case {
    const char* name;
    // Each case edits its own fresh profile. The lambdas capture nothing, which is what lets them
    // convert to a plain function pointer.
    void (*change)(Profile&);
    bool complete;
  };
  // Slots take bits downwards from slot 0, so 32 of them need slot 0 at bit 31 or higher: from bit
  // 30, slot 31 would land at -1. Bit 63 is the top of a 64-bit mask, so 64 is out of range.
  const Case cases[] = {
      {"the game's layout", [](Profile&) {}, true},
      {"no command buffer write", [](Profile& p) { p.device.command_buffer_write = kAbsentOffset; },
       false},
      {"slot-0 bit 30", [](Profile& p) { p.device.fetch_dirty_slot0_bit = 30; }, false},
      {"slot-0 bit 63", [](Profile& p) { p.device.fetch_dirty_slot0_bit = 63; }, true},
      {"slot-0 bit 64", [](Profile& p) { p.device.fetch_dirty_slot0_bit = 64; }, false},
      {"no bool constants", [](Profile& p) { p.device.bool_loop_constants = kAbsentOffset; },
       false},
  };
  for (const Case& c : cases) {
    Profile p = testing::TestProfile();
    c.change(p);
    EXPECT_EQ(DeviceLayoutComplete(p, "renderer"), c.complete) << c.name;
  }
}

}  // namespace
}  // namespace cindral
