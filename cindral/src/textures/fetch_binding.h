// Texture and sampler binding per fetch: which view each texture variable of
// a draw's shaders reads (a texture a guest resolve wrote, the guest texture
// of the texture cache, or a placeholder), the swizzle and signs passed to
// the shader, and the sampler of each sampler variable. Results are cached
// per fetch slot while the fetch constant's words and the binding
// generation stay the same; samplers are made once per distinct state.
//
// [SECTION] Translator slots   packed texture and sampler slot words, names
// [SECTION] State              FetchBindingState
// [SECTION] Binding            placeholders, views, swizzles, samplers
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "gfx/device.h"

namespace cindral {

class GuestTextures;
class ResolvedTextures;
struct ResolveTarget;

//-----------------------------------------------------------------------------
// [SECTION] Translator slots
//-----------------------------------------------------------------------------
// A translation's packed texture slot: bits 0-4 fetch constant, 5-6
// dimension (1 2D, 2 3D, 3 cube), bit 7 signed. Its variable is named
// "xe_texture<fetch>_<2d|3d|cube>_<u|s>".
struct TextureSlot {
  uint32_t fetch_constant, dimension;
  bool is_signed;
};
TextureSlot UnpackTextureSlot(uint32_t packed);
std::string TextureSlotName(uint32_t packed);
// A packed sampler slot: bits 0-4 fetch constant, 5-6 mag, 7-8 min, 9-10
// mip filter (3 = the fetch constant's), 11-13 aniso filter (7 = the fetch
// constant's). Named "xe_sampler<fetch>_<mag><min><mip>[_a<ratio>]".
std::string SamplerSlotName(uint32_t packed);

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------
enum class BindingKind : uint8_t {
  kResolved = 0,
  kGuest = 1,
  kPlaceholder = 2,
  kMismatchedPlaceholder = 3,  // the guest texture's dimension did not match
};

struct FetchBindingState {
  struct ViewEntry {
    uint32_t words[6];
    uint64_t generation;
    gfx::TextureView* view;
    BindingKind kind;
    uint8_t reads_guest_memory;  // no live resolve lies at the address
    uint32_t sampled_resolve_id;
  };
  struct SwizzleEntry {
    uint32_t words[6];
    uint64_t generation;
    uint32_t swizzle;
    uint8_t signs;
  };
  struct FlagEntry {
    uint32_t words[6];
    uint64_t generation;
    uint8_t result;
  };
  struct SamplerEntry {
    uint32_t words[6];
    uint32_t slot_word;  // 14 bits, the resolved-depth flag in bit 14
    float lod_bias;
    int32_t anisotropic_override;
    gfx::Sampler* sampler;
  };

  ViewEntry views[32][6];  // (2D, 3D, cube) x (unsigned, signed)
  SwizzleEntry swizzles[32];
  FlagEntry is_resolved[32];
  FlagEntry resolved_depth[32];
  uint64_t frame;
  uint64_t resolved_change_count_seen, guest_generation_seen, generation;
  uint32_t sampled_resolve_id;  // of the last draw; the draw path takes and clears it
  SamplerEntry samplers[128];
  gfx::Device* device;
  ResolvedTextures* resolved;
  GuestTextures* guest;
  std::shared_ptr<gfx::Texture> placeholder_2d, placeholder_3d, placeholder_cube,
      placeholder_packed;
  gfx::TextureView* placeholder_views[3];  // 2D, 3D, cube
  std::unordered_map<uint64_t, std::unique_ptr<gfx::Sampler>> sampler_map;
  uint64_t bound_by_kind[4];
  // The adapter's largest sampler anisotropy, taken at placeholder creation.
  float max_anisotropy;
};

// A state as the draw path makes it: everything zero.
std::unique_ptr<FetchBindingState> MakeFetchBindingState();

//-----------------------------------------------------------------------------
// [SECTION] Binding
//-----------------------------------------------------------------------------
// Keeps the three objects and makes the four placeholders; false when one
// cannot be made. `resolved` may be null.
bool CreatePlaceholderTextures(FetchBindingState& state, gfx::Device& device,
                               ResolvedTextures* resolved, GuestTextures& guest);

// The view for a texture slot (dimension class and signed flag of the slot).
gfx::TextureView* TextureForFetch(FetchBindingState& state, uint32_t slot, const uint32_t* words,
                                  uint32_t dimension_class, bool is_signed);
bool FetchIsResolved(FetchBindingState& state, uint32_t slot, const uint32_t* words);
ResolveTarget* ResolvedTextureForFetch(FetchBindingState& state, const uint32_t* words);
// The 12-bit swizzle and 8-bit signs the system constants carry.
void FetchSwizzleAndSigns(FetchBindingState& state, uint32_t slot, const uint32_t* words,
                          uint32_t& swizzle, uint8_t& signs);
// The sampler of a packed sampler slot word; null when the device refused it.
gfx::Sampler* SamplerForFetch(FetchBindingState& state, const uint32_t* words,
                              uint32_t sampler_slot_word, float lod_bias);

// What SamplerForFetch asks the device for (for inspection).
struct SamplerChoice {
  uint64_t key;
  gfx::SamplerDesc desc;
};
SamplerChoice ChooseSampler(const FetchBindingState& state, const uint32_t* words,
                            uint32_t sampler_slot_word, float lod_bias, bool resolved_depth);

}  // namespace cindral
