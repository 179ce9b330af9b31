/*
 * Sends the front buffer through the guest's gamma ramp before it is presented. Update reads the
 * ramp and uploads it to a small texture when its contents have changed. Apply draws into a
 * half-float texture of its own, ApplyInto draws straight to the target, and ApplyByTables, for
 * CPU devices, reads the picture back, maps its bytes and copies them to the target. Its tables
 * come from probing the same ramp pass, so the pass stays the one source of the result. Initialize
 * has to succeed first; Reset turns everything off until the next one.
 */
#include "gamma/display_gamma.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "blit/blitter.h"
#include "device/log.h"

namespace cindral {
namespace {

// Row 0 holds the 256-entry table, and rows 1 to 3 hold the piecewise linear segments, one channel
// each.
constexpr uint32_t kRampWidth = 256, kRampRows = 4;
// This is 1023 * 64, so a base of 64 * k comes out of PiecewiseLinearAt as k of 1023.
constexpr double kPiecewiseFullScale = 65472.0;
// RampLine spells these inputs out in its text, so the two have to change together.
constexpr uint32_t kLoggedInputs[] = {0, 32, 64, 128, 192, 255};
// Long enough for any frame's passes before the readback on a busy machine.
constexpr uint64_t kReadbackTimeoutNs = uint64_t{10} * 1000 * 1000 * 1000;

// The byte order of an 8-bit four-component format the tables can read or
// write; none for other formats.
std::optional<ByteOrder> OrderOf(gfx::TextureFormat format) {
  if (format == gfx::TextureFormat::RGBA8_UNORM) return kRgbaOrder;
  if (format == gfx::TextureFormat::BGRA8_UNORM) return kBgraOrder;
  return std::nullopt;
}

}  // namespace

// Without a held ramp the texture has no contents yet, so the answer is an upload whatever the
// versions say. Equal versions are taken as equal contents, which spares comparing the tables. A
// new version with the same data yields kVersionOnly, so only the stored report needs to change.
RampChange CompareRamp(bool held, const GammaRampReport& current, const GammaRampReport& fresh) {
  if (!held) return RampChange::kUpload;
  if (fresh.version == current.version) return RampChange::kNone;
  if (std::memcmp(fresh.table, current.table, sizeof(fresh.table)) != 0) return RampChange::kUpload;
  return std::memcmp(fresh.piecewise_linear, current.piecewise_linear,
                     sizeof(fresh.piecewise_linear)) == 0
             ? RampChange::kVersionOnly
             : RampChange::kUpload;
}

std::array<uint32_t, 256 * 4> RampTexels(const GammaRampReport& report) {
  std::array<uint32_t, 256 * 4> texels{};
  std::copy(std::begin(report.table), std::end(report.table), texels.begin());
  for (uint32_t channel = 0; channel < 3; ++channel) {
    for (uint32_t segment = 0; segment < 128; ++segment) {
      // Only the left 128 texels of rows 1 to 3 are filled; the rest stay zero. Channel 2, segment
      // 5 lands at index 3 * 256 + 5 = 773.
      texels[(1 + channel) * kRampWidth + segment] = report.piecewise_linear[segment][channel];
    }
  }
  return texels;
}

uint32_t PiecewiseLinearAt(const GammaRampReport& report, int channel, uint32_t input) {
  // Widens 8 bits to 10 with rounding: 128 becomes (130944 + 127) / 255 = 514. Its upper bits pick
  // segment 514 >> 3 = 64 and its low three bits the position 2, so the result is the base plus
  // 2/8 of the delta.
  const uint32_t n = (input * 1023 + 127) / 255;
  const uint32_t entry = report.piecewise_linear[n >> 3][channel];
  const double base = entry & 0xFFFF, delta = entry >> 16;
  // The delta spans a whole segment of eight steps, hence the factor 0.125. The limit of 1 keeps a
  // ramp that climbs past full scale from giving more than 1023.
  const double value = std::min(1.0, (base + (n & 7) * delta * 0.125) / kPiecewiseFullScale);
  return static_cast<uint32_t>(value * 1023 + 0.5);
}

std::string RampLine(const GammaRampReport& report) {
  std::string table, linear;
  for (uint32_t i : kLoggedInputs) {
    // A table entry packs 10-bit values, with red in bits 20 to 29.
    table += fmt::format(" {}", (report.table[i] >> 20) & 0x3FF);
    linear += fmt::format(" {}", PiecewiseLinearAt(report, 0, i));
  }
  return fmt::format(
      "[cindral] display gamma ramp {} (version {}); red at 0, 32, 64, 128, 192, 255 of 255, out "
      "of 1023: table{}, piecewise linear{}",
      report.version ? "written by the guest" : "at its default", report.version, table, linear);
}

// Turns the probed pass into one table per source byte. Entries hold the output bytes already
// shifted into place, so a texel needs four lookups joined by OR. The probe must have been drawn
// with the identity swizzle and in the target's byte order, because the real swizzle is applied
// here.
RampTables MakeRampTables(const uint8_t (&probe)[256 * 4], ByteOrder source, ByteOrder target,
                          int32_t swizzle) {
  RampTables tables;
  tables.moves_bytes = true;
  for (uint32_t channel = 0; channel < 3; ++channel) {
    const uint32_t out = target[channel];
    const auto output = [&](uint32_t input) { return probe[input * 4 + out]; };
    // Each channel has three bits of the swizzle. Codes 0 to 3 pick a source component; from 4 up
    // the channel is constant, 0 for an even code and 1 for an odd one. The constant goes through
    // the ramp as well: code 5 takes the probe's output for 255, which need not be 255.
    const uint32_t code = (static_cast<uint32_t>(swizzle) >> (3 * channel)) & 7;
    if (code >= 4) {
      tables.constant |= uint32_t{output((code & 1) ? 255 : 0)} << (8 * out);
      continue;
    }
    const uint8_t in = source[code];
    std::array<uint32_t, 256>& lookup = tables.by_byte[in];
    for (uint32_t v = 0; v < 256; ++v) {
      // OR and not assignment, because several output channels may read the same source byte: a
      // swizzle that spreads red over all three puts three shifted bytes into each entry of one
      // table.
      lookup[v] |= uint32_t{output(v)} << (8 * out);
      // Stays true only while the ramp returns its input for the channels in use. A single 10 that
      // becomes 11 is enough to send ApplyRampTables down the lookup path.
      tables.moves_bytes = tables.moves_bytes && output(v) == v;
    }
    tables.from[out] = static_cast<int8_t>(in);
  }
  // The pass writes alpha 1 whatever the input.
  tables.constant |= uint32_t{probe[target[3]]} << (8 * target[3]);
  return tables;
}

// Changes tightly packed four-byte texels in place. Each texel is loaded whole before it is
// stored, so no output byte is read again as input. The shifts count byte 0 as the lowest eight
// bits, as on a little-endian machine.
void ApplyRampTables(const RampTables& tables, uint8_t* texels, size_t count) {
  if (tables.moves_bytes) {
    // Each output byte shifted into place from its source byte.
    uint32_t mask[4], down[4], up[4];
    for (uint32_t q = 0; q < 4; ++q) {
      const int8_t p = tables.from[q];
      // A negative source marks a constant byte; its zero mask leaves the value to
      // tables.constant. For output byte 0 fed from byte 2, the texel is shifted down by 16,
      // masked and shifted up by 0.
      mask[q] = p < 0 ? 0 : 0xFF;
      down[q] = p < 0 ? 0 : 8 * static_cast<uint32_t>(p);
      up[q] = 8 * q;
    }
    size_t i = 0;
#if defined(__SSE2__)
    // Four texels at a time.
    __m128i masks[4], downs[4], ups[4];
    for (uint32_t q = 0; q < 4; ++q) {
      masks[q] = _mm_set1_epi32(static_cast<int>(mask[q]));
      // The SSE2 shifts used here read one count for all lanes from the low half of a register, so
      // counts known only at run time are placed there.
      downs[q] = _mm_cvtsi32_si128(static_cast<int>(down[q]));
      ups[q] = _mm_cvtsi32_si128(static_cast<int>(up[q]));
    }
    const __m128i constant = _mm_set1_epi32(static_cast<int>(tables.constant));
    const auto move = [&](__m128i v, int q) {
      return _mm_sll_epi32(_mm_and_si128(_mm_srl_epi32(v, downs[q]), masks[q]), ups[q]);
    };
    // The unaligned load and store put no demand on the pointer. Of 10 texels this loop handles 8,
    // and the loop after it carries on from the same i and texels for the last 2.
    for (; i + 4 <= count; i += 4, texels += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels));
      const __m128i out = _mm_or_si128(_mm_or_si128(constant, _mm_or_si128(move(v, 0), move(v, 1))),
                                       _mm_or_si128(move(v, 2), move(v, 3)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(texels), out);
    }
#endif
    for (; i < count; ++i, texels += 4) {
      uint32_t v;
      // memcpy reads the texel without requiring alignment or breaking the aliasing rules.
      std::memcpy(&v, texels, 4);
      v = tables.constant | (((v >> down[0]) & mask[0]) << up[0]) |
          (((v >> down[1]) & mask[1]) << up[1]) | (((v >> down[2]) & mask[2]) << up[2]) |
          (((v >> down[3]) & mask[3]) << up[3]);
      std::memcpy(texels, &v, 4);
    }
    return;
  }
  // The general path, for a ramp that changes values: each input byte selects the output bits it
  // contributes, and the constant adds the rest.
  const auto& t = tables.by_byte;
  for (size_t i = 0; i < count; ++i, texels += 4) {
    uint32_t v;
    std::memcpy(&v, texels, 4);
    v = tables.constant | t[0][v & 0xFF] | t[1][(v >> 8) & 0xFF] | t[2][(v >> 16) & 0xFF] |
        t[3][v >> 24];
    std::memcpy(texels, &v, 4);
  }
}

