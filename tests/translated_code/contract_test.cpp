// The contract between translated code and the host: memory addressing and
// byte order, hardware registers, indirect calls, traps, the guest longjmp,
// the critical region with reservations and the floating-point mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <thread>

#include "../support/fake_graphics_system.h"
#include "../support/log_lines.h"
#include "duv/graphics_system.h"
#include "duv/logging.h"
#include "duv/memory.h"
#include "image.h"
#include "tamba_pch.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class TranslatedCodeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_NE(memory, nullptr) << error;
    base = memory->virtual_membase();
    ctx = std::make_unique<PPCContext>();
  }

  std::unique_ptr<duv::memory::Memory> memory;
  uint8_t* base = nullptr;
  std::unique_ptr<PPCContext> ctx;
};

//-----------------------------------------------------------------------------
// Memory
//-----------------------------------------------------------------------------

TEST_F(TranslatedCodeTest, AddressesFromE0000000LieOnePageFurther) {
  EXPECT_EQ(ppc_host(base, 0xE0000000), base + 0xE0000000ull + 0x1000);
  EXPECT_EQ(ppc_host(base, 0xDFFFFFFF), base + 0xDFFFFFFFull);
  EXPECT_EQ(ppc_host(base, 0xFFFFFFFF), base + 0xFFFFFFFFull + 0x1000);
}

TEST_F(TranslatedCodeTest, LoadsAndStoresAreBigEndianVectorsReversed) {
  PPC_STORE_U32(0x40000000, 0x11223344u);
  PPC_STORE_U16(0x40000004, 0x5566u);
  PPC_STORE_U64(0x40000008, 0x0102030405060708ull);
  PPC_STORE_F32(0x40000010, 1.0f);
  PPC_STORE_F64(0x40000018, -2.0);
  const uint8_t expected[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 1,    2, 3, 4, 5, 6, 7, 8,
                              0x3F, 0x80, 0,    0,    0,    0,    0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(base + 0x40000000, expected, sizeof(expected)), 0);
  EXPECT_EQ(PPC_LOAD_U32(0x40000000), 0x11223344u);
  EXPECT_EQ(PPC_LOAD_U16(0x40000004), 0x5566u);
  EXPECT_EQ(PPC_LOAD_U64(0x40000008), 0x0102030405060708ull);
  EXPECT_EQ(PPC_LOAD_F32(0x40000010), 1.0f);
  EXPECT_EQ(PPC_LOAD_F64(0x40000018), -2.0);

  // A vector access takes the aligned block holding ea, reversed as a whole.
  PPCVRegister v;
  ppc_load_vector(base, 0x4000000B, v);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(v.bytes[i], expected[15 - i]) << i;
  ppc_store_vector(base, 0x40000025, v);
  EXPECT_EQ(std::memcmp(base + 0x40000020, expected, 16), 0);
}

//-----------------------------------------------------------------------------
// Hardware registers
//-----------------------------------------------------------------------------

// Answers register reads with the number and records writes.
class RecordingGpu final : public test_support::FakeGraphicsSystem {
 public:
  RecordingGpu() {
    can_turn_off_host_rendering = false;
    has_signal_gate = false;
    counts_swaps = false;
    reports_gamma = false;
  }
  void InitializeRingBuffer(uint32_t physical, uint32_t size_log2) override {
    ring = {physical, size_log2};
  }
  void EnableReadPointerWriteBack(uint32_t physical) override { write_back = physical; }
  uint32_t ReadRegister(uint32_t number) override { return 0xC0DE0000u | number; }
  void WriteRegister(uint32_t number, uint32_t value) override {
    writes.push_back({number, value});
  }

  std::vector<std::pair<uint32_t, uint32_t>> writes;
  std::pair<uint32_t, uint32_t> ring{};
  uint32_t write_back = 0;
};

