// The guest register context, the one signature every translated function
// shares, and the rows of the function mapping table.
//
// The layout is shared byte for byte by the translated code, the runtime and
// the game host's hand-written hooks, so every offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// One 128-bit vector register: the 16 guest bytes in reverse order, so that a
// guest vector load is one reversed 16-byte copy.
struct alignas(16) PPCVRegister {
  uint8_t bytes[16];
};

// The register context of one guest thread (2,640 bytes). The runtime creates
// one per guest thread and passes it to every guest entry.
struct PPCContext {
  uint64_t r3;  // first argument and result
  uint64_t r0;
  uint64_t r1;  // guest stack pointer
  uint64_t r2;
  uint64_t r4_r31[28];  // r4 .. r31, ascending
  uint64_t lr;
  uint64_t special[3];       // only saved and restored with the whole context
  uint32_t msr;              // translated code changes only the bits 0x8020
  uint8_t cr[8][4];          // cr0 .. cr7, written on whole-context restore only
  uint32_t fpscr_host;       // the MXCSR value last loaded on this thread
  uint8_t flags[4];          // only saved and restored with the whole context
  uint32_t indirect_target;  // guest address handed to the indirect-call resolver
  double f[32];
  PPCVRegister v[128];

  // General register n (0..31) in the context's own order.
  uint64_t& gpr(unsigned n) {
    switch (n) {
      case 0:
        return r0;
      case 1:
        return r1;
      case 2:
        return r2;
      case 3:
        return r3;
      default:
        return r4_r31[n - 4];
    }
  }
};

static_assert(sizeof(PPCContext) == 2640);
static_assert(offsetof(PPCContext, r3) == 0);
static_assert(offsetof(PPCContext, r0) == 8);
static_assert(offsetof(PPCContext, r1) == 16);
static_assert(offsetof(PPCContext, r2) == 24);
static_assert(offsetof(PPCContext, r4_r31) == 32);
static_assert(offsetof(PPCContext, lr) == 256);
static_assert(offsetof(PPCContext, special) == 264);
static_assert(offsetof(PPCContext, msr) == 288);
static_assert(offsetof(PPCContext, cr) == 292);
static_assert(offsetof(PPCContext, fpscr_host) == 324);
static_assert(offsetof(PPCContext, flags) == 328);
static_assert(offsetof(PPCContext, indirect_target) == 332);
static_assert(offsetof(PPCContext, f) == 336);
static_assert(offsetof(PPCContext, v) == 592);

// Translated functions, hook stubs and kernel exports: guest arguments and
// results travel in the context; `base` is the host address of guest 0.
using GuestFunction = void (*)(PPCContext& ctx, uint8_t* base);

// One row of the function mapping table: sorted by guest address, ended by a
// row of zeros.
struct FunctionMapping {
  uint64_t guest;
  GuestFunction host;
};
static_assert(sizeof(FunctionMapping) == 16);
