// Primitive processing: the decision of how each guest draw is drawn, the
// built-in index buffer, and the per-frame cache of rewritten indices.
#include "duv/graphics/primitive_processor.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duv/graphics/options.h"
#include "duv/graphics/register_file.h"
#include "duv/graphics/shared_memory.h"
#include "duv/logging.h"
#include "duv/memory.h"

namespace duv::graphics {

namespace {

constexpr uint32_t kVgtMultiPrimIbResetIndx = 0x2103;
constexpr uint32_t kVgtDmaBase = 0x21FA;
constexpr uint32_t kVgtDmaSize = 0x21FB;
constexpr uint32_t kVgtDrawInitiator = 0x21FC;
constexpr uint32_t kPaSuScModeCntl = 0x2205;
constexpr uint32_t kVgtOutputPathCntl = 0x2284;
constexpr uint32_t kVgtHosCntl = 0x2285;

constexpr uint32_t kPhysicalSize = 0x20000000;
// Marks an absent built-in range, an empty free list and the end of a bucket list, because zero is
// both a valid buffer offset and a valid entry number.
constexpr uint64_t kNone64 = ~uint64_t{0};
// Guest types 0-15 whose strips and fans a reset index cuts.
constexpr uint32_t kResetTypeMask = 0xD068;

// Built-in ranges.
constexpr uint32_t kQuadStripsWithPoints = 65535;
// The vertex count is a 16-bit field, so a draw has at most 65535 vertices. That allows 65535
// points, 65535 / 3 = 21845 rectangles, 65535 - 2 = 65533 fan triangles and 65535 / 4 = 16383
// whole quads.
constexpr uint32_t kQuadStripsRectanglesOnly = 21845;
constexpr uint32_t kFanTriangles = 65533;
constexpr uint32_t kQuadListQuads = 16383;

constexpr const char* kSourceFile = "sdk/src/graphics/primitive_processor";
constexpr const char* kProcessFunction = "duv::graphics::PrimitiveProcessor::Process";

// The function-local static registers the category once, on the first call, even if several
// threads arrive together.
spdlog::logger* GpuLog() {
  static const duv::LogCategoryId id = duv::RegisterLogCategory("gpu");
  return duv::GetLoggerRaw(id);
}

// The level is tested before any formatting, so a disabled message costs little. The line is a
// parameter because __LINE__ must expand at the call site, while the function name is fixed to
// Process even for messages from its helpers.
template <typename... Args>
void Log(spdlog::level::level_enum level, int line, fmt::format_string<Args...> format,
         Args&&... args) {
  spdlog::logger* logger = GpuLog();
  if (!logger || !logger->should_log(level)) return;
  logger->log(spdlog::source_loc{kSourceFile, line, kProcessFunction}, level, format,
              std::forward<Args>(args)...);
}

[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s\n  Expression: %s\n  Location: %s:%d\n",
               "Cache entries only store list links within two buckets", expression, file, line);
  // abort() need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// Applied to the reset index once, so that the scans can compare it with raw guest memory instead
// of swapping each index they read. For example, 0x00FFFFFF becomes 0xFFFFFF00 with kSwap8In32 and
// 0xFF00FFFF with kSwap8In16. Each of these swaps is its own inverse.
uint32_t SwapToGuestOrder(uint32_t value, uint32_t swap) {
  switch (swap) {
    case kSwap8In16:
      return ((value >> 8) & 0x00FF00FFu) | ((value << 8) & 0xFF00FF00u);
    case kSwap8In32:
      return __builtin_bswap32(value);
    case kSwap16In32:
      return std::rotl(value, 16);
    default:
      return value;
  }
}

// The default stands for quad lists. Points and rectangles go through ProcessExpanded, so fans,
// line loops and quad lists are the types whose host type can still differ when this is called.
HostCountFunction HostCountFor(uint32_t guest_type) {
  switch (guest_type) {
    case primitive::kTriangleFan:
      return &TriangleFanHostCount;
    case primitive::kLineLoop:
      return &LineLoopHostCount;
    default:
      return &QuadListHostCount;
  }
}

}  // namespace

// [SECTION] Life
PrimitiveProcessor::PrimitiveProcessor(const RegisterFile& registers, duv::memory::Memory& memory,
                                       SharedMemory& shared_memory)
    : registers_(registers), memory_(memory), shared_memory_(shared_memory) {}

PrimitiveProcessor::~PrimitiveProcessor() {
  ShutdownCommon();
}

// Settles which primitive types must be rewritten, then builds one index buffer holding just the
// ranges those rewrites need. Where the host supports fans, loops or quad lists, an option can
// still force the conversion; without support it is unconditional. Line loops need no range here,
// because ProcessAutoIndexed handles them with one extra vertex.
bool PrimitiveProcessor::InitializeCommon(bool host_full_32bit_indices, bool host_triangle_fans,
                                          bool host_line_loops, bool host_quad_lists,
                                          bool host_point_sprites, bool host_rectangle_lists) {
  host_full_32bit_indices_ = host_full_32bit_indices;
  convert_triangle_fans_ = host_triangle_fans ? QueryForceConvertTriangleFansToLists() : true;
  convert_line_loops_ = host_line_loops ? QueryForceConvertLineLoopsToStrips() : true;
  convert_quad_lists_ = host_quad_lists ? QueryForceConvertQuadListsToTriangleLists() : true;
  expand_point_lists_ = !host_point_sprites;
  expand_rectangle_lists_ = !host_rectangle_lists;

  uint64_t size = 0;
  uint32_t quad_strips = 0;
  builtin_quad_strips_offset_ = builtin_triangle_fans_offset_ = builtin_quad_lists_offset_ =
      kNone64;
  if (expand_point_lists_ || expand_rectangle_lists_) {
    quad_strips = expand_point_lists_ ? kQuadStripsWithPoints : kQuadStripsRectanglesOnly;
    builtin_quad_strips_offset_ = 0;
    // Each quad takes four 32-bit indices plus a 32-bit restart index, 20 bytes in all, and the
    // last quad has no restart after it. Three quads take 3 * 20 - 4 = 56 bytes.
    size = uint64_t{quad_strips} * 20 - 4;
  }
  if (convert_triangle_fans_) {
    size = (size + 3) & ~uint64_t{3};
    builtin_triangle_fans_offset_ = size;
    // The triangles use 16-bit indices: 65533 * 3 * 2 = 393198 bytes. That is not a multiple of
    // four, but the quad list range after it is also 16-bit and needs only two-byte alignment.
    size += uint64_t{kFanTriangles} * 3 * 2;
  }
  if (convert_quad_lists_) {
    size = (size + 1) & ~uint64_t{1};
    builtin_quad_lists_offset_ = size;
    size += uint64_t{kQuadListQuads} * 6 * 2;
  }
  if (size == 0) return true;
  const uint64_t strips_at = builtin_quad_strips_offset_, fans_at = builtin_triangle_fans_offset_,
                 quads_at = builtin_quad_lists_offset_;
  // Everything is captured by value, so the filler does not depend on this function's locals still
  // being alive when CreateBuiltinIndexBuffer runs it.
  auto filler = [=](void* data) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (strips_at != kNone64) {
      auto* out = reinterpret_cast<uint32_t*>(bytes + strips_at);
      for (uint32_t i = 0; i < quad_strips; ++i) {
        // The restart goes before each quad except the first, so the first 5 * n - 1 indices draw
        // exactly n quads: 0 1 2 3, restart, 4 5 6 7, and so on. The highest index is 4 * 65534 +
        // 3 = 262139, which is why this range is 32-bit.
        if (i) *out++ = 0xFFFFFFFFu;
        for (uint32_t k = 0; k < 4; ++k)
          *out++ = 4 * i + k;
      }
    }
    if (fans_at != kNone64) {
      auto* out = reinterpret_cast<uint16_t*>(bytes + fans_at);
      // Triangle k is (k + 1, k + 2, 0), a rotation of (0, k + 1, k + 2) that keeps the winding.
      // The highest index is 65534, so 0xFFFF never appears. A shorter fan uses a prefix of the
      // same table.
      for (uint32_t k = 0; k < kFanTriangles; ++k) {
        *out++ = static_cast<uint16_t>(k + 1);
        *out++ = static_cast<uint16_t>(k + 2);
        *out++ = 0;
      }
    }
    if (quads_at != kNone64) {
      auto* out = reinterpret_cast<uint16_t*>(bytes + quads_at);
      for (uint32_t q = 0; q < kQuadListQuads; ++q) {
        const uint16_t a = static_cast<uint16_t>(4 * q);
        // Splits a quad along its first diagonal: vertices 0 1 2 3 give triangles 0 1 2 and 0 2 3.
        // The last quad ends at 4 * 16382 + 3 = 65531, which still fits in 16 bits.
        for (uint16_t v :
             {a, uint16_t(a + 1), uint16_t(a + 2), a, uint16_t(a + 2), uint16_t(a + 3)}) {
          *out++ = v;
        }
      }
    }
  };
  if (!CreateBuiltinIndexBuffer(size, filler)) {
    ShutdownCommon();
    return false;
  }
  return true;
}

