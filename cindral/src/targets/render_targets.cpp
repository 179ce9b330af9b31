/*
 * Decodes guest surface objects and keeps one host texture per distinct surface key, created on
 * first request. The renderer functions build on that: TargetFor picks a scale kind from the
 * surface's size and use and calls Get, and the clear functions write into a target obtained that
 * way. Writes are ordered by a process-wide stamp, which the two Find methods compare to pick the
 * newest match at an EDRAM base. Initialize has to run before the first Get, because a target
 * takes its scale and depth format when it is made. EndFrame advances the frame count that Get
 * records and drops idle targets.
 */
#include "targets/render_targets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "blit/blitter.h"
#include "device/log.h"
#include "platform/byte_order.h"

namespace cindral {
namespace {

using gfx::TextureFormat;

struct ColorFormatRow {
  uint32_t guest;
  const char* name;
  TextureFormat host;
};

// Several guest formats share a host format, so the host format alone does not tell which guest
// format a target has. Codes without a row, such as 8, come back as UNKNOWN and Get refuses them.
constexpr ColorFormatRow kColorFormats[] = {
    {0, "k_8_8_8_8", TextureFormat::RGBA8_UNORM},
    {1, "k_8_8_8_8_GAMMA", TextureFormat::RGBA8_UNORM},
    {2, "k_2_10_10_10", TextureFormat::RGBA8_UNORM},
    {3, "k_2_10_10_10_FLOAT", TextureFormat::RGBA16_FLOAT},
    {4, "k_16_16", TextureFormat::RG16_SNORM},
    {5, "k_16_16_16_16", TextureFormat::RGBA16_SNORM},
    {6, "k_16_16_FLOAT", TextureFormat::RG16_FLOAT},
    {7, "k_16_16_16_16_FLOAT", TextureFormat::RGBA16_FLOAT},
    {10, "k_2_10_10_10_AS_10_10_10_10", TextureFormat::RGBA8_UNORM},
    {12, "k_2_10_10_10_FLOAT_AS_16_16_16_16", TextureFormat::RGBA16_FLOAT},
    {14, "k_32_FLOAT", TextureFormat::R32_FLOAT},
    {15, "k_32_32_FLOAT", TextureFormat::RG32_FLOAT},
};

struct ResolveFormatRow {
  uint32_t guest;
  const char* name;
  TextureFormat host;
};

// The codes here are numbered apart from those of kColorFormats: 6 is k_8_8_8_8 in this table but
// k_16_16_FLOAT in the other, so a code must not be looked up in the wrong one.
constexpr ResolveFormatRow kResolveFormats[] = {
    {2, "k_8", TextureFormat::R8_UNORM},
    {3, "k_1_5_5_5", TextureFormat::RGBA8_UNORM},
    {4, "k_5_6_5", TextureFormat::RGBA8_UNORM},
    {6, "k_8_8_8_8", TextureFormat::RGBA8_UNORM},
    {7, "k_2_10_10_10", TextureFormat::RGB10A2_UNORM},
    {10, "k_8_8", TextureFormat::RG8_UNORM},
    {15, "k_4_4_4_4", TextureFormat::RGBA8_UNORM},
    {16, "k_10_11_11", TextureFormat::R11G11B10_FLOAT},
    {17, "k_11_11_10", TextureFormat::R11G11B10_FLOAT},
    {22, "k_24_8", TextureFormat::R32_FLOAT},
    {23, "k_24_8_FLOAT", TextureFormat::R32_FLOAT},
    {24, "k_16", TextureFormat::R16_UNORM},
    {25, "k_16_16", TextureFormat::RG16_UNORM},
    {26, "k_16_16_16_16", TextureFormat::RGBA16_UNORM},
    {27, "k_16_EXPAND", TextureFormat::R16_FLOAT},
    {28, "k_16_16_EXPAND", TextureFormat::RG16_FLOAT},
    {29, "k_16_16_16_16_EXPAND", TextureFormat::RGBA16_FLOAT},
    {30, "k_16_FLOAT", TextureFormat::R16_FLOAT},
    {31, "k_16_16_FLOAT", TextureFormat::RG16_FLOAT},
    {32, "k_16_16_16_16_FLOAT", TextureFormat::RGBA16_FLOAT},
    {36, "k_32_FLOAT", TextureFormat::R32_FLOAT},
    {37, "k_32_32_FLOAT", TextureFormat::RG32_FLOAT},
    {38, "k_32_32_32_32_FLOAT", TextureFormat::RGBA32_FLOAT},
    {50, "k_8_8_8_8_AS_16_16_16_16", TextureFormat::RGBA8_UNORM},
    {54, "k_2_10_10_10_AS_16_16_16_16", TextureFormat::RGB10A2_UNORM},
};

constexpr uint32_t kGuestColor8888 = 0;
// Belongs to the depth numbering; as a colour format the same 1 means k_8_8_8_8_GAMMA, so test the
// surface's depth flag first.
constexpr uint32_t kDepthD24FS8 = 1;

// Gives both names of a format one key, so a surface reached as 10 and then as 2 shares one host
// target. This works because the paired rows in kColorFormats have the same host format.
uint32_t FoldColorFormat(uint32_t format) {
  if (format == 10) return 2;  // k_2_10_10_10_AS_10_10_10_10
  if (format == 12) return 3;  // k_2_10_10_10_FLOAT_AS_16_16_16_16
  return format;
}

// Rounds to the nearest pixel and keeps at least one, since a texture cannot have a zero side:
// 0.25 of 1 gives floor(0.75) = 0, which becomes 1.
uint32_t Scaled(float scale, uint32_t size) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(scale * size + 0.5f)));
}

