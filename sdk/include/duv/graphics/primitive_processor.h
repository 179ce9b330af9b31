// Primitive processing: the guest GPU's draw registers turned into what one
// host draw needs — the host primitive type, where the host takes its
// indices from, their width and remaining byte swap, primitive restart, the
// host vertex count and the kind of host vertex shader.
//
// [SECTION] Types             guest primitives, EndianSwap, HostIndexSource
// [SECTION] ProcessedDraw     the record Process fills
// [SECTION] PrimitiveProcessor
//   life, Process, per-frame cache, the subclass's buffers
// [SECTION] Converted-index cache
//   ConversionKey, CachedResult, CacheLookup, the invalidation callback
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duv/graphics/index_conversions.h"

namespace duv::memory {
class Memory;
}

namespace duv::graphics {

struct RegisterFile;
class SharedMemory;

//-----------------------------------------------------------------------------
// [SECTION] Types
//-----------------------------------------------------------------------------
// Guest primitive types (VGT_DRAW_INITIATOR bits 0-5); host types share the
// numbering.
namespace primitive {
inline constexpr uint32_t kPointList = 1;
inline constexpr uint32_t kLineList = 2;
inline constexpr uint32_t kLineStrip = 3;
inline constexpr uint32_t kTriangleList = 4;
inline constexpr uint32_t kTriangleFan = 5;
inline constexpr uint32_t kTriangleStrip = 6;
inline constexpr uint32_t kRectangleList = 8;
inline constexpr uint32_t kLineLoop = 12;
inline constexpr uint32_t kQuadList = 13;
inline constexpr uint32_t kTrianglePatch = 17;
inline constexpr uint32_t kQuadPatch = 18;
}  // namespace primitive

// The 2-bit guest endian swap mode (the top bits of VGT_DMA_SIZE).
enum EndianSwap : uint32_t {
  kNoSwap = 0,
  kSwap8In16 = 1,   // bytes swapped inside each 16-bit half
  kSwap8In32 = 2,   // all four bytes reversed
  kSwap16In32 = 3,  // the 16-bit halves exchanged
};

enum HostIndexSource : uint32_t {
  kNone = 0,                    // a non-indexed host draw
  kGuestBuffer = 1,             // the guest's indices, straight from the mirror
  kConverted = 2,               // indices rewritten into this frame's buffer
  kBuiltin = 3,                 // a range of the built-in index buffer
  kBuiltinWithGuestBuffer = 4,  // built-in quad strips; the shader loads guest indices
};

class PrimitiveProcessor {
 public:
  //---------------------------------------------------------------------------
  // [SECTION] ProcessedDraw
  //---------------------------------------------------------------------------
  struct ProcessedDraw {
    uint32_t guest_primitive = 0;
    uint32_t host_primitive = 0;
    // 0 vertex shader, 3/4 triangle and 5/6 quad tessellation, 9 points and
    // 10 rectangles expanded to quads.
    uint32_t host_stage_kind = 0;
    uint32_t tessellation_mode = 0;  // VGT_HOS_CNTL bits 0-1 (2 adaptive)
    uint32_t guest_index_count = 0;
    // The host draw's indices; its vertices when it draws without indices.
    uint32_t host_index_count = 0;
    uint32_t line_loop_closing_index = 0;
    uint32_t index_source = kNone;
    uint32_t guest_index_address = 0;  // aligned down to the index width
    uint32_t host_index_width = 0;     // 0 16-bit, 1 32-bit
    uint32_t host_index_swap = kNoSwap;
    bool host_restart_enabled = false;
    // kBuiltin*: byte offset in the built-in buffer; kConverted: allocation
    // number; otherwise all ones.
    uint64_t host_index_buffer_ref = ~uint64_t{0};
  };

