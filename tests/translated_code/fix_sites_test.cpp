// The game-fix attach points run with stand-in hooks against the title's
// guest data: what each site hands its hook and what it does with the result.
#include <gtest/gtest.h>

#include <memory>

#include "duv/memory.h"
#include "fix_sites.h"
#include "guest_layout.h"

namespace {

namespace fix = tamba::image::fix;

class FixSitesTest : public testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test's body, so no test goes on with a null base.
  void SetUp() override {
    memory = duv::memory::Memory::Create();
    ASSERT_NE(memory, nullptr);
    base = memory->virtual_membase();
    platform::StoreBE<uint32_t>(base + tamba::image::kDevicePointerAddress,
                                tamba::image::Virtual(tamba::image::kDevicePhysical));
    fix::SeedFixData(base);
    ctx = std::make_unique<PPCContext>();
  }
  uint32_t Word(uint32_t a) { return platform::LoadBE<uint32_t>(base + a); }

  // The global symbol table as the quit prompt reads it.
  uint32_t Symbol(uint32_t key) {
    // The table's first word is the base-2 logarithm of the bucket count, the second the address
    // of the buckets. An entry is 12 bytes: key, value, address of the next entry. With 8 bits,
    // key 0x1234 falls in bucket 0x34, which is 52 * 12 = 624 bytes in.
    const uint32_t root = Word(fix::kSymbolRoot);
    const uint32_t table = Word(root + 12);
    const uint32_t bits = Word(table);
    uint32_t entry = Word(table + 4) + (key & ((1u << bits) - 1)) * 12;
    // The limit ends the walk if a damaged chain loops back on itself. The result is then 0, the
    // same as for a key that is absent or holds 0.
    for (int links = 0; entry && links < 4095; ++links) {
      if (Word(entry) == key) return Word(entry + 4);
      entry = Word(entry + 8);
    }
    return 0;
  }

  std::unique_ptr<duv::memory::Memory> memory;
  uint8_t* base = nullptr;
  std::unique_ptr<PPCContext> ctx;
};

TEST_F(FixSitesTest, TheGameCorrectsTheTimerFrequencyUnlessTheHookClearsR7) {
  fix::TimerFrequencySite<[](uint64_t&) {}>(*ctx, base);
  EXPECT_EQ(Word(fix::kTimerFrequency), 49'875'000u);

  // The first run left the corrected value in the word. Another value has to go in, or a site that
  // still stored its correction would pass unnoticed.
  platform::StoreBE<uint32_t>(base + fix::kTimerFrequency, 50'000'000u);
  fix::TimerFrequencySite<[](uint64_t& r7) { r7 = 0; }>(*ctx, base);
  EXPECT_EQ(Word(fix::kTimerFrequency), 50'000'000u);
}