// Stamps handed out start at 1, which leaves 0 in a HostTarget to mean that it has not been
// written yet.
std::atomic<uint64_t> g_target_write_stamp{0};

}  // namespace

// Uses floor because a cast alone rounds negative values towards zero: at scale 0.75, -3 gives
// floor(-1.75) = -2, where the cast would give -1.
int32_t ScaledCorner(float scale, int32_t v) {
  return static_cast<int32_t>(std::floor(v * scale + 0.5f));
}

uint64_t NextTargetWriteStamp() {
  return ++g_target_write_stamp;
}

// Address 0 yields a default surface whose address stays 0; Get and both Find methods test for
// that and return nothing.
GuestSurface DecodeGuestSurface(const uint8_t* guest_base, uint32_t address, bool depth,
                                const SurfaceLayout& layout) {
  GuestSurface s;
  if (address == 0) return s;
  auto word = [&](uint32_t offset) {
    const uint32_t at = address + offset;
    // The 4 KiB-page physical window lies one page further in host memory.
    const uint64_t host = uint64_t{at} + (at >= 0xE0000000u ? 0x1000 : 0);
    return platform::LoadBE<uint32_t>(guest_base + host);
  };
  s.address = address;
  s.surface_info = word(layout.surface_info_offset);
  s.target_info = word(layout.target_info_offset);
  const uint32_t size = word(layout.size_offset);
  // The 32-bit case is split off because shifting a 32-bit one by 32 is undefined in C++.
  auto field = [&](uint8_t shift, uint8_t bits) {
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return (size >> shift) & mask;
  };
  // The guest stores sizes minus one, so a field of 1279 decodes to a width of 1280.
  s.width = field(layout.width_shift, layout.width_bits) + 1;
  s.height = field(layout.height_shift, layout.height_bits) + 1;
  s.depth = depth ? 1 : 0;
  return s;
}

TextureFormat HostColorFormat(uint32_t guest_format) {
  for (const ColorFormatRow& row : kColorFormats) {
    if (row.guest == guest_format) return row.host;
  }
  return TextureFormat::UNKNOWN;
}

// Floating-point guest depth goes to the D32 format even where D24 is available, because D24_UNORM
// cannot hold float values. Both host formats carry eight stencil bits.
TextureFormat HostDepthFormat(uint32_t guest_format, bool device_has_d24s8) {
  return (device_has_d24s8 && guest_format != kDepthD24FS8) ? TextureFormat::D24_UNORM_S8_UINT
                                                            : TextureFormat::D32_FLOAT_S8X24_UINT;
}

TextureFormat ResolveTextureFormat(uint32_t guest_texture_format) {
  for (const ResolveFormatRow& row : kResolveFormats) {
    if (row.guest == guest_texture_format) return row.host;
  }
  return TextureFormat::UNKNOWN;
}

