// The cache of host textures made from guest texture fetch constants.
//
// For each draw the renderer asks for the textures of the fetch constants
// its shaders use. Each fetch constant becomes a 16-byte key; the cache
// finds or creates the host texture of that key, requests its guest ranges
// from the shared memory, has the subclass load them, and watches them so
// that a guest write marks the texture outdated. Textures are kept in
// least-recently-used order and freed past the memory-limit options.
// Everything host-specific is a virtual step of the subclass.
//
// [SECTION] Keys and bindings
// [SECTION] Textures
// [SECTION] The cache
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "duv/graphics/register_file.h"
#include "duv/graphics/shared_memory.h"
#include "duv/graphics/texture_util.h"

namespace duv::graphics {

class TextureCache {
 public:
  //---------------------------------------------------------------------------
  // [SECTION] Keys and bindings
  //---------------------------------------------------------------------------
  struct TextureKey {
    uint32_t words[4] = {};

    uint32_t base_page() const { return words[0] & 0x1FFFF; }
    uint32_t dimension() const { return (words[0] >> 17) & 3; }
    uint32_t width_minus_1() const { return words[0] >> 19; }
    uint32_t height_minus_1() const { return words[1] & 0x1FFF; }
    bool tiled() const { return (words[1] >> 13) & 1; }
    bool packed_mips() const { return (words[1] >> 14) & 1; }
    uint32_t mip_page() const { return words[1] >> 15; }
    uint32_t depth_minus_1() const { return words[2] & 0x3FF; }
    uint32_t pitch() const { return (words[2] >> 10) & 0x1FF; }
    uint32_t mip_max_level() const { return (words[2] >> 19) & 0xF; }
    uint32_t format() const { return (words[2] >> 23) & 0x3F; }
    uint32_t endianness() const { return (words[2] >> 29) & 3; }
    bool signed_separate() const { return words[2] >> 31; }
    bool scaled_resolve() const { return words[3] & 1; }
    bool is_valid() const { return (words[3] >> 1) & 1; }
    uint32_t width() const { return width_minus_1() + 1; }
    uint32_t height() const { return height_minus_1() + 1; }
    uint32_t depth() const { return depth_minus_1() + 1; }

    void set_base_page(uint32_t v) { words[0] = (words[0] & ~0x1FFFFu) | (v & 0x1FFFF); }
    void set_dimension(uint32_t v) { words[0] = (words[0] & ~(3u << 17)) | (v & 3) << 17; }
    void set_width_minus_1(uint32_t v) { words[0] = (words[0] & 0x7FFFF) | (v & 0x1FFF) << 19; }
    void set_height_minus_1(uint32_t v) { words[1] = (words[1] & ~0x1FFFu) | (v & 0x1FFF); }
    void set_tiled(bool v) { words[1] = (words[1] & ~(1u << 13)) | uint32_t{v} << 13; }
    void set_packed_mips(bool v) { words[1] = (words[1] & ~(1u << 14)) | uint32_t{v} << 14; }
    void set_mip_page(uint32_t v) { words[1] = (words[1] & 0x7FFF) | (v & 0x1FFFF) << 15; }
    void set_depth_minus_1(uint32_t v) { words[2] = (words[2] & ~0x3FFu) | (v & 0x3FF); }
    void set_pitch(uint32_t v) { words[2] = (words[2] & ~(0x1FFu << 10)) | (v & 0x1FF) << 10; }
    void set_mip_max_level(uint32_t v) { words[2] = (words[2] & ~(0xFu << 19)) | (v & 0xF) << 19; }
    void set_format(uint32_t v) { words[2] = (words[2] & ~(0x3Fu << 23)) | (v & 0x3F) << 23; }
    void set_endianness(uint32_t v) { words[2] = (words[2] & ~(3u << 29)) | (v & 3) << 29; }
    void set_scaled_resolve(bool v) { words[3] = (words[3] & ~1u) | uint32_t{v}; }
    void set_valid() { words[3] |= 2; }

    bool operator==(const TextureKey& other) const {
      return std::memcmp(words, other.words, sizeof(words)) == 0;
    }
    void LogAction(const char* action) const;
  };
  static_assert(sizeof(TextureKey) == 16);

  struct TextureKeyHasher {
    size_t operator()(const TextureKey& key) const;
  };

  class Texture;

  struct TextureBinding {
    TextureKey key;
    uint32_t host_swizzle = texture_util::kEmptySwizzle;
    uint8_t swizzled_signs = 0;
    Texture* texture = nullptr;
    Texture* texture_signed = nullptr;  // stays empty in this system

    void Reset() { *this = TextureBinding{}; }
  };

  // The key of the texture a fetch constant describes (valid bit set) and
  // its swizzled signs; an invalid key when it describes none.
  static void BindingInfoFromFetchConstant(const texture_util::FetchConstant& fetch,
                                           TextureKey& key, uint8_t* swizzled_signs);
  // The format whose data layout a texture of `format` has.
  static uint32_t KeyFormat(uint32_t format);

  //---------------------------------------------------------------------------
  // [SECTION] Textures
  //---------------------------------------------------------------------------
  class Texture {
   public:
    Texture(TextureCache& cache, const TextureKey& key);
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    TextureCache& cache() const { return cache_; }
    const TextureKey& key() const { return key_; }
    const texture_util::GuestLayout& layout() const { return layout_; }
    uint64_t host_memory_usage() const { return host_memory_usage_; }
    uint64_t last_usage_submission_index() const { return last_usage_submission_; }
    uint64_t last_usage_time() const { return last_usage_time_; }
    // Bit 0 base, bit 1 mips; readable without the lock.
    uint32_t outdated_mask() const { return outdated_mask_.load(std::memory_order_acquire); }
    bool base_outdated(SharedMemory::Lock&) const { return base_outdated_; }
    bool mips_outdated(SharedMemory::Lock&) const { return mips_outdated_; }
    bool base_watched() const { return base_watch_ != nullptr; }
    bool mips_watched() const { return mips_watch_ != nullptr; }