TEST_F(TranslatedCodeTest, HardwareRegisterRangeReachesTheHandlerOthersMemory) {
  RecordingGpu gpu;
  auto* handler = duv::runtime::MMIOHandler::global_handler();
  handler->SetGraphicsSystem(&gpu);

  // 0x7F000000 and up to 0x7FFFFFFF go to the handler, whether a device
  // answers there (the GPU's window) or not; memory is untouched.
  PPC_MM_STORE_U32(0x7FC80000 + 4 * 0x2001, 0xAABBCCDDu);
  PPC_MM_STORE_U32(0x7F000000, 0x12345678u);
  EXPECT_EQ(PPC_MM_LOAD_U32(0x7FC80000 + 4 * 0x2000), 0xC0DE2000u);
  EXPECT_EQ(PPC_MM_LOAD_U32(0x7FFFFFFC), 0u);  // no device: 0
  EXPECT_EQ(gpu.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2001, 0xAABBCCDD}}));
  EXPECT_EQ(platform::LoadBE<uint32_t>(base + 0x7F000000), 0u);
  EXPECT_EQ(platform::LoadBE<uint32_t>(base + 0x7FC88004), 0u);

  // 0x80000000 is negative as a signed number: an ordinary big-endian store.
  PPC_MM_STORE_U32(0x80000000, 0x01020304u);
  EXPECT_EQ(platform::LoadBE<uint32_t>(base + 0x80000000ull), 0x01020304u);
  EXPECT_EQ(PPC_MM_LOAD_U32(0x80000000), 0x01020304u);
  PPC_MM_STORE_U32(0x7EFFFFFC, 0x0A0B0C0Du);
  EXPECT_EQ(PPC_MM_LOAD_U32(0x7EFFFFFC), 0x0A0B0C0Du);
  EXPECT_EQ(gpu.writes.size(), 1u);

  // The ring-buffer exports reach the same graphics system.
  duv::runtime::SetVideoGraphicsSystem(&gpu);
  ctx->r3 = 0xA0110000;
  ctx->gpr(4) = 14;
  __imp__VdInitializeRingBuffer(*ctx, base);
  EXPECT_EQ(ctx->r3, 0u);
  ctx->r3 = 0xE0120000;  // the 4 KiB window is one page further on
  __imp__VdEnableRingBufferRPtrWriteBack(*ctx, base);
  EXPECT_EQ(gpu.ring, (std::pair<uint32_t, uint32_t>{0x00110000, 14}));
  EXPECT_EQ(gpu.write_back, 0x00121000u);
  duv::runtime::SetVideoGraphicsSystem(nullptr);
  handler->SetGraphicsSystem(nullptr);
  ctx->r3 = 0xA0110000;
  __imp__VdInitializeRingBuffer(*ctx, base);
  EXPECT_EQ(ctx->r3, duv::system::kStatusUnsuccessful);  // nothing will read the ring
}

//-----------------------------------------------------------------------------
// Indirect calls
//-----------------------------------------------------------------------------

uint32_t g_called = 0;
void MarkSlot(PPCContext& ctx, uint8_t*) {
  g_called = 1;
  ctx.r3 = 111;
}
void MarkResolved(PPCContext& ctx, uint8_t*) {
  g_called = 2;
  ctx.r3 = 222;
}
void MarkOutside(PPCContext& ctx, uint8_t*) {
  g_called = 3;
  ctx.r3 = 333;
}

