/*
 * Turns the renderer's hook calls into a log that tests can read back. BeforeD3DCall and
 * AfterD3DCall both pass through Record, which adds one event to the single log behind Hooks(),
 * under that log's mutex.
 */
#include "counting_hooks.h"

#include "cindral/hooks.h"
#include "guest_layout.h"
#include "platform/byte_order.h"

namespace translated_code_test {

HookLog& Hooks() {
  static HookLog log;
  return log;
}

namespace {
void Record(uint8_t kind, bool after, const PPCContext& ctx, const uint8_t* base) {
  namespace image = tamba::image;
  const uint32_t device = platform::LoadBE<uint32_t>(base + image::kDevicePointerAddress);
  // A device pointer of 0 logs 0 for both fields, so a hook that runs before the device is set
  // reads no stray guest memory.
  const auto word = [&](uint32_t offset) {
    return device ? platform::LoadBE<uint32_t>(base + device + offset) : 0;
  };
  HookLog& log = Hooks();
  std::lock_guard lock(log.mutex);
  log.events.push_back({kind, after, static_cast<uint32_t>(ctx.r3), static_cast<uint32_t>(ctx.lr),
                        word(image::device::kCommandBufferWrite),
                        word(image::device::kInlineDrawEnd)});
}
}  // namespace

}  // namespace translated_code_test

namespace cindral {

bool hooks_needed = false;

void BeforeD3DCall(uint8_t kind, PPCContext& ctx, uint8_t* base) {
  translated_code_test::Record(kind, false, ctx, base);
}

void AfterD3DCall(uint8_t kind, PPCContext& ctx, uint8_t* base) {
  translated_code_test::Record(kind, true, ctx, base);
}

}  // namespace cindral