    // Whoever binds the texture for a draw calls this.
    void MarkAsUsed();
    void SetHostMemoryUsage(uint64_t bytes);
    void LogAction(const char* action) const;

   private:
    friend class TextureCache;
    static void WatchCallback(SharedMemory::Lock& lock, void* context, void* data,
                              uint64_t argument, bool by_gpu);

    TextureCache& cache_;
    TextureKey key_;
    texture_util::GuestLayout layout_;
    uint64_t host_memory_usage_ = 0;
    uint64_t last_usage_submission_ = 0;
    uint64_t last_usage_time_ = 0;
    Texture* used_previous_ = nullptr;  // older
    Texture* used_next_ = nullptr;      // newer
    bool in_used_list_ = false;
    bool base_outdated_ = false;
    bool mips_outdated_ = false;
    std::atomic<uint32_t> outdated_mask_{0};
    SharedMemory::WatchHandle base_watch_ = nullptr;
    SharedMemory::WatchHandle mips_watch_ = nullptr;
  };

  //---------------------------------------------------------------------------
  // [SECTION] The cache
  //---------------------------------------------------------------------------
  TextureCache(const RegisterFile& register_file, SharedMemory& shared_memory,
               uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y);
  virtual ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Resets the bindings (notifying) and destroys every texture.
  virtual void ClearCache();
  // Frees the oldest textures past the memory limits that the GPU no longer uses.
  virtual void TrimToMemoryLimits(uint64_t completed_submission_index);
  virtual void BeginSubmission(uint64_t submission_index);
  // Resets every binding: bindings live for one frame at most.
  virtual void BeginFrame();
  virtual bool EnsureScaledRange(uint32_t start, uint32_t length);
  // Derives, loads and binds the textures of the fetch constants in the mask.
  virtual void RequestTextures(uint32_t used_fetch_constant_mask);

  const TextureBinding& binding(uint32_t slot) const { return bindings_[slot & 31]; }
  uint32_t valid_bindings_mask() const { return valid_bindings_mask_; }
  size_t texture_count() const { return textures_.size(); }
  uint64_t total_host_memory_usage() const { return total_host_memory_usage_; }
  uint64_t current_submission_index() const { return current_submission_; }
  const RegisterFile& register_file() const { return register_file_; }
  SharedMemory& shared_memory() const { return shared_memory_; }
  // The texture of a key, or null (no creation).
  Texture* FindTexture(const TextureKey& key) const;

  // Per-axis draw resolution scales from the options; false when an option
  // asked for more than the largest scale, 7.
  static bool GetConfigDrawResolutionScale(uint32_t& x, uint32_t& y);

 protected:
  virtual bool NeedsSeparateSignedTexture(const TextureKey& key) const;
  virtual bool ScaledResolveSupported() const;
  virtual uint32_t HostSwizzleOf(const TextureKey& key) const = 0;
  virtual uint32_t MaxTextureSize(uint32_t dimension) const = 0;
  virtual uint32_t MaxTextureDepth(uint32_t dimension) const = 0;
  virtual std::unique_ptr<Texture> CreateTexture(const TextureKey& key) = 0;
  virtual bool HasResolvedCopy(Texture& texture, bool base_outdated, bool mips_outdated);
  virtual bool LoadTextureData(Texture& texture, bool load_base, bool load_mips) = 0;
  virtual void CountBindingUpdate(uint32_t changed_slot_mask);

  // Clears a slot's valid bit so that the next request derives it again.
  void InvalidateBinding(uint32_t slot) { valid_bindings_mask_ &= ~(1u << (slot & 31)); }

 private:
  struct LoadEntry {
    Texture* texture;
    bool base_outdated, mips_outdated;
  };
  Texture* FindOrCreateTexture(TextureKey key);
  void AddToLoadList(Texture* texture, std::vector<LoadEntry>& list,
                     std::vector<SharedMemory::Range>& ranges);
  bool LoadTexture(const LoadEntry& entry);
  // A load that did not happen: the parts are outdated and unwatched again.
  void Unarm(const LoadEntry& entry);
  void RearmWatches(Texture& texture, bool base, bool mips);
  uint32_t ResetBindings();
  void DestroyAllTextures();

  const RegisterFile& register_file_;
  SharedMemory& shared_memory_;
  uint32_t draw_resolution_scale_x_, draw_resolution_scale_y_;
  uint64_t current_submission_ = 0;
  uint64_t current_submission_time_ = 0;
  std::unordered_map<TextureKey, std::unique_ptr<Texture>, TextureKeyHasher> textures_;
  // Keys whose guest data reaches past guest memory: refused once, with one
  // log line, and not looked at again.
  std::unordered_set<TextureKey, TextureKeyHasher> refused_keys_;
  uint64_t total_host_memory_usage_ = 0;
  Texture* used_first_ = nullptr;  // oldest
  Texture* used_last_ = nullptr;   // newest
  std::atomic<uint8_t> textures_invalidated_{0};
  TextureBinding bindings_[32];
  uint32_t valid_bindings_mask_ = 0;
  // Scratch of RequestTextures.
  std::vector<LoadEntry> load_list_;
  std::vector<SharedMemory::Range> load_ranges_;
};

}  // namespace duv::graphics