bool DisplayGamma::Initialize(gfx::Device* device, duv::system::IGraphicsSystem* graphics_system) {
  device_ = device;
  graphics_system_ = graphics_system;
  // Although report_ is filled just below, the new texture is still empty. Leaving this false
  // makes the first Update upload the ramp.
  held_ = false;
  if (!graphics_system_ || !graphics_system_->ReadGammaRamp(report_)) {
    CoreLog().warn(
        "[cindral] the graphics system does not report the display gamma ramp (SDK patch 0004 "
        "missing): presenting without it");
    // A null graphics system is the off switch that Update and the three Apply functions test.
    graphics_system_ = nullptr;
    return false;
  }
  gfx::TextureDesc desc;
  desc.name = "Cindral display gamma ramp";
  desc.width = kRampWidth;
  desc.height = kRampRows;
  desc.format = gfx::TextureFormat::R32_UINT;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::Usage::Default;
  ramp_ = device_ ? device_->CreateTexture(desc) : nullptr;
  if (!ramp_) {
    graphics_system_ = nullptr;
    return false;
  }
  return true;
}

void DisplayGamma::Update(gfx::Context& context) {
  if (!graphics_system_ || !ramp_) return;
  GammaRampReport fresh;
  // A failed read keeps the ramp uploaded last in use.
  if (!graphics_system_->ReadGammaRamp(fresh)) return;
  const RampChange change = CompareRamp(held_, report_, fresh);
  if (change == RampChange::kNone) return;
  // Stored before the version-only return, so the next call sees equal versions and need not
  // compare the tables again.
  report_ = fresh;
  held_ = true;
  if (change == RampChange::kVersionOnly) return;
  const std::array<uint32_t, 256 * 4> texels = RampTexels(report_);
  gfx::Box box;
  box.max_x = kRampWidth;
  box.max_y = kRampRows;
  context.UpdateTexture(*ramp_, 0, 0, box, texels.data(), kRampWidth * sizeof(uint32_t));
  // Also part of the probe's key in ApplyByTables, so an upload there makes the old probe and
  // tables stale.
  ++uploads;
  CoreLog().info("{}", RampLine(report_));
}