// CacheLookup registers the callback on a miss, before anything can be committed, so a null
// callback means the cache has never held an entry and there is nothing to release.
void PrimitiveProcessor::ShutdownCommon() {
  if (!cache_callback_) return;
  {
    // The lock is released before unregistering, because OnGuestMemoryWritten takes the same
    // mutex. A callback that arrives in between finds an empty bucket summary and drops nothing.
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_map_.clear();
    cache_free_ = kNone64;
    std::fill(std::begin(cache_bucket_bits_), std::end(cache_bucket_bits_), 0);
    cache_bucket_summary_ = 0;
  }
  memory_.UnregisterPhysicalMemoryInvalidationCallback(cache_callback_);
  cache_callback_ = nullptr;
  // The entries are freed after unregistering, when no callback should index them any more. The
  // free list was emptied above because its numbers refer to these entries.
  cache_entries_ = {};
}

// [SECTION] Process
bool PrimitiveProcessor::Process(ProcessedDraw& result) {
  const uint32_t* r = registers_.values;
  // Bits 0-5 hold the primitive type, 6-7 the index source, 8-9 the major mode, 11 the index width
  // and 16-31 the count. For example, 0x00060804 is six 32-bit indices from a guest buffer, with
  // type 4.
  const uint32_t initiator = r[kVgtDrawInitiator];
  const uint32_t guest_type = initiator & 63;
  const uint32_t source = (initiator >> 6) & 3;
  const uint32_t major_mode = (initiator >> 8) & 3;
  const bool index_32bit = (initiator >> 11) & 1;
  uint32_t count = initiator >> 16;
  const uint32_t mode = r[kVgtHosCntl] & 3;

  // The draw is built in a local and copied to the result at the end, so a failed call leaves the
  // caller's object unchanged. The stage kind must start at zero, because HostPrimitiveType does
  // not write it for types without a special stage.
  ProcessedDraw draw;
  uint32_t host_type = 0, stage_kind = 0;
  // The output path register alone is not enough: a type below 16 with major mode 0 is drawn
  // without tessellation whatever that register says.
  const bool tessellated =
      (major_mode != 0 || guest_type >= 16) && (r[kVgtOutputPathCntl] & 3) == 1;
  if (!HostPrimitiveType(guest_type, tessellated, mode, host_type, stage_kind)) return false;

  // The low 24 bits give the buffer's size in indices, and the top two bits give the swap mode.
  const uint32_t dma_size = r[kVgtDmaSize];
  if (source == 0 && count > (dma_size & 0xFFFFFF)) {
    Log(spdlog::level::warn, __LINE__,
        "Primitive processor: {} vertices attempted to be drawn with an index buffer only "
        "containing {}. Should be fetching zero indices instead of overflowing ones, but this is "
        "a rare situation, so not handled yet. Report the game to Zuziz developers!",
        count, dma_size & 0xFFFFFF);
    count = dma_size & 0xFFFFFF;
  }
  draw.guest_primitive = guest_type;
  draw.host_primitive = host_type;
  draw.host_stage_kind = stage_kind;
  draw.tessellation_mode = mode;
  draw.guest_index_count = count;
  // This is the default for draws passed through unchanged. The helpers below replace it when they
  // change the number of indices.
  draw.host_index_count = count;

  // Needed for the auto-indexed path. ProcessIndexed derives the same condition from the stage
  // kind and mode stored in the draw.
  const bool adaptive = tessellated && mode == 2;
  // Stage kinds 9 and 10 mark expanded points and rectangles. They are tested before the index
  // source because ProcessExpanded deals with both sources itself.
  if (stage_kind == 9 || stage_kind == 10) {
    if (!ProcessExpanded(draw, source, dma_size, index_32bit, count)) return false;
  } else if (source == 2) {
    if (!ProcessAutoIndexed(draw, adaptive, count)) return false;
  } else if (source == 0) {
    if (!ProcessIndexed(draw, dma_size, index_32bit, count)) return false;
  } else {
    Log(spdlog::level::err, __LINE__,
        "Primitive processor: Unsupported vertex index source {}. Report the game to Zuziz "
        "developers!",
        source);
    return false;
  }

  // The range is requested when the draw still refers to the guest's indices. A converted draw
  // uses its own copy and a built-in or unindexed draw has no guest buffer, so those skip the
  // request. The size comes from the guest count, since the host count may describe the built-in
  // buffer.
  if (draw.index_source == kGuestBuffer || draw.index_source == kBuiltinWithGuestBuffer) {
    const uint32_t size = count * (index_32bit ? 4u : 2u);
    if (!shared_memory_.RequestRange(draw.guest_index_address, size)) {
      Log(spdlog::level::err, __LINE__,
          "PrimitiveProcessor: Failed to request index buffer 0x{:08X}, 0x{:X} bytes needed, in "
          "the shared memory",
          draw.guest_index_address, size);
      return false;
    }
  }
  result = draw;
  return true;
}

