#include <atomic>
#include <cstring>

#include "duv/logging.h"
#include "duv/memory.h"
#include "duv/ppc_image.h"

namespace duv::runtime {
namespace {

// Written by InstallFunctionTable before any guest code runs (the count
// first, so that a reader that sees the rows also sees their count).
std::atomic<const FunctionMapping*> g_rows{nullptr};
std::atomic<size_t> g_row_count{0};

spdlog::logger* CpuLog() {
  static const LogCategoryId id = RegisterLogCategory("cpu");
  return GetLoggerRaw(id);
}

// Reached through the resolver for a guest address without a translated
// function. The guest would have jumped into nothing; going back to the
// caller keeps the process alive long enough for the log to say where.
void UnresolvedGuestCall(PPCContext& ctx, uint8_t*) {
  static std::atomic<uint32_t> reports{0};
  const uint32_t n = reports.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n > 32) return;
  if (auto* log = CpuLog()) {
    log->error("indirect call to {:08X}, which has no translated function (lr {:08X}){}",
               ctx.indirect_target, static_cast<uint32_t>(ctx.lr),
               n == 32 ? " (not logged again)" : "");
  }
}

}  // namespace

bool InstallFunctionTable(const PPCImageInfo& image, uint8_t* base, std::string* error) {
  const FunctionMapping* rows = image.functions;
  if (!rows) {
    if (error) *error = "the image has no function mapping table";
    return false;
  }
  // The resolver's binary search needs the order; a table out of order is
  // refused before a single slot is written.
  for (size_t i = 0; rows[i].guest != 0 || rows[i].host != nullptr; ++i) {
    if (i > 0 && rows[i].guest <= rows[i - 1].guest) {
      if (error) {
        *error = "the function mapping table is not sorted at row " + std::to_string(i);
      }
      return false;
    }
  }
  const uint32_t coverage = SlotTableCoverage(image);
  size_t count = 0;
  for (const FunctionMapping* row = rows; row->guest != 0 || row->host != nullptr; ++row) {
    ++count;
    const uint64_t offset = row->guest - image.code_base;
    if (row->guest < image.code_base || offset >= coverage || (offset & 3)) continue;
    const uint32_t slot = SlotAddress(image, static_cast<uint32_t>(row->guest));
    std::memcpy(base + memory::HostOffset(slot), &row->host, sizeof(GuestFunction));
  }
  g_row_count.store(count, std::memory_order_relaxed);
  g_rows.store(rows, std::memory_order_release);
  return true;
}

GuestFunction LookupFunction(uint32_t guest) {
  const FunctionMapping* rows = g_rows.load(std::memory_order_acquire);
  if (!rows) return nullptr;
  const size_t count = g_row_count.load(std::memory_order_relaxed);
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (rows[mid].guest < guest) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < count && rows[low].guest == guest ? rows[low].host : nullptr;
}

GuestFunction ResolveIndirectFunction(uint32_t guest) {
  GuestFunction function = LookupFunction(guest);
  return function ? function : &UnresolvedGuestCall;
}

}  // namespace duv::runtime