// Both bind flags are required, since Get creates depth targets that are rendered to and also read
// in shaders.
bool DeviceHasD24S8(const gfx::Device& device) {
  const uint32_t flags = device.GetFormatSupport(TextureFormat::D24_UNORM_S8_UINT).bind_flags;
  return (flags & gfx::BIND_DEPTH_STENCIL) && (flags & gfx::BIND_SHADER_RESOURCE);
}

// Depth of a 3D texture halves with the mip level while array slices do not, so slices are
// multiplied in after the loop. A 4x4 array of 2 slices with 3 mips counts (16 + 4 + 1) * 2 = 42
// texels.
uint64_t TextureMemorySize(const gfx::TextureDesc& desc) {
  const bool is_3d = desc.type == gfx::TextureType::Tex3D;
  uint64_t bytes = 0;
  for (uint32_t mip = 0; mip < std::max(1u, desc.mip_levels); ++mip) {
    const uint32_t w = std::max(1u, desc.width >> mip), h = std::max(1u, desc.height >> mip);
    const uint32_t d = is_3d ? std::max(1u, desc.array_size_or_depth >> mip) : 1;
    bytes += gfx::MipLevelBytes(desc.format, w, h, d);
  }
  if (!is_3d) bytes *= std::max(1u, desc.array_size_or_depth);
  return bytes * std::max(1u, desc.sample_count);
}

// The guest address is left out, so two surface objects with the same description share a target.
// Size is included, so two sizes at one EDRAM base get separate textures. Depth formats skip the
// folding because their codes are numbered differently.
TargetKey KeyFor(const GuestSurface& s, TargetKind kind) {
  const uint32_t format = s.depth ? s.Format() : FoldColorFormat(s.Format());
  return {s.depth, s.EdramBase(), s.Pitch(), s.MsaaCode(), format, s.width, s.height, kind};
}

// The three scales start out equal; Get reads them when it creates a target, so changing one later
// leaves existing targets at their old size.
void RenderTargets::Initialize(gfx::Device* render_device, const float render_scale[2]) {
  device = render_device;
  for (float* scale : {normal_scale, reduced_scale, shadow_scale}) {
    scale[0] = render_scale[0];
    scale[1] = render_scale[1];
  }
  has_d24s8 = device ? DeviceHasD24S8(*device) : true;
  if (!has_d24s8) {
    CoreLog().info(
        "[cindral] the device has no D24_UNORM_S8_UINT depth targets: the guest's D24S8 depth is "
        "D32_FLOAT_S8X24_UINT (D103)");
  }
}

