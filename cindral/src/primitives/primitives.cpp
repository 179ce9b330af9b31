// The renderer's index buffers for primitive processing.
#include "primitives/primitives.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include "duv/logging.h"
#include "gfx/device.h"
#include "platform/memory_blocks.h"

namespace cindral {

namespace {

// The converted-index error goes to "core" with the place it comes from.
void LogFrameFull() {
  // Registration happens once, on the first failure, because the id is a function-local static.
  // The logger is looked up again on each call and may be null.
  static const duv::LogCategoryId id = duv::RegisterLogCategory("core");
  spdlog::logger* logger = duv::GetLoggerRaw(id);
  if (!logger || !logger->should_log(spdlog::level::err)) return;
  logger->log(
      spdlog::source_loc{
          "cindral/src/primitives", __LINE__,
          "virtual cindral::Primitives::RequestHostConvertedIndexBufferForCurrentFrame"},
      spdlog::level::err, "[cindral] converted indices: the frame needs more than {} MB", 32);
}

}  // namespace

void Primitives::FreeAligned::operator()(uint8_t* p) const {
  platform::FreeAligned(p);
}

Primitives::Primitives(const duv::graphics::RegisterFile& registers, duv::memory::Memory& memory,
                       duv::graphics::SharedMemory& guest_memory, gfx::Device& device,
                       gfx::Context& context)
    : PrimitiveProcessor(registers, memory, guest_memory), device_(device), context_(context) {}

Primitives::~Primitives() {
  // Called here because the base destructor runs only after this class's members are destroyed.
  ShutdownCommon();
  converted_index_offsets_ = {};
  converted_staging_.reset();
  converted_index_buffer_.reset();
  builtin_index_buffer_.reset();
}

bool Primitives::Initialize() {
  if (!InitializeCommon(true, false, false, false, false, false)) return false;
  gfx::BufferDesc desc;
  desc.name = "Cindral converted indices";
  desc.size = kConvertedBytes;
  desc.bind_flags = gfx::BIND_INDEX_BUFFER;
  desc.usage = gfx::Usage::Default;
  converted_index_buffer_ = device_.CreateBuffer(desc);
  // 16-byte aligned, so that co-aligned copies line up with the guest data.
  converted_staging_.reset(static_cast<uint8_t*>(platform::AllocateAligned(64, kConvertedBytes)));
  if (converted_staging_) std::memset(converted_staging_.get(), 0, kConvertedBytes);
  return converted_index_buffer_ != nullptr && converted_staging_ != nullptr;
}

bool Primitives::CreateBuiltinIndexBuffer(uint64_t size, const std::function<void(void*)>& filler) {
  std::vector<uint8_t> data(size, 0);
  // The filler must stay within `size` bytes. It runs before the buffer is created because the
  // finished bytes are passed in as the initial contents.
  filler(data.data());
  gfx::BufferDesc desc;
  desc.name = "Cindral built-in indices";
  desc.size = size;
  desc.bind_flags = gfx::BIND_INDEX_BUFFER;
  desc.usage = gfx::Usage::Immutable;
  builtin_index_buffer_ = device_.CreateBuffer(desc, data.data());
  return builtin_index_buffer_ != nullptr;
}

void* Primitives::RequestHostConvertedIndexBufferForCurrentFrame(uint32_t width, uint32_t count,
                                                                 bool coalign,
                                                                 uint32_t coalign_address,
                                                                 uint64_t& ref) {
  if (!converted_staging_) return nullptr;
  // The count is widened to 64 bits first, so a huge request fails the capacity check instead of
  // wrapping. Co-alignment reserves 16 more bytes because the pointer may move forward by up to
  // 15.
  const uint64_t bytes = uint64_t{count} * (width ? 4 : 2) + (coalign ? 16 : 0);
  // Starts are rounded up to 4, so 32-bit indices stay aligned after an odd number of 16-bit ones:
  // three of those use 6 bytes and the next request starts at 8.
  const uint64_t start = (uint64_t{frame_used_bytes_} + 3) & ~uint64_t{3};
  // A refused request changes neither `ref` nor the space used, so a smaller one may still fit in
  // the same frame.
  if (start + bytes > kConvertedBytes) {
    LogFrameFull();
    return nullptr;
  }
  uint8_t* pointer = converted_staging_.get() + start;
  if (coalign) {
    // Moves the pointer until its low four bits equal those of the guest address: with a pointer
    // ending in 4 and an address ending in C, it moves 8 bytes.
    pointer += (coalign_address - reinterpret_cast<uintptr_t>(pointer)) & 15;
  }
  frame_used_bytes_ = static_cast<uint32_t>(start + bytes);
  ref = converted_index_offsets_.size();
  converted_index_offsets_.push_back(static_cast<uint64_t>(pointer - converted_staging_.get()));
  return pointer;
}

bool Primitives::FlushConvertedIndices() {
  if (frame_uploaded_bytes_ >= frame_used_bytes_ || !converted_index_buffer_) return false;
  // Sends just the new range: with 60 bytes uploaded and 100 used, 40 bytes go to offset 60.
  // Indices must be written before this call, since a range already uploaded is not sent again in
  // the frame.
  context_.UpdateBuffer(*converted_index_buffer_, frame_uploaded_bytes_,
                        frame_used_bytes_ - frame_uploaded_bytes_,
                        converted_staging_.get() + frame_uploaded_bytes_);
  frame_uploaded_bytes_ = frame_used_bytes_;
  return true;
}

void Primitives::EndFrame() {
  // Cleared before the offsets are, because a `ref` from this frame means nothing once they are
  // gone.
  ClearPerFrameCache();
  frame_used_bytes_ = 0;
  frame_uploaded_bytes_ = 0;
  converted_index_offsets_.clear();
}

}  // namespace cindral
