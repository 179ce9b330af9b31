/*
 * Keeps host textures that mirror guest memory, finds them by a key built from a fetch constant,
 * and binds them to fetch-constant slots. RequestTextures decodes the used slots that are not yet
 * valid, finds or creates their textures, arms watches on the guest ranges, then requests those
 * ranges and loads them. A guest write to a watched range marks the texture outdated and raises a
 * cache-wide flag, which the next RequestTextures consumes. The outdated flags and watches change
 * under the global lock, with an atomic mask for quick tests. A least-recently-used list decides
 * what trimming frees first.
 */
#include "duv/graphics/texture_cache.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include <fmt/format.h>
#include <xxhash.h>

#include "duv/clock.h"
#include "duv/cvar.h"
#include "duv/graphics/format_info.h"
#include "duv/graphics/options.h"
#include "duv/thread.h"
#include "graphics/gpu_log.h"

namespace duv::graphics {

namespace {

using texture_util::FetchConstant;

// Bad fetch constants can come every draw: each message is logged at most
// this often in a run.
constexpr uint32_t kMaxBadFetchLines = 32;

// Each message has its own static instance and so its own budget, shared by all threads and
// caches. Relaxed order is enough because the counter protects no other data.
struct ThrottledLine {
  std::atomic<uint32_t> count{0};
  // fetch_add returns the count before the call, so the values 0 to 31 pass and the 33rd call is
  // the first refused.
  bool Take() { return count.fetch_add(1, std::memory_order_relaxed) < kMaxBadFetchLines; }
};

// Uses division, so the alignment need not be a power of two, but it must not be zero. 33 aligned
// to 32 is 64 / 32 * 32 = 64.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint64_t AlignUp64(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// 512 MiB. Addresses below it fit 32 bits, which the range code further down relies on.
constexpr uint64_t kGuestMemorySize = 0x20000000;

// Whether the base and mip data of a key lie within guest memory; logs the
// key when they do not.
bool GuestRangesFit(const TextureCache::TextureKey& key) {
  texture_util::GuestLayout layout;
  texture_util::GuestTextureLayout(layout, key.dimension(), key.pitch(), key.width(), key.height(),
                                   key.depth(), key.tiled(), key.format(), key.packed_mips(),
                                   key.base_page() != 0, key.mip_max_level());
  // Pages are 4 KiB. Widening before the shift keeps the sums with the sizes below from wrapping,
  // which could make a range past the end look small.
  const uint64_t base = uint64_t{key.base_page()} << 12, mips = uint64_t{key.mip_page()} << 12;
  // Rounded to 16 bytes because AddToLoadList requests the rounded size; checking the exact size
  // could let a request run past the end.
  const uint64_t base_end = base + AlignUp64(layout.base.level_end, 16);
  const uint64_t mips_end = mips + AlignUp64(layout.mips_size, 16);
  // The ends are exclusive, so a texture that finishes exactly at the end of memory still fits.
  if (base_end <= kGuestMemorySize && mips_end <= kGuestMemorySize) return true;
  LogGpuError(fmt::format(
      "Texture with base at 0x{:08X} (0x{:X} bytes) and mips at 0x{:08X} (0x{:X} bytes) reaches "
      "past the end of guest memory; it is not created",
      base, layout.base.level_end, mips, layout.mips_size));
  return false;
}

// The caller owns the returned lock and holds it until that object is destroyed, so its scope
// decides what is covered.
SharedMemory::Lock LockGlobal() {
  return SharedMemory::Lock(duv::thread::global_critical_region::mutex());
}

std::string FetchWords(const FetchConstant& f) {
  return fmt::format("{:08X} {:08X} {:08X} {:08X} {:08X} {:08X}", f.words[0], f.words[1],
                     f.words[2], f.words[3], f.words[4], f.words[5]);
}

// Format k -> the format whose data layout textures of k have.
constexpr struct {
  uint32_t from, to;
} kKeyFormats[] = {
    {27, 30},  // k_16_EXPAND -> k_16_FLOAT
    {28, 31},  // k_16_16_EXPAND -> k_16_16_FLOAT
    {29, 32},  // k_16_16_16_16_EXPAND -> k_16_16_16_16_FLOAT
    {50, 6},   // k_8_8_8_8_AS_16_16_16_16 -> k_8_8_8_8
    {51, 18},  // k_DXT1_AS_16_16_16_16 -> k_DXT1
    {52, 19},  // k_DXT2_3_AS_16_16_16_16 -> k_DXT2_3
    {53, 20},  // k_DXT4_5_AS_16_16_16_16 -> k_DXT4_5
    {54, 7},   // k_2_10_10_10_AS_16_16_16_16 -> k_2_10_10_10
    {55, 16},  // k_10_11_11_AS_16_16_16_16 -> k_10_11_11
    {56, 17},  // k_11_11_10_AS_16_16_16_16 -> k_11_11_10
    {62, 6},   // k_8_8_8_8_GAMMA_EDRAM -> k_8_8_8_8
};

}  // namespace

//-----------------------------------------------------------------------------
// Keys
//-----------------------------------------------------------------------------

size_t TextureCache::TextureKeyHasher::operator()(const TextureKey& key) const {
  // Hashes the raw words, so equal keys must agree in every bit, including unused ones. That is
  // one reason why a key is built up from a cleared TextureKey.
  return static_cast<size_t>(XXH3_64bits(key.words, sizeof(key.words)));
}

// Formats with one data layout share a key and so a texture: 28 becomes 31, and a format without a
// row stays as it is. The table is passed through once, so a result is not mapped again.
uint32_t TextureCache::KeyFormat(uint32_t format) {
  for (const auto& row : kKeyFormats) {
    if (row.from == format) return row.to;
  }
  return format;
}

// Every early return leaves the cleared key, which is not valid, and zero signs; callers have to
// test is_valid() before using the rest. swizzled_signs may be null.
void TextureCache::BindingInfoFromFetchConstant(const FetchConstant& fetch, TextureKey& key,
                                                uint8_t* swizzled_signs) {
  key = TextureKey{};
  if (swizzled_signs) *swizzled_signs = 0;
  const uint32_t type = fetch.Type();
  if (type == 1 || type == 3) {
    static ThrottledLine line;
    if (line.Take()) {
      LogGpu(spdlog::level::warn,
             fmt::format("Texture fetch constant ({}) is completely invalid!", FetchWords(fetch)));
    }
    return;
  }
  // With the option set, a constant of the invalid type is decoded like any other and still has to
  // pass the checks below.
  if (type == texture_util::kFetchTypeInvalid && !QueryAllowInvalidFetchConstants()) {
    static ThrottledLine line;
    if (line.Take()) {
      LogGpu(spdlog::level::warn,
             fmt::format("Texture fetch constant ({}) has \"invalid\" type! This is incorrect "
                         "behavior, but you can try bypassing this by launching Zuziz with "
                         "--gpu_allow_invalid_fetch_constants=true.",
                         FetchWords(fetch)));
    }
    return;
  }
  texture_util::FetchExtentInfo extent;
  texture_util::FetchExtent(fetch, &extent);
  // Neither base nor mips have an address, so there is nothing to load. This is treated as an
  // unbound slot and is not logged.
  if (extent.base_page == 0 && extent.mip_page == 0) return;
  const uint32_t dimension = fetch.DimensionValue();
  if (dimension == static_cast<uint32_t>(texture_util::Dimension::k1D)) {
    static ThrottledLine wide, tiled, packed;
    // The field is the width less one, so 8192 texels are accepted and 8193 refused.
    if (extent.width_minus_1 > 8191) {
      if (wide.Take()) {
        LogGpu(spdlog::level::err,
               fmt::format("1D texture is too wide ({}) - ignoring! Report the game to Zuziz "
                           "developers",
                           extent.width_minus_1 + 1));
      }
      return;
    }
    if (fetch.Tiled()) {
      if (tiled.Take()) {
        LogGpu(spdlog::level::err,
               "1D texture has tiling enabled in the fetch constant, but this appears to be "
               "completely wrong - ignoring! Report the game to Zuziz developers");
      }
      return;
    }
    if (fetch.PackedMips()) {
      if (packed.Take()) {
        LogGpu(spdlog::level::err,
               "1D texture has packed mips enabled in the fetch constant, but this appears to be "
               "completely wrong - ignoring! Report the game to Zuziz developers");
      }
      return;
    }
  }
  key.set_base_page(extent.base_page);
  key.set_dimension(dimension);
  key.set_width_minus_1(extent.width_minus_1);
  key.set_height_minus_1(extent.height_minus_1);
  key.set_tiled(fetch.Tiled());
  key.set_packed_mips(fetch.PackedMips());
  key.set_mip_page(extent.mip_page);
  key.set_depth_minus_1(extent.depth_minus_1);
  key.set_pitch(fetch.Pitch());
  key.set_mip_max_level(extent.last_level);
  // Stores the mapped format, not the one in the fetch constant, so lookups and layouts see only
  // the shared one.
  key.set_format(KeyFormat(fetch.Format()));
  key.set_endianness(fetch.Endianness());
  // Set only after every check has passed; this is what tells a usable key from a refused one.
  key.set_valid();
  // The signs stay outside the key, so fetches that differ only in signedness find the same
  // texture.
  if (swizzled_signs) *swizzled_signs = texture_util::SwizzledSigns(fetch);
}

void TextureCache::TextureKey::LogAction(const char* action) const {
  if (!GpuLogs(spdlog::level::trace)) return;
  // mip_max_level is the index of the last level, so 0 means one level. In the message the pitch
  // is turned from units of 32 to texels, 4 giving 128, and pages to byte addresses.
  const uint32_t levels = mip_max_level() + 1;
  LogGpu(
      spdlog::level::trace,
      fmt::format("{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at "
                  "0x{:08X} (pitch {}), mips at 0x{:08X}",
                  action, tiled() ? "tiled" : "linear", scaled_resolve() ? "scaled " : "", width(),
                  height(), depth(), texture_util::DimensionName(dimension()),
                  FormatInfo::Get(format()).name, levels, packed_mips() ? "" : "un",
                  mip_max_level() ? "s" : "", base_page() << 12, pitch() << 5, mip_page() << 12));
}

//-----------------------------------------------------------------------------
// Textures
//-----------------------------------------------------------------------------

TextureCache::Texture::Texture(TextureCache& cache, const TextureKey& key)
    : cache_(cache), key_(key) {
  // Takes the same inputs as GuestRangesFit, so the ranges loaded later are the ones checked
  // there. The two calls have to change together.
  texture_util::GuestTextureLayout(layout_, key.dimension(), key.pitch(), key.width(), key.height(),
                                   key.depth(), key.tiled(), key.format(), key.packed_mips(),
                                   key.base_page() != 0, key.mip_max_level());
  last_usage_submission_ = cache.current_submission_;
  last_usage_time_ = cache.current_submission_time_;
  // A new texture starts outdated wherever it has data, which makes the first AddToLoadList load
  // it. A part of size zero is never marked here and so gets neither a load nor a watch.
  base_outdated_ = layout_.base.level_end != 0;
  mips_outdated_ = layout_.mips_size != 0;
  // Mirrors the two flags so they can be tested without the lock: bit 0 for the base, bit 1 for
  // the mips. Code that changes a flag has to change its bit too.
  outdated_mask_.store((base_outdated_ ? 1u : 0u) | (mips_outdated_ ? 2u : 0u));
  // The newest end of the least-recently-used list.
  used_previous_ = cache.used_last_;
  if (cache.used_last_) {
    cache.used_last_->used_next_ = this;
  } else {
    cache.used_first_ = this;
  }
  cache.used_last_ = this;
  in_used_list_ = true;
}

TextureCache::Texture::~Texture() {
  {
    // The watches hold a raw pointer to this texture, so they must be gone before it is. The lock
    // keeps a callback from running in between.
    SharedMemory::Lock lock = LockGlobal();
    if (base_watch_) cache_.shared_memory_.RemoveRangeWatchLocked(base_watch_);
    if (mips_watch_) cache_.shared_memory_.RemoveRangeWatchLocked(mips_watch_);
    base_watch_ = mips_watch_ = nullptr;
  }
  // Unlinks from either end or the middle: where a neighbour is missing, the cache's first or last
  // pointer is moved instead.
  if (in_used_list_) {
    (used_previous_ ? used_previous_->used_next_ : cache_.used_first_) = used_next_;
    (used_next_ ? used_next_->used_previous_ : cache_.used_last_) = used_previous_;
  }
  cache_.total_host_memory_usage_ -= host_memory_usage_;
}

// Does its work once per submission, since a second use in the same one changes neither the stamps
// nor the need for order.
void TextureCache::Texture::MarkAsUsed() {
  if (last_usage_submission_ == cache_.current_submission_) return;
  last_usage_submission_ = cache_.current_submission_;
  last_usage_time_ = cache_.current_submission_time_;
  // Already the newest, so the new stamps are enough. Relinking would make the texture its own
  // neighbour.
  if (cache_.used_last_ == this) return;
  (used_previous_ ? used_previous_->used_next_ : cache_.used_first_) = used_next_;
  // Needs no null test: a texture that is not the last always has a successor.
  used_next_->used_previous_ = used_previous_;
  used_previous_ = cache_.used_last_;
  used_next_ = nullptr;
  cache_.used_last_->used_next_ = this;
  cache_.used_last_ = this;
}

// Replaces the old figure in the total instead of adding to it: with a total of 30, a change from
// 10 to 4 leaves 24. The destructor subtracts the latest figure.
void TextureCache::Texture::SetHostMemoryUsage(uint64_t bytes) {
  cache_.total_host_memory_usage_ = cache_.total_host_memory_usage_ - host_memory_usage_ + bytes;
  host_memory_usage_ = bytes;
}

void TextureCache::Texture::LogAction(const char* action) const {
  if (!GpuLogs(spdlog::level::trace)) return;
  const uint32_t levels = key_.mip_max_level() + 1;
  LogGpu(spdlog::level::trace,
         fmt::format("{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at "
                     "0x{:08X} (pitch {}, size 0x{:08X}), mips at 0x{:08X} (size 0x{:08X})",
                     action, key_.tiled() ? "tiled" : "linear",
                     key_.scaled_resolve() ? "scaled " : "", key_.width(), key_.height(),
                     key_.depth(), texture_util::DimensionName(key_.dimension()),
                     FormatInfo::Get(key_.format()).name, levels, key_.packed_mips() ? "" : "un",
                     key_.mip_max_level() ? "s" : "", key_.base_page() << 12, key_.pitch() << 5,
                     layout_.base.level_end, key_.mip_page() << 12, layout_.mips_size));
}

// Runs with the global lock held by the caller, as the first parameter shows. The argument is the
// one given in RearmWatches: 0 for the base, 1 for the mips.
void TextureCache::Texture::WatchCallback(SharedMemory::Lock&, void* context, void*,
                                          uint64_t argument, bool) {
  auto* texture = static_cast<Texture*>(context);
  if (argument == 0) {
    texture->base_outdated_ = true;
    // The pointer is cleared without a remove call, so neither the destructor nor RearmWatches
    // hands this watch back to shared memory later.
    texture->base_watch_ = nullptr;
    texture->outdated_mask_.fetch_or(1, std::memory_order_acq_rel);
  } else {
    texture->mips_outdated_ = true;
    texture->mips_watch_ = nullptr;
    texture->outdated_mask_.fetch_or(2, std::memory_order_acq_rel);
  }
  // Raised after the mask bit. The release pairs with the acquire in RequestTextures, so whoever
  // sees this flag also sees which part is outdated.
  texture->cache_.textures_invalidated_.store(1, std::memory_order_release);
}

//-----------------------------------------------------------------------------
// The cache
//-----------------------------------------------------------------------------

TextureCache::TextureCache(const RegisterFile& register_file, SharedMemory& shared_memory,
                           uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y)
    : register_file_(register_file),
      shared_memory_(shared_memory),
      draw_resolution_scale_x_(std::max(1u, draw_resolution_scale_x)),
      draw_resolution_scale_y_(std::max(1u, draw_resolution_scale_y)) {}

// Textures are destroyed here in the body, while the list, the memory total and the shared memory
// reference that their destructor uses still exist.
TextureCache::~TextureCache() {
  for (TextureBinding& b : bindings_)
    b.Reset();
  valid_bindings_mask_ = 0;
  DestroyAllTextures();
}

// Bindings hold raw pointers into this map, so callers reset them first, as ClearCache and the
// destructor do.
void TextureCache::DestroyAllTextures() {
  textures_.clear();
}

// Returns the slots that were valid so the caller can report them. The next RequestTextures
// decodes those it needs again.
uint32_t TextureCache::ResetBindings() {
  uint32_t reset = valid_bindings_mask_;
  // mask & (mask - 1) drops the lowest set bit, so only set slots are visited: 0b1010 gives slots
  // 1 and 3.
  for (uint32_t mask = reset; mask; mask &= mask - 1) {
    bindings_[std::countr_zero(mask)].Reset();
  }
  valid_bindings_mask_ = 0;
  return reset;
}

// refused_keys_ is kept, because that refusal depends on the key alone and would come out the same
// again.
void TextureCache::ClearCache() {
  if (uint32_t reset = ResetBindings()) CountBindingUpdate(reset);
  DestroyAllTextures();
}

void TextureCache::TrimToMemoryLimits(uint64_t completed_submission_index) {
  // The limits are compared in MiB, and a negative setting counts as 0.
  const uint64_t soft = static_cast<uint64_t>(std::max(0, QueryTextureCacheMemoryLimitSoft()));
  const uint64_t hard = static_cast<uint64_t>(std::max(0, QueryTextureCacheMemoryLimitHard()));
  const uint64_t lifetime_ms = uint64_t{1000} * static_cast<uint64_t>(std::max(
                                                    0, QueryTextureCacheMemoryLimitSoftLifetime()));
  // Grants extra room for scaled textures in proportion to the added pixels: a scale of 2x2 gives
  // three times the setting, 1x1 gives nothing.
  const uint64_t extra =
      static_cast<uint64_t>(std::max(0, QueryTextureCacheMemoryLimitRenderToTexture())) *
      (uint64_t{draw_resolution_scale_x_} * draw_resolution_scale_y_ - 1);
  const uint64_t now = duv::chrono::Clock::QueryHostUptimeMillis();
  bool bindings_reset = false;
  while (used_first_) {
    // Rounds up, so a single byte over a limit counts as a whole MiB over it.
    const uint64_t total_mb = (total_host_memory_usage_ + (uint64_t{1} << 20) - 1) >> 20;
    if (total_mb <= soft + extra && total_mb <= hard + extra) break;
    Texture* oldest = used_first_;
    // Its last submission has not completed, so it may still be in use. The list is in order of
    // use, so the textures behind it are no better candidates.
    if (completed_submission_index < oldest->last_usage_submission_) break;
    // Between the soft and hard limits a texture goes only after its lifetime without use; above
    // the hard limit its age does not matter.
    if (total_mb <= hard + extra && now < oldest->last_usage_time_ + lifetime_ms) break;
    // Bindings may point at the texture about to be erased. They are dropped once, before the
    // first erase, and not at all when nothing is freed.
    if (!bindings_reset) {
      bindings_reset = true;
      if (uint32_t reset = ResetBindings()) CountBindingUpdate(reset);
    }
    // Copied because the erase destroys the texture that holds it. The destructor also advances
    // used_first_ and lowers the total, which is what moves this loop on.
    const TextureKey key = oldest->key_;
    textures_.erase(key);
  }
}

// The time is read once here, so all textures used in one submission share a stamp and MarkAsUsed
// needs no clock call.
void TextureCache::BeginSubmission(uint64_t submission_index) {
  current_submission_ = submission_index;
  current_submission_time_ = duv::chrono::Clock::QueryHostUptimeMillis();
}

void TextureCache::BeginFrame() {
  if (uint32_t reset = ResetBindings()) CountBindingUpdate(reset);
}

bool TextureCache::EnsureScaledRange(uint32_t, uint32_t) {
  return false;
}

bool TextureCache::NeedsSeparateSignedTexture(const TextureKey&) const {
  return false;
}

bool TextureCache::ScaledResolveSupported() const {
  return false;
}

// Answering false sends AddToLoadList on to load from guest memory.
bool TextureCache::HasResolvedCopy(Texture&, bool, bool) {
  return false;
}

void TextureCache::CountBindingUpdate(uint32_t) {}

// The map keeps ownership. A lookup does not count as a use and leaves the order of the list
// alone.
TextureCache::Texture* TextureCache::FindTexture(const TextureKey& key) const {
  auto it = textures_.find(key);
  return it == textures_.end() ? nullptr : it->second.get();
}

void TextureCache::RequestTextures(uint32_t used_fetch_constant_mask) {
  // Reads and clears the flag in one step, so a write that arrives afterwards raises it again for
  // the next call instead of being lost.
  if (textures_invalidated_.exchange(0, std::memory_order_acq_rel)) {
    uint32_t reset = 0;
    for (uint32_t mask = valid_bindings_mask_; mask; mask &= mask - 1) {
      const uint32_t slot = std::countr_zero(mask);
      // A slot with an invalid key has no guest data behind it, so a memory write cannot have
      // changed it.
      if (!bindings_[slot].key.is_valid()) continue;
      bindings_[slot].Reset();
      reset |= 1u << slot;
    }
    valid_bindings_mask_ &= ~reset;
    if (reset) CountBindingUpdate(reset);
  }

  uint32_t changed = 0;
  load_list_.clear();
  load_ranges_.clear();
  // A slot whose valid bit is still set keeps its binding, and its registers are not read here.
  for (uint32_t mask = used_fetch_constant_mask & ~valid_bindings_mask_; mask; mask &= mask - 1) {
    const uint32_t slot = std::countr_zero(mask);
    TextureBinding& b = bindings_[slot];
    const TextureKey old_key = b.key;
    const uint8_t old_signs = b.swizzled_signs;
    const uint32_t old_swizzle = b.host_swizzle;
    FetchConstant fetch;
    // Each slot takes six registers, so slot 2 starts 12 after the first. The copy gives the
    // decoding one fixed set of words.
    std::copy_n(&register_file_.values[reg::kShaderConstantFetch00 + 6 * slot], 6, fetch.words);
    BindingInfoFromFetchConstant(fetch, b.key, &b.swizzled_signs);
    // Set even when the key turns out invalid, so that a bad constant is not decoded again on
    // every request.
    valid_bindings_mask_ |= 1u << slot;
    if (!b.key.is_valid()) {
      if (old_key.is_valid()) changed |= 1u << slot;
      b.Reset();
      continue;
    }
    b.host_swizzle = texture_util::RemapSwizzle(fetch.Swizzle(), HostSwizzleOf(b.key));
    // Four two-bit fields, one per component, where 1 means signed; 0x55 is that value in all
    // four. 0x01 is signed in one component only.
    auto all_signed = [](uint8_t s) { return s == 0x55; };
    auto any_signed = [](uint8_t s) {
      for (int c = 0; c < 4; ++c) {
        if (((s >> (2 * c)) & 3) == 1) return true;
      }
      return false;
    };
    const bool key_changed = !(b.key == old_key);
    // For the signs only a change of "all" or "any" counts: going from 0x01 to 0x04 alone is not
    // reported, as one component is signed in both.
    if (key_changed || all_signed(b.swizzled_signs) != all_signed(old_signs) ||
        any_signed(b.swizzled_signs) != any_signed(old_signs) || b.host_swizzle != old_swizzle) {
      changed |= 1u << slot;
    }
    // The same key means the same texture, so a change of swizzle or signs alone needs no lookup
    // and no load.
    if (!key_changed) continue;
    b.texture = FindOrCreateTexture(b.key);
    b.texture_signed = nullptr;
    AddToLoadList(b.texture, load_list_, load_ranges_);
  }

  // The usual path asks for all ranges in one call. A texture's watches are already armed at this
  // point.
  if (load_ranges_.empty() ||
      shared_memory_.RequestRanges(load_ranges_.data(), load_ranges_.size())) {
    for (const LoadEntry& entry : load_list_)
      LoadTexture(entry);
  } else {
    // One bad range must not keep the others from loading.
    for (const LoadEntry& entry : load_list_)
      Unarm(entry);
    // The entries were unarmed just above because arming had cleared their outdated flags;
    // otherwise AddToLoadList would skip them. Each texture now makes its own request, and one
    // whose request fails is unarmed again, so it stays marked outdated.
    std::vector<LoadEntry> one;
    std::vector<SharedMemory::Range> ranges;
    for (const LoadEntry& entry : load_list_) {
      one.clear();
      ranges.clear();
      AddToLoadList(entry.texture, one, ranges);
      if (one.empty()) continue;
      if (ranges.empty() || shared_memory_.RequestRanges(ranges.data(), ranges.size())) {
        LoadTexture(one.front());
      } else {
        Unarm(one.front());
      }
    }
  }
  if (changed) CountBindingUpdate(changed);
}

// Besides queueing, this arms the watches and clears the outdated flags, so every entry in the
// list must end in a load or in Unarm. A null texture, left by a failed creation, is ignored.
void TextureCache::AddToLoadList(Texture* texture, std::vector<LoadEntry>& list,
                                 std::vector<SharedMemory::Range>& ranges) {
  if (!texture) return;
  for (const LoadEntry& entry : list) {
    // Several slots can share a texture, which is to be loaded once.
    if (entry.texture == texture) return;
  }
  // A cheap test without the lock for the common case of a current texture; the flags read under
  // the lock below decide.
  if (texture->outdated_mask() == 0) return;
  bool base, mips;
  {
    SharedMemory::Lock lock = LockGlobal();
    base = texture->base_outdated_;
    mips = texture->mips_outdated_;
  }
  if (!base && !mips) return;
  if (HasResolvedCopy(*texture, base, mips)) {
    RearmWatches(*texture, base, mips);
    texture->LogAction("Loaded from a host resolve copy");
    return;
  }
  // The watches go on before the ranges are requested and read: a guest
  // write during the load then marks the texture outdated again instead of
  // going unseen between the load and a watch added after it.
  RearmWatches(*texture, base, mips);
  list.push_back({texture, base, mips});
  const texture_util::GuestLayout& layout = texture->layout_;
  // Every texture's ranges lie within guest memory (find-or-create refuses
  // the others), so they fit 32 bits.
  if (base) {
    // Rounded up to 16 bytes as in GuestRangesFit: 100 bytes are requested as 112.
    ranges.push_back({texture->key_.base_page() << 12,
                      static_cast<uint32_t>(AlignUp64(layout.base.level_end, 16))});
  }
  if (mips) {
    ranges.push_back(
        {texture->key_.mip_page() << 12, static_cast<uint32_t>(AlignUp64(layout.mips_size, 16))});
  }
}

// Expects the watches to be armed already. On failure Unarm marks the parts outdated again, so
// that old contents are not taken for current.
bool TextureCache::LoadTexture(const LoadEntry& entry) {
  if (!entry.base_outdated && !entry.mips_outdated) return true;
  if (!LoadTextureData(*entry.texture, entry.base_outdated, entry.mips_outdated)) {
    Unarm(entry);
    return false;
  }
  entry.texture->LogAction("Loaded");
  return true;
}

// Undoes RearmWatches for the parts in the entry and leaves the other part alone. A watch may
// already be null if a guest write set it off meanwhile.
void TextureCache::Unarm(const LoadEntry& entry) {
  Texture& texture = *entry.texture;
  SharedMemory::Lock lock = LockGlobal();
  if (entry.base_outdated) {
    texture.base_outdated_ = true;
    if (texture.base_watch_) shared_memory_.RemoveRangeWatchLocked(texture.base_watch_);
    texture.base_watch_ = nullptr;
    texture.outdated_mask_.fetch_or(1, std::memory_order_acq_rel);
  }
  if (entry.mips_outdated) {
    texture.mips_outdated_ = true;
    if (texture.mips_watch_) shared_memory_.RemoveRangeWatchLocked(texture.mips_watch_);
    texture.mips_watch_ = nullptr;
    texture.outdated_mask_.fetch_or(2, std::memory_order_acq_rel);
  }
}

// Tests each flag again under the lock, so a part that is already current keeps its watch. An old
// watch is removed first, so that no part has two.
void TextureCache::RearmWatches(Texture& texture, bool base, bool mips) {
  SharedMemory::Lock lock = LockGlobal();
  const texture_util::GuestLayout& layout = texture.layout_;
  if (base && texture.base_outdated_) {
    texture.base_outdated_ = false;
    if (texture.base_watch_) shared_memory_.RemoveRangeWatchLocked(texture.base_watch_);
    // Watches the exact size, while load requests are rounded to 16 bytes, so writes to the
    // padding do not mark the texture outdated.
    texture.base_watch_ = shared_memory_.AddRangeWatch(
        texture.key_.base_page() << 12, static_cast<uint32_t>(layout.base.level_end),
        &Texture::WatchCallback, &texture, nullptr, 0);
    texture.outdated_mask_.fetch_and(~1u, std::memory_order_acq_rel);
  }
  if (mips && texture.mips_outdated_) {
    texture.mips_outdated_ = false;
    if (texture.mips_watch_) shared_memory_.RemoveRangeWatchLocked(texture.mips_watch_);
    texture.mips_watch_ = shared_memory_.AddRangeWatch(
        texture.key_.mip_page() << 12, static_cast<uint32_t>(layout.mips_size),
        &Texture::WatchCallback, &texture, nullptr, 1);
    texture.outdated_mask_.fetch_and(~2u, std::memory_order_acq_rel);
  }
}

// Takes the key by value because the loop may reduce it; the texture is then stored under the
// reduced key, which can differ from the one in the binding. Returns null when no texture can be
// made.
TextureCache::Texture* TextureCache::FindOrCreateTexture(TextureKey key) {
  const FormatInfo& format = FormatInfo::Get(key.format());
  for (;;) {
    const uint32_t dimension = key.dimension();
    const uint32_t scale_x = key.scaled_resolve() ? draw_resolution_scale_x_ : 1;
    const uint32_t scale_y = key.scaled_resolve() ? draw_resolution_scale_y_ : 1;
    const uint32_t max_size = MaxTextureSize(dimension);
    // Computed in 64 bits so that width times scale cannot wrap and pass the test.
    const bool too_large =
        uint64_t{key.width()} * scale_x > max_size || uint64_t{key.height()} * scale_y > max_size;
    const bool too_deep = key.depth_minus_1() >= MaxTextureDepth(dimension);
    if (!too_large && !too_deep) break;
    // Resolution scaling is given up before any detail: the next pass tests the same texture at
    // its plain size.
    if (key.scaled_resolve()) {
      key.set_scaled_resolve(false);
      continue;
    }
    const bool is_3d = dimension == static_cast<uint32_t>(texture_util::Dimension::k3D);
    // Shrinking means using level 1 as the base, which needs mip data. It cannot help when only
    // the depth is too large and the texture is not 3D, because layers are not halved.
    if (!(too_large || is_3d) || key.mip_page() == 0 || key.mip_max_level() == 0) {
      key.LogAction("Failed to create");
      return nullptr;
    }
    const uint32_t width = std::max(1u, key.width() / 2);
    const uint32_t height = std::max(1u, key.height() / 2);
    const uint32_t depth = is_3d ? std::max(1u, key.depth() / 2) : key.depth();
    // Nothing is left to halve, so the reduced texture would be no smaller than this one.
    if (key.width() == 1 && key.height() == 1 && depth == key.depth()) {
      key.LogAction("Failed to create");
      return nullptr;
    }
    // The stored levels have a pitch of their own, derived from the halved width: 300 texels give
    // 150, then 256 after rounding to a power of two.
    uint32_t pitch = std::bit_ceil(std::max(1u, key.width() / 2));
    pitch = AlignUp(AlignUp(pitch, format.block_width), 32);
    if (!key.tiled()) {
      // Rows of a linear level are whole multiples of 256 bytes.
      const uint32_t block_bytes = std::max(1u, format.BytesPerBlock());
      // With one-texel blocks of 4 bytes, a pitch of 32 is 128 bytes and grows to 64, or 256
      // bytes.
      while ((pitch / format.block_width) * block_bytes % 256 != 0)
        pitch += 32;
    }
    // The pitch is a multiple of 32, so the largest accepted is 16352, stored in the key as 511.
    if (pitch > 16383) {
      key.LogAction("Failed to create");
      return nullptr;
    }
    key.set_width_minus_1(width - 1);
    key.set_height_minus_1(height - 1);
    key.set_depth_minus_1(depth - 1);
    // The mip data becomes the base, so this has to come before mip_page is cleared. With no mips
    // left, a key that is still too large on the next pass is refused, so at most one level is
    // dropped.
    key.set_base_page(key.mip_page());
    key.set_mip_page(0);
    key.set_packed_mips(false);
    key.set_mip_max_level(0);
    key.set_pitch(pitch / 32);
  }
  // Looked up only after the loop, so that different requests reduced to the same key share one
  // texture.
  if (Texture* found = FindTexture(key)) return found;
  // Spares a key that is requested again the layout calculation and a repeated error message.
  if (refused_keys_.count(key)) return nullptr;
  if (!GuestRangesFit(key)) {
    refused_keys_.insert(key);
    key.LogAction("Failed to create");
    return nullptr;
  }
  // A failure here is not remembered, unlike a range that does not fit, so a later request tries
  // again.
  std::unique_ptr<Texture> texture = CreateTexture(key);
  if (!texture) {
    key.LogAction("Failed to create");
    return nullptr;
  }
  // Taken before the move, which leaves the unique_ptr empty.
  Texture* result = texture.get();
  textures_.emplace(key, std::move(texture));
  result->LogAction("Created");
  return result;
}

// Both scales are filled in even when the result is false, which only says that a value was cut to
// 7. With resolution_scale at 3 and a y setting of 9, x becomes 3, y becomes 7 and the result is
// false.
bool TextureCache::GetConfigDrawResolutionScale(uint32_t& x, uint32_t& y) {
  bool ok = true;
  auto axis = [&](const char* own) {
    int32_t value = duv::cvar::Query<int32_t>(own);
    // The shared setting applies to an axis only while that axis has its default value, so a scale
    // set for one axis wins.
    if (!duv::cvar::HasNonDefaultValue(own) && duv::cvar::HasNonDefaultValue("resolution_scale")) {
      value = duv::cvar::Query<int32_t>("resolution_scale");
    }
    // Anything below 2, negative values included, means no scaling and is not reported as an
    // error.
    if (value < 2) return 1u;
    if (value > 7) {
      ok = false;
      return 7u;
    }
    return static_cast<uint32_t>(value);
  };
  x = axis("draw_resolution_scale_x");
  y = axis("draw_resolution_scale_y");
  return ok;
}

}  // namespace duv::graphics
