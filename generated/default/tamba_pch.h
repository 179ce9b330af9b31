// The PowerPC helpers every translated function of this image includes:
// guest memory access in the guest's byte order, hardware-register routing,
// calls through the indirect-call slot table, the host floating-point mode,
// the critical region with reserved loads and stores, the guest's setjmp
// point, and traps.
//
// [SECTION] Image             this image's code and slot-table addresses
// [SECTION] Memory            addresses, big-endian loads and stores, vectors
// [SECTION] Hardware registers  0x7F000000-0x7FFFFFFF to the MMIO handler
// [SECTION] Calls             direct and indirect
// [SECTION] Floating point    the lazily loaded MXCSR
// [SECTION] Critical region   mtmsrd brackets, mfmsr, reservations, barriers
// [SECTION] setjmp            the translated setjmp point
// [SECTION] Traps             ppc_trap
#pragma once

#include <xmmintrin.h>

#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "duv/clock.h"
#include "duv/mmio.h"
#include "duv/ppc_context.h"
#include "duv/ppc_image.h"
#include "duv/thread.h"
#include "platform/byte_order.h"

//-----------------------------------------------------------------------------
// [SECTION] Image
//-----------------------------------------------------------------------------

inline constexpr uint32_t PPC_CODE_BASE = 0x820D0000;
inline constexpr uint32_t PPC_CODE_SIZE = 0x006FE3D0;
inline constexpr uint32_t PPC_IMAGE_BASE = 0x82000000;
inline constexpr uint32_t PPC_IMAGE_SIZE = 0x00C90000;
// One 8-byte slot per 4-byte code word, for the code and 64 KiB beyond.
inline constexpr uint32_t PPC_SLOT_TABLE = PPC_IMAGE_BASE + PPC_IMAGE_SIZE;
inline constexpr uint32_t PPC_SLOT_LIMIT = PPC_CODE_SIZE + 0x10000 - 1;  // last offset covered

#define PPC_FUNC(name) void name([[maybe_unused]] PPCContext& ctx, [[maybe_unused]] uint8_t* base)

//-----------------------------------------------------------------------------
// [SECTION] Memory
//-----------------------------------------------------------------------------

// Guest addresses from 0xE0000000 lie one page further on in host memory.
inline uint8_t* ppc_host(uint8_t* base, uint32_t ea) {
  return base + uint64_t{ea} + (ea >= 0xE0000000u ? 0x1000u : 0u);
}

// Guest memory is shared by the guest's threads and the graphics side, as on
// the console, so every access is a shared one (see platform/byte_order.h).
template <typename T>
inline T ppc_load(uint8_t* base, uint32_t ea) {
  return platform::LoadSharedBE<T>(ppc_host(base, ea));
}

template <typename T>
inline void ppc_store(uint8_t* base, uint32_t ea, T v) {
  platform::StoreSharedBE<T>(ppc_host(base, ea), v);
}

#define PPC_LOAD_U8(ea) ppc_load<uint8_t>(base, (ea))
#define PPC_LOAD_U16(ea) ppc_load<uint16_t>(base, (ea))
#define PPC_LOAD_U32(ea) ppc_load<uint32_t>(base, (ea))
#define PPC_LOAD_U64(ea) ppc_load<uint64_t>(base, (ea))
#define PPC_STORE_U8(ea, v) ppc_store<uint8_t>(base, (ea), static_cast<uint8_t>(v))
#define PPC_STORE_U16(ea, v) ppc_store<uint16_t>(base, (ea), static_cast<uint16_t>(v))
#define PPC_STORE_U32(ea, v) ppc_store<uint32_t>(base, (ea), static_cast<uint32_t>(v))
#define PPC_STORE_U64(ea, v) ppc_store<uint64_t>(base, (ea), static_cast<uint64_t>(v))
// Floats and doubles travel as their swapped bit patterns.
#define PPC_LOAD_F32(ea) std::bit_cast<float>(PPC_LOAD_U32(ea))
#define PPC_LOAD_F64(ea) std::bit_cast<double>(PPC_LOAD_U64(ea))
#define PPC_STORE_F32(ea, v) PPC_STORE_U32((ea), std::bit_cast<uint32_t>(static_cast<float>(v)))
#define PPC_STORE_F64(ea, v) PPC_STORE_U64((ea), std::bit_cast<uint64_t>(static_cast<double>(v)))