TEST_F(TranslatedCodeTest, IndirectCallsUseTheSlotOrTheResolverWithTheTargetStored) {
  constexpr uint32_t kLastCovered = PPC_CODE_BASE + PPC_SLOT_LIMIT - 3;  // last word's slot
  constexpr uint32_t kEmptied = 0x82100000;
  const FunctionMapping table[] = {
      {0x820C0000, &MarkOutside},  // below the code: only the resolver knows it
      {0x820D0010, &MarkSlot},
      {kEmptied, &MarkResolved},
      {kLastCovered, &MarkSlot},
      {PPC_CODE_BASE + PPC_SLOT_LIMIT + 1, &MarkOutside},  // just past the table
      {0, nullptr},
  };
  duv::PPCImageInfo image = tamba::image::kImageInfo;
  image.functions = table;
  std::string error;
  ASSERT_TRUE(duv::runtime::InstallFunctionTable(image, base, &error)) << error;
  EXPECT_EQ(duv::runtime::SlotAddress(image, 0x820D0010), 0x82C90020u);
  // A slot whose function is gone leaves the call to the resolver.
  std::memset(base + duv::runtime::SlotAddress(image, kEmptied), 0, 8);

  struct Case {
    const char* name;
    uint32_t target;
    uint32_t called;  // 1 slot, 2 resolver found it, 3 outside, 0 nobody
    bool target_stored;
  };
  const Case cases[] = {
      {"a filled slot", 0x820D0010, 1, false},
      {"a target's low two bits are ignored", 0x820D0013, 1, false},
      {"the last slot of the table", kLastCovered, 1, false},
      {"the last byte the table covers", PPC_CODE_BASE + 0x70E3CF, 1, false},
      {"an emptied slot", kEmptied, 2, true},
      {"one past the table", PPC_CODE_BASE + PPC_SLOT_LIMIT + 1, 3, true},
      {"below the code base", 0x820C0000, 3, true},
      {"no function anywhere", 0x820D0020, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_called = 0;
    ctx->indirect_target = 0;
    ctx->r3 = 7;
    ppc_call_indirect(*ctx, base, c.target);
    EXPECT_EQ(g_called, c.called);
    EXPECT_EQ(ctx->indirect_target, c.target_stored ? c.target : 0u);
    if (c.called == 0) {
      EXPECT_EQ(ctx->r3, 7u);  // the unresolved call changes nothing
    }
  }

  // A table out of order is refused before any slot changes.
  const FunctionMapping unsorted[] = {
      {0x820D0100, &MarkSlot}, {0x820D0010, &MarkSlot}, {0, nullptr}};
  image.functions = unsorted;
  EXPECT_FALSE(duv::runtime::InstallFunctionTable(image, base, &error));
  EXPECT_THAT(error, HasSubstr("not sorted"));
  uint64_t slot = 0;
  std::memcpy(&slot, base + duv::runtime::SlotAddress(image, 0x820D0100), 8);
  EXPECT_EQ(slot, 0u);
}

//-----------------------------------------------------------------------------
// Traps
//-----------------------------------------------------------------------------

TEST_F(TranslatedCodeTest, TrapsLogByTypeAndNeverStopTheGuest) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  test_support::SetLinePattern(*sink, "%l|%v");
  duv::AddSink(sink);
  spdlog::logger* cpu = duv::GetLoggerRaw(duv::RegisterLogCategory("cpu"));
  ASSERT_NE(cpu, nullptr);
  const auto level = cpu->level();
  cpu->set_level(spdlog::level::debug);

  std::memcpy(base + 0x40001000, "hello, world", 12);
  // The last two bytes of guest memory (the 4 KiB window wraps to physical 0).
  std::memcpy(memory->TranslatePhysical(0xFFE), "ok", 2);
  struct Case {
    uint16_t type;
    uint64_t r3, r4;
    const char* line;  // empty: nothing logged
  };
  const Case cases[] = {
      {0, 0, 0, "warning|tw/td trap hit (type 0)\n"},
      {22, 0, 0, "warning|tw/td trap hit (type 22)\n"},
      {20, 0x1'40001000, 0x10005, "debug|(service trap) hello\n"},  // low 32 / 16 bits
      {26, 0x40001007, 5, "debug|(service trap) world\n"},
      {25, 0, 0, ""},
      {21, 0, 0, "warning|Unknown trap type 21\n"},
      // Text running past the end of guest memory is cut there.
      {20, 0xFFFFFFFE, 0xFFFF, "debug|(service trap) ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    out.str("");
    ctx->r3 = c.r3;
    ctx->gpr(4) = c.r4;
    ppc_trap(*ctx, base, c.type);
    cpu->flush();
    EXPECT_EQ(out.str(), c.line);
  }
  cpu->set_level(level);
  duv::RemoveSink(sink);
}

//-----------------------------------------------------------------------------
// setjmp and longjmp
//-----------------------------------------------------------------------------

constexpr uint32_t kJmpBuf = 0x40002000;
int g_inner_calls = 0;

// The innermost of two translated frames below the setjmp: changes the
// registers, then longjmps.
PPC_FUNC(Inner) {
  ++g_inner_calls;
  ctx.r1 -= 0x80;
  ctx.gpr(31) = 0xDEAD;
  ctx.f[14] = -1.0;
  GuestLongjmp(kJmpBuf, 5);
}

PPC_FUNC(Middle) {
  ctx.r1 -= 0x60;
  ctx.gpr(30) = 0xBEEF;
  PPC_CALL(Inner, 0x82000104);
}

// setjmp(buf); if it returned 0 call Middle; record what setjmp returned.
PPC_FUNC(Outer) {
  ctx.r3 = kJmpBuf;
  PPC_SETJMP();
  const uint64_t result = ctx.r3;
  PPC_STORE_U32(0x40002100, PPC_LOAD_U32(0x40002100) + 1);
  if (result == 0) {
    PPC_CALL(Middle, 0x82000204);
    return;  // not reached
  }
  ctx.gpr(29) = result;
}

TEST_F(TranslatedCodeTest, LongjmpAcrossTwoFramesRestoresTheContextAtSetjmp) {
  PPCContext& c = *ctx;
  c.r1 = 0x70001000;
  c.gpr(30) = 30;
  c.gpr(31) = 31;
  c.f[14] = 14.0;
  c.lr = 0x82000300;
  Outer(c, base);
  EXPECT_EQ(g_inner_calls, 1);
  EXPECT_EQ(platform::LoadBE<uint32_t>(base + 0x40002100), 2u);  // setjmp returned twice
  EXPECT_EQ(c.gpr(29), 5u);                                      // the longjmp value
  EXPECT_EQ(c.r3, 5u);
  EXPECT_EQ(c.r1, 0x70001000u);
  EXPECT_EQ(c.gpr(30), 30u);
  EXPECT_EQ(c.gpr(31), 31u);
  EXPECT_EQ(c.f[14], 14.0);
  EXPECT_EQ(c.lr, 0x82000300u);

  // A second setjmp on the same buffer reuses its entry.
  EXPECT_EQ(&duv::runtime::GuestJumpBufferFor(kJmpBuf), &duv::runtime::GuestJumpBufferFor(kJmpBuf));
}

TEST(TranslatedCodeDeathTest, LongjmpToABufferThisThreadNeverRegisteredAborts) {
  EXPECT_DEATH(
      {
        // Another thread's buffer does not count.
        std::thread([] { duv::runtime::GuestJumpBufferFor(0x40003000); }).join();
        GuestLongjmp(0x40003000, 1);
      },
      "");
}

//-----------------------------------------------------------------------------
// Critical region and reservations
//-----------------------------------------------------------------------------

TEST_F(TranslatedCodeTest, MfmsrReadsInterruptsOffInsideACriticalRegion) {
  PPCContext& c = *ctx;
  c.msr = 0x8020 | 0x1000;
  EXPECT_EQ(ppc_mfmsr(), 0x8000u);
  ppc_enter_critical(c, 0x0000);  // clears the external-interrupt bits
  EXPECT_EQ(c.msr, 0x1000u);
  EXPECT_EQ(ppc_mfmsr(), 0u);
  // Another thread waits for the region.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    PPCContext o{};
    ppc_enter_critical(o, 0);
    entered = true;
    ppc_leave_critical(o, 0x8020);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  ppc_leave_critical(c, 0x8020);
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(c.msr, 0x9020u);
  EXPECT_EQ(ppc_mfmsr(), 0x8000u);
}

TEST_F(TranslatedCodeTest, ConditionalStoreFailsOnceMemoryChangedSinceTheReservedLoad) {
  PPC_STORE_U32(0x40004000, 10u);
  uint32_t reserved = 0;
  EXPECT_EQ(ppc_load_reserved<uint32_t>(base, 0x40004000, reserved), 10u);
  EXPECT_TRUE(ppc_store_conditional<uint32_t>(base, 0x40004000, 11u, reserved));
  EXPECT_EQ(PPC_LOAD_U32(0x40004000), 11u);

  EXPECT_EQ(ppc_load_reserved<uint32_t>(base, 0x40004000, reserved), 11u);
  PPC_STORE_U32(0x40004000, 12u);  // another thread's store
  EXPECT_FALSE(ppc_store_conditional<uint32_t>(base, 0x40004000, 13u, reserved));
  EXPECT_EQ(PPC_LOAD_U32(0x40004000), 12u);

  uint64_t reserved64 = 0;
  PPC_STORE_U64(0x40004008, 0x1122334455667788ull);
  EXPECT_EQ(ppc_load_reserved<uint64_t>(base, 0x40004008, reserved64), 0x1122334455667788ull);
  EXPECT_TRUE(ppc_store_conditional<uint64_t>(base, 0x40004008, 1ull, reserved64));
  EXPECT_EQ(PPC_LOAD_U64(0x40004008), 1ull);
}

//-----------------------------------------------------------------------------
// Floating point
//-----------------------------------------------------------------------------

TEST_F(TranslatedCodeTest, FloatingPointModeIsLoadedOnlyWhenItChanges) {
  PPCContext& c = *ctx;
  const uint32_t original = _mm_getcsr();
  c.fpscr_host = 0;
  ppc_scalar_fp_mode(c);  // already scalar: nothing loaded
  EXPECT_EQ(c.fpscr_host, 0u);

  ppc_vector_fp_mode(c);
  EXPECT_EQ(c.fpscr_host & 0x9FC0u, 0x9FC0u);
  EXPECT_EQ(_mm_getcsr(), c.fpscr_host);
  const uint32_t vector = c.fpscr_host;
  ppc_vector_fp_mode(c);
  EXPECT_EQ(c.fpscr_host, vector);

  ppc_scalar_fp_mode(c);
  EXPECT_EQ(c.fpscr_host & 0x8040u, 0u);
  EXPECT_EQ(c.fpscr_host & 0x1F80u, 0x1F80u);

  const uint32_t rounding[4] = {0x0000, 0x6000, 0x4000, 0x2000};
  for (uint32_t guest = 0; guest < 4; ++guest) {
    ppc_set_fp_rounding(c, guest);
    EXPECT_EQ(c.fpscr_host & 0x6000u, rounding[guest]) << guest;
    EXPECT_EQ(_mm_getcsr(), c.fpscr_host);
  }
  _mm_setcsr(original);
}

}  // namespace
