#include "counting_hooks.h"

#include "cindral/hooks.h"

namespace translated_code_test {

HookLog& Hooks() {
  static HookLog log;
  return log;
}

namespace {
void Record(uint8_t kind, bool after, const PPCContext& ctx) {
  HookLog& log = Hooks();
  std::lock_guard lock(log.mutex);
  log.events.push_back({kind, after, static_cast<uint32_t>(ctx.r3), static_cast<uint32_t>(ctx.lr)});
}
}  // namespace

}  // namespace translated_code_test

namespace cindral {

bool hooks_needed = false;

void BeforeD3DCall(uint8_t kind, PPCContext& ctx, uint8_t*) {
  translated_code_test::Record(kind, false, ctx);
}

void AfterD3DCall(uint8_t kind, PPCContext& ctx, uint8_t*) {
  translated_code_test::Record(kind, true, ctx);
}

}  // namespace cindral
