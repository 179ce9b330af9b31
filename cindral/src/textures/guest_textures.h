// Guest textures: the renderer's texture cache. It picks the host format of
// each Xenos format, creates the host textures and fills them on the GPU: a
// compute pass per level reads the guest bytes straight from the guest
// memory mirror, untiles, byte-swaps and converts them into a staging
// buffer, from which every level, layer and slice is copied into the
// texture. Levels whose guest bytes hash as at their last load are skipped.
//
// [SECTION] Host formats      one record per Xenos format
// [SECTION] Load shaders      the load modules and their parameters
// [SECTION] GuestTextures     life, frames, requests, bindings
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>

#include "duv/graphics/texture_cache.h"
#include "gfx/device.h"

namespace cindral {

class GuestMemory;
class ResolvedTextures;

//-----------------------------------------------------------------------------
// [SECTION] Host formats
//-----------------------------------------------------------------------------
inline constexpr uint32_t kNoLoadShader = 37;

struct HostFormatRecord {
  gfx::TextureFormat host_format = gfx::TextureFormat::UNKNOWN;  // UNKNOWN = not supported
  uint32_t load_shader = kNoLoadShader;
  bool block_compressed = false;  // a BC format that needs the device's BC support
  uint32_t channel_map = 0;       // per guest channel, the host channel holding it
  gfx::TextureFormat signed_view_format = gfx::TextureFormat::UNKNOWN;
};

// The record of Xenos format 0..63, and its decompressing alternative (the
// same record when it has none).
const HostFormatRecord& HostFormatOf(uint32_t xenos_format);
const HostFormatRecord& DecompressedHostFormatOf(uint32_t xenos_format);

//-----------------------------------------------------------------------------
// [SECTION] Load shaders
//-----------------------------------------------------------------------------
inline constexpr uint32_t kLoadShaderSlots = 37;

struct LoadShaderInfo {
  const char* name = nullptr;  // null: the slot has no module
  uint32_t source_alignment = 0;
  uint32_t host_bytes_per_block = 0;
  uint32_t blocks_per_invocation_log2 = 0;
  std::span<const uint32_t> spirv;
};

const LoadShaderInfo& LoadShader(uint32_t slot);

// The push constants of every load module (ten u32).
struct TextureLoadConstants {
  uint32_t flags;  // bit 0 tiled, bit 1 3D, bits 2-3 endianness, plus 0x90
  uint32_t guest_offset;
  uint32_t guest_pitch;  // blocks when tiled, bytes when linear
  uint32_t guest_slice_height;
  uint32_t size_x, size_y, size_z;  // guest blocks
  uint32_t host_offset;
  uint32_t host_pitch;
  uint32_t height_texels;
};
static_assert(sizeof(TextureLoadConstants) == 40);

//-----------------------------------------------------------------------------
// [SECTION] GuestTextures
//-----------------------------------------------------------------------------
class GuestTextures final : public duv::graphics::TextureCache {
 public:
  class HostTexture final : public Texture {
   public:
    HostTexture(GuestTextures& cache, const TextureKey& key);
    ~HostTexture() override;

    uint64_t base_hash = 0;
    bool base_hash_valid = false;
    uint64_t mips_hash = 0;
    bool mips_hash_valid = false;
    std::shared_ptr<gfx::Texture> texture;
    gfx::TextureView* view = nullptr;              // default shader-resource view
    std::unique_ptr<gfx::TextureView> typed_view;  // the default view of a typeless texture
    std::unique_ptr<gfx::TextureView> signed_view;
  };

  struct Statistics {
    uint64_t loads = 0;
    uint64_t bytes_loaded = 0;   // staging bytes
    uint64_t loads_skipped = 0;  // guest bytes unchanged since the last load
    uint64_t textures_held = 0;
    uint64_t bytes_held = 0;
    uint64_t textures_not_created = 0;
  };

  // `resolved` may be null (no resolved textures take the place of guest ones).
  GuestTextures(const duv::graphics::RegisterFile& register_file, GuestMemory& guest_memory,
                ResolvedTextures* resolved, gfx::Device& device, gfx::Context& context);
  ~GuestTextures() override;

  // Always true: a module the device does not take only disables its formats.
  bool Initialize();
  // Trims, begins the submission and the frame, and moves the binding generation.
  void BeginFrame(uint64_t frame_index, uint64_t completed_frame_index);
  // The same with the last frame the GPU has completed, read from the
  // device: textures carry the frame they were last used in, and a frame's
  // commands may span several submissions.
  void BeginFrame(uint64_t frame_index);
  using TextureCache::BeginFrame;
  void RequestTextures(uint32_t used_fetch_constant_mask) override;

  // The view bound at a slot for a dimension class (2D for 1D and 2D, 3D,
  // cube); null with `mismatch` set when the slot's texture is of another
  // dimension.
  gfx::TextureView* BoundTexture(uint32_t slot, uint32_t dimension_class, bool is_signed,
                                 bool& mismatch);

  // The host format a key's texture has (a decompressing one where needed).
  const HostFormatRecord& HostFormatFor(const TextureKey& key) const;
  bool bc_supported() const { return bc_supported_; }
  bool has_pipeline(uint32_t slot) const {
    return slot < kLoadShaderSlots && pipelines_[slot].pipeline != nullptr;
  }
  uint64_t binding_generation() const { return binding_generation_; }
  uint64_t staging_buffer_size() const { return staging_size_; }
  Statistics stats;

  // Test seam: the device's BC support as the cache sees it.
  void set_bc_supported(bool value) { bc_supported_ = value; }

 protected:
  uint32_t HostSwizzleOf(const TextureKey& key) const override;
  uint32_t MaxTextureSize(uint32_t dimension) const override;
  uint32_t MaxTextureDepth(uint32_t dimension) const override;
  std::unique_ptr<Texture> CreateTexture(const TextureKey& key) override;
  bool HasResolvedCopy(Texture& texture, bool base_outdated, bool mips_outdated) override;
  bool LoadTextureData(Texture& texture, bool load_base, bool load_mips) override;
  void CountBindingUpdate(uint32_t changed_slot_mask) override;

 private:
  struct Pipeline {
    std::unique_ptr<gfx::Shader> shader;
    std::unique_ptr<gfx::Pipeline> pipeline;
    std::unique_ptr<gfx::ResourceBinding> binding;
    int dest = -1, source = -1;
  };
  bool RunLoadPass(HostTexture& texture, bool load_base, bool load_mips);
  bool EnsureStaging(uint64_t total);

  GuestMemory& guest_memory_;
  ResolvedTextures* resolved_;
  gfx::Device& device_;
  gfx::Context& context_;
  std::array<Pipeline, kLoadShaderSlots> pipelines_;
  std::shared_ptr<gfx::Buffer> staging_;
  uint64_t staging_size_ = 0;
  bool bc_supported_ = false;
  uint32_t fetch_copies_[32][6] = {};
  uint32_t fetch_copies_valid_ = 0;
  uint64_t binding_generation_ = 1;
  // Frames whose GPU work may not be done yet: the frame, and the submission
  // after its end (which holds its last commands).
  std::deque<std::pair<uint64_t, uint64_t>> frames_in_flight_;
  uint64_t completed_frame_ = 0;
  // Keys whose host texture the device did not make: logged once, not
  // tried again.
  std::unordered_set<TextureKey, TextureKeyHasher> failed_host_textures_;
};

}  // namespace cindral
