// What translated code pays per call: an indirect call through its slot or
// through the resolver, and a hook stub while every renderer part is off.
#include <benchmark/benchmark.h>

#include <memory>

#include "cindral/hooks.h"
#include "d3d_device.h"
#include "duv/memory.h"
#include "guest_layout.h"
#include "image.h"

// The renderer's entry points, off: the stubs only test the flag.
namespace cindral {
bool hooks_needed = false;
void BeforeD3DCall(uint8_t, PPCContext&, uint8_t*) {}
void AfterD3DCall(uint8_t, PPCContext&, uint8_t*) {}
}  // namespace cindral

namespace {

struct Guest {
  Guest() {
    memory = duv::memory::Memory::Create();
    duv::runtime::InstallFunctionTable(tamba::image::kImageInfo, memory->virtual_membase());
  }
  std::unique_ptr<duv::memory::Memory> memory;
  PPCContext ctx{};
};

Guest& TheGuest() {
  static Guest guest;
  return guest;
}

// SetPredication: one store into the device, the cheapest device call.
constexpr uint32_t kSetPredication = 0x822E6598;

void BM_IndirectCallThroughSlot(benchmark::State& state) {
  Guest& g = TheGuest();
  uint8_t* base = g.memory->virtual_membase();
  g.ctx.r3 = tamba::image::Virtual(tamba::image::kDevicePhysical);
  for (auto _ : state) {
    ppc_call_indirect(g.ctx, base, kSetPredication);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IndirectCallThroughSlot);

void BM_IndirectCallThroughResolver(benchmark::State& state) {
  Guest& g = TheGuest();
  uint8_t* base = g.memory->virtual_membase();
  g.ctx.r3 = tamba::image::Virtual(tamba::image::kDevicePhysical);
  // A table of a copy of the image's rows whose slots are left empty.
  duv::PPCImageInfo image = tamba::image::kImageInfo;
  image.code_base = 0x70000000;  // no row lies in this code range
  duv::runtime::InstallFunctionTable(image, base);
  std::memset(base + duv::runtime::SlotAddress(tamba::image::kImageInfo, kSetPredication), 0, 8);
  for (auto _ : state) {
    ppc_call_indirect(g.ctx, base, kSetPredication);
    benchmark::ClobberMemory();
  }
  duv::runtime::InstallFunctionTable(tamba::image::kImageInfo, base);
}
BENCHMARK(BM_IndirectCallThroughResolver);

void BM_HookStubWithRendererOff(benchmark::State& state) {
  Guest& g = TheGuest();
  uint8_t* base = g.memory->virtual_membase();
  const uint32_t device = tamba::image::Virtual(tamba::image::kDevicePhysical);
  for (auto _ : state) {
    g.ctx.r3 = device;
    g.ctx.gpr(4) = 0;
    tamba::image::hooked::SetPredication(g.ctx, base);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HookStubWithRendererOff);

void BM_TranslatedFunctionAlone(benchmark::State& state) {
  Guest& g = TheGuest();
  uint8_t* base = g.memory->virtual_membase();
  const uint32_t device = tamba::image::Virtual(tamba::image::kDevicePhysical);
  for (auto _ : state) {
    g.ctx.r3 = device;
    g.ctx.gpr(4) = 0;
    tamba::image::d3d::SetPredication(g.ctx, base);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TranslatedFunctionAlone);

// Translated code's own guest memory traffic: a guest loop that reads a word,
// adds to it and stores it elsewhere, word by word through the registers as
// the generator writes it, and one that copies 16-byte vectors.  Guest memory
// is shared with the graphics side, so these are its shared accesses.
constexpr uint32_t kFrom = 0x40000000;
constexpr uint32_t kTo = 0x40010000;
constexpr uint32_t kWords = 1024;

void BM_GuestWordLoop(benchmark::State& state) {
  Guest& g = TheGuest();
  uint8_t* base = g.memory->virtual_membase();
  PPCContext& ctx = g.ctx;
  for (auto _ : state) {
    ctx.gpr(4) = kFrom;
    ctx.gpr(5) = kTo;
    ctx.gpr(6) = kWords;
    do {
      ctx.gpr(7) = PPC_LOAD_U32(static_cast<uint32_t>(ctx.gpr(4)));
      ctx.gpr(7) = static_cast<uint32_t>(ctx.gpr(7) + 3);
      PPC_STORE_U32(static_cast<uint32_t>(ctx.gpr(5)), ctx.gpr(7));
      ctx.gpr(4) += 4;
      ctx.gpr(5) += 4;
    } while (--ctx.gpr(6) != 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kWords * 4);
}
BENCHMARK(BM_GuestWordLoop);

void BM_GuestVectorCopy(benchmark::State& state) {
  Guest& g = TheGuest();
  uint8_t* base = g.memory->virtual_membase();
  PPCContext& ctx = g.ctx;
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < kWords * 4; offset += 16) {
      ppc_load_vector(base, kFrom + offset, ctx.v[1]);
      ppc_store_vector(base, kTo + offset, ctx.v[1]);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kWords * 4);
}
BENCHMARK(BM_GuestVectorCopy);

}  // namespace