TEST_F(FixSitesTest, FrameWaitCountStoresWhatTheHookLeftMinusOne) {
  constexpr uint32_t kWait = 0x40000000;
  struct Case {
    const char* name;
    uint32_t kind_word;
    uint32_t remaining;
    uint32_t stored;  // +4 after the site
    bool hooked;
  };
  // The kind sits above the low four bits of its word. For kind 1 the hook doubles 10 to 20 and
  // the site stores 19; for kind 8 it goes 3, 6, 5. With nothing left the count must stay 0, since
  // one less would wrap to 0xFFFFFFFF.
  const Case cases[] = {
      {"kind 1", 1u << 4, 10, 19, true},
      {"kind 8", 8u << 4, 3, 5, true},
      {"kind 2 is not a frame wait", 2u << 4, 10, 10, false},
      {"nothing left", 1u << 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::StoreBE<uint32_t>(base + kWait + 4, c.remaining);
    platform::StoreBE<uint32_t>(base + kWait + 8, c.kind_word);
    ctx->r3 = kWait;
    // The hook is a template argument and so can capture nothing; a static is how it reports back.
    // It keeps its value between cases, hence the reset before each one.
    static bool hooked;
    hooked = false;
    fix::FrameWaitCountSite<[](uint64_t& r3, uint64_t& r11) {
      hooked = r3 == kWait;
      r11 = 2 * r11;
    }>(*ctx, base);
    EXPECT_EQ(hooked, c.hooked);
    EXPECT_EQ(Word(kWait + 4), c.hooked ? 2 * c.remaining - 1 : c.stored);
  }
}

TEST_F(FixSitesTest, ScreenEffectFlagsAreAndedAfterTheHook) {
  constexpr uint32_t kFlags = 0x40000100;
  platform::StoreBE<uint32_t>(base + kFlags, 0x0FF);
  platform::StoreBE<uint32_t>(base + kFlags + 4, 0xFFF);
  ctx->r3 = kFlags;
  // 0x0FF without the bits of 0x0EA is 0x015, and the AND with 0xFFF keeps that. If the hook's
  // change were lost, the third word would be 0x0FF.
  fix::ScreenFxFlagsSite<[](uint64_t& r10) { r10 &= ~uint64_t{0x0EA}; }>(*ctx, base);
  EXPECT_EQ(Word(kFlags + 8), 0x015u);
}

TEST_F(FixSitesTest, GuestDataHoldsTheMenuSymbolsTheLayerAndTheTailConstant) {
  EXPECT_EQ(Symbol(fix::kMenuSymbol), 1u);
  EXPECT_EQ(Symbol(fix::kDialogSymbol), 0u);
  fix::SetSymbol(base, fix::kDialogSymbol, 1);
  // A key sharing the dialog's chain is chained on, not overwritten.
  fix::SetSymbol(base, fix::kDialogSymbol + 0x100, 7);
  // All three keys are read again because an insert that replaced an entry or cut a chain would
  // lose one of the older symbols.
  EXPECT_EQ(Symbol(fix::kDialogSymbol), 1u);
  EXPECT_EQ(Symbol(fix::kDialogSymbol + 0x100), 7u);
  EXPECT_EQ(Symbol(fix::kMenuSymbol), 1u);

  const uint32_t device = Word(tamba::image::kDevicePointerAddress);
  const uint32_t layer = Word(device + fix::kLayerObjectOffset);
  ASSERT_NE(layer, 0u);
  // The low three bits are masked off, so the marker is compared without whatever they hold.
  EXPECT_EQ(Word(layer + 36) & ~7u, fix::kLayerMarker);
  EXPECT_EQ(base[fix::kTailConstant], 4);
  EXPECT_EQ(platform::LoadBEFloat(base + fix::kLayerVertices + 20), 1280.0f);  // vertex 1 x
}

TEST_F(FixSitesTest, MainLoopPassRunsItsThreeHooksInOrderAndRepeatsTheWait) {
  static std::string order;
  order.clear();
  // The wait hook sees the count fall through 2, 1 and 0, and the quit hook runs only after the
  // wait that saw 0.
  platform::StoreBE<uint32_t>(base + fix::kMainLoopWaitObject, 2);
  fix::MainLoopPass<[] { order += "clock "; },
                    [](uint64_t& r3) { order += "wait" + std::to_string(r3) + " "; },
                    [] { order += "quit"; }>(*ctx, base);
  EXPECT_EQ(order, "clock wait2 wait1 wait0 quit");
  EXPECT_EQ(platform::LoadBE<uint64_t>(base + fix::kFrameTime), std::bit_cast<uint64_t>(1.0 / 60));
}

TEST_F(FixSitesTest, FrustumHookWidensTheViewTheEntryReceives) {
  ctx->f[1] = -1.0;
  ctx->f[2] = 1.0;
  ctx->f[3] = -0.5625;
  ctx->f[4] = 0.5625;
  // The hook gets references to f1 to f4, so its changes reach the entry through the context.
  // Widening by 1.5 turns a view of 2 by 1.125 (16:9) into 3 by 1.125 (8:3), with the height left
  // alone.
  fix::FrustumEntry<[](double& l, double& r, double&, double&) {
    l *= 1.5;
    r *= 1.5;
  }>(*ctx, base);
  EXPECT_EQ(ctx->f[1], -1.5);
  EXPECT_EQ(ctx->f[2], 1.5);
  EXPECT_EQ(ctx->f[3], -0.5625);
}

}  // namespace