// Returns the target for a surface and kind, creating it on the first call, or null when there is
// none. The map does not move its elements, so the pointer stays good until EndFrame erases that
// entry.
HostTarget* RenderTargets::Get(const GuestSurface& surface, TargetKind kind) {
  if (surface.address == 0) return nullptr;
  const TargetKey key = KeyFor(surface, kind);
  auto [it, inserted] = targets.try_emplace(key);
  HostTarget& target = it->second;
  // Recorded before the lookup result is examined, so a plain repeat request is enough to keep a
  // target from being trimmed.
  target.last_used_frame = frame;
  if (!inserted) return target.texture ? &target : nullptr;
  // The entry stays even when the steps below fail: a failing surface is
  // neither retried nor logged again.
  TextureFormat format;
  if (surface.depth) {
    format = HostDepthFormat(surface.Format(), has_d24s8);
  } else {
    format = HostColorFormat(surface.Format());
    if (format == TextureFormat::UNKNOWN) {
      CoreLog().warn("[cindral] render target format {} not supported", surface.Format());
      return nullptr;
    }
  }
  // Indexed by the numeric value of TargetKind, so the order here has to follow the enum.
  static constexpr const char* kSuffix[] = {"", " reduced", " shadow", " native"};
  const float* scale = kind == TargetKind::kReduced  ? reduced_scale
                       : kind == TargetKind::kShadow ? shadow_scale
                                                     : normal_scale;
  const float native[2] = {1.0f, 1.0f};
  if (kind == TargetKind::kNative) scale = native;
  gfx::TextureDesc desc;
  desc.name =
      fmt::format("Cindral {} {}x{} base {}{}", surface.depth ? "depth" : "color", surface.width,
                  surface.height, surface.EdramBase(), kSuffix[static_cast<int>(kind)]);
  desc.width = Scaled(scale[0], surface.width);
  desc.height = Scaled(scale[1], surface.height);
  desc.format = format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE |
                    (surface.depth ? gfx::BIND_DEPTH_STENCIL : gfx::BIND_RENDER_TARGET);
  target.texture = device ? device->CreateTexture(desc) : nullptr;
  if (!target.texture) {
    CoreLog().error("[cindral] could not create the render target {}", desc.name);
    return nullptr;
  }
  // The default views are held as raw pointers next to the texture that supplies them; the stencil
  // view below is created separately and owned by the target.
  target.target_view = target.texture->GetDefaultView(surface.depth ? gfx::ViewType::DepthStencil
                                                                    : gfx::ViewType::RenderTarget);
  target.shader_view = target.texture->GetDefaultView(gfx::ViewType::ShaderResource);
  if (surface.depth) {
    gfx::TextureViewDesc stencil;
    // Stencil is read through its own view, whose format has to belong to the same family as the
    // texture: X24/G8 for D24S8, X32/G8X24 for D32S8.
    stencil.format = format == TextureFormat::D24_UNORM_S8_UINT
                         ? TextureFormat::X24_TYPELESS_G8_UINT
                         : TextureFormat::X32_TYPELESS_G8X24_UINT;
    target.stencil_view = target.texture->CreateView(stencil);
  }
  target.host_width = desc.width;
  target.host_height = desc.height;
  // The host texture is single-sampled whatever the guest's multisample code says; that code only
  // takes part in the key and the log line.
  target.host_samples = 1;
  target.guest_width = surface.width;
  target.guest_height = surface.height;
  target.host_format = format;
  target.depth = surface.depth;
  // Taken from the guest format, because a D32 host texture can also hold plain D24S8 depth on a
  // device without D24 support.
  target.float_depth = surface.depth && surface.Format() == kDepthD24FS8;
  target.reduced = kind == TargetKind::kReduced;
  target.shadow = kind == TargetKind::kShadow;
  target.native = kind == TargetKind::kNative;
  target.scale[0] = scale[0];
  target.scale[1] = scale[1];
  CoreLog().info(
      "[cindral] new render target: {} (pitch {}, {}x MSAA in the guest, guest format {}; {}x{} "
      "on the host)",
      desc.name, surface.Pitch(), 1u << surface.MsaaCode(), surface.Format(), desc.width,
      desc.height);
  return &target;
}

// Trimming runs on one frame in 600; the other calls return an empty result. With unused_frames at
// 300, a target last used in frame 299 is dropped at frame 600 (599 < 600), and one used in frame
// 300 stays.
TrimResult RenderTargets::EndFrame(uint64_t unused_frames) {
  ++frame;
  TrimResult result;
  if (frame % 600 != 0) return result;
  for (auto it = targets.begin(); it != targets.end();) {
    HostTarget& t = it->second;
    // Entries without a texture are passed over, which preserves Get's memory of surfaces that
    // failed.
    if (t.texture && t.last_used_frame + unused_frames < frame) {
      ++result.count;
      result.bytes += TextureMemorySize(t.texture->Desc());
      it = targets.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

uint64_t RenderTargets::MemoryBytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, t] : targets) {
    if (t.texture) bytes += TextureMemorySize(t.texture->Desc());
  }
  return bytes;
}

// Finds a single-sampled target that covers the same EDRAM as a multisampled surface, together
// with the factors that turn the surface's pixels into that target's pixels. Codes other than 1
// and 2 give an empty alias.
RenderTargets::Alias RenderTargets::FindSingleSampleAlias(const GuestSurface& surface) {
  Alias alias;
  const uint32_t code = surface.MsaaCode();
  if (surface.address == 0 || (code != 1 && code != 2)) return alias;
  // Two samples double the height, four double both directions. A 4x surface of pitch 640
  // therefore matches a single-sampled target of pitch 1280, with factors 2 and 2.
  const uint32_t fx = code == 1 ? 1 : 2, fy = 2;
  const TargetKey want = KeyFor(surface, TargetKind::kNormal);
  HostTarget* best = nullptr;
  for (auto& [key, t] : targets) {
    // Size and kind are not compared beyond ruling out shadow targets, so a reduced or native
    // target can be the match.
    if (!t.texture || t.shadow || key.depth != want.depth || key.edram_base != want.edram_base ||
        key.format != want.format || key.msaa != 0 || key.pitch != want.pitch * fx) {
      continue;
    }
    if (!best || t.last_written_stamp > best->last_written_stamp) best = &t;
  }
  if (!best) return alias;
  // The caller bypasses Get, so the use is recorded here to keep the target from being trimmed.
  best->last_used_frame = frame;
  return {best, fx, fy};
}