// Picks the type the host will draw and the stage kind. A host type that differs from the guest
// type is the signal by which ProcessAutoIndexed and ProcessIndexed know that they must convert.
bool PrimitiveProcessor::HostPrimitiveType(uint32_t guest_type, bool tessellated, uint32_t mode,
                                           uint32_t& host_type, uint32_t& stage_kind) const {
  if (tessellated) {
    // Triangle and quad lists are accepted in modes 0 and 1 only, while the patch types are
    // accepted in any mode. An adaptive draw, mode 2, is therefore always a patch.
    if (guest_type == primitive::kTriangleList && mode <= 1) {
      host_type = primitive::kTriangleList, stage_kind = 3;
    } else if (guest_type == primitive::kQuadList && mode <= 1) {
      host_type = primitive::kQuadList, stage_kind = 5;
    } else if (guest_type == primitive::kTrianglePatch) {
      host_type = primitive::kTrianglePatch, stage_kind = 4;
    } else if (guest_type == primitive::kQuadPatch) {
      host_type = primitive::kQuadPatch, stage_kind = 6;
    } else {
      Log(spdlog::level::err, __LINE__,
          "Primitive processor: Unsupported tessellation mode {} for primitive type {}. Report "
          "the game to Zuziz developers!",
          mode, guest_type);
      return false;
    }
  } else {
    switch (guest_type) {
      case primitive::kPointList:
        // An expanded point becomes its own four-vertex strip, cut from the next one by a restart
        // index, hence the strip type together with stage kind 9. Rectangles below work the same
        // way with kind 10.
        host_type = expand_point_lists_ ? primitive::kTriangleStrip : primitive::kPointList;
        stage_kind = expand_point_lists_ ? 9 : 0;
        break;
      case primitive::kLineList:
      case primitive::kLineStrip:
      case primitive::kTriangleList:
      case primitive::kTriangleStrip:
        host_type = guest_type;
        break;
      case primitive::kTriangleFan:
        host_type = convert_triangle_fans_ ? primitive::kTriangleList : primitive::kTriangleFan;
        break;
      case primitive::kRectangleList:
        host_type = expand_rectangle_lists_ ? primitive::kTriangleStrip : primitive::kRectangleList;
        stage_kind = expand_rectangle_lists_ ? 10 : 0;
        break;
      case primitive::kLineLoop:
        host_type = convert_line_loops_ ? primitive::kLineStrip : primitive::kLineLoop;
        break;
      case primitive::kQuadList:
        host_type = convert_quad_lists_ ? primitive::kTriangleList : primitive::kQuadList;
        break;
      default:
        Log(spdlog::level::err, __LINE__,
            "Primitive processor: Unsupported primitive type {}. Report the game to Zuziz "
            "developers!",
            guest_type);
        return false;
    }
  }
  return true;
}

