// The renderer's door into the translated game: the two hooks every hooked
// guest Direct3D call passes through, and the flag its stub tests first.
#pragma once

#include <cstdint>

#include "duv/ppc_context.h"

namespace cindral {

// Set once by Initialize when the trace, the observer or the renderer is on;
// while clear, a hook stub calls the translated function alone.
extern bool hooks_needed;

// Called by the hook stub of call `kind` before and after the translated
// function, with the guest context (arguments in r3 upwards and f1) and the
// guest memory base.  The after-call sees the context as the function left it.
void BeforeD3DCall(uint8_t kind, PPCContext& ctx, uint8_t* base);
void AfterD3DCall(uint8_t kind, PPCContext& ctx, uint8_t* base);

}  // namespace cindral