// Looks for an 8888 colour target of the given kind that shares base and pitch with the depth
// surface and was written after `stamp`. The comparison is strict, so passing a target's own stamp
// finds later writes only. Among several matches the newest wins.
HostTarget* RenderTargets::FindColorAtBase(const GuestSurface& depth_surface, TargetKind kind,
                                           uint64_t stamp) {
  if (depth_surface.address == 0 || depth_surface.MsaaCode() != 0) return nullptr;
  HostTarget* best = nullptr;
  for (auto& [key, t] : targets) {
    if (key.depth || key.edram_base != depth_surface.EdramBase() ||
        key.pitch != depth_surface.Pitch() || key.msaa != 0 || key.format != kGuestColor8888 ||
        key.kind != kind || !t.texture || t.last_written_stamp <= stamp) {
      continue;
    }
    if (!best || t.last_written_stamp > best->last_written_stamp) best = &t;
  }
  return best;
}

namespace renderer {

// The new stamp makes this target the newest candidate for both Find methods.
void NoteWritten(TargetState& state, HostTarget& target) {
  target.last_written_stamp = NextTargetWriteStamp();
  if (state.steady) *state.steady = SteadyPassState{};
}

namespace {

// Leaves the kind out because TargetFor uses this key while it is still deciding the kind. Going
// through KeyFor applies the same format folding.
SurfaceKey SurfaceKeyOf(const GuestSurface& s) {
  const TargetKey k = KeyFor(s, TargetKind::kNormal);
  return {k.depth, k.edram_base, k.pitch, k.msaa, k.format, k.width, k.height};
}

}  // namespace

// Tests whether both sides equal the scene size divided by one whole number, allowing for
// rounding. The scene size itself and anything above half of it do not count.
bool IsScreenFraction(const TargetState& state, const GuestSurface& s) {
  const uint32_t sw = state.scene_width, sh = state.scene_height;
  if (!state.unscaled_screen_fractions || s.width == 0 || s.height == 0) return false;
  if (s.width == sw && s.height == sh) return false;
  if (s.width * 2 > sw || s.height * 2 > sh) return false;
  // The divisor comes from the height, rounded to nearest, and the width must then agree. For a
  // 1280x720 scene, 427x240 gives m = 840 / 240 = 3 and dx = 1281 - 1280 = 1, which is within 3,
  // so it passes. 256x256 also gives m = 3, but dx = 768 - 1280 = -512 fails.
  const int64_t m = (int64_t{sh} + s.height / 2) / s.height;
  const int64_t dx = int64_t{s.width} * m - sw, dy = int64_t{s.height} * m - sh;
  return m > 1 && dx > -m && dx < m && dy > -m && dy < m;
}

// Decides which scaled version of a surface a draw, clear or resolve works on. The kind is part of
// the target's key, so two answers for one surface would mean two separate textures.
HostTarget* TargetFor(TargetState& state, const GuestSurface& surface, int use) {
  if (!state.targets) return nullptr;
  const bool scene = surface.width == state.scene_width && surface.height == state.scene_height;
  const bool fraction = IsScreenFraction(state, surface);
  TargetKind shadow_kind = TargetKind::kNormal;
  // A draw with colour targets (use 2) skips this block, so it gets the normal target even for a
  // surface already known as a shadow map.
  if (state.shadow_scale_on && surface.depth && !scene && !fraction && use != 2) {
    const SurfaceKey key = SurfaceKeyOf(surface);
    // Once a depth-only draw has registered the surface, clears and resolves (use 0) follow it to
    // the shadow-scaled texture. Before that they get the normal one.
    if (state.known_shadow_maps.count(key)) {
      shadow_kind = TargetKind::kShadow;
    } else if (use == 1) {
      state.known_shadow_maps.insert(key);
      CoreLog().info(
          "[cindral] shadow map: the {}x{} depth surface at EDRAM base {} (pitch {}), drawn with "
          "no color target, at the shadow scale {:.4f} (D92)",
          surface.width, surface.height, surface.EdramBase(), surface.Pitch(),
          state.targets->shadow_scale[0]);
      shadow_kind = TargetKind::kShadow;
    }
  }
  const bool reduced = scene && state.reduced_scene;
  const TargetKind kind = reduced    ? TargetKind::kReduced
                          : fraction ? TargetKind::kNative
                                     : shadow_kind;
  HostTarget* target = state.targets->Get(surface, kind);
  // The list holds a target once, compared by pointer, along with the surface that first led to
  // it.
  if (target && kind == TargetKind::kReduced) {
    const bool listed = std::any_of(state.reduced_targets.begin(), state.reduced_targets.end(),
                                    [&](const auto& entry) { return entry.second == target; });
    if (!listed) state.reduced_targets.emplace_back(surface, target);
  }
  return target;
}

bool FillableTarget(const HostTarget& target) {
  if (target.host_samples <= 1) return true;
  static std::atomic<bool> warned{false};
  // The exchange returns the old value, so one caller in the whole process logs the warning, even
  // with several threads.
  if (!warned.exchange(true)) {
    CoreLog().warn(
        "[cindral] a clear of part of a {}x{} target with {} samples was skipped: not supported",
        target.guest_width, target.guest_height, target.host_samples);
  }
  return false;
}

namespace {

// The rectangle clipped to the target's guest size; false when empty.
bool Clip(const HostTarget& target, GuestRect& r, bool* whole) {
  // The right and bottom edges are summed in 64 bits so that a huge width cannot overflow before
  // it is cut to the target. x = -10 with width 50 becomes x = 0 with width 40.
  const int32_t x0 = std::max(0, r.x), y0 = std::max(0, r.y);
  const int32_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, target.guest_width);
  const int32_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, target.guest_height);
  if (x1 <= x0 || y1 <= y0) return false;
  r = {x0, y0, x1 - x0, y1 - y0};
  *whole = x0 == 0 && y0 == 0 && static_cast<uint32_t>(x1) == target.guest_width &&
           static_cast<uint32_t>(y1) == target.guest_height;
  return true;
}