// Draws each point, or each group of three rectangle vertices, as one quad from the built-in
// strips. The host count, width and restart describe the built-in indices; the guest's own buffer,
// if there is one, travels alongside as an address and a swap mode.
bool PrimitiveProcessor::ProcessExpanded(ProcessedDraw& draw, uint32_t source, uint32_t dma_size,
                                         bool index_32bit, uint32_t count) {
  const uint32_t* r = registers_.values;
  const uint32_t guest_type = draw.guest_primitive;
  // The division drops an incomplete rectangle: seven vertices make two rectangles, which need 5 *
  // 2 - 1 = 9 host indices.
  const uint32_t n = guest_type == primitive::kPointList ? count : count / 3;
  // Zero quads need their own case, since 5 * 0 - 1 would wrap to 0xFFFFFFFF in unsigned
  // arithmetic.
  draw.host_index_count = n ? 5 * n - 1 : 0;
  draw.host_index_width = 1;
  draw.host_restart_enabled = true;
  draw.host_index_buffer_ref = builtin_quad_strips_offset_;
  if (source == 2) {
    draw.index_source = kBuiltin;
    draw.host_index_swap = kNoSwap;
  } else if (source == 0) {
    draw.index_source = kBuiltinWithGuestBuffer;
    uint32_t swap = dma_size >> 30;
    if (!index_32bit && swap >= kSwap8In32) {
      Log(spdlog::level::warn, __LINE__,
          "Primitive processor: 32-bit endian swap mode {} is used for 16-bit indices. This "
          "shouldn't normally be happening, but report the game to Zuziz developers for "
          "investigation of the intended behavior (ignore or actually swap across adjacent "
          "indices)! Currently disabling the swap for 16-and-32 and replacing 8-in-32 with "
          "8-in-16.",
          swap);
      swap = swap == kSwap8In32 ? kSwap8In16 : kNoSwap;
    }
    // This swap applies to the guest's indices. The built-in ones are written in host order.
    draw.host_index_swap = swap;
    // Rounds the address down to a whole index: 0x1003 becomes 0x1002 for 16-bit indices and
    // 0x1000 for 32-bit ones.
    const uint32_t address = r[kVgtDmaBase] & (index_32bit ? ~3u : ~1u);
    const uint32_t size = count * (index_32bit ? 4u : 2u);
    // Written as a subtraction because address + size could wrap past 32 bits. The first test
    // keeps the subtraction itself from going below zero.
    if (address > kPhysicalSize || size > kPhysicalSize - address) {
      Log(spdlog::level::err, __LINE__,
          "Primitive processor: Index buffer at 0x{:08X}, 0x{:X} bytes required, is out of "
          "the physical memory bounds",
          address, size);
      return false;
    }
    draw.guest_index_address = address;
  } else {
    Log(spdlog::level::err, __LINE__,
        "Primitive processor: Unsupported vertex index source {}. Report the game to Zuziz "
        "developers!",
        source);
    return false;
  }
  return true;
}

// Handles draws whose vertices are simply numbered from zero. Unless the host type differs, they
// stay unindexed. Fans and quad lists take a prefix of a built-in 16-bit range, so no guest memory
// is read and nothing goes through the cache.
bool PrimitiveProcessor::ProcessAutoIndexed(ProcessedDraw& draw, bool adaptive, uint32_t count) {
  const uint32_t guest_type = draw.guest_primitive, host_type = draw.host_primitive;
  if (adaptive) {
    Log(spdlog::level::err, __LINE__,
        "Primitive processor: Adaptive tessellation requires 32-bit floating-point edge "
        "tessellation factors in the index buffer, but no index buffer is provided by the "
        "guest.");
    return false;
  }
  draw.index_source = kNone;
  draw.host_index_width = 0;
  draw.host_index_swap = kNoSwap;
  if (host_type != guest_type) {
    if (guest_type == primitive::kTriangleFan) {
      draw.index_source = kBuiltin;
      draw.host_index_buffer_ref = builtin_triangle_fans_offset_;
      draw.host_index_count = TriangleFanHostCount(count);
    } else if (guest_type == primitive::kQuadList) {
      draw.index_source = kBuiltin;
      draw.host_index_buffer_ref = builtin_quad_lists_offset_;
      draw.host_index_count = QuadListHostCount(count);
    } else if (guest_type == primitive::kLineLoop) {
      // A loop is drawn as a strip with one more vertex. Five vertices give a host count of 6 and
      // a closing index of 5, the number of the extra vertex. Zero can mean that there is none,
      // because a real closing index is at least 2.
      draw.host_index_count = count < 2 ? 0 : count + 1;
      draw.line_loop_closing_index = count < 2 ? 0 : count;
    }
  }
  return true;
}

