// What the runtime offers the translated image beyond its register context:
// the image description it is handed at set-up, the indirect-call slot table
// it fills from the function mapping table, the resolver behind that table,
// the guest's setjmp and longjmp, and the video exports that set up the GPU's
// ring buffer.
//
// [SECTION] Image description   PPCImageInfo (56 bytes, read by the runtime)
// [SECTION] Function table      slot table, resolver
// [SECTION] Jump buffers        per-thread guest jmp_buf map, GuestLongjmp
// [SECTION] Video exports       ring buffer set-up for the guest
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "duv/ppc_context.h"

namespace duv::system {
class IGraphicsSystem;
class KernelState;
}  // namespace duv::system

//-----------------------------------------------------------------------------
// [SECTION] Image description
//-----------------------------------------------------------------------------

namespace duv {

// The constant description of a translated image, handed by reference to the
// runtime's set-up. Byte-exact: the runtime library reads this layout.
struct PPCImageInfo {
  uint32_t code_base;
  uint32_t code_size;
  uint32_t image_base;
  uint32_t image_size;
  const FunctionMapping* functions;  // sorted, ended by a row of zeros
  uint8_t start_crt_heap;            // 1: start the runtime's guest C-runtime heap
  uint8_t reserved0[7];
  void (*kernel_hook)(system::KernelState* kernel_state);  // or null
  uint8_t flags[8];                                        // defined by the runtime library
  uint64_t reserved1;
};
static_assert(sizeof(PPCImageInfo) == 56);
static_assert(offsetof(PPCImageInfo, code_base) == 0);
static_assert(offsetof(PPCImageInfo, code_size) == 4);
static_assert(offsetof(PPCImageInfo, image_base) == 8);
static_assert(offsetof(PPCImageInfo, image_size) == 12);
static_assert(offsetof(PPCImageInfo, functions) == 16);
static_assert(offsetof(PPCImageInfo, start_crt_heap) == 24);
static_assert(offsetof(PPCImageInfo, kernel_hook) == 32);
static_assert(offsetof(PPCImageInfo, flags) == 40);
static_assert(offsetof(PPCImageInfo, reserved1) == 48);

}  // namespace duv

//-----------------------------------------------------------------------------
// [SECTION] Function table
//-----------------------------------------------------------------------------

namespace duv::runtime {

// The slot table lies in guest memory right after the image: one 8-byte host
// function pointer per 4-byte guest word from the code base on, for the code
// and 64 KiB beyond it.
inline constexpr uint32_t kSlotTablePadding = 0x10000;
constexpr uint32_t SlotTableAddress(const PPCImageInfo& image) {
  return image.image_base + image.image_size;
}
constexpr uint32_t SlotTableCoverage(const PPCImageInfo& image) {
  return image.code_size + kSlotTablePadding;
}
// The guest address of the slot of guest address `t` (t inside the coverage).
constexpr uint32_t SlotAddress(const PPCImageInfo& image, uint32_t t) {
  return SlotTableAddress(image) + (t - image.code_base) * 2;
}

// Fills the slot table in guest memory (`base`: host address of guest 0)
// from the image's function mapping table and makes that table the one the
// resolver searches. Rows outside the slot table's coverage are left to the
// resolver. False, with the reason, when the mapping table is not sorted by
// ascending guest address; nothing is then installed.
bool InstallFunctionTable(const PPCImageInfo& image, uint8_t* base, std::string* error = nullptr);

// The host function of the mapping row for guest address `guest` in the
// installed table, or null.
GuestFunction LookupFunction(uint32_t guest);

// The function an indirect call to `guest` runs when its slot is empty or
// outside the table: the mapping row's function, or one that reports the
// call (error on "cpu", the address from the context's indirect-call target)
// and returns to the caller with the registers unchanged. Never null.
GuestFunction ResolveIndirectFunction(uint32_t guest);

//-----------------------------------------------------------------------------
// [SECTION] Jump buffers
//-----------------------------------------------------------------------------

// The host jump buffer behind one guest jmp_buf.
struct GuestJumpBuffer {
  alignas(16) std::jmp_buf buffer;
};

// The calling thread's host jump buffer for the guest jmp_buf at
// `guest_buffer`, created at the first call and kept (at the same address)
// until the thread ends. A translated setjmp point calls host setjmp on it.
GuestJumpBuffer& GuestJumpBufferFor(uint32_t guest_buffer);

//-----------------------------------------------------------------------------
// [SECTION] Video exports
//-----------------------------------------------------------------------------

// The graphics system the video exports program (null: they do nothing).
// Set by the runtime's set-up beside the hardware-register handler's.
void SetVideoGraphicsSystem(system::IGraphicsSystem* graphics_system);

}  // namespace duv::runtime

// Jumps to the setjmp point that registered the guest jmp_buf at `buffer` on
// this thread, with `value` as setjmp's result. A buffer this thread never
// registered ends the process (abort): there is nowhere sound to go on.
[[noreturn]] void GuestLongjmp(uint32_t buffer, int32_t value);

// The guest's ring buffer set-up: r3 the guest address of the ring, r4 its
// size as the log2 of its 32-bit words. r3 = 0, or a failure status when no
// GPU is connected (nothing will then read the ring).
void __imp__VdInitializeRingBuffer(PPCContext& ctx, uint8_t* base);
// r3 the guest address to which the GPU writes its read pointer (in words,
// big-endian) after each batch; r4 (the guest's write-back block size) is
// not used.
void __imp__VdEnableRingBufferRPtrWriteBack(PPCContext& ctx, uint8_t* base);
