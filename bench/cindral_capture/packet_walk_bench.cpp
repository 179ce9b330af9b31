// The packet walk over a command buffer shaped like one frame of a game's:
// state writes between draws, constant uploads, fetch constants, shader
// loads now and then, and indexed draws.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "platform/byte_order.h"
#include "state/packet_walk.h"

namespace {

constexpr uint64_t kSpace = (uint64_t{1} << 32) + 0x1000;
constexpr uint32_t kBuffer = 0xA0100000;

constexpr uint32_t Type0(uint32_t reg, uint32_t count) {
  return ((count - 1) << 16) | reg;
}
constexpr uint32_t Type3(uint32_t opcode, uint32_t count) {
  return 0xC0000000u | ((count - 1) << 16) | (opcode << 8);
}

struct Frame {
  uint8_t* base = nullptr;
  uint32_t end = kBuffer;

  Frame() {
    void* p = mmap(nullptr, kSpace, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Frame() {
    if (base != nullptr) munmap(base, kSpace);
  }

  void Put(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      platform::StoreBE(base + end, w);
      end += 4;
    }
  }

  // One draw's worth: about 1.2 KB, as a game's typical draw writes.
  void Draw(uint32_t i) {
    Put({Type0(0x2000, 4), 0x500, 0x60000 | i, 0x280, 0});          // surface and targets
    Put({Type0(0x2100, 8), 1, 2, 3, 4, 5, 6, 7, 8});                // vertex state
    Put({0x40000000u | (0x2181 << 11 & 0x3FF800) | 0x180, 9, 10});  // a type-1 pair
    Put({Type3(0x2D, 1 + 6), (1u << 16) | (6 * (i % 32)), 1, 2, 3, 4, 5, 6});  // fetch
    std::vector<uint32_t> constants = {Type3(0x2D, 1 + 64), 0};  // 16 float4 constants
    constants.resize(2 + 64, 0x3F800000);
    for (uint32_t w : constants) {
      platform::StoreBE(base + end, w);
      end += 4;
    }
    Put({Type3(0x2D, 1 + 64), (0u << 16) | 0x100});
    for (int k = 0; k < 64; ++k)
      Put({0x3F000000});
    if (i % 16 == 0) {  // a shader load now and then
      Put({Type3(0x2B, 2 + 96), 0, 96});
      for (int k = 0; k < 96; ++k)
        Put({0x10000000u + static_cast<uint32_t>(k)});
    }
    Put({0x80000000u, 0});  // filler and a zero word
    Put({Type3(0x22, 4), 0, (1200u << 16) | 4, 0x00600000, 1200});
  }
};

// `filter`: false collects every register write (the walk of a call that is
// not a draw); true drops the packets that only write constants.
void BM_PacketWalk(benchmark::State& state, bool filter) {
  Frame frame;
  if (frame.base == nullptr) {
    state.SkipWithError("no guest address space");
    return;
  }
  for (uint32_t i = 0; i < 1000; ++i)
    frame.Draw(i);
  cindral::CallPackets packets;
  for (auto _ : state) {
    packets.Clear();
    cindral::WalkPackets(frame.base, kBuffer, frame.end, packets, false, filter, false);
    benchmark::DoNotOptimize(packets.register_writes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (frame.end - kBuffer));
  state.counters["frame_KB"] = (frame.end - kBuffer) / 1024.0;
}
BENCHMARK_CAPTURE(BM_PacketWalk, all_writes, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PacketWalk, constants_filtered, true)->Unit(benchmark::kMicrosecond);

}  // namespace