// A vector access takes the aligned 16-byte block holding ea, reversed as a
// whole, which is the order vector registers keep the guest's bytes in.
inline void ppc_load_vector(uint8_t* base, uint32_t ea, PPCVRegister& v) {
  const uint8_t* p = ppc_host(base, ea & ~0xFu);
  const uint64_t low = platform::LoadSharedBE<uint64_t>(p + 8);
  const uint64_t high = platform::LoadSharedBE<uint64_t>(p);
  std::memcpy(v.bytes, &low, 8);
  std::memcpy(v.bytes + 8, &high, 8);
}

inline void ppc_store_vector(uint8_t* base, uint32_t ea, const PPCVRegister& v) {
  uint8_t* p = ppc_host(base, ea & ~0xFu);
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, v.bytes, 8);
  std::memcpy(&high, v.bytes + 8, 8);
  platform::StoreSharedBE<uint64_t>(p + 8, low);
  platform::StoreSharedBE<uint64_t>(p, high);
}

//-----------------------------------------------------------------------------
// [SECTION] Hardware registers
//-----------------------------------------------------------------------------

// Used where the generator judged an access may reach hardware registers.
// The signed comparison selects 0x7F000000-0x7FFFFFFF and leaves 0x80000000
// and up, negative as signed numbers, on the ordinary path.
inline bool ppc_is_mmio(uint32_t ea) {
  return static_cast<int32_t>(ea) >= 0x7F000000;
}

inline uint32_t ppc_mm_load_u32(uint8_t* base, uint32_t ea) {
  if (ppc_is_mmio(ea)) {
    uint32_t value = 0;
    duv::runtime::MMIOHandler::global_handler()->CheckLoad(ea, &value);
    return value;
  }
  return ppc_load<uint32_t>(base, ea);
}

inline void ppc_mm_store_u32(uint8_t* base, uint32_t ea, uint32_t value) {
  if (ppc_is_mmio(ea)) {
    duv::runtime::MMIOHandler::global_handler()->CheckStore(ea, value);
    return;
  }
  ppc_store<uint32_t>(base, ea, value);
}

#define PPC_MM_LOAD_U32(ea) ppc_mm_load_u32(base, (ea))
#define PPC_MM_STORE_U32(ea, v) ppc_mm_store_u32(base, (ea), static_cast<uint32_t>(v))

//-----------------------------------------------------------------------------
// [SECTION] Calls
//-----------------------------------------------------------------------------

// bl: the return address goes to lr, then a plain host call.
#define PPC_CALL(function, return_address) \
  do {                                     \
    ctx.lr = (return_address);             \
    function(ctx, base);                   \
  } while (0)

// bctrl to guest address t: its slot when the table covers t and the slot is
// filled, else the runtime's resolver, told the target through the context.
// Branch targets ignore their low two bits, as the guest CPU's do: a slot is
// never read halfway between two.
inline void ppc_call_indirect(PPCContext& ctx, uint8_t* base, uint32_t t) {
  t &= ~3u;
  if (t - PPC_CODE_BASE <= PPC_SLOT_LIMIT) {
    GuestFunction slot;
    std::memcpy(&slot, ppc_host(base, PPC_SLOT_TABLE + (t - PPC_CODE_BASE) * 2), sizeof(slot));
    if (slot) {
      slot(ctx, base);
      return;
    }
  }
  ctx.indirect_target = t;
  duv::runtime::ResolveIndirectFunction(t)(ctx, base);
}

#define PPC_CALL_INDIRECT(target, return_address) \
  do {                                            \
    ctx.lr = (return_address);                    \
    ppc_call_indirect(ctx, base, (target));       \
  } while (0)

//-----------------------------------------------------------------------------
// [SECTION] Floating point
//-----------------------------------------------------------------------------

// MXCSR bits: flush-to-zero 0x8000, denormals-are-zero 0x0040, the six
// exception masks 0x1F80, rounding 0x6000.
inline constexpr uint32_t PPC_MXCSR_DENORMAL_BITS = 0x8040;

inline void ppc_load_mxcsr(PPCContext& ctx, uint32_t value) {
  _mm_setcsr(value);
  ctx.fpscr_host = value;
}

// Before scalar floating-point work: denormals kept, all exceptions masked.
inline void ppc_scalar_fp_mode(PPCContext& ctx) {
  if (ctx.fpscr_host & PPC_MXCSR_DENORMAL_BITS) {
    ppc_load_mxcsr(ctx, (_mm_getcsr() & ~0x9FC0u) | 0x1F80u);
  }
}

// Before vector floating-point work: denormals flushed, as the guest's vector
// unit does.
inline void ppc_vector_fp_mode(PPCContext& ctx) {
  if ((ctx.fpscr_host & PPC_MXCSR_DENORMAL_BITS) != PPC_MXCSR_DENORMAL_BITS) {
    ppc_load_mxcsr(ctx, _mm_getcsr() | 0x9FC0u);
  }
}

