#include "cindral/hooks.h"

namespace cindral {

bool hooks_needed = false;

void BeforeD3DCall(uint8_t, PPCContext&, uint8_t*) {}
void AfterD3DCall(uint8_t, PPCContext&, uint8_t*) {}

}  // namespace cindral
