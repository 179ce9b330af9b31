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

}  // namespace