gfx::TextureView* DisplayGamma::Apply(gfx::Context& context, Blitter& blitter,
                                      gfx::TextureView* source, uint32_t width, uint32_t height,
                                      uint32_t guest_format, int32_t swizzle) {
  if (width == 0 || height == 0 || !source || !graphics_system_) return nullptr;
  Update(context);
  if (!output_ || output_->Desc().width != width || output_->Desc().height != height) {
    output_.reset();
    gfx::TextureDesc desc;
    desc.name = "Cindral front buffer after the gamma ramp";
    desc.width = width;
    desc.height = height;
    // Between 0.5 and 1 a half float has steps of 1/2048, finer than the ramp's 1/1023, so its
    // 10-bit results are not merged as they would be in 8 bits.
    desc.format = gfx::TextureFormat::RGBA16_FLOAT;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    output_ = device_->CreateTexture(desc);
    if (!output_) return nullptr;
  }
  NoteFormat(guest_format, width, height);
  BlitParams params;
  params.swizzle = swizzle;
  params.ramp = ramp_->GetDefaultView(gfx::ViewType::ShaderResource);
  params.ramp_form = UsesPiecewiseLinearRamp(guest_format) ? 1 : 0;
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  blitter.Blit(context, source, BlitKind::kGamma, {0, 0, w, h},
               output_->GetDefaultView(gfx::ViewType::RenderTarget), {0, 0, w, h}, params);
  return output_->GetDefaultView(gfx::ViewType::ShaderResource);
}

