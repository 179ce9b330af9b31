#include "duv/memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "duv/thread.h"
#include "platform/address_space.h"

namespace duv::memory {
namespace {

constexpr uint32_t kPageShift = 12;
static_assert((1u << kPageShift) == kPageSize);

// Each run of armed pages splits the mapping of each of the three physical
// windows into up to three: two more mappings per window.
constexpr uint32_t kMappingsPerRun = 6;

// The runs of armed pages may use at most half of the mappings the host
// gives a process: the rest stays for everything else the process maps (its
// allocator, thread stacks, drivers), which would fail in odd places if the
// watches took them all.
uint32_t ArmedRunBudget() {
  return static_cast<uint32_t>(
      std::min<uint64_t>(platform::MappingBudget() / kMappingsPerRun, UINT32_MAX));
}

// The reservation: guest virtual memory below the physical windows, the
// physical store seen through each of its three windows, and its first page
// once more right after the 4 GiB.
constexpr platform::AddressSpacePart kLayout[] = {
    {0, kPhysicalWindow64K, false, 0},
    {kPhysicalWindow64K, kPhysicalSize, true, 0},
    {kPhysicalWindow16M, kPhysicalSize, true, 0},
    {kPhysicalWindow4K, kPhysicalSize, true, 0},
    {0x100000000ull, kPageSize, true, 0},
};

struct ReservationSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<Memory*> memory{nullptr};
};

}  // namespace

// Finds the Memory a write fault belongs to. Every live Memory owns a slot;
// the bounds are read without a lock so that faults elsewhere (real crashes)
// never wait for the global critical region.
struct FaultDispatch {
  static constexpr int kSlots = 16;
  static inline ReservationSlot slots[kSlots];
  static void Install() { platform::InstallWriteFaultHandler(&OnWriteFault); }

  static int Add(Memory* memory, uintptr_t begin, uintptr_t end) {
    std::lock_guard lock(thread::global_critical_region::mutex());
    for (int i = 0; i < kSlots; ++i) {
      if (slots[i].memory.load() == nullptr) {
        slots[i].begin.store(begin);
        slots[i].end.store(end);
        slots[i].memory.store(memory);
        return i;
      }
    }
    return -1;
  }

  static void Remove(int slot) {
    std::lock_guard lock(thread::global_critical_region::mutex());
    slots[slot].memory.store(nullptr);
    slots[slot].begin.store(0);
    slots[slot].end.store(0);
  }

