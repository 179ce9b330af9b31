// Throws arbitrary draw registers and index buffers at primitive processing.
// The index bytes are placed at the draw's address (often near the top of
// physical memory); the memory just past physical memory is made unreadable,
// and every converted allocation is a heap block of exactly its size, so a
// read past guest memory or a write past an allocation crashes. Each result
// is checked against what the draw path relies on.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "duv/cvar.h"
#include "duv/graphics/options.h"
#include "duv/graphics/primitive_processor.h"
#include "duv/graphics/register_file.h"
#include "duv/graphics/shared_memory.h"
#include "duv/memory.h"

namespace {

using namespace duv::graphics;

class Mirror final : public SharedMemory {
 public:
  explicit Mirror(duv::memory::Memory& memory) : SharedMemory(memory) { InitializeTracking(); }
  ~Mirror() override { ShutdownTracking(); }

 protected:
  bool UploadRanges(const std::vector<PageRun>& runs) override {
    for (const PageRun& run : runs) {
      if (uint64_t{run.first_page + run.page_count} << 12 > kBufferSize) std::abort();
      MarkPagesValid(run.first_page << 12, run.page_count << 12, false);
    }
    return true;
  }
};

class Processor final : public PrimitiveProcessor {
 public:
  using PrimitiveProcessor::PrimitiveProcessor;
  bool Init(bool full_32bit, bool host_all) {
    return InitializeCommon(full_32bit, host_all, host_all, host_all, host_all, host_all);
  }
  void EndFrame() {
    ClearPerFrameCache();
    allocations.clear();
  }
  struct Allocation {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
  };
  std::vector<Allocation> allocations;
  uint64_t builtin_size = 0;

 protected:
  bool CreateBuiltinIndexBuffer(uint64_t size, const std::function<void(void*)>& filler) override {
    std::vector<uint8_t> data(size);
    filler(data.data());
    builtin_size = size;
    return true;
  }
  void* RequestHostConvertedIndexBufferForCurrentFrame(uint32_t width, uint32_t count, bool,
                                                       uint32_t, uint64_t& ref) override {
    // Exactly the indices asked for: co-alignment is the real buffer's
    // business, and an exact block lets the sanitizer see any overrun.
    const size_t size = size_t{count} * (width ? 4 : 2);
    ref = allocations.size();
    allocations.push_back({std::make_unique<uint8_t[]>(size ? size : 1), size});
    return allocations.back().bytes.get();
  }
};

struct World {
  std::unique_ptr<duv::memory::Memory> memory = duv::memory::Memory::Create();
  std::unique_ptr<RegisterFile> regs = std::make_unique<RegisterFile>();
  std::unique_ptr<Mirror> mirror;
  // One processor for each pair of host capabilities, made once: making
  // one builds its built-in index buffer, which costs far more than a draw.
  std::unique_ptr<Processor> processors[4];
  bool made[4] = {};

  // The processor for `capabilities` (full 32-bit indices, host primitives)
  // as a new one would be: its per-frame cache empty.  Null when it cannot
  // be made.
  Processor* For(uint32_t capabilities) {
    if (!made[capabilities]) {
      made[capabilities] = true;
      auto p = std::make_unique<Processor>(*regs, *memory, *mirror);
      if (p->Init(capabilities & 1, capabilities & 2)) processors[capabilities] = std::move(p);
    }
    Processor* p = processors[capabilities].get();
    if (p != nullptr) p->EndFrame();
    return p;
  }

  World() {
    duv::cvar::SetFlagByName("primitive_processor_cache_min_indices", "0");
    NoteOptionChange();
    mirror = std::make_unique<Mirror>(*memory);
    // Physical memory's first window is followed by the next one: make the
    // bytes just past the top unreadable.
    mprotect(memory->physical_membase() + 0x20000000, 0x10000, PROT_NONE);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

uint32_t Word(const uint8_t*& data, size_t& size) {
  uint32_t v = 0;
  const size_t n = size < 4 ? size : 4;
  if (n) std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

void Check(const PrimitiveProcessor::ProcessedDraw& d, const Processor& p) {
  const uint32_t width = (d.index_source == kGuestBuffer) ? (d.host_index_width ? 4 : 2) : 0;
  if (d.index_source == kGuestBuffer &&
      uint64_t{d.guest_index_address} + uint64_t{d.guest_index_count} * width > 0x20000000) {
    std::abort();
  }
  if (d.index_source == kConverted && d.host_index_count) {
    if (d.host_index_buffer_ref >= p.allocations.size()) std::abort();
    const size_t bytes = size_t{d.host_index_count} * (d.host_index_width ? 4 : 2);
    if (bytes > p.allocations[d.host_index_buffer_ref].size) std::abort();
  }
  if (d.index_source == kBuiltin || d.index_source == kBuiltinWithGuestBuffer) {
    if (d.host_index_buffer_ref >= p.builtin_size) std::abort();
    const uint64_t end =
        d.host_index_buffer_ref + uint64_t{d.host_index_count} * (d.host_index_width ? 4 : 2);
    if (end > p.builtin_size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  const uint32_t flags = Word(data, size);
  Processor* made = w.For(flags & 3);
  if (made == nullptr) return 0;
  Processor& processor = *made;
  uint32_t* r = w.regs->values;
  for (int draw = 0; draw < 4 && size > 0; ++draw) {
    r[0x21FC] = Word(data, size);
    r[0x21FA] = Word(data, size);
    // Most addresses near the top of physical memory, some anywhere.
    if (flags & 4) r[0x21FA] = 0x20000000 - (r[0x21FA] & 0x3FFFF);
    r[0x21FB] = Word(data, size);
    r[0x2205] = Word(data, size) & (1u << 21);
    r[0x2103] = Word(data, size);
    r[0x2284] = Word(data, size) & 3;
    r[0x2285] = Word(data, size) & 3;
    // The rest of the input: the guest's index bytes at the address.
    const uint32_t address = r[0x21FA] & 0x1FFFFFFC;
    const size_t room = 0x20000000 - address;
    const size_t bytes = size < room ? size : room;
    if (bytes) std::memcpy(w.memory->TranslatePhysical(address), data, bytes);
    PrimitiveProcessor::ProcessedDraw result;
    if (processor.Process(result)) Check(result, processor);
    if (flags & 8) processor.EndFrame();
  }
  return 0;
}