bool DisplayGamma::ApplyInto(gfx::Context& context, Blitter& blitter, gfx::TextureView* source,
                             uint32_t width, uint32_t height, uint32_t guest_format,
                             int32_t swizzle, gfx::TextureView* target, int32_t x, int32_t y) {
  if (width == 0 || height == 0 || !source || !target || !graphics_system_ || !ramp_) return false;
  // Drawing straight to the target skips the half-float texture Apply goes through, so the pass
  // has to imitate its rounding. 0 means that rounding is not known; the call then returns false
  // with nothing drawn, and the caller has to take another way.
  const uint8_t rounding = HalfRounding(context, blitter);
  if (rounding == 0) return false;
  Update(context);
  NoteFormat(guest_format, width, height);
  DrawRamp(context, blitter, source, width, height, guest_format, swizzle, target, x, y, rounding);
  return true;
}

// Used by both ApplyInto and Probe, so the tables are taken from the very pass they stand in for.
void DisplayGamma::DrawRamp(gfx::Context& context, Blitter& blitter, gfx::TextureView* source,
                            uint32_t width, uint32_t height, uint32_t guest_format, int32_t swizzle,
                            gfx::TextureView* target, int32_t x, int32_t y, uint8_t rounding) {
  BlitParams params;
  params.swizzle = swizzle;
  params.ramp = ramp_->GetDefaultView(gfx::ViewType::ShaderResource);
  params.ramp_form = UsesPiecewiseLinearRamp(guest_format) ? 1 : 0;
  params.ramp_half_precision = rounding;
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  blitter.Blit(context, source, BlitKind::kGamma, {0, 0, w, h}, target, {x, y, w, h}, params);
}