  static bool InAnyReservation(uintptr_t address) {
    for (auto& slot : slots) {
      if (address >= slot.begin.load(std::memory_order_relaxed) &&
          address < slot.end.load(std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  // A write to a read-only page: ours when it lies in a reservation and a
  // Memory takes it.
  static bool OnWriteFault(uintptr_t address) {
    if (!InAnyReservation(address)) return false;
    // Look again under the lock: the Memory may have gone meanwhile.
    std::lock_guard lock(thread::global_critical_region::mutex());
    for (auto& slot : slots) {
      Memory* memory = slot.memory.load();
      if (memory && address >= slot.begin.load() && address < slot.end.load() &&
          memory->HandleWriteFault(address)) {
        return true;
      }
    }
    return false;
  }
};

std::unique_ptr<Memory> Memory::Create(std::string* error) {
  auto fail = [&](std::string text) -> std::unique_ptr<Memory> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  std::unique_ptr<Memory> memory(new Memory());

  memory->space_ = platform::AddressSpace::Create(kReservationSize, kPhysicalSize, kLayout, error);
  if (!memory->space_) return nullptr;
  memory->base_ = memory->space_->base();
  uint8_t* base = memory->base_;

  memory->run_budget_ = ArmedRunBudget();
  FaultDispatch::Install();
  memory->registry_slot_ = FaultDispatch::Add(memory.get(), reinterpret_cast<uintptr_t>(base),
                                              reinterpret_cast<uintptr_t>(base) + kReservationSize);
  if (memory->registry_slot_ < 0) return fail("too many guest memories at once");
  return memory;
}

Memory::~Memory() {
  if (registry_slot_ >= 0) FaultDispatch::Remove(registry_slot_);
}

void* Memory::RegisterPhysicalMemoryInvalidationCallback(PhysicalInvalidationCallback callback,
                                                         void* context) {
  if (!callback) return nullptr;
  std::lock_guard lock(thread::global_critical_region::mutex());
  for (auto& slot : callbacks_) {
    if (!slot.callback) {
      slot.callback = callback;
      slot.context = context;
      return &slot;
    }
  }
  return nullptr;
}

void Memory::UnregisterPhysicalMemoryInvalidationCallback(void* handle) {
  if (!handle) return;
  std::lock_guard lock(thread::global_critical_region::mutex());
  for (auto& slot : callbacks_) {
    if (&slot == handle) slot = Callback{};
  }
}

bool Memory::IsWatched(uint32_t physical) const {
  uint32_t page = (physical & (kPhysicalSize - 1)) >> kPageShift;
  std::lock_guard lock(thread::global_critical_region::mutex());
  return Armed(page);
}

bool Memory::SetProtection(uint32_t first_page, uint32_t page_count, bool watched) {
  const bool writable = !watched;
  const size_t offset = size_t{first_page} << kPageShift;
  const size_t size = size_t{page_count} << kPageShift;
  // The store is mapped four times; a watch must hold in every window.
  bool ok = space_->Protect(base_ + kPhysicalWindow64K + offset, size, writable);
  ok = space_->Protect(base_ + kPhysicalWindow16M + offset, size, writable) && ok;
  ok = space_->Protect(base_ + kPhysicalWindow4K + offset, size, writable) && ok;
  if (first_page == 0) ok = space_->Protect(base_ + 0x100000000ull, kPageSize, writable) && ok;
  return ok;
}

// Runs of armed pages that touch [first_page, end_page) or its two neighbours:
// all that arming or disarming that range can change.
uint32_t Memory::RunsTouching(uint32_t first_page, uint32_t end_page) const {
  const uint32_t begin = first_page > 0 ? first_page - 1 : 0;
  const uint32_t end = std::min(end_page + 1, kPageCount);
  uint32_t runs = 0;
  for (uint32_t page = begin; page < end; ++page) {
    if (Armed(page) && (page == begin || !Armed(page - 1))) ++runs;
  }
  return runs;
}

void Memory::EnablePhysicalMemoryAccessCallbacks(uint32_t start, uint32_t length, bool notify,
                                                 bool /*data_providers*/) {
  if (!notify || length == 0 || start >= kPhysicalSize) return;
  uint64_t end = std::min<uint64_t>(uint64_t{start} + length, kPhysicalSize);
  uint32_t first_page = start >> kPageShift;
  uint32_t end_page = static_cast<uint32_t>((end + kPageSize - 1) >> kPageShift);
  std::lock_guard lock(thread::global_critical_region::mutex());
  const uint32_t runs_before = RunsTouching(first_page, end_page);
  for (uint32_t page = first_page; page < end_page; ++page) {
    armed_[page / 64] |= uint64_t{1} << (page % 64);
  }
  armed_runs_ = armed_runs_ - runs_before + RunsTouching(first_page, end_page);
  // Past the budget, or when the host runs out of mappings to split anyway,
  // the range cannot be watched. An unwatched page must not be trusted, so
  // the callbacks hear of it now as if it had been written.
  if (armed_runs_ > run_budget_ || !SetProtection(first_page, end_page - first_page, true)) {
    Notify(first_page << kPageShift, (end_page - first_page) << kPageShift, false, true);
  }
}

void Memory::Disarm(uint32_t first_page, uint32_t end_page) {
  // Unprotect only runs that are armed, so that disarming a wide range does
  // not split the mappings more than arming did.
  const uint32_t runs_before = RunsTouching(first_page, end_page);
  uint32_t page = first_page;
  while (page < end_page) {
    while (page < end_page && !Armed(page))
      ++page;
    uint32_t run = page;
    while (page < end_page && Armed(page)) {
      armed_[page / 64] &= ~(uint64_t{1} << (page % 64));
      ++page;
    }
    if (page > run) SetProtection(run, page - run, false);
  }
  armed_runs_ = armed_runs_ - runs_before + RunsTouching(first_page, end_page);
}

// Calls every callback with [start, start + length) and disarms what they
// dropped around it. When one callback drops more than it was told about, the others
// are told about the whole dropped range before it is disarmed: a page stops
// being watched only once every callback has heard that it may have changed.
void Memory::Notify(uint32_t start, uint32_t length, bool exact, bool disarm_given) {
  uint64_t given_end = uint64_t{start} + length;
  uint64_t dropped_begin = disarm_given ? start : kPhysicalSize;
  uint64_t dropped_end = disarm_given ? given_end : 0;
  std::pair<uint64_t, uint64_t> returned[kMaxCallbacks];
  for (size_t i = 0; i < kMaxCallbacks; ++i) {
    returned[i] = {0, 0};
    Callback slot = callbacks_[i];
    if (!slot.callback) continue;
    auto [begin, size] = slot.callback(slot.context, start, length, exact);
    if (size == 0 || size == kNothingDropped.second || begin >= kPhysicalSize) continue;
    uint64_t end = std::min<uint64_t>(uint64_t{begin} + size, kPhysicalSize);
    // A dropped range away from the change says nothing about it; those
    // pages stay armed and at worst fire once more.
    if (end < start || begin > given_end) continue;
    returned[i] = {begin, end};
    dropped_begin = std::min<uint64_t>(dropped_begin, begin);
    dropped_end = std::max(dropped_end, end);
  }
  if (dropped_end <= dropped_begin) return;
  dropped_begin &= ~uint64_t{kPageSize - 1};
  dropped_end = (dropped_end + kPageSize - 1) & ~uint64_t{kPageSize - 1};
  if (dropped_begin < start || dropped_end > given_end) {
    auto wide_start = static_cast<uint32_t>(dropped_begin);
    auto wide_length = static_cast<uint32_t>(dropped_end - dropped_begin);
    for (size_t i = 0; i < kMaxCallbacks; ++i) {
      Callback slot = callbacks_[i];
      if (!slot.callback) continue;
      if (returned[i].first <= dropped_begin && returned[i].second >= dropped_end) continue;
      slot.callback(slot.context, wide_start, wide_length, false);
    }
  }
  Disarm(static_cast<uint32_t>(dropped_begin >> kPageShift),
         static_cast<uint32_t>(dropped_end >> kPageShift));
}

void Memory::ReportPhysicalMemoryChange(uint32_t start, uint32_t length) {
  if (length == 0 || start >= kPhysicalSize) return;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, kPhysicalSize - start));
  std::lock_guard lock(thread::global_critical_region::mutex());
  Notify(start, length, true, false);
}

// Runs in the signal handler with the global critical region held.
bool Memory::HandleWriteFault(uintptr_t address) {
  uint64_t offset = address - reinterpret_cast<uintptr_t>(base_);
  if (offset < kPhysicalWindow64K || offset >= kReservationSize) return false;
  uint32_t physical;
  if (offset >= kPhysicalWindow4K) {
    physical = static_cast<uint32_t>((offset - kPhysicalWindow4K) & (kPhysicalSize - 1));
  } else {
    physical = static_cast<uint32_t>(offset & (kPhysicalSize - 1));
  }
  uint32_t page = physical >> kPageShift;
  if (!Armed(page)) {
    // Another thread's store to the same page was handled first and the
    // store can simply be retried. Make sure of the protection, or a page
    // left read-only by a failed disarm would fault for ever.
    return SetProtection(page, 1, false);
  }
  Notify(page << kPageShift, kPageSize, false, true);
  return true;
}

namespace {
template <typename T>
void CopyAndSwap(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, s + i * sizeof(T), sizeof(T));
    if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
    std::memcpy(d + i * sizeof(T), &v, sizeof(T));
  }
}
}  // namespace

void copy_and_swap_32_aligned(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint32_t*>(__builtin_assume_aligned(dst, 32));
  auto* s = static_cast<const uint32_t*>(__builtin_assume_aligned(src, 32));
  for (size_t i = 0; i < count; ++i)
    d[i] = __builtin_bswap32(s[i]);
}

void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count) {
  CopyAndSwap<uint32_t>(dst, src, count);
}

void copy_and_swap_16_unaligned(void* dst, const void* src, size_t count) {
  CopyAndSwap<uint16_t>(dst, src, count);
}

void copy_and_swap_64_unaligned(void* dst, const void* src, size_t count) {
  CopyAndSwap<uint64_t>(dst, src, count);
}

}  // namespace duv::memory

#if defined(__SANITIZE_THREAD__)
// The write-watch handler runs the invalidation callbacks (which allocate and
// lock) inside SIGSEGV by design: the fault is synchronous, raised by a plain
// store of the faulting thread, never by an asynchronous signal. The thread
// sanitizer cannot tell the two apart.
extern "C" const char* __tsan_default_options() {
  return "report_signal_unsafe=0";
}
#endif