// Checks the buffer, then sets the draw up to use the guest's indices in place. At most one of the
// rewrites below then replaces that setup, and each keeps its result in the per-frame cache.
bool PrimitiveProcessor::ProcessIndexed(ProcessedDraw& draw, uint32_t dma_size, bool index_32bit,
                                        uint32_t count) {
  const uint32_t* r = registers_.values;
  const uint32_t guest_type = draw.guest_primitive;
  const bool adaptive =
      draw.host_stage_kind >= 3 && draw.host_stage_kind <= 6 && draw.tessellation_mode == 2;
  uint32_t swap = dma_size >> 30;
  if (!index_32bit && swap >= kSwap8In32) {
    Log(spdlog::level::warn, __LINE__,
        "Primitive processor: 32-bit endian swap mode {} is used for 16-bit indices. This "
        "shouldn't normally be happening, but report the game to Zuziz developers for "
        "investigation of the intended behavior (ignore or actually swap across adjacent "
        "indices)! Currently disabling the swap for 16-and-32 and replacing 8-in-32 with "
        "8-in-16.",
        swap);
    swap = swap == kSwap8In32 ? kSwap8In16 : kNoSwap;
  }

  bool reset = false;
  uint32_t reset_value = 0;
  if (adaptive) {
    if (!index_32bit) {
      Log(spdlog::level::err, __LINE__,
          "Primitive processor: Adaptive tessellation requires 32-bit floating-point edge "
          "tessellation factors in the index buffer, but 16-bit index buffer is provided by the "
          "guest.");
      return false;
    }
  } else if ((r[kPaSuScModeCntl] >> 21 & 1) && guest_type < 16 &&
             (kResetTypeMask >> guest_type & 1)) {
    // The register value is cut to 24 bits and put in guest byte order, ready to be compared with
    // unswapped memory.
    reset_value = SwapToGuestOrder(r[kVgtMultiPrimIbResetIndx] & 0xFFFFFF, swap);
    // A 16-bit index can never equal a larger reset value, so such a draw has no resets. A reset
    // index of 0x12345 with 16-bit indices leaves this false.
    reset = index_32bit || reset_value < 0x10000;
  }

  const uint32_t address = r[kVgtDmaBase] & (index_32bit ? ~3u : ~1u);
  const uint32_t size = count * (index_32bit ? 4u : 2u);
  if (address > kPhysicalSize || size > kPhysicalSize - address) {
    Log(spdlog::level::err, __LINE__,
        "Primitive processor: Index buffer at 0x{:08X}, 0x{:X} bytes required, is out of the "
        "physical memory bounds",
        address, size);
    return false;
  }
  // The 32-bit mask depends on the swap because the comparison is done in guest byte order, where
  // the 24 significant bits sit in different places for different swaps.
  const uint32_t mask = index_32bit ? kIndexMask24[swap] : 0xFFFF;
  draw.guest_index_address = address;
  draw.index_source = kGuestBuffer;
  draw.host_index_width = index_32bit ? 1 : 0;
  draw.host_index_swap = swap;
  draw.host_restart_enabled = false;
  // The bounds check must come first, as this pointer is read for the whole count. Both typed
  // views below alias the same address, and the index width decides which one is used.
  const void* guest = memory_.TranslatePhysical(address);
  const GuestIndices indices{address,
                             count,
                             index_32bit,
                             swap,
                             reset_value,
                             mask,
                             static_cast<const uint16_t*>(guest),
                             static_cast<const uint32_t*>(guest)};

  if (draw.host_primitive != guest_type) {
    // Fans, line loops and quad lists the host cannot draw.
    return ConvertGuestIndices(draw, indices, reset);
  }
  if (reset) {
    draw.host_restart_enabled = true;
    // 0xFFFF is already the restart value for 16-bit host indices and reads the same with its
    // bytes swapped, so the guest buffer can be used without a scan or a copy.
    if (!index_32bit && reset_value == 0xFFFF) return true;
    return ReplaceResetIndices(draw, indices);
  }
  if (index_32bit && draw.host_stage_kind >= 3 && draw.host_stage_kind <= 6 &&
      !host_full_32bit_indices_) {
    return MaskTessellationIndices(draw, indices);
  }
  return true;
}

// Copies just the fields a rewrite decides. The primitive types, stage, guest count and address
// remain those of the current draw. Cache hits and new results both go through here, so they give
// the same draw.
void PrimitiveProcessor::ApplyCachedResult(const CachedResult& c, ProcessedDraw& draw) {
  draw.host_index_count = c.host_index_count;
  draw.index_source = c.index_source;
  draw.host_index_width = c.host_index_width;
  draw.host_index_swap = c.host_index_swap;
  draw.host_restart_enabled = c.host_restart_enabled;
  draw.host_index_buffer_ref = c.host_index_buffer_ref;
}

// Turns fans, loops or quads into a type the host draws. With resets, the buffer is split into
// sections that are converted separately, so no primitive spans a reset. Failure returns before
// the lookup is marked filled, which keeps the incomplete result out of the cache.
bool PrimitiveProcessor::ConvertGuestIndices(ProcessedDraw& draw, const GuestIndices& indices,
                                             bool reset) {
  const uint32_t address = indices.address, count = indices.count, swap = indices.swap;
  const bool index_32bit = indices.index_32bit;
  const uint16_t* guest16 = indices.guest16;
  const uint32_t* guest32 = indices.guest32;
  const uint32_t guest_type = draw.guest_primitive, reset_value = indices.reset_value,
                 mask = indices.mask;
  // The guest type is part of the key because the same indices convert differently as a fan, a
  // loop or a quad list.
  CacheLookup lookup(*this, MakeConversionKey(address, count, index_32bit, swap, reset, reset_value,
                                              guest_type, false));
  if (lookup.state == CacheLookup::kHit) {
    ApplyCachedResult(lookup.result, draw);
    return true;
  }
  const HostCountFunction host_count = HostCountFor(guest_type);
  uint32_t total;
  if (reset) {
    total = index_32bit ? SplitSections32(host_count, guest32, count, reset_value, mask, sections_)
                        : SplitSections16(host_count, guest16, count,
                                          static_cast<uint16_t>(reset_value), sections_);
  } else {
    // Without resets the whole buffer is a single section from index 0, so the converters below
    // need no separate path. The member list is emptied first because it still holds the previous
    // draw's sections.
    sections_.clear();
    total = host_count(count);
    sections_.push_back({0, count, total});
  }
  CachedResult c;
  c.index_source = kConverted;
  c.host_index_width = index_32bit ? 1 : 0;
  c.host_index_swap = swap;
  c.host_restart_enabled = false;
  c.host_index_count = total;
  if (total != 0) {
    // No alignment with the guest address is asked for, since the converted indices do not match
    // the source one for one.
    void* out = RequestHostConvertedIndexBufferForCurrentFrame(c.host_index_width, total, false, 0,
                                                               c.host_index_buffer_ref);
    if (!out) return false;
    if (!index_32bit) {
      ConvertSections16(static_cast<uint16_t*>(out), guest16, guest_type, sections_);
    } else if (host_full_32bit_indices_) {
      ConvertSections32(static_cast<uint32_t*>(out), guest32, guest_type, sections_);
    } else {
      // The masked copy is given the swap and writes host order, so the draw must not swap again.
      // The other two converters are not given it: their output stays in guest order and the draw
      // keeps the guest's swap.
      ConvertSections32Masked(static_cast<uint32_t*>(out), guest32, guest_type, sections_, swap);
      c.host_index_swap = kNoSwap;
    }
  }
  ApplyCachedResult(c, draw);
  lookup.result = c;
  // Marks the result for the lookup's destructor, which commits it on leaving the function.
  lookup.state = CacheLookup::kFilled;
  return true;
}

