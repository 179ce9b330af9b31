#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "duv/logging.h"
#include "duv/ppc_image.h"

namespace duv::runtime {
namespace {

// Held by pointer: a setjmp point keeps the buffer's address, so the map
// may rehash but the buffers never move.
using JumpBufferMap = std::unordered_map<uint32_t, std::unique_ptr<GuestJumpBuffer>>;

JumpBufferMap& ThreadJumpBuffers() {
  thread_local std::unique_ptr<JumpBufferMap> map;
  if (!map) map = std::make_unique<JumpBufferMap>();
  return *map;
}

}  // namespace

GuestJumpBuffer& GuestJumpBufferFor(uint32_t guest_buffer) {
  std::unique_ptr<GuestJumpBuffer>& entry = ThreadJumpBuffers()[guest_buffer];
  if (!entry) entry = std::make_unique<GuestJumpBuffer>();
  return *entry;
}

}  // namespace duv::runtime

void GuestLongjmp(uint32_t buffer, int32_t value) {
  auto& map = duv::runtime::ThreadJumpBuffers();
  auto it = map.find(buffer);
  if (it == map.end()) {
    static const duv::LogCategoryId id = duv::RegisterLogCategory("cpu");
    if (auto* log = duv::GetLoggerRaw(id)) {
      log->critical("guest longjmp to {:08X}, which no setjmp on this thread registered", buffer);
    }
    duv::FlushLogging();
    std::abort();
  }
  std::longjmp(it->second->buffer, value);
}
