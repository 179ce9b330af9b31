// Guest memory: the console's 4 GiB address space in one host reservation,
// its 512 MiB of physical memory, and the write watches the GPU side uses to
// learn when the CPU rewrites memory it has copied.
//
// [SECTION] Addresses        guest virtual -> host, virtual -> physical
// [SECTION] Memory           the reservation and its views
// [SECTION] Write watches    invalidation callbacks and armed pages
// [SECTION] Byte swapping    copy_and_swap
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform {
class AddressSpace;
}  // namespace platform

namespace duv::memory {

//-----------------------------------------------------------------------------
// [SECTION] Addresses
//-----------------------------------------------------------------------------

inline constexpr uint32_t kPageSize = 4096;
// The whole 32-bit space plus one page: guest addresses from 0xE0000000 lie
// 0x1000 further on, so the last guest page ends 4 KiB past 4 GiB.
inline constexpr uint64_t kReservationSize = 0x100000000ull + 0x1000;
inline constexpr uint32_t kPhysicalSize = 0x20000000;  // 512 MiB
// Host offsets of the three guest windows onto physical memory.
inline constexpr uint32_t kPhysicalWindow64K = 0xA0000000;
inline constexpr uint32_t kPhysicalWindow16M = 0xC0000000;
inline constexpr uint32_t kPhysicalWindow4K = 0xE0000000;

// Host page size; watches and protection work in whole pages.
inline uint32_t page_size() {
  return kPageSize;
}

// Offset from the guest memory base of guest virtual address `a`.
constexpr uint64_t HostOffset(uint32_t a) {
  return uint64_t{a} + (a >= 0xE0000000u ? 0x1000u : 0u);
}

// Physical address behind guest virtual address `a` of one of the physical
// windows (0xA0000000 and up).
constexpr uint32_t PhysicalAddress(uint32_t a) {
  return (a & 0x1FFFFFFFu) + (((a >> 20) + 0x200u) & 0x1000u);
}

//-----------------------------------------------------------------------------
// [SECTION] Write watches
//-----------------------------------------------------------------------------

// Called when guest memory under a watch changed: (context, physical start,
// length, exact). `exact` is false for a CPU write (the range is the written
// page, a superset of the bytes written) and true for a change made by memory
// management (the range is exactly what changed). Returns the physical range
// the callee dropped, whose pages the memory then stops watching, or
// (0, 0xFFFFFFFF) when it dropped nothing.
using PhysicalInvalidationCallback = std::pair<uint32_t, uint32_t> (*)(void* context,
                                                                       uint32_t start,
                                                                       uint32_t length, bool exact);
inline constexpr std::pair<uint32_t, uint32_t> kNothingDropped{0, 0xFFFFFFFFu};

//-----------------------------------------------------------------------------
// [SECTION] Memory
//-----------------------------------------------------------------------------

// Layout of the reservation (host offsets from virtual_membase()):
//   0x00000000-0x9FFFFFFF  virtual memory (image, stacks, heaps), read-write
//   0xA0000000-0xBFFFFFFF  physical memory (64 KiB-page window)
//   0xC0000000-0xDFFFFFFF  physical memory (16 MiB-page window)
//   0xE0000000-0x100000FFF physical memory (4 KiB-page window), shifted by
//                          one page; its last page wraps to physical 0
// The three physical windows are one store: a byte written through one is
// read through the others.
class Memory {
 public:
  // Reserves and maps the guest address space. Null with `error` filled when
  // the host refuses the reservation.
  static std::unique_ptr<Memory> Create(std::string* error = nullptr);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Host address of guest address 0; translated code takes this as `base`.
  uint8_t* virtual_membase() const { return base_; }
  // Host address of physical address 0 (guest byte p at physical_membase() +
  // (p & 0x1FFFFFFF)). Stores through it fire write watches like any other.
  uint8_t* physical_membase() const { return base_ + kPhysicalWindow64K; }