bool PrimitiveProcessor::ReplaceResetIndices(ProcessedDraw& draw, const GuestIndices& indices) {
  const uint32_t address = indices.address, count = indices.count, swap = indices.swap;
  const bool index_32bit = indices.index_32bit;
  const uint16_t* guest16 = indices.guest16;
  const uint32_t* guest32 = indices.guest32;
  const uint32_t reset_value = indices.reset_value, mask = indices.mask;
  // The primitive field is zero because replacing reset indices does not depend on the type, so a
  // strip and a natively drawn fan over the same buffer can share one copy.
  CacheLookup lookup(
      *this, MakeConversionKey(address, count, index_32bit, swap, true, reset_value, 0, false));
  if (lookup.state == CacheLookup::kHit) {
    ApplyCachedResult(lookup.result, draw);
    return true;
  }
  CachedResult c;
  c.host_index_count = count;
  c.index_source = kGuestBuffer;
  c.host_index_width = draw.host_index_width;
  c.host_index_swap = swap;
  c.host_restart_enabled = true;
  if (!index_32bit) {
    const ResetScan16 scan = ScanResetIndex16(guest16, count, static_cast<uint16_t>(reset_value));
    if (scan.reset_found) {
      c.index_source = kConverted;
      // If the buffer also holds a real 0xFFFF index, a 16-bit copy could not tell it from a
      // restart. Widened, it is 0x0000FFFF while a restart is 0xFFFFFFFF. The 8-in-16 swap still
      // works on the wider index: guest 0x3412 is stored as 0x00003412 and swaps to 0x00001234.
      c.host_index_width = scan.ffff_found ? 1 : 0;
      // Widened to 32 bits the copy is twice as long as its source, so it
      // cannot line up with it; co-aligned to a 16-bit address it would not
      // even start on a 32-bit index.
      void* out = RequestHostConvertedIndexBufferForCurrentFrame(
          c.host_index_width, count, !scan.ffff_found, address, c.host_index_buffer_ref);
      if (!out) return false;
      if (scan.ffff_found) {
        ReplaceResetIndex16To32(static_cast<uint32_t*>(out), guest16, count,
                                static_cast<uint16_t>(reset_value));
      } else {
        ReplaceResetIndex16(static_cast<uint16_t*>(out), guest16, count,
                            static_cast<uint16_t>(reset_value));
      }
    }
  } else if (ContainsResetIndex32(guest32, count, reset_value, mask)) {
    c.index_source = kConverted;
    void* out = RequestHostConvertedIndexBufferForCurrentFrame(1, count, true, address,
                                                               c.host_index_buffer_ref);
    if (!out) return false;
    // A host limited to 24-bit indices gets a copy already in host order, so its draw uses no
    // swap. A full 32-bit host gets guest order and keeps the swap.
    ReplaceResetIndex32(static_cast<uint32_t*>(out), guest32, count, reset_value, mask,
                        host_full_32bit_indices_ ? kNoSwap : swap);
    if (!host_full_32bit_indices_) c.host_index_swap = kNoSwap;
  }
  ApplyCachedResult(c, draw);
  lookup.result = c;
  lookup.state = CacheLookup::kFilled;
  return true;
}

bool PrimitiveProcessor::MaskTessellationIndices(ProcessedDraw& draw, const GuestIndices& indices) {
  const uint32_t address = indices.address, count = indices.count, swap = indices.swap;
  const uint32_t* guest32 = indices.guest32;
  // The final flag sets bit 58 of the key, which marks this kind of copy.
  CacheLookup lookup(*this, MakeConversionKey(address, count, true, swap, false, 0, 0, true));
  if (lookup.state == CacheLookup::kHit) {
    ApplyCachedResult(lookup.result, draw);
    return true;
  }
  CachedResult c;
  c.host_index_count = count;
  c.index_source = kConverted;
  c.host_index_width = 1;
  c.host_index_swap = kNoSwap;
  if (count != 0) {
    void* out = RequestHostConvertedIndexBufferForCurrentFrame(1, count, true, address,
                                                               c.host_index_buffer_ref);
    if (!out) return false;
    MaskIndices24(static_cast<uint32_t*>(out), guest32, count, swap);
  }
  ApplyCachedResult(c, draw);
  lookup.result = c;
  lookup.state = CacheLookup::kFilled;
  return true;
}

