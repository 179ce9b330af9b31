#include "tamba_pch.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "duv/logging.h"
#include "duv/memory.h"
#include "platform/text_encoding.h"

namespace {

spdlog::logger* CpuLog() {
  static const duv::LogCategoryId id = duv::RegisterLogCategory("cpu");
  return duv::GetLoggerRaw(id);
}

// The guest's text, cut where the guest reservation ends and mended where it
// is not UTF-8, so that a wild pointer or length cannot read past guest
// memory or spoil the log file.
std::string GuestText(uint8_t* base, uint32_t address, uint32_t length) {
  const uint64_t start = duv::memory::HostOffset(address);
  const uint64_t available = duv::memory::kReservationSize - start;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(length, available));
  return platform::SanitizeUtf8(
      std::string_view(reinterpret_cast<const char*>(base + start), size));
}

}  // namespace

void ppc_trap(PPCContext& ctx, uint8_t* base, uint16_t type) {
  spdlog::logger* log = CpuLog();
  if (!log) return;
  switch (type) {
    case 0:
    case 22:
      log->warn("tw/td trap hit (type {})", type);
      break;
    case 20:
    case 26:
      if (log->should_log(spdlog::level::debug)) {
        log->debug("(service trap) {}", GuestText(base, static_cast<uint32_t>(ctx.r3),
                                                  static_cast<uint32_t>(ctx.r4_r31[0] & 0xFFFF)));
      }
      break;
    case 25:
      break;
    default:
      log->warn("Unknown trap type {}", type);
      break;
  }
}