// mtfsf: the guest's rounding field (low two bits) 0 nearest, 1 toward zero,
// 2 upward, 3 downward.
inline void ppc_set_fp_rounding(PPCContext& ctx, uint32_t guest_rounding) {
  constexpr uint32_t kHostRounding[4] = {0x0000, 0x6000, 0x4000, 0x2000};
  ppc_load_mxcsr(ctx, (_mm_getcsr() & ~0x7F80u) | kHostRounding[guest_rounding & 3] | 0x1F80u);
}

inline uint64_t ppc_mftb() {
  return duv::chrono::Clock::QueryGuestTickCount();
}

//-----------------------------------------------------------------------------
// [SECTION] Critical region
//-----------------------------------------------------------------------------

// How many guest critical regions are entered, process-wide.
inline std::atomic<uint32_t> ppc_critical_nesting{0};

// mtmsrd that clears the external-interrupt bit: msr takes the source's bits
// 0x8020, then the global critical region is taken.
inline void ppc_enter_critical(PPCContext& ctx, uint64_t source) {
  ctx.msr = (ctx.msr & ~0x8020u) | (static_cast<uint32_t>(source) & 0x8020u);
  duv::thread::global_critical_region::mutex().lock();
  ppc_critical_nesting.fetch_add(1);
}

// The paired mtmsrd that restores the bit.
inline void ppc_leave_critical(PPCContext& ctx, uint64_t source) {
  ctx.msr = (ctx.msr & ~0x8020u) | (static_cast<uint32_t>(source) & 0x8020u);
  ppc_critical_nesting.fetch_sub(1);
  duv::thread::global_critical_region::mutex().unlock();
}

// mfmsr: interrupts read as enabled (0x8000) only outside every critical region.
inline uint64_t ppc_mfmsr() {
  std::lock_guard lock(duv::thread::global_critical_region::mutex());
  return ppc_critical_nesting.load() == 0 ? 0x8000u : 0u;
}

// lwarx/ldarx: a plain aligned load; `reserved` keeps the raw guest bytes
// for the paired store.
template <typename T>
inline T ppc_load_reserved(uint8_t* base, uint32_t ea, T& reserved) {
  reserved = std::atomic_ref<T>(*reinterpret_cast<T*>(ppc_host(base, ea & ~(sizeof(T) - 1))))
                 .load(std::memory_order_acquire);
  return platform::ByteSwap(reserved);
}

// stwcx./stdcx.: stores only while memory still holds what the reserved
// load read; the result is cr0.eq.
template <typename T>
inline bool ppc_store_conditional(uint8_t* base, uint32_t ea, T value, T reserved) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(ppc_host(base, ea & ~(sizeof(T) - 1))))
      .compare_exchange_strong(reserved, platform::ByteSwap(value), std::memory_order_seq_cst);
}

// sync, lwsync, eieio.
inline void ppc_barrier() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

//-----------------------------------------------------------------------------
// [SECTION] setjmp
//-----------------------------------------------------------------------------

// A translated setjmp point on the guest jmp_buf in r3. On the direct return
// r3 is 0; on a return through GuestLongjmp the whole context is back as it
// was here, with the longjmp value in r3. Expands inside the translated
// function, whose frame host setjmp needs.
#define PPC_SETJMP()                                                                    \
  do {                                                                                  \
    PPCContext ppc_setjmp_saved = ctx;                                                  \
    const int ppc_setjmp_value =                                                        \
        setjmp(duv::runtime::GuestJumpBufferFor(static_cast<uint32_t>(ctx.r3)).buffer); \
    if (ppc_setjmp_value != 0) {                                                        \
      ctx = ppc_setjmp_saved;                                                           \
      ctx.r3 = static_cast<uint64_t>(static_cast<int64_t>(ppc_setjmp_value));           \
    } else {                                                                            \
      ctx.r3 = 0;                                                                       \
    }                                                                                   \
  } while (0)

//-----------------------------------------------------------------------------
// [SECTION] Traps
//-----------------------------------------------------------------------------

// A trap instruction whose condition held, with its immediate operand:
// 0 checks compiled into the game, 20 and 26 the debug print (text address
// in r3, length in the low 16 bits of r4), 22 the breakpoint, 25 silent.
// Logs on "cpu" and returns; the guest always goes on.
void ppc_trap(PPCContext& ctx, uint8_t* base, uint16_t type);