// [SECTION] Converted-index cache
PrimitiveProcessor::ConversionKey PrimitiveProcessor::MakeConversionKey(
    uint32_t address, uint32_t count, bool index_32bit, uint32_t swap, bool reset,
    uint32_t reset_index, uint32_t primitive, bool copy_24bit) {
  // Packs the inputs that determine a conversion into separate bit ranges: address 0-31, count
  // 32-47, width 48, swap 49-50, reset 51, type 52-57 and the 24-bit copy flag 58. Six 32-bit
  // indices at 0x1000 with the other fields zero give 0x0001000600001000.
  ConversionKey key;
  key.bits = uint64_t{address} | (uint64_t{count & 0xFFFF} << 32) | (uint64_t{index_32bit} << 48) |
             (uint64_t{swap & 3} << 49) | (uint64_t{reset} << 51) |
             (uint64_t{primitive & 63} << 52) | (uint64_t{copy_24bit} << 58);
  // An unused reset index is stored as zero, so that otherwise equal conversions share a key.
  key.reset_index = reset ? reset_index : 0;
  return key;
}

namespace {
uint32_t KeyAddress(const PrimitiveProcessor::ConversionKey& key) {
  return static_cast<uint32_t>(key.bits);
}
uint32_t KeySize(const PrimitiveProcessor::ConversionKey& key) {
  return key.count() * ((key.bits >> 48 & 1) ? 4u : 2u);
}
}  // namespace

// Looks the key up and, on a miss, prepares to be told of writes to the source range. The caller
// then converts and sets the state to kFilled, and the destructor commits.
PrimitiveProcessor::CacheLookup::CacheLookup(PrimitiveProcessor& p, ConversionKey k)
    : processor(p), key(k) {
  const int min_indices = QueryPrimitiveProcessorCacheMinIndices();
  // A negative minimum turns the cache off, and short buffers are left out. Clearing the key gives
  // a zero count, which both this constructor and the destructor take as a sign to skip the cache;
  // the conversion itself still runs.
  if (min_indices < 0 || key.count() < static_cast<uint32_t>(min_indices)) key = {};
  if (key.count() == 0) return;
  {
    std::lock_guard<std::mutex> lock(processor.cache_mutex_);
    auto it = processor.cache_map_.find(key);
    if (it != processor.cache_map_.end()) {
      // The result is copied while the lock is held, because a memory write may drop or reuse the
      // entry afterwards.
      result = processor.cache_entries_[it->second].result;
      state = kHit;
      return;
    }
  }
  // Outside the cache's mutex: the runtime calls the callback with its own
  // locks held.
  if (!processor.cache_callback_) {
    processor.cache_callback_ = processor.memory_.RegisterPhysicalMemoryInvalidationCallback(
        &PrimitiveProcessor::OnGuestMemoryWritten, &processor);
  }
  processor.memory_.EnablePhysicalMemoryAccessCallbacks(KeyAddress(key), KeySize(key), true, false);
}

PrimitiveProcessor::CacheLookup::~CacheLookup() {
  if (key.count() == 0 || state != kFilled) return;
  processor.CommitToCache(key, result);
}

// Stores the entry and links it at the head of one list per bucket its source range touches, with
// link pair 0 for the first bucket and 1 for the second. The key's count must not be zero, or the
// last-bucket calculation would go wrong; the lookup's destructor ensures this.
void PrimitiveProcessor::CommitToCache(ConversionKey key, const CachedResult& result) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_map_.count(key)) return;
  uint64_t number;
  if (cache_free_ != kNone64) {
    number = cache_free_;
    // Free entries are chained through prev[0].
    cache_free_ = cache_entries_[number].prev[0];
  } else {
    // Lists and the map hold entry numbers rather than pointers, so they survive growth of the
    // container. The reference below is taken after push_back for the same reason.
    number = cache_entries_.size();
    cache_entries_.push_back(CacheEntry{});
  }
  CacheEntry& entry = cache_entries_[number];
  const uint32_t address = KeyAddress(key);
  const uint32_t first_bucket = address >> kCacheBucketShift;
  const uint32_t last_bucket = (address + KeySize(key) - 1) >> kCacheBucketShift;
  const uint32_t count = last_bucket - first_bucket + 1;
  // The largest source is 65535 * 4 = 262140 bytes, so this holds as long as a bucket is no
  // smaller than that.
  if (!(count <= 2))
    AssertionFailed("count <= 2", "sdk/include/duv/graphics/primitive_processor", __LINE__);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bucket = first_bucket + i;
    entry.prev[i] = kNone64;
    const uint64_t word_bit = uint64_t{1} << (bucket & 63);
    // A bucket's head is meaningful only while its bit is set. Clearing the cache resets the bits
    // and leaves old heads behind.
    if (cache_bucket_bits_[bucket >> 6] & word_bit) {
      const uint64_t head = cache_bucket_heads_[bucket];
      entry.next[i] = head;
      CacheEntry& old = cache_entries_[head];
      // The old head may reach this bucket as its second one, in which case its links for this
      // list are in slot 1.
      const uint32_t slot = (KeyAddress(old.key) >> kCacheBucketShift) == bucket ? 0 : 1;
      old.prev[slot] = number;
    } else {
      entry.next[i] = kNone64;
      cache_bucket_bits_[bucket >> 6] |= word_bit;
      cache_bucket_summary_ |= uint64_t{1} << (bucket >> 6);
    }
    cache_bucket_heads_[bucket] = number;
  }
  entry.key = key;
  entry.result = result;
  cache_map_.emplace(key, number);
}