// On false the target has not been written, whichever step gave up, so the caller can still draw
// the picture another way.
bool DisplayGamma::ApplyByTables(gfx::Context& context, Blitter& blitter, gfx::TextureView* source,
                                 uint32_t width, uint32_t height, uint32_t guest_format,
                                 int32_t swizzle, gfx::TextureView* target, int32_t x, int32_t y) {
  if (width == 0 || height == 0 || !source || !target || !graphics_system_ || !ramp_ || !device_ ||
      device_->Properties().deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) {
    return false;
  }
  gfx::Texture& from = source->GetTexture();
  gfx::Texture& into = target->GetTexture();
  const std::optional<ByteOrder> source_order = OrderOf(source->Format());
  const std::optional<ByteOrder> target_order = OrderOf(target->Format());
  // The copies move raw bytes, so a view that reinterprets its texture's format would give other
  // values than a draw. They also work on mip 0 of single-sampled 2D sources, and the rectangle
  // must lie inside both textures. Negative x and y are ruled out before the sums, which are
  // unsigned.
  if (!source_order || !target_order || from.Desc().format != source->Format() ||
      into.Desc().format != target->Format() || source->Desc().first_mip != 0 ||
      target->Desc().first_mip != 0 || from.Desc().type == gfx::TextureType::Tex3D ||
      into.Desc().type == gfx::TextureType::Tex3D || from.Desc().sample_count > 1 ||
      width > from.Desc().width || height > from.Desc().height || x < 0 || y < 0 ||
      x + width > into.Desc().width || y + height > into.Desc().height) {
    return false;
  }
  const uint8_t rounding = HalfRounding(context, blitter);
  if (rounding == 0) return false;
  Update(context);
  // Lists what the probe's output depends on: the uploaded ramp, its form, the rounding and the
  // target format. A change in one of them calls for a new probe.
  const ProbeKey key{uploads, static_cast<uint8_t>(UsesPiecewiseLinearRamp(guest_format) ? 1 : 0),
                     rounding, target->Format()};
  if (!probed_ || !(probe_key_ == key)) {
    // The tables derive from the probe, so they fall with it even if their own key still matches.
    // When the probe fails, probed_ stays false and the next call tries again.
    tabled_ = false;
    probed_ = Probe(context, blitter, guest_format, target->Format(), rounding);
    if (!probed_) return false;
    probe_key_ = key;
  }
  // Swizzle and byte order enter only here, so a change of swizzle rebuilds the tables without
  // another draw.
  const TablesKey tables_key{*source_order, *target_order, swizzle};
  if (!tabled_ || !(tables_key_ == tables_key)) {
    tables_ = MakeRampTables(probe_, *source_order, *target_order, swizzle);
    tables_key_ = tables_key;
    tabled_ = true;
  }
  // Widened before multiplying, so large sizes do not overflow 32 bits; 1920x1080 needs 8,294,400
  // bytes. The buffer is replaced only when too small, so a smaller picture reuses it.
  const uint64_t bytes = uint64_t{width} * height * 4;
  if (!readback_ || readback_->Desc().size < bytes) {
    readback_ = device_->CreateBuffer(
        {"Cindral front buffer read back", bytes, gfx::BIND_NONE, gfx::Usage::Staging});
    if (!readback_ || !readback_->Mapped()) {
      readback_.reset();
      return false;
    }
  }
  gfx::Box box;
  box.max_x = width;
  box.max_y = height;
  context.CopyTextureToBuffer(from, source->Desc().first_slice, box, *readback_, 0);
  // The CPU works on the mapped memory next, so the copy into it must have finished. A timeout
  // ends the call before the target is touched.
  if (!context.FlushAndWait(kReadbackTimeoutNs)) return false;
  NoteFormat(guest_format, width, height);
  ApplyRampTables(tables_, static_cast<uint8_t*>(readback_->Mapped()), size_t{width} * height);
  // The same box now describes the place in the target, while the buffer keeps its rows packed at
  // width * 4 bytes.
  box.min_x = static_cast<uint32_t>(x);
  box.max_x = box.min_x + width;
  box.min_y = static_cast<uint32_t>(y);
  box.max_y = box.min_y + height;
  context.CopyBufferToTexture(*readback_, 0, uint64_t{width} * 4, 0, into, 0,
                              target->Desc().first_slice, box);
  ++table_draws;
  return true;
}

