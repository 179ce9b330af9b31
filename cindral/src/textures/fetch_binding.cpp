/*
 * Turns guest fetch constants into the host view, swizzle, signs and sampler that a draw binds. A
 * fetch is matched first against resolved textures at its base address, then against the guest
 * texture cache, and falls back to a placeholder. Answers are cached per slot with the six fetch
 * words and a generation number, which RefreshGeneration moves whenever either source reports a
 * change. Samplers go through a small hashed table backed by a map that owns them.
 * MakeFetchBindingState comes first, then CreatePlaceholderTextures, which supplies the device and
 * both sources.
 */
#include "textures/fetch_binding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "duv/graphics/options.h"
#include "duv/graphics/texture_util.h"
#include "resolved/resolved_textures.h"
#include "textures/guest_textures.h"

namespace cindral {

namespace {

namespace tu = duv::graphics::texture_util;
using F = gfx::TextureFormat;

// These use the guest texture format numbering, in which 22 and 23 are the two depth formats a
// resolve can have.
constexpr uint32_t kFormat8888 = 6, kFormat248 = 22, kFormat248Float = 23;

// Copies the words out of the raw array, so the caller's memory must hold a complete fetch
// constant.
tu::FetchConstant AsFetch(const uint32_t* words) {
  tu::FetchConstant f;
  std::memcpy(f.words, words, sizeof(f.words));
  return f;
}

bool SameWords(const uint32_t* a, const uint32_t* b) {
  return std::memcmp(a, b, 6 * sizeof(uint32_t)) == 0;
}

// Class index of a dimension class: 0 2D (and 1D), 1 3D, 2 cube.
uint32_t ClassIndex(uint32_t dimension_class) {
  return dimension_class == 2 ? 1 : dimension_class == 3 ? 2 : 0;
}

bool CanReadResolve(const tu::FetchConstant& f) {
  return f.Type() == tu::kFetchTypeTexture && CanHoldResolve(f.Format());
}

bool HoldsDepth(const ResolveTarget& t) {
  return t.guest_format == kFormat248 || t.guest_format == kFormat248Float;
}

// Null means the resolve has no texture yet; callers then treat the address as if no resolve were
// usable.
gfx::TextureView* ViewOf(ResolveTarget& t) {
  if (!t.texture) return nullptr;
  return t.default_view ? t.default_view : t.texture->GetDefaultView(gfx::ViewType::ShaderResource);
}

// Host formats with fewer than four channels need the guest's swizzle redirected to channels that
// exist. Two-channel formats share one map, single-channel formats use 0, and the rest keep the
// identity map.
uint32_t ResolveChannelMap(F format) {
  switch (format) {
    case F::RG32_FLOAT:
    case F::RG16_FLOAT:
    case F::RG16_UNORM:
    case F::RG8_UNORM:
      return 0x248;
    case F::R32_FLOAT:
    case F::R16_FLOAT:
    case F::R16_UNORM:
    case F::R8_UNORM:
      return 0;
    default:
      return tu::kIdentityChannelMap;
  }
}

void RefreshGeneration(FetchBindingState& state) {
  uint64_t resolved_changes = 0;
  if (state.resolved) {
    // Pending invalidations have to be applied before the counter is read; otherwise a change they
    // cause would go unnoticed until the next call.
    state.resolved->ApplyInvalidations();
    resolved_changes = state.resolved->change_counter;
  }
  const uint64_t guest = state.guest ? state.guest->binding_generation() : 0;
  // Zero-filled entries never match: the first refresh always moves.
  if (state.generation == 0 || resolved_changes != state.resolved_change_count_seen ||
      guest != state.guest_generation_seen) {
    state.resolved_change_count_seen = resolved_changes;
    state.guest_generation_seen = guest;
    ++state.generation;
  }
}

// Matches by base address and by cube or not; size and format are left for the caller to judge.
ResolveTarget* Candidate(FetchBindingState& state, const tu::FetchConstant& f, bool cube) {
  if (!state.resolved) return nullptr;
  return state.resolved->NewestOfKindAt(f.BaseAddress(), cube);
}

void NoteGuestRead(FetchBindingState& state, uint32_t address) {
  if (state.resolved) state.resolved->NoteGuestRead(address);
}

// Tells whether a 2D 8888 fetch lands on a depth resolve, which makes ChooseSampler switch to
// point sampling. Fetches that cannot qualify leave before the cache is touched, so they do not
// push out a useful entry.
bool ResolvedDepth(FetchBindingState& state, uint32_t slot, const uint32_t* words) {
  const tu::FetchConstant f = AsFetch(words);
  if (f.DimensionValue() != 1 || f.Type() != tu::kFetchTypeTexture || f.Format() != kFormat8888 ||
      !CanHoldResolve(kFormat8888)) {
    return false;
  }
  RefreshGeneration(state);
  FetchBindingState::FlagEntry& e = state.resolved_depth[slot & 31];
  if (e.generation == state.generation && SameWords(e.words, words)) return e.result;
  ResolveTarget* t = Candidate(state, f, false);
  // A negative answer is stored too, so slots without a depth resolve also skip the search until
  // the words or the generation change.
  std::memcpy(e.words, words, sizeof(e.words));
  e.generation = state.generation;
  e.result = t && HoldsDepth(*t);
  return e.result;
}

// Builds a 1x1 texture with every layer set to one texel. An immutable texture needs its data at
// creation, and `texel` is a by-value parameter that lives until CreateTexture returns. The six
// data entries are enough for the faces of a cube.
std::shared_ptr<gfx::Texture> Placeholder(gfx::Device& device, const char* name,
                                          gfx::TextureType type, uint32_t layers, uint32_t texel) {
  gfx::TextureDesc desc;
  desc.name = name;
  desc.type = type;
  desc.width = desc.height = 1;
  desc.array_size_or_depth = layers;
  desc.mip_levels = 1;
  desc.format = F::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::Usage::Immutable;
  gfx::SubresourceData data[6];
  for (uint32_t i = 0; i < layers && i < 6; ++i)
    data[i] = {&texel, 4};
  return device.CreateTexture(desc, data);
}

}  // namespace

//-----------------------------------------------------------------------------
// Translator slots
//-----------------------------------------------------------------------------

TextureSlot UnpackTextureSlot(uint32_t packed) {
  // Bits 0..4 hold the fetch constant, 5..6 the dimension and bit 7 the sign. 0xE3 unpacks to
  // constant 3, dimension 3 and signed, which TextureSlotName turns into xe_texture3_cube_s.
  return {packed & 31, (packed >> 5) & 3, ((packed >> 7) & 1) != 0};
}

std::string TextureSlotName(uint32_t packed) {
  const TextureSlot slot = UnpackTextureSlot(packed);
  // Dimensions 0 and 1 both read as 2d, matching ClassIndex, which puts 1D and 2D fetches in one
  // class.
  const char* dimension = slot.dimension == 2 ? "3d" : slot.dimension == 3 ? "cube" : "2d";
  return fmt::format("xe_texture{}_{}_{}", slot.fetch_constant, dimension,
                     slot.is_signed ? 's' : 'u');
}

// The filters are in the order mag, min, mip, and the letter f marks one taken from the fetch
// constant at draw time. For example, 6304 (1 << 5, 1 << 7, 3 << 11) gives xe_sampler0_llp_a4.
std::string SamplerSlotName(uint32_t packed) {
  static constexpr char kFilters[] = {'p', 'l', 'b', 'f'};
  std::string name = fmt::format("xe_sampler{}_{}{}{}", packed & 31, kFilters[(packed >> 5) & 3],
                                 kFilters[(packed >> 7) & 3], kFilters[(packed >> 9) & 3]);
  const uint32_t aniso = (packed >> 11) & 7;
  // The value 7 means that anisotropy also comes from the fetch constant and adds no suffix.
  // Values 1 to 5 stand for ratios 1, 2, 4, 8 and 16, and 6 is treated as 5.
  if (aniso == 0) {
    name += "_a0";
  } else if (aniso != 7) {
    name += fmt::format("_a{}", 1u << (std::min(aniso, 5u) - 1));
  }
  return name;
}

//-----------------------------------------------------------------------------
// State and placeholders
//-----------------------------------------------------------------------------

std::unique_ptr<FetchBindingState> MakeFetchBindingState() {
  auto state = std::make_unique<FetchBindingState>();
  // The entry arrays are cleared as raw bytes, so their types have to stay trivially copyable; a
  // smart pointer added to one of them would be overwritten without its constructor running.
  std::memset(state->views, 0, sizeof(state->views));
  std::memset(state->swizzles, 0, sizeof(state->swizzles));
  std::memset(state->is_resolved, 0, sizeof(state->is_resolved));
  std::memset(state->resolved_depth, 0, sizeof(state->resolved_depth));
  std::memset(state->samplers, 0, sizeof(state->samplers));
  state->frame = 0;
  state->resolved_change_count_seen = state->guest_generation_seen = state->generation = 0;
  state->sampled_resolve_id = 0;
  state->device = nullptr;
  state->resolved = nullptr;
  state->guest = nullptr;
  std::fill(std::begin(state->placeholder_views), std::end(state->placeholder_views), nullptr);
  std::fill(std::begin(state->bound_by_kind), std::end(state->bound_by_kind), 0);
  // Keeps anisotropy at 1 until CreatePlaceholderTextures has asked the device for its limit.
  state->max_anisotropy = 1.0f;
  return state;
}

// Stores plain pointers to the device and both sources, so these must outlive the state.
// `resolved` may be null, in which case every lookup goes straight to the guest cache. The
// pointers are set even when the function returns false.
bool CreatePlaceholderTextures(FetchBindingState& state, gfx::Device& device,
                               ResolvedTextures* resolved, GuestTextures& guest) {
  state.device = &device;
  state.resolved = resolved;
  state.guest = &guest;
  // Without the feature no sampler may filter anisotropically.
  state.max_anisotropy = device.Features().sampler_anisotropy
                             ? std::max(1.0f, device.Properties().limits.maxSamplerAnisotropy)
                             : 1.0f;
  // The 2D class is an array texture with one layer. These three placeholders are opaque white,
  // while the packed one below is zero.
  state.placeholder_2d =
      Placeholder(device, "Cindral placeholder 2D", gfx::TextureType::Tex2DArray, 1, 0xFFFFFFFF);
  state.placeholder_3d =
      Placeholder(device, "Cindral placeholder 3D", gfx::TextureType::Tex3D, 1, 0xFFFFFFFF);
  state.placeholder_cube =
      Placeholder(device, "Cindral placeholder cube", gfx::TextureType::Cube, 6, 0xFFFFFFFF);
  // Shown when a depth resolve is read as colour and its colour copy is not ready. TextureForFetch
  // takes its view directly, which is why it has no place in placeholder_views.
  state.placeholder_packed = Placeholder(device, "Cindral placeholder packed",
                                         gfx::TextureType::Tex2DArray, 1, 0x00000000);
  if (!state.placeholder_2d || !state.placeholder_3d || !state.placeholder_cube ||
      !state.placeholder_packed) {
    return false;
  }
  // The order has to match ClassIndex: 2D, 3D, cube.
  state.placeholder_views[0] = state.placeholder_2d->GetDefaultView(gfx::ViewType::ShaderResource);
  state.placeholder_views[1] = state.placeholder_3d->GetDefaultView(gfx::ViewType::ShaderResource);
  state.placeholder_views[2] =
      state.placeholder_cube->GetDefaultView(gfx::ViewType::ShaderResource);
  return state.placeholder_views[0] && state.placeholder_views[1] && state.placeholder_views[2];
}

//-----------------------------------------------------------------------------
// Views
//-----------------------------------------------------------------------------

gfx::TextureView* TextureForFetch(FetchBindingState& state, uint32_t slot, const uint32_t* words,
                                  uint32_t dimension_class, bool is_signed) {
  // The generation has to be current before the cache entry is tested, or a view from before a
  // change could be returned.
  RefreshGeneration(state);
  const tu::FetchConstant f = AsFetch(words);
  const uint32_t class_index = ClassIndex(dimension_class);
  // A slot has six entries, one per class and sign, so a shader that reads one constant in two
  // ways does not make them evict each other. A signed cube uses index 2 * 2 + 1 = 5.
  FetchBindingState::ViewEntry& e = state.views[slot & 31][class_index * 2 + (is_signed ? 1 : 0)];
  if (e.generation == state.generation && SameWords(e.words, words)) {
    // A cache hit reports the guest read again, so that the resolve side hears of each use and not
    // just the first.
    if (e.reads_guest_memory) NoteGuestRead(state, f.BaseAddress());
  } else {
    gfx::TextureView* view = nullptr;
    BindingKind kind = BindingKind::kPlaceholder;
    uint8_t reads_guest = 0;
    uint32_t sampled_id = 0;
    bool chosen = false;
    // 3D fetches skip the resolves and go directly to the guest cache.
    if (class_index != 1 && CanReadResolve(f)) {
      const bool cube = class_index == 2;
      ResolveTarget* t = Candidate(state, f, cube);
      if (!t) {
        // With no resolve at this address the data comes from guest memory. The flag is kept in
        // the entry so that later hits can report it.
        NoteGuestRead(state, f.BaseAddress());
        reads_guest = 1;
      } else if (!cube && f.Format() == kFormat8888 && HoldsDepth(*t)) {
        // A depth resolve read as colour: its colour copy once it exists.
        t->sampled_as_color = 1;
        t->last_use_frame = state.resolved->frame;
        chosen = true;
        if (t->packed_ready && t->packed_view) {
          view = t->packed_view;
          kind = BindingKind::kResolved;
          // An id of 0 means that no colour copy was sampled, and the check at the end relies on
          // that.
          sampled_id = static_cast<uint32_t>(t->resolve_sequence);
        } else {
          view = state.placeholder_packed
                     ? state.placeholder_packed->GetDefaultView(gfx::ViewType::ShaderResource)
                     : nullptr;
          kind = BindingKind::kPlaceholder;
        }
      } else if (gfx::TextureView* resolved_view = ViewOf(*t)) {
        t->last_use_frame = state.resolved->frame;
        view = resolved_view;
        kind = BindingKind::kResolved;
        chosen = true;
      }
    }
    bool mismatch = false;
    if (!chosen && state.guest) {
      // Class 0 is passed on as 1 because 1D and 2D share a class here. A null view with
      // `mismatch` set is counted apart from an ordinary placeholder.
      view = state.guest->BoundTexture(slot, dimension_class == 0 ? 1 : dimension_class, is_signed,
                                       mismatch);
      if (view) {
        kind = BindingKind::kGuest;
        chosen = true;
      }
    }
    if (!chosen) {
      view = state.placeholder_views[class_index];
      kind = mismatch ? BindingKind::kMismatchedPlaceholder : BindingKind::kPlaceholder;
    }
    std::memcpy(e.words, words, sizeof(e.words));
    e.generation = state.generation;
    e.view = view;
    e.kind = kind;
    e.reads_guest_memory = reads_guest;
    e.sampled_resolve_id = sampled_id;
  }
  // A zero id leaves the previous value in place, so the field keeps the last colour copy that was
  // sampled across binds.
  if (e.sampled_resolve_id) state.sampled_resolve_id = e.sampled_resolve_id;
  // Cache hits are counted as well, so the numbers are binds by kind and not lookups.
  ++state.bound_by_kind[static_cast<uint32_t>(e.kind)];
  return e.view;
}

bool FetchIsResolved(FetchBindingState& state, uint32_t slot, const uint32_t* words) {
  const tu::FetchConstant f = AsFetch(words);
  if ((f.words[5] >> 10) & 1) return false;  // 3D or cube
  if (!CanReadResolve(f)) return false;
  RefreshGeneration(state);
  FetchBindingState::FlagEntry& e = state.is_resolved[slot & 31];
  if (e.generation == state.generation && SameWords(e.words, words)) return e.result;
  // The cube argument can be false here because the bit test above has already turned away 3D and
  // cube fetches.
  ResolveTarget* t = Candidate(state, f, false);
  std::memcpy(e.words, words, sizeof(e.words));
  e.generation = state.generation;
  // Native resolves are reported as not resolved, unlike in ResolvedTextureForFetch, which returns
  // them.
  e.result = t && ViewOf(*t) && !t->native;
  return e.result;
}

// Takes no slot and therefore has no cache entry: the search runs on each call and hands back the
// resolve itself, not a view.
ResolveTarget* ResolvedTextureForFetch(FetchBindingState& state, const uint32_t* words) {
  const tu::FetchConstant f = AsFetch(words);
  if ((f.words[5] >> 10) & 1) return nullptr;
  if (!CanReadResolve(f)) return nullptr;
  RefreshGeneration(state);
  ResolveTarget* t = Candidate(state, f, false);
  return t && ViewOf(*t) ? t : nullptr;
}

// Follows the same order of choice as TextureForFetch, so that the swizzle fits the view bound for
// the same words. A change to the selection in one of them has to be made in the other.
void FetchSwizzleAndSigns(FetchBindingState& state, uint32_t slot, const uint32_t* words,
                          uint32_t& swizzle, uint8_t& signs) {
  RefreshGeneration(state);
  FetchBindingState::SwizzleEntry& e = state.swizzles[slot & 31];
  if (e.generation != state.generation || !SameWords(e.words, words)) {
    const tu::FetchConstant f = AsFetch(words);
    const uint32_t dimension = f.DimensionValue();
    bool done = false;
    if (dimension != 2 && CanReadResolve(f)) {
      const bool cube = dimension == 3;
      if (ResolveTarget* t = Candidate(state, f, cube)) {
        if (!cube && f.Format() == kFormat8888 && HoldsDepth(*t)) {
          // The identity map is used because the view bound in this case is the colour copy, not
          // the depth texture that host_format describes.
          e.swizzle = tu::RemapSwizzle(f.Swizzle(), tu::kIdentityChannelMap);
          done = true;
        } else if (ViewOf(*t)) {
          e.swizzle = tu::RemapSwizzle(f.Swizzle(), ResolveChannelMap(t->host_format));
          done = true;
        }
        if (done) e.signs = tu::SwizzledSigns(f);
      }
    }
    if (!done) {
      // One branch is a temporary, so the conditional yields a temporary in both cases, and
      // binding it to a const reference keeps it alive to the end of the block.
      const auto& binding =
          state.guest ? state.guest->binding(slot) : duv::graphics::TextureCache::TextureBinding{};
      if (state.guest && binding.key.is_valid()) {
        e.swizzle = binding.host_swizzle;
        e.signs = binding.swizzled_signs;
      } else {
        // This is the case where TextureForFetch has no guest texture to bind either.
        e.swizzle = tu::kEmptySwizzle;
        e.signs = 0;
      }
    }
    std::memcpy(e.words, words, sizeof(e.words));
    e.generation = state.generation;
  }
  swizzle = e.swizzle;
  signs = e.signs;
}

//-----------------------------------------------------------------------------
// Samplers
//-----------------------------------------------------------------------------

SamplerChoice ChooseSampler(const FetchBindingState& state, const uint32_t* words,
                            uint32_t slot_word, float lod_bias, bool resolved_depth) {
  // Builds a sampler description and a key for it without changing the state. The filter and
  // anisotropy fields of the slot word win, unless they hold 3 or 7, which defer to the fetch
  // constant.
  const tu::FetchConstant f = AsFetch(words);
  uint32_t mag = (slot_word >> 5) & 3, min = (slot_word >> 7) & 3, mip = (slot_word >> 9) & 3;
  uint32_t aniso = (slot_word >> 11) & 7;
  if (mag == 3) mag = f.MagFilter();
  if (min == 3) min = f.MinFilter();
  if (mip == 3) mip = f.MipFilter();
  if (aniso == 7) aniso = f.AnisoFilter();
  // Axes that the dimension does not have keep 2, which kModes maps to Clamp. Cubes take the
  // default case and clamp on all three axes.
  uint32_t clamp[3] = {2, 2, 2};
  switch (f.DimensionValue()) {
    case 0:
      clamp[0] = f.Clamp(0);
      break;
    case 1:
      clamp[0] = f.Clamp(0), clamp[1] = f.Clamp(1);
      break;
    case 2:
      clamp[0] = f.Clamp(0), clamp[1] = f.Clamp(1), clamp[2] = f.Clamp(2);
      break;
    default:
      break;
  }
  // The fetch reads depth as separate 8-bit channels, and blending those one by one would not give
  // a valid depth. This has to precede the override below, which then no longer applies because
  // mag and min are 0.
  if (resolved_depth) mag = min = mip = aniso = 0;
  tu::FetchExtentInfo extent;
  tu::FetchExtent(f, &extent);
  const int32_t override_value = duv::graphics::QueryAnisotropicOverride();
  // The override replaces the game's choice only for linear filtering on a texture with more than
  // one level. A value outside 0..5 leaves the choice as it was, and 0 turns anisotropy off.
  if (override_value >= 0 && override_value <= 5 && mag == 1 && min == 1 && mip <= 1 &&
      extent.last_level > extent.first_level) {
    aniso = static_cast<uint32_t>(override_value);
  }
  uint32_t level = 0;
  if (aniso >= 2) {
    level = 1;
    // Steps down to the highest ratio the device supports. A request of 5 (16x) with a limit of 8
    // fails at 16 and stops at level 4, which is 8x. If nothing from 2x up fits, level 1 remains.
    for (uint32_t l = std::min(aniso, 5u); l >= 2; --l) {
      if (state.max_anisotropy >= static_cast<float>(1u << (l - 1))) {
        level = l;
        break;
      }
    }
  } else if (aniso == 1) {
    level = 1;
  }
  // Signed fixed point with eight fraction bits, cut to 16 bits so that a negative bias does not
  // spill over in the key: -0.5 becomes -128, stored as 0xFF80.
  const uint32_t bias = static_cast<uint16_t>(static_cast<int32_t>(std::lround(lod_bias * 256.0f)));
  SamplerChoice choice;
  // Samplers are shared by this key alone, so whatever changes the description must be in it. The
  // fields are packed without overlap, with the bias in bits 24..39. The last level is left out
  // because it does not reach the description except through `level`.
  choice.key = uint64_t{clamp[0]} | uint64_t{clamp[1]} << 3 | uint64_t{clamp[2]} << 6 |
               uint64_t{mag} << 9 | uint64_t{min} << 11 | uint64_t{mip} << 13 |
               uint64_t{level} << 15 | uint64_t{f.BorderColor()} << 18 |
               uint64_t{extent.first_level & 15} << 20 | uint64_t{bias} << 24;
  gfx::SamplerDesc& d = choice.desc;
  if (level >= 1) {
    d.min_filter = d.mag_filter = d.mip_filter = gfx::FilterType::Anisotropic;
    // Reverses the level encoding: level 4 gives 1 << 3 = 8.
    d.max_anisotropy = 1u << (level - 1);
  } else {
    d.min_filter = min == 1 ? gfx::FilterType::Linear : gfx::FilterType::Point;
    d.mag_filter = mag == 1 ? gfx::FilterType::Linear : gfx::FilterType::Point;
    d.mip_filter = mip == 1 ? gfx::FilterType::Linear : gfx::FilterType::Point;
    d.max_anisotropy = 0;
  }
  // Indexed by the guest's 3-bit clamp mode. Several guest modes share a host mode, so some
  // distinct keys describe the same addressing.
  static constexpr gfx::AddressMode kModes[8] = {
      gfx::AddressMode::Wrap,   gfx::AddressMode::Mirror, gfx::AddressMode::Clamp,
      gfx::AddressMode::Mirror, gfx::AddressMode::Clamp,  gfx::AddressMode::Mirror,
      gfx::AddressMode::Border, gfx::AddressMode::Mirror};
  d.address_u = kModes[clamp[0]];
  d.address_v = kModes[clamp[1]];
  d.address_w = kModes[clamp[2]];
  const float border = f.BorderColor() == 1 ? 1.0f : 0.0f;
  std::fill(std::begin(d.border_color), std::end(d.border_color), border);
  d.mip_lod_bias = lod_bias;
  d.min_lod = static_cast<float>(extent.first_level);
  // Base-map filtering keeps the level just above the minimum: 0.25 is too little for a point mip
  // filter to reach the next level, yet leaves room for the minification filter to apply.
  // Otherwise 1000 leaves the upper end open.
  d.max_lod = mip == tu::kFilterBasemap ? d.min_lod + 0.25f : 1000.0f;
  d.comparison = gfx::ComparisonFunction::Never;
  return choice;
}

// Tries the hashed table first, then the map by key, and creates a sampler when both miss.
gfx::Sampler* SamplerForFetch(FetchBindingState& state, const uint32_t* words,
                              uint32_t sampler_slot_word, float lod_bias) {
  const bool depth = ResolvedDepth(state, sampler_slot_word & 31, words);
  // The slot word uses 14 bits, so the depth flag goes in bit 14. The same words with and without
  // a depth resolve then cannot match each other's entry.
  const uint32_t slot_word = (sampler_slot_word & 0x3FFF) | (depth ? 1u << 14 : 0);
  // Keeps the top 7 bits of a 32-bit product, which gives 0 to 127, so the table needs 128
  // entries. Two slot words that collide replace each other's entry, which costs a key lookup and
  // not a wrong sampler.
  const uint32_t index = (slot_word * 0x9E3779B1u) >> 25;
  const int32_t override_value = duv::graphics::QueryAnisotropicOverride();
  FetchBindingState::SamplerEntry& e = state.samplers[index];
  if (e.sampler && e.slot_word == slot_word && e.lod_bias == lod_bias &&
      e.anisotropic_override == override_value && SameWords(e.words, words)) {
    return e.sampler;
  }
  const SamplerChoice choice = ChooseSampler(state, words, sampler_slot_word, lod_bias, depth);
  gfx::Sampler* sampler = nullptr;
  auto it = state.sampler_map.find(choice.key);
  if (it != state.sampler_map.end()) {
    sampler = it->second.get();
  } else if (state.device) {
    auto made = state.device->CreateSampler(choice.desc);
    // The raw pointer is read before the move empties `made`. The map then owns the sampler and
    // the table keeps the bare pointer, so removing something from the map would also require
    // clearing the table.
    sampler = made.get();
    state.sampler_map.emplace(choice.key, std::move(made));
  }
  std::memcpy(e.words, words, sizeof(e.words));
  e.slot_word = slot_word;
  e.lod_bias = lod_bias;
  e.anisotropic_override = override_value;
  e.sampler = sampler;
  return sampler;
}

}  // namespace cindral