// Takes an entry out of its bucket lists. The caller must hold the cache mutex, and the entry's
// key and links must still be intact. The map and the free list are left to the caller.
void PrimitiveProcessor::UnlinkEntry(uint64_t number) {
  CacheEntry& entry = cache_entries_[number];
  const uint32_t address = KeyAddress(entry.key);
  const uint32_t entry_bucket_index_first = address >> kCacheBucketShift;
  const uint32_t last_bucket = (address + KeySize(entry.key) - 1) >> kCacheBucketShift;
  const uint32_t entry_link_index_last = last_bucket - entry_bucket_index_first;
  if (!(entry_link_index_last <= 1)) {
    AssertionFailed("entry_link_index_last <= 1", kSourceFile, __LINE__);
  }
  for (uint32_t i = 0; i <= entry_link_index_last; ++i) {
    const uint32_t bucket_index = entry_bucket_index_first + i;
    const uint64_t prev = entry.prev[i], next = entry.next[i];
    // Finds which link pair a neighbour uses for this bucket: in bucket 5, one that starts in
    // bucket 4 uses slot 1 and one that starts in 5 uses slot 0. The subtraction is unsigned, so a
    // neighbour starting later wraps to a large number and fails the check.
    auto slot_of = [&](uint64_t other) {
      const uint32_t other_first = KeyAddress(cache_entries_[other].key) >> kCacheBucketShift;
      if (!((bucket_index - other_first) <= 1)) {
        AssertionFailed("(bucket_index - entry_bucket_index_first) <= 1", kSourceFile, __LINE__);
      }
      return bucket_index - other_first;
    };
    if (prev != kNone64) {
      cache_entries_[prev].next[slot_of(prev)] = next;
    } else {
      // The head is stored even when it is kNone64, because the walk in OnGuestMemoryWritten works
      // from copied bits and may still visit a bucket emptied here.
      cache_bucket_heads_[bucket_index] = next;
      if (next == kNone64) {
        uint64_t& word = cache_bucket_bits_[bucket_index >> 6];
        word &= ~(uint64_t{1} << (bucket_index & 63));
        if (!word) cache_bucket_summary_ &= ~(uint64_t{1} << (bucket_index >> 6));
      }
    }
    if (next != kNone64) cache_entries_[next].prev[slot_of(next)] = prev;
  }
}

// Drops the cached conversions whose source overlaps a write. If something was dropped it returns
// the range it checked, otherwise zero and 0xFFFFFFFF.
std::pair<uint32_t, uint32_t> PrimitiveProcessor::OnGuestMemoryWritten(void* context,
                                                                       uint32_t start,
                                                                       uint32_t length,
                                                                       bool exact) {
  auto& self = *static_cast<PrimitiveProcessor*>(context);
  if (length == 0 || start >= kPhysicalSize) return {0, 0xFFFFFFFFu};
  length = std::min(length, kPhysicalSize - start);
  uint32_t end = start + length;
  // An inexact write is widened to 256 KiB boundaries: 0x41000 with length 0x1000 becomes 0x40000
  // up to 0x80000. An end at the top of physical memory is already aligned, so the range does not
  // grow past it.
  if (!exact) {
    start &= 0x1FFC0000u;
    end = (end + 0x3FFFFu) & 0x7FFC0000u;
  }
  bool dropped = false;
  std::lock_guard<std::mutex> lock(self.cache_mutex_);
  const uint32_t first_bucket = start >> kCacheBucketShift;
  const uint32_t last_bucket = (end - 1) >> kCacheBucketShift;
  // Each summary bit covers one word of 64 buckets, so empty stretches are skipped. The mask
  // removes the words below the first bucket, and the scan runs upwards, which lets it stop once
  // past the last.
  uint64_t summary = self.cache_bucket_summary_ & (~uint64_t{0} << (first_bucket >> 6));
  while (summary) {
    const uint32_t w = static_cast<uint32_t>(std::countr_zero(summary));
    summary &= summary - 1;
    if ((w << 6) > last_bucket) break;
    uint64_t bits = self.cache_bucket_bits_[w];
    while (bits) {
      const uint32_t bucket = (w << 6) + static_cast<uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
      if (bucket < first_bucket) continue;
      if (bucket > last_bucket) break;
      uint64_t number = self.cache_bucket_heads_[bucket];
      while (number != kNone64) {
        CacheEntry& entry = self.cache_entries_[number];
        const uint32_t slot = (KeyAddress(entry.key) >> kCacheBucketShift) == bucket ? 0 : 1;
        const uint64_t next = entry.next[slot];
        const uint64_t entry_start = KeyAddress(entry.key);
        const uint64_t entry_end = entry_start + KeySize(entry.key);
        // Sharing a bucket does not mean overlapping. Both ranges are half-open, so an exact write
        // to 0x1000-0x1010 keeps an entry that starts at 0x1010.
        if (entry_start < end && entry_end > start) {
          self.cache_map_.erase(entry.key);
          self.UnlinkEntry(number);
          // This must follow UnlinkEntry, which still needs prev[0] as a list link.
          entry.prev[0] = self.cache_free_;
          self.cache_free_ = number;
          dropped = true;
        }
        number = next;
      }
    }
  }
  if (!dropped) return {0, 0xFFFFFFFFu};
  return {start, end - start};
}

// Converted buffers are requested for the current frame, so results that refer to them must not be
// reused in the next. Entries go back to the free list without unlinking, because zeroed bucket
// bits already make the old heads unreachable. Storage and the callback are kept.
void PrimitiveProcessor::ClearPerFrameCache() {
  if (!cache_callback_) return;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  for (const auto& [key, number] : cache_map_) {
    cache_entries_[number].prev[0] = cache_free_;
    cache_free_ = number;
  }
  cache_map_.clear();
  std::fill(std::begin(cache_bucket_bits_), std::end(cache_bucket_bits_), 0);
  cache_bucket_summary_ = 0;
}

size_t PrimitiveProcessor::cached_conversion_count() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return cache_map_.size();
}

}  // namespace duv::graphics