  uint8_t* TranslateVirtual(uint32_t guest) const { return base_ + HostOffset(guest); }
  uint8_t* TranslatePhysical(uint32_t physical) const {
    return physical_membase() + (physical & (kPhysicalSize - 1));
  }

  // Registers a callback for changes of watched physical memory; callbacks
  // run in registration order on the thread that made the change (a guest
  // thread whose store hit a watched page), with the global critical region
  // held. Returns a handle, or null when the table of callbacks is full.
  void* RegisterPhysicalMemoryInvalidationCallback(PhysicalInvalidationCallback callback,
                                                   void* context);
  // No call of the callback starts after this returns.
  void UnregisterPhysicalMemoryInvalidationCallback(void* handle);

  // Arms the next CPU write to every page of [start, start + length)
  // (physical, clamped to 512 MiB, widened to whole pages). The first store
  // into an armed page stops the storing thread before the store lands,
  // calls every callback with that page (exact = false), disarms the page and
  // every range the callbacks returned, and lets the store complete. Pages
  // stay armed until written or dropped, however often they are armed again.
  // A range that cannot be watched (the runs of armed pages would take more
  // than half of the host's mappings of a process, or the host refuses) is
  // reported to every callback at once, as if written. `notify` false arms
  // nothing; data providers are not offered.
  void EnablePhysicalMemoryAccessCallbacks(uint32_t start, uint32_t length, bool notify,
                                           bool data_providers);

  // Reports a change that memory management made to [start, start + length)
  // (an allocation, a release or a protection change): every callback is
  // called with the exact range and the ranges they return are disarmed.
  void ReportPhysicalMemoryChange(uint32_t start, uint32_t length);

  // Whether the page holding physical address `physical` is armed.
  bool IsWatched(uint32_t physical) const;

  // Notes for host code: system calls never fault on an armed page (they
  // fail with EFAULT), so read files into a host buffer and copy into guest
  // memory. Watches live on a SIGSEGV handler installed by the first Create;
  // a handler installed later (a crash reporter) must pass faults it does
  // not own to the handler it replaced.

 private:
  struct Callback {
    PhysicalInvalidationCallback callback = nullptr;
    void* context = nullptr;
  };
  static constexpr size_t kMaxCallbacks = 32;
  static constexpr uint32_t kPageCount = kPhysicalSize / kPageSize;

  Memory() = default;
  friend struct FaultDispatch;
  bool HandleWriteFault(uintptr_t address);
  void Notify(uint32_t start, uint32_t length, bool exact, bool disarm_given);
  bool SetProtection(uint32_t first_page, uint32_t page_count, bool watched);
  void Disarm(uint32_t first_page, uint32_t end_page);
  bool Armed(uint32_t page) const { return (armed_[page / 64] >> (page % 64)) & 1; }
  uint32_t RunsTouching(uint32_t first_page, uint32_t end_page) const;

  uint8_t* base_ = nullptr;
  std::unique_ptr<platform::AddressSpace> space_;
  int registry_slot_ = -1;
  Callback callbacks_[kMaxCallbacks];
  uint64_t armed_[kPageCount / 64] = {};
  // Runs of consecutive armed pages, and how many the host's mappings allow:
  // each run splits the windows' mappings, which the whole process shares.
  uint32_t armed_runs_ = 0;
  uint32_t run_budget_ = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Byte swapping
//-----------------------------------------------------------------------------

// Copies `count` 32-bit words, reversing the bytes of each. The aligned form
// expects both pointers 32-byte aligned; the unaligned form takes any.
void copy_and_swap_32_aligned(void* dst, const void* src, size_t count);
void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count);
// The same for 16- and 64-bit words.
void copy_and_swap_16_unaligned(void* dst, const void* src, size_t count);
void copy_and_swap_64_unaligned(void* dst, const void* src, size_t count);

}  // namespace duv::memory