  //---------------------------------------------------------------------------
  // [SECTION] Converted-index cache
  //---------------------------------------------------------------------------
  // `bits`: 0-31 address, 32-47 count, 48 32-bit, 49-50 swap, 51 reset
  // active, 52-57 guest type (conversions only), 58 the 24-bit copy.  The
  // reset value (in guest order) is part of the key while the reset index is
  // active, else 0: one buffer drawn with two reset values is two rewrites.
  struct ConversionKey {
    uint64_t bits = 0;
    uint32_t reset_index = 0;
    uint32_t count() const { return uint32_t(bits >> 32) & 0xFFFF; }
    bool operator==(const ConversionKey&) const = default;
  };
  struct ConversionKeyHash {
    size_t operator()(const ConversionKey& key) const {
      return std::hash<uint64_t>()(key.bits ^ (uint64_t{key.reset_index} * 0x9E3779B97F4A7C15ull));
    }
  };
  static ConversionKey MakeConversionKey(uint32_t address, uint32_t count, bool index_32bit,
                                         uint32_t swap, bool reset, uint32_t reset_index,
                                         uint32_t primitive, bool copy_24bit);
  struct CachedResult {
    uint32_t host_index_count = 0;
    uint32_t index_source = kNone;
    uint32_t host_index_width = 0;
    uint32_t host_index_swap = kNoSwap;
    bool host_restart_enabled = false;
    uint64_t host_index_buffer_ref = ~uint64_t{0};
  };
  // Made on the stack by Process: looks the key up at construction and, when
  // filled after a miss, stores the result at destruction.
  class CacheLookup {
   public:
    enum State : uint32_t { kMiss = 0, kFilled = 1, kHit = 2 };
    CacheLookup(PrimitiveProcessor& processor, ConversionKey key);
    ~CacheLookup();
    CacheLookup(const CacheLookup&) = delete;
    CacheLookup& operator=(const CacheLookup&) = delete;
    PrimitiveProcessor& processor;
    ConversionKey key;
    CachedResult result;
    State state = kMiss;
  };
  // The runtime's invalidation callback: drops the entries a guest write
  // touched. Returns the range it dropped, or (0, 0xFFFFFFFF).
  static std::pair<uint32_t, uint32_t> OnGuestMemoryWritten(void* context, uint32_t start,
                                                            uint32_t length, bool exact);

  //---------------------------------------------------------------------------
  // [SECTION] PrimitiveProcessor
  //---------------------------------------------------------------------------
  PrimitiveProcessor(const RegisterFile& registers, duv::memory::Memory& memory,
                     SharedMemory& shared_memory);
  virtual ~PrimitiveProcessor();
  PrimitiveProcessor(const PrimitiveProcessor&) = delete;
  PrimitiveProcessor& operator=(const PrimitiveProcessor&) = delete;

  // Fills `result` for the draw the registers describe; false (the record
  // untouched) when it cannot be drawn.
  bool Process(ProcessedDraw& result);

  uint64_t builtin_quad_strips_offset() const { return builtin_quad_strips_offset_; }
  uint64_t builtin_triangle_fans_offset() const { return builtin_triangle_fans_offset_; }
  uint64_t builtin_quad_lists_offset() const { return builtin_quad_lists_offset_; }
  bool convert_triangle_fans() const { return convert_triangle_fans_; }
  bool convert_line_loops() const { return convert_line_loops_; }
  bool convert_quad_lists() const { return convert_quad_lists_; }
  // Entries the converted-index cache holds now.
  size_t cached_conversion_count() const;
  bool cache_callback_registered() const { return cache_callback_ != nullptr; }

 protected:
  // Flags of what the host draws itself; builds the built-in index buffer.
  bool InitializeCommon(bool host_full_32bit_indices, bool host_triangle_fans, bool host_line_loops,
                        bool host_quad_lists, bool host_point_sprites, bool host_rectangle_lists);
  // Unregisters the cache's callback and empties it.
  void ShutdownCommon();
  // Empties the cache at each frame's end.
  void ClearPerFrameCache();

