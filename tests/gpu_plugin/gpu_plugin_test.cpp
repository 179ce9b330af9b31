/*
 * Loads the GPU plugin and tests it from the guest's side: a test writes PM4 words into guest
 * physical memory, publishes the write index through a register, and checks what the command
 * processor leaves in registers, memory and callbacks. The fixture gives each of its tests a fresh
 * guest memory and graphics system, and GuestRing fills a ring inside that memory. The usual order
 * is to install hooks, write packets, publish, wait until idle, and only then look. The loading
 * tests do without the fixture and vary the library path, the back end name and an environment
 * variable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/build_folder.h"
#include "duv/graphics_system.h"
#include "duv/memory.h"
#include "duv/mmio.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "platform/hash.h"

namespace {

using namespace duv::system;
namespace reg = duv::system::reg;
namespace pm4 = duv::system::pm4;

// Byte addresses 1 MiB apart. The largest ring here has 2^10 words, which is 4 KiB, so it stays
// clear of the areas after it.
constexpr uint32_t kRing = 0x00100000;  // physical
constexpr uint32_t kReadBack = 0x00200000;
constexpr uint32_t kFences = 0x00300000;
constexpr uint32_t kIndirect = 0x00400000;

// Has to be an absolute path, since the loader refuses the bare file name; tests also split it
// into folder and name.
std::filesystem::path PluginPath() {
  return test_support::BinFolder() / DUV_GPU_PLUGIN_NAME;
}

// Writes PM4 words into the guest ring and publishes them, as the guest's
// Direct3D runtime does.
class GuestRing {
 public:
  // The size counts words, not bytes: size_log2 = 4 gives 16 words and a mask of 15.
  GuestRing(duv::memory::Memory& memory, IGraphicsSystem& gpu, uint32_t size_log2)
      : memory_(memory), gpu_(gpu), mask_((1u << size_log2) - 1) {
    gpu.InitializeRingBuffer(kRing, size_log2);
    gpu.EnableReadPointerWriteBack(kReadBack);
  }
  // Stores a word without telling the command processor. Nothing compares the write index with the
  // read pointer, so a test must wait before it writes more than the ring holds: in a 16-word ring
  // the 17th word lands on word 0.
  GuestRing& operator<<(uint32_t word) {
    // The command processor reads big-endian words; a plain store on a little-endian host would
    // hand it reversed headers.
    platform::StoreBE(memory_.TranslatePhysical(kRing + 4 * (write_ & mask_)), word);
    write_ = (write_ + 1) & mask_;
    return *this;
  }
  // The register takes the wrapped index in words, not a byte address or a running total.
  void Publish() { gpu_.WriteRegister(reg::kCpRbWptr, write_); }
  uint32_t write() const { return write_; }

 private:
  duv::memory::Memory& memory_;
  IGraphicsSystem& gpu_;
  uint32_t mask_;
  uint32_t write_ = 0;
};

class GpuPluginTest : public testing::Test {
 protected:
  // Memory comes first because Setup receives services made from it. A failed ASSERT here skips
  // the test body, but GoogleTest still calls TearDown.
  void SetUp() override {
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_NE(memory, nullptr) << error;
    gpu.reset(LoadGpuPluginFromPath(PluginPath(), "vulkan", &error));
    ASSERT_NE(gpu, nullptr) << error;
    ASSERT_EQ(gpu->SetupPresentation(nullptr), kStatusSuccess);
    ASSERT_EQ(gpu->Setup(MakeGraphicsServices(*memory)), kStatusSuccess);
  }
  void TearDown() override {
    // Null when SetUp stopped before the plugin was loaded. The shutdown comes while the guest
    // memory still exists.
    if (gpu) gpu->Shutdown();
  }
  uint32_t Physical(uint32_t address) {
    return platform::LoadBE<uint32_t>(memory->TranslatePhysical(address));
  }
  void SetPhysical(uint32_t address, uint32_t value) {
    platform::StoreBE(memory->TranslatePhysical(address), value);
  }

  // Declared before gpu so that it is destroyed after it: members go in reverse order, and the
  // graphics system works on this memory.
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<IGraphicsSystem> gpu;
};

TEST(GpuPluginLoading, LoadsOnlyByAbsolutePathAndForItsBackEnds) {
  std::string error;
  // The good path is tried first, so that the refusals below cannot come from a library that fails
  // to load in any case.
  std::unique_ptr<IGraphicsSystem> any(LoadGpuPluginFromPath(PluginPath(), "any", &error));
  EXPECT_NE(any, nullptr) << error;

  struct Case {
    const char* name;
    std::filesystem::path library;
    const char* backend;
  };
  const Case kRefused[] = {
      {"relative path", PluginPath().filename(), "vulkan"},
      {"missing library", PluginPath().parent_path() / "libduvgpu-missing.so", "vulkan"},
      {"back end not on this platform", PluginPath(), "d3d12"},
  };
  for (const Case& c : kRefused) {
    // A message left by the previous case would otherwise satisfy the check for this one.
    error.clear();
    EXPECT_EQ(LoadGpuPluginFromPath(c.library, c.backend, &error), nullptr) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// The variable holds a comma-separated list of operations to leave out. Unknown names and empty
// entries have no effect, as the last case shows.
TEST(GpuPluginLoading, PlaysABuildWithoutChosenOperations) {
  // What each operation answers when present; a build without it says false.
  struct Answers {
    bool draw_observer, host_rendering, sample_count, signal_gate, swap_counts, gamma;
    bool operator==(const Answers&) const = default;
  };
  // Null and false arguments make these calls probes, of which only the returned bool is kept. The
  // calls must stand in the order of the fields of Answers, which is filled by position.
  auto ask = [](IGraphicsSystem& gpu) {
    uint64_t issued = 0, executed = 0;
    GammaRampReport ramp{};
    return Answers{gpu.SetDrawObserver(nullptr, nullptr),      gpu.SetHostRendering(false),
                   gpu.SetSampleCountSource(nullptr, nullptr), gpu.SetSignalGate(nullptr, nullptr),
                   gpu.SwapCounts(issued, executed),           gpu.ReadGammaRamp(ramp)};
  };
  struct Case {
    const char* without;
    Answers answers;
  };
  const Case kCases[] = {
      {"", {true, true, true, true, true, true}},
      {"signal_gate", {true, true, true, false, true, true}},
      {"swap_counts,gamma_ramp", {true, true, true, true, false, false}},
      {"draw_observer,host_rendering,sample_count_source", {false, false, false, true, true, true}},
      {"unknown,,signal_gate", {true, true, true, false, true, true}},
  };
  auto memory = duv::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  for (const Case& c : kCases) {
    // Set before the library is loaded. Each case loads and sets up its own graphics system, so it
    // answers for its own list.
    platform::SetEnvironmentValue(kGpuPluginWithoutVariable, c.without);
    std::unique_ptr<IGraphicsSystem> gpu(LoadGpuPluginFromPath(PluginPath(), "vulkan"));
    ASSERT_NE(gpu, nullptr) << c.without;
    ASSERT_EQ(gpu->Setup(MakeGraphicsServices(*memory)), kStatusSuccess);
    EXPECT_EQ(ask(*gpu), c.answers) << c.without;
  }
  // The environment belongs to the whole process, so a value left here would reach plugins loaded
  // by later tests.
  platform::UnsetEnvironmentValue(kGpuPluginWithoutVariable);
}

TEST(GpuPluginLoading, FindsThePluginBesideTheProgramByPlainName) {
  const std::filesystem::path folder = PluginPath().parent_path();
  EXPECT_EQ(FindGpuPlugin("xenos", folder), PluginPath());
  // Names with path parts, an empty name, a name with a space and a name without a library all
  // give an empty path.
  for (const char* name : {"", "../bin/xenos", "xenos/..", "missing", "xe nos"}) {
    EXPECT_TRUE(FindGpuPlugin(name, folder).empty()) << name;
  }
}

TEST_F(GpuPluginTest, ExecutesAHandWrittenRingAndCountsSwaps) {
  std::vector<uint64_t> swaps_seen;
  gpu->SetSwapCallback(
      [](void* context, uint64_t executed) {
        static_cast<std::vector<uint64_t>*>(context)->push_back(executed);
      },
      &swaps_seen);

  // An indirect buffer with a register write and a fence.
  const uint32_t indirect[] = {pm4::Type0(reg::kScratchReg0 + 2, 1), 0x0000BEEF,
                               pm4::Type3(pm4::kMemWrite, 2), kFences + 8, 0x12345678};
  for (uint32_t i = 0; i < std::size(indirect); ++i)
    SetPhysical(kIndirect + 4 * i, indirect[i]);

  GuestRing ring(*memory, *gpu, 10);
  ring << pm4::Type0(reg::kScratchReg0, 2) << 0x11111111 << 0x22222222;
  ring << 0;  // padding word
  // The header carries two register numbers: the low one takes the first data word, so + 3 becomes
  // 0x33, and the one shifted by 11 takes the second, so + 4 becomes 0x44.
  ring << (0x40000000u | ((reg::kScratchReg0 + 4) << 11) | (reg::kScratchReg0 + 3)) << 0x33
       << 0x44;  // type 1: two registers
  ring << pm4::Type2();
  // With 0x8000 set the register number does not advance: 1 and 2 are overwritten, + 5 ends as 3,
  // and + 6 keeps its 0.
  ring << (pm4::Type0(reg::kScratchReg0 + 5, 3) | 0x8000) << 1 << 2 << 3;  // one register
  // The length is in words, so 5 here and not 20.
  ring << pm4::Type3(pm4::kIndirectBuffer, 2) << kIndirect << std::size(indirect);
  ring << pm4::Type3(pm4::kEventWriteShd, 3) << 0x14 << kFences << 0xFEEDC0DE;
  for (uint32_t i = 1; i <= 3; ++i) {
    // Each swap has its own address, 0x01000000 to 0x03000000, so the last frame can be told from
    // the earlier ones.
    ring << pm4::Type3(pm4::kSwap, 3) << 0x01000000 * i << 1280 << 720;
  }
  ring << pm4::Type3(pm4::kNop, 1) << 0;
  ring.Publish();
  gpu->WaitUntilIdle();

  struct RegisterCase {
    uint32_t number;
    uint32_t value;
  };
  const RegisterCase kRegisters[] = {
      {reg::kScratchReg0, 0x11111111}, {reg::kScratchReg0 + 1, 0x22222222},
      {reg::kScratchReg0 + 2, 0xBEEF}, {reg::kScratchReg0 + 3, 0x33},
      {reg::kScratchReg0 + 4, 0x44},   {reg::kScratchReg0 + 5, 3},
      {reg::kScratchReg0 + 6, 0},      {reg::kCpRbRptr, ring.write()},
  };
  for (const RegisterCase& c : kRegisters) {
    EXPECT_EQ(gpu->ReadRegister(c.number), c.value) << std::hex << c.number;
  }
  EXPECT_EQ(Physical(kFences), 0xFEEDC0DEu);
  EXPECT_EQ(Physical(kFences + 8), 0x12345678u);
  // The read pointer is mirrored into guest memory and equals the write index once everything
  // published has been consumed.
  EXPECT_EQ(Physical(kReadBack), ring.write());

  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gpu->SwapCounts(issued, executed));
  EXPECT_EQ(issued, 3u);
  EXPECT_EQ(executed, 3u);
  EXPECT_EQ(swaps_seen, (std::vector<uint64_t>{1, 2, 3}));
  duv::ui::Presenter::Frame frame = gpu->GetPresenter()->LastFrame();
  EXPECT_EQ(frame.number, 3u);
  EXPECT_EQ(frame.physical_address, 0x03000000u);
  EXPECT_EQ(frame.width, 1280u);
  EXPECT_EQ(frame.height, 720u);
}

// A round stores two packets of three words. Round 3 starts at word 12, so its memory write has
// the header at word 15 and its data at words 0 and 1.
TEST_F(GpuPluginTest, PacketsAcrossTheRingsEndAndHalfPublishedPacketsWait) {
  GuestRing ring(*memory, *gpu, 4);  // 16 words
  for (uint32_t round = 1; round <= 5; ++round) {
    // Seven words a round: the packets wrap around the 16-word ring.
    ring << pm4::Type0(reg::kScratchReg0, 2) << round << round * 10;
    ring << pm4::Type3(pm4::kMemWrite, 2) << kFences + 4 * round << round;
    ring.Publish();
    gpu->WaitUntilIdle();
    EXPECT_EQ(gpu->ReadRegister(reg::kScratchReg0 + 1), round * 10) << round;
    EXPECT_EQ(Physical(kFences + 4 * round), round) << round;
  }
  // Publish a packet's header and half its data: nothing of it executes.
  ring << pm4::Type3(pm4::kMemWrite, 2) << kFences;
  // Five rounds leave the index at 30 & 15 = 14. The header and address fill words 14 and 15 and
  // the index becomes 0, so the missing value belongs on the far side of the wrap.
  ring.Publish();
  // Nothing should happen, so there is no event to wait for. A slow machine can hide an error here
  // but cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Physical(kFences), 0u);
  uint32_t issued_before_rest = 0;
  issued_before_rest = gpu->ReadRegister(reg::kCpRbRptr);
  ring << 77;
  ring.Publish();
  gpu->WaitUntilIdle();
  EXPECT_EQ(Physical(kFences), 77u);
  EXPECT_NE(gpu->ReadRegister(reg::kCpRbRptr), issued_before_rest);
}

TEST_F(GpuPluginTest, SignalGateHoldsTheCommandProcessorUntilReleased) {
  EXPECT_TRUE(gpu->SetSignalGate(nullptr, nullptr));  // the probe installs nothing

  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
    // Blocks the command processor while the test goes on in its own thread. The wait gives up the
    // mutex, so the test can read entered and set open. Since open stays true, the later call for
    // the swap is counted and returns without stopping.
    static void Pass(void* context) {
      auto* gate = static_cast<Gate*>(context);
      std::unique_lock lock(gate->mutex);
      ++gate->entered;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
    }
  } gate;
  ASSERT_TRUE(gpu->SetSignalGate(&Gate::Pass, &gate));

  GuestRing ring(*memory, *gpu, 8);
  ring << pm4::Type0(reg::kScratchReg0, 1) << 5;  // no signal: runs at once
  ring << pm4::Type3(pm4::kMemWrite, 2) << kFences << 1;
  ring << pm4::Type3(pm4::kSwap, 3) << 0 << 640 << 480;
  ring.Publish();
  {
    std::unique_lock lock(gate.mutex);
    // Waits for the gate and not for idle, because a held ring does not become idle. The time
    // limit bounds the wait if the gate is not called.
    ASSERT_TRUE(
        gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered == 1; }));
  }
  // Held at the fence: the register before it is written, the fence is not.
  EXPECT_EQ(gpu->ReadRegister(reg::kScratchReg0), 5u);
  EXPECT_EQ(Physical(kFences), 0u);
  uint64_t issued = 0, executed = 0;
  gpu->SwapCounts(issued, executed);
  // The swap packet still lies behind the held fence, so a swap counts as issued before its packet
  // executes.
  EXPECT_EQ(issued, 1u);
  EXPECT_EQ(executed, 0u);
  {
    std::lock_guard lock(gate.mutex);
    // Changed under the mutex, or Pass could test the condition just before the change and then
    // sleep through the notification.
    gate.open = true;
  }
  gate.changed.notify_all();
  gpu->WaitUntilIdle();
  EXPECT_EQ(Physical(kFences), 1u);
  EXPECT_EQ(gate.entered, 2);  // the fence and the swap
  gpu->SwapCounts(issued, executed);
  EXPECT_EQ(executed, 1u);
  // The gate is a local object, while the plugin runs on until TearDown, so its pointer is taken
  // out first.
  gpu->SetSignalGate(nullptr, nullptr);
}

TEST_F(GpuPluginTest, QueryResultsComeFromTheSampleCountSource) {
  struct Source {
    bool answer = true;
    std::vector<uint32_t> asked;
    // Stores 777 whatever it returns. When it returns false the guest still gets 0x10000, which
    // shows that the return value decides and not the stored number.
    static bool Count(void* context, uint32_t address, uint64_t* samples) {
      auto* self = static_cast<Source*>(context);
      self->asked.push_back(address);
      *samples = 777;
      return self->answer;
    }
  } source;
  GuestRing ring(*memory, *gpu, 8);
  // Each call uses a fresh address, so the result of an earlier query cannot pass for a new one.
  auto query = [&](uint32_t address) {
    ring << pm4::Type0(reg::kRbSampleCountAddr, 1) << address;
    ring << pm4::Type3(pm4::kEventWriteZpd, 1) << 0x15;
    ring.Publish();
    gpu->WaitUntilIdle();
    return Physical(address);
  };
  EXPECT_EQ(query(kFences), 0x10000u);  // no source: the fake count
  ASSERT_TRUE(gpu->SetSampleCountSource(&Source::Count, &source));
  EXPECT_EQ(query(kFences + 0x10), 777u);
  source.answer = false;
  EXPECT_EQ(query(kFences + 0x20), 0x10000u);
  EXPECT_EQ(source.asked, (std::vector<uint32_t>{kFences + 0x10, kFences + 0x20}));
  gpu->SetSampleCountSource(nullptr, nullptr);
}

TEST_F(GpuPluginTest, DrawObserverSeesEachDrawPacketWithItsShaders) {
  struct Observer {
    std::vector<ObservedDraw> draws;
    std::vector<uint32_t> initiators;
    static void OnDraw(void* context, const ObservedDraw& draw) {
      auto* self = static_cast<Observer*>(context);
      self->draws.push_back(draw);
      // Read during the call because the next draw writes the same register; afterwards only
      // 0x00030004 would be left.
      self->initiators.push_back(draw.registers[reg::kVgtDrawInitiator]);
    }
  } observer;
  ASSERT_TRUE(gpu->SetDrawObserver(&Observer::OnDraw, &observer));

  GuestRing ring(*memory, *gpu, 8);
  // One header and four data words fill words 0 to 4. The first draw takes words 5 and 6, which
  // puts the second at word 7, byte address 0x0010001C.
  ring << pm4::Type3(pm4::kImLoadImmediate, 4) << 0 << 2 << 0xAABBCCDD << 0x01020304;
  ring << pm4::Type3(pm4::kDrawIndx2, 1) << 0x00040086;  // at word 5
  ring << pm4::Type3(pm4::kDrawIndx, 4) << 0 << 0x00030004 << 0x1000 << 6;
  ring.Publish();
  gpu->WaitUntilIdle();

  ASSERT_EQ(observer.draws.size(), 2u);
  EXPECT_EQ(observer.draws[0].packet_address, kRing + 5 * 4);
  EXPECT_EQ(observer.draws[1].packet_address, kRing + 7 * 4);
  EXPECT_EQ(observer.initiators, (std::vector<uint32_t>{0x00040086, 0x00030004}));
  // The hash covers the microcode in guest byte order, so the two words are spelled out here from
  // their high bytes down.
  const uint8_t microcode[] = {0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(observer.draws[0].vertex_shader_hash, platform::Xxh3(microcode, sizeof(microcode)));
  EXPECT_EQ(observer.draws[0].pixel_shader_hash, 0u);
  EXPECT_EQ(gpu->ReadRegister(reg::kVgtDmaBase), 0x1000u);
  EXPECT_EQ(gpu->ReadRegister(reg::kVgtDmaSize), 6u);

  gpu->SetDrawObserver(nullptr, nullptr);
  ring << pm4::Type3(pm4::kDrawIndx2, 1) << 0x00040086;
  ring.Publish();
  gpu->WaitUntilIdle();
  EXPECT_EQ(observer.draws.size(), 2u);
}

TEST_F(GpuPluginTest, CommandProcessorWritesFireWriteWatches) {
  // A fence written by the command processor changes guest memory that a
  // mirror may hold: its watch fires like a guest store's.
  struct Watch {
    std::vector<uint32_t> starts;
    static std::pair<uint32_t, uint32_t> Callback(void* context, uint32_t start, uint32_t, bool) {
      static_cast<Watch*>(context)->starts.push_back(start);
      return duv::memory::kNothingDropped;
    }
  } watch;
  void* handle = memory->RegisterPhysicalMemoryInvalidationCallback(&Watch::Callback, &watch);
  memory->EnablePhysicalMemoryAccessCallbacks(kFences, 0x1000, true, false);
  GuestRing ring(*memory, *gpu, 8);
  ring << pm4::Type3(pm4::kEventWriteShd, 3) << 0x14 << kFences + 0x40 << 3;
  ring.Publish();
  gpu->WaitUntilIdle();
  EXPECT_EQ(Physical(kFences + 0x40), 3u);
  // The watch reports the start of the watched range, not the address of the fence at + 0x40, and
  // it fires once.
  EXPECT_EQ(watch.starts, (std::vector<uint32_t>{kFences}));
  memory->UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST_F(GpuPluginTest, WaitRegMemHoldsTheRingUntilTheRegisterMatches) {
  GuestRing ring(*memory, *gpu, 8);
  // Wait until SCRATCH_REG1 == 5 (function 3: equal), then write a fence.
  ring << pm4::Type3(pm4::kWaitRegMem, 5) << 3 << reg::kScratchReg0 + 1 << 5 << 0xFFFFFFFF << 1;
  ring << pm4::Type3(pm4::kMemWrite, 2) << kFences << 9;
  ring.Publish();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Physical(kFences), 0u);
  // Written from outside the ring, since the packets behind the wait cannot run to change the
  // register.
  gpu->WriteRegister(reg::kScratchReg0 + 1, 5);
  gpu->WaitUntilIdle();
  EXPECT_EQ(Physical(kFences), 9u);
}

TEST_F(GpuPluginTest, GammaRampReportsGuestWritesWithANewVersion) {
  GammaRampReport ramp{};
  ASSERT_TRUE(gpu->ReadGammaRamp(ramp));
  // Version 0 goes with a ramp the guest has not written. Its table ends at full scale, 1023 in
  // each of three 10-bit fields.
  EXPECT_EQ(ramp.version, 0u);
  EXPECT_EQ(ramp.table[0], 0u);
  EXPECT_EQ(ramp.table[255], (1023u << 20) | (1023u << 10) | 1023u);

  gpu->WriteRegister(reg::kDcLutRwMode, 0);
  gpu->WriteRegister(reg::kDcLutRwIndex, 16);
  gpu->WriteRegister(reg::kDcLutColor30, 0x3FF003FF);
  gpu->WriteRegister(reg::kDcLutColor30, 0x00000001);  // index moved on to 17
  ASSERT_TRUE(gpu->ReadGammaRamp(ramp));
  EXPECT_EQ(ramp.table[16], 0x3FF003FFu);
  EXPECT_EQ(ramp.table[17], 1u);
  const uint64_t after_table = ramp.version;
  EXPECT_NE(after_table, 0u);

  gpu->WriteRegister(reg::kDcLutRwMode, 1);
  gpu->WriteRegister(reg::kDcLutRwIndex, 3);
  // An entry takes three writes before the index moves on: from index 3, writes 0 to 2 fill entry
  // 3 and write 3 starts entry 4.
  for (uint32_t c = 0; c < 4; ++c)
    gpu->WriteRegister(reg::kDcLutPwlData, 0x00100000 + c);
  ASSERT_TRUE(gpu->ReadGammaRamp(ramp));
  EXPECT_EQ(ramp.piecewise_linear[3][0], 0x00100000u);
  EXPECT_EQ(ramp.piecewise_linear[3][2], 0x00100002u);
  EXPECT_EQ(ramp.piecewise_linear[4][0], 0x00100003u);
  EXPECT_NE(ramp.version, after_table);
}

TEST_F(GpuPluginTest, HostRenderingOffStopsPresentingButKeepsCounting) {
  EXPECT_TRUE(gpu->SetHostRendering(false));
  GuestRing ring(*memory, *gpu, 8);
  ring << pm4::Type3(pm4::kSwap, 3) << 0x100000 << 640 << 480;
  ring.Publish();
  gpu->WaitUntilIdle();
  EXPECT_EQ(gpu->GetPresenter()->LastFrame().number, 0u);
  uint64_t issued = 0, executed = 0;
  gpu->SwapCounts(issued, executed);
  EXPECT_EQ(executed, 1u);
}

TEST_F(GpuPluginTest, GuestReachesTheRegistersThroughTheHardwareWindow) {
  auto* mmio = duv::runtime::MMIOHandler::global_handler();
  constexpr uint32_t kWindow = duv::runtime::MMIOHandler::kGpuRegisterBase;
  // Starts at 1 so that the 0 below proves that a refused load still writes its output.
  uint32_t value = 1;
  EXPECT_FALSE(mmio->CheckLoad(kWindow + 4 * reg::kScratchReg0, &value));  // nothing connected
  EXPECT_EQ(value, 0u);

  // The handler is reached globally and gets a bare pointer, so it is cleared at the end, before
  // the fixture destroys the graphics system.
  mmio->SetGraphicsSystem(gpu.get());
  GuestRing ring(*memory, *gpu, 8);
  ring << pm4::Type0(reg::kScratchReg0, 1) << 0x5151;
  // The guest publishes through the window, as its Direct3D runtime does.
  EXPECT_TRUE(mmio->CheckStore(kWindow + 4 * reg::kCpRbWptr, ring.write()));
  gpu->WaitUntilIdle();
  EXPECT_TRUE(mmio->CheckLoad(kWindow + 4 * reg::kScratchReg0, &value));
  EXPECT_EQ(value, 0x5151u);

  struct Case {
    const char* name;
    uint32_t address;
  };
  // The device is connected by now, so the address alone causes each refusal. Register n lies at
  // kWindow + 4 * n, and kRegisterCount is the first number past the file.
  constexpr Case kNoDevice[] = {
      {"unaligned", kWindow + 4 * reg::kScratchReg0 + 1},
      {"past the register file", kWindow + 4 * reg::kRegisterCount},
      {"below the window", 0x7F000000},
      {"past the window", duv::runtime::MMIOHandler::kGpuRegisterEnd},
  };
  for (const Case& c : kNoDevice) {
    EXPECT_FALSE(mmio->CheckLoad(c.address, &value)) << c.name;
    EXPECT_FALSE(mmio->CheckStore(c.address, 1)) << c.name;
  }
  mmio->SetGraphicsSystem(nullptr);
}

}  // namespace