bool DisplayGamma::Probe(gfx::Context& context, Blitter& blitter, uint32_t guest_format,
                         gfx::TextureFormat target_format, uint8_t rounding) {
  gfx::TextureDesc desc;
  desc.width = 256;
  desc.height = 1;
  // The inputs are the same for any ramp, so this texture is made once and kept. The outputs are
  // made for each probe, since their format follows the target.
  if (!probe_source_) {
    desc.name = "Cindral gamma ramp probe inputs";
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    uint8_t inputs[256 * 4];
    // Pixel v holds v in all four bytes, so one draw of 256 pixels yields the response of every
    // color channel to every 8-bit input.
    for (uint32_t v = 0; v < 256; ++v)
      std::memset(inputs + 4 * v, static_cast<int>(v), 4);
    const gfx::SubresourceData data{inputs, sizeof(inputs)};
    probe_source_ = device_->CreateTexture(desc, &data);
    if (!probe_source_) return false;
  }
  desc.name = "Cindral gamma ramp probe outputs";
  desc.format = target_format;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  const std::shared_ptr<gfx::Texture> outputs = device_->CreateTexture(desc);
  if (!outputs) return false;
  DrawRamp(context, blitter, probe_source_->GetDefaultView(gfx::ViewType::ShaderResource), 256, 1,
           guest_format, kIdentitySwizzle, outputs->GetDefaultView(gfx::ViewType::RenderTarget), 0,
           0, rounding);
  const std::vector<uint8_t> bytes = context.ReadTexture(*outputs, 0, 0);
  // The probe must be exactly 256 texels of four bytes, as MakeRampTables indexes it by input * 4.
  if (bytes.size() != sizeof(probe_)) return false;
  std::memcpy(probe_, bytes.data(), sizeof(probe_));
  return true;
}

// Finds out how the device rounds when it writes to a half-float target: 1 towards zero, 2 to the
// nearest, 0 unknown. The answer is kept, so the drawing and the wait for the readback happen once
// until Reset.
uint8_t DisplayGamma::HalfRounding(gfx::Context& context, Blitter& blitter) {
  if (half_rounding_ >= 0) return static_cast<uint8_t>(half_rounding_);
  // Set before the attempt, so a probe that fails is remembered as unknown and not repeated on
  // each frame.
  half_rounding_ = 0;
  gfx::TextureDesc desc;
  desc.name = "Cindral half-precision rounding probe";
  desc.width = desc.height = 1;
  desc.format = gfx::TextureFormat::RGBA16_FLOAT;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
  const std::shared_ptr<gfx::Texture> probe = device_ ? device_->CreateTexture(desc) : nullptr;
  if (!probe) return 0;
  // Three quarters of a step above 0.5 (0x3800): 0x3801 when rounded to the
  // nearest, 0x3800 when towards zero.
  const float value[4] = {0.5f + 0.75f / 2048.0f, 0.0f, 0.0f, 1.0f};
  blitter.Clear(context, probe->GetDefaultView(gfx::ViewType::RenderTarget), {0, 0, 1, 1}, value);
  const std::vector<uint8_t> bytes = context.ReadTexture(*probe, 0, 0);
  if (bytes.size() < 2) return 0;
  // Red comes first, low byte before high: the bytes 0x01 and 0x38 give 0x3801, which means
  // rounding to the nearest.
  const uint16_t half = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  half_rounding_ = half == 0x3800 ? 1 : half == 0x3801 ? 2 : 0;
  CoreLog().debug("[cindral] half-precision targets round {}",
                  half_rounding_ == 1   ? "towards zero"
                  : half_rounding_ == 2 ? "to the nearest"
                                        : "in another way: the gamma ramp keeps its own pass");
  return static_cast<uint8_t>(half_rounding_);
}

void DisplayGamma::NoteFormat(uint32_t guest_format, uint32_t width, uint32_t height) {
  // Logs the first format and each change of it; a new size alone logs nothing. The separate flag
  // is needed because the first format may equal the initial last_format_.
  if (format_logged_ && guest_format == last_format_) return;
  format_logged_ = true;
  last_format_ = guest_format;
  CoreLog().info("[cindral] front buffer format {} ({}x{}): presented through the {}", guest_format,
                 width, height,
                 UsesPiecewiseLinearRamp(guest_format) ? "piecewise linear gamma ramp"
                                                       : "256-entry gamma table");
}

void DisplayGamma::Reset() {
  output_.reset();
  ramp_.reset();
  probe_source_.reset();
  readback_.reset();
  // The keys keep their old values, so these flags are what stops a later call from trusting the
  // old probe and tables.
  probed_ = tabled_ = false;
  graphics_system_ = nullptr;
  held_ = false;
  // Back to not measured, so the rounding is probed again after the next Initialize, which may
  // bring another device.
  half_rounding_ = -1;
}

}  // namespace cindral