// Scales the corners instead of the size so that neighbouring rectangles still meet. At 0.75,
// spans 0..3 and 3..6 become 0..2 and 2..5; scaling each width of 3 separately would give 2 + 2
// and leave a gap.
BlitRect ScaledRect(const HostTarget& t, const GuestRect& r) {
  const int32_t x0 = ScaledCorner(t.scale[0], r.x), y0 = ScaledCorner(t.scale[1], r.y);
  const int32_t x1 = ScaledCorner(t.scale[0], r.x + r.width);
  const int32_t y1 = ScaledCorner(t.scale[1], r.y + r.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// A rectangle that covers the whole target uses the context's own clear, which takes no rectangle;
// a smaller one is drawn by the blitter in host pixels. A rectangle that misses the target returns
// early and leaves the write stamp alone.
void ClearColorTarget(TargetState& state, HostTarget& target, GuestRect rect,
                      const float color[4]) {
  bool whole = false;
  if (!state.context || !target.target_view || !Clip(target, rect, &whole)) return;
  if (whole) {
    state.context->ClearRenderTarget(*target.target_view, color);
  } else if (FillableTarget(target) && state.blitter) {
    state.blitter->Clear(*state.context, target.target_view, ScaledRect(target, rect), color);
  }
  NoteWritten(state, target);
}

// Works like ClearColorTarget, with depth and stencil selected separately, so one can be cleared
// while the other keeps its contents.
void ClearDepthTarget(TargetState& state, HostTarget& target, GuestRect rect, bool clear_depth,
                      float depth, bool clear_stencil, uint8_t stencil) {
  bool whole = false;
  if (!state.context || !target.target_view || !Clip(target, rect, &whole)) return;
  if (whole) {
    const uint32_t flags = (clear_depth ? uint32_t{gfx::CLEAR_DEPTH} : 0u) |
                           (clear_stencil ? uint32_t{gfx::CLEAR_STENCIL} : 0u);
    state.context->ClearDepthStencil(*target.target_view, flags, depth, stencil);
  } else if (FillableTarget(target) && state.blitter) {
    state.blitter->ClearDepthStencil(*state.context, target.target_view, ScaledRect(target, rect),
                                     clear_depth, depth, clear_stencil, stencil);
  }
  NoteWritten(state, target);
}

}  // namespace renderer
}  // namespace cindral