  // A zero-filled area of `size` bytes, filled by `filler`, made into the
  // immutable host index buffer.
  virtual bool CreateBuiltinIndexBuffer(uint64_t size,
                                        const std::function<void(void*)>& filler) = 0;
  // Space for `count` indices (width 0 16-bit, 1 32-bit) in the current
  // frame's converted-index buffer; with `coalign` the pointer has the
  // remainder of `coalign_address` modulo 16. Null when there is none.
  virtual void* RequestHostConvertedIndexBufferForCurrentFrame(uint32_t width, uint32_t count,
                                                               bool coalign,
                                                               uint32_t coalign_address,
                                                               uint64_t& ref) = 0;

 private:
  struct CacheEntry {
    uint64_t prev[2];
    uint64_t next[2];
    ConversionKey key;
    CachedResult result;
  };
  static constexpr uint32_t kCacheBucketShift = 18;  // 256 KiB
  static constexpr uint32_t kCacheBucketCount = 2048;

  // The steps of a draw: the host primitive of the guest's, and its
  // indices: built in for expanded points and rectangles, none or built in
  // for auto-indexed draws, or the guest's buffer, converted where needed.
  bool HostPrimitiveType(uint32_t guest_type, bool tessellated, uint32_t mode, uint32_t& host_type,
                         uint32_t& stage_kind) const;
  bool ProcessExpanded(ProcessedDraw& draw, uint32_t source, uint32_t dma_size, bool index_32bit,
                       uint32_t count);
  bool ProcessAutoIndexed(ProcessedDraw& draw, bool adaptive, uint32_t count);
  bool ProcessIndexed(ProcessedDraw& draw, uint32_t dma_size, bool index_32bit,
                      uint32_t index_count);
  // A guest index buffer as ProcessIndexed found it.
  struct GuestIndices {
    uint32_t address = 0, count = 0;
    bool index_32bit = false;
    uint32_t swap = 0, reset_value = 0, mask = 0;
    const uint16_t* guest16 = nullptr;
    const uint32_t* guest32 = nullptr;
  };
  static void ApplyCachedResult(const CachedResult& c, ProcessedDraw& draw);
  // Fans, line loops and quad lists the host cannot draw, rewritten (and
  // split at reset indices).
  bool ConvertGuestIndices(ProcessedDraw& draw, const GuestIndices& indices, bool reset);
  // Reset indices the host does not take as its restart index replaced.
  bool ReplaceResetIndices(ProcessedDraw& draw, const GuestIndices& indices);
  // 32-bit indices of tessellated draws masked to 24 bits where the host
  // cannot take full 32-bit indices.
  bool MaskTessellationIndices(ProcessedDraw& draw, const GuestIndices& indices);
  void CommitToCache(ConversionKey key, const CachedResult& result);
  void UnlinkEntry(uint64_t number);

  const RegisterFile& registers_;
  duv::memory::Memory& memory_;
  SharedMemory& shared_memory_;
  bool host_full_32bit_indices_ = false;
  bool convert_triangle_fans_ = false;
  bool convert_line_loops_ = false;
  bool convert_quad_lists_ = false;
  bool expand_point_lists_ = false;
  bool expand_rectangle_lists_ = false;
  uint64_t builtin_quad_strips_offset_ = ~uint64_t{0};
  uint64_t builtin_triangle_fans_offset_ = ~uint64_t{0};
  uint64_t builtin_quad_lists_offset_ = ~uint64_t{0};
  std::vector<IndexSection> sections_;

  std::vector<CacheEntry> cache_entries_;
  uint64_t cache_free_ = ~uint64_t{0};
  std::unordered_map<ConversionKey, uint64_t, ConversionKeyHash> cache_map_;
  mutable std::mutex cache_mutex_;
  uint64_t cache_bucket_bits_[kCacheBucketCount / 64] = {};
  uint64_t cache_bucket_summary_ = 0;
  uint64_t cache_bucket_heads_[kCacheBucketCount] = {};
  void* cache_callback_ = nullptr;
};

}  // namespace duv::graphics
