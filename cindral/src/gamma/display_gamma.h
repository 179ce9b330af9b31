// The guest's display gamma ramp on the way to the screen: the ramp the
// graphics system reports, mirrored in a small texture, and the front buffer
// drawn through it into an RGBA16F copy that the scaling reads.
//
// [SECTION] The ramp as data (CPU)
// [SECTION] The ramp pass as tables (CPU)
// [SECTION] DisplayGamma
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "duv/graphics_system.h"
#include "gfx/device.h"

namespace cindral {

class Blitter;

// [SECTION] The ramp as data
using GammaRampReport = duv::system::GammaRampReport;

// What a fresh report means for the held one.
enum class RampChange : uint8_t {
  kNone,         // same version, or same version-less data: nothing to do
  kVersionOnly,  // a new version with the same ramp: keep it, upload nothing
  kUpload,       // a different ramp: take it and upload
};
RampChange CompareRamp(bool held, const GammaRampReport& current, const GammaRampReport& fresh);

// The 256 x 4 R32_UINT block: row 0 the table, rows 1-3 the piecewise-linear
// entries of red, green and blue (128 each, the rest 0).
std::array<uint32_t, 256 * 4> RampTexels(const GammaRampReport& report);
// A piecewise-linear channel's output at input i / 255, out of 1023.
uint32_t PiecewiseLinearAt(const GammaRampReport& report, int channel, uint32_t input);
// "[cindral] display gamma ramp ..." for the log.
std::string RampLine(const GammaRampReport& report);
// The guest front-buffer formats that go through the piecewise-linear ramp.
inline bool UsesPiecewiseLinearRamp(uint32_t guest_format) {
  return guest_format == 7 || guest_format == 54;
}

// [SECTION] The ramp pass as tables
// Where red, green, blue and alpha sit in a 32-bit texel's bytes.
using ByteOrder = std::array<uint8_t, 4>;
inline constexpr ByteOrder kRgbaOrder = {0, 1, 2, 3};
inline constexpr ByteOrder kBgraOrder = {2, 1, 0, 3};

// The ramp pass of an 8-bit source as lookups: by_byte[p][v] holds the
// output bytes a source byte v at position p gives, `constant` the output
// bytes no source byte gives (alpha, and channels the swizzle sets to 0 or
// 1). An output texel is `constant` or-ed with the four lookups of the
// source texel's bytes. Where every channel's ramp gives back its input
// (the default ramp), the lookups only move bytes: output byte q is then
// source byte from[q], or from `constant` where from[q] is -1.
struct RampTables {
  std::array<std::array<uint32_t, 256>, 4> by_byte{};
  uint32_t constant = 0;
  bool moves_bytes = false;
  std::array<int8_t, 4> from{-1, -1, -1, -1};
};
// The tables from what the pass wrote for the 256 inputs (v, v, v, v) with
// the identity swizzle, `probe` (256 texels in `target` order): each output
// channel depends only on its own input through the ramp, so those outputs
// give it for every source texel. 0 and 1 from the swizzle are the outputs
// for the inputs 0 and 255.
RampTables MakeRampTables(const uint8_t (&probe)[256 * 4], ByteOrder source, ByteOrder target,
                          int32_t swizzle);
// Each of the `count` 32-bit texels at `texels` through the tables, in place.
void ApplyRampTables(const RampTables& tables, uint8_t* texels, size_t count);

// [SECTION] DisplayGamma
class DisplayGamma {
 public:
  // False when the graphics system does not report the ramp (warned once)
  // or the ramp texture cannot be made; presentation then goes without.
  bool Initialize(gfx::Device* device, duv::system::IGraphicsSystem* graphics_system);
  // Refreshes the ramp texture when the reported ramp changed.
  void Update(gfx::Context& context);
  // The front buffer through the ramp, as the output texture's view; null
  // when the pass did not run (the caller then draws the source itself).
  gfx::TextureView* Apply(gfx::Context& context, Blitter& blitter, gfx::TextureView* source,
                          uint32_t width, uint32_t height, uint32_t guest_format, int32_t swizzle);
  // The front buffer through the ramp straight into `target` at (x, y), one
  // texel to one pixel, with the outputs rounded to half precision the way
  // the device rounds them into Apply's RGBA16F copy (found once, by drawing
  // one pixel): the pixels an exact copy of Apply's output would give. False
  // when the pass did not run.
  bool ApplyInto(gfx::Context& context, Blitter& blitter, gfx::TextureView* source, uint32_t width,
                 uint32_t height, uint32_t guest_format, int32_t swizzle, gfx::TextureView* target,
                 int32_t x, int32_t y);
  // What ApplyInto draws, without its pass where the device is the CPU
  // itself: there a pass runs its shader for every pixel on the CPU, while
  // transfers are memory copies. The source (8 bits a component) is read
  // back, each texel goes through tables of what the ramp pass writes for
  // each input (drawn once per ramp, form and target format), and the
  // result is copied into `target` at (x, y): the pixels ApplyInto's pass
  // gives. False when this does not apply (another device, other formats)
  // or the pass did not run; the caller then draws ApplyInto's pass.
  bool ApplyByTables(gfx::Context& context, Blitter& blitter, gfx::TextureView* source,
                     uint32_t width, uint32_t height, uint32_t guest_format, int32_t swizzle,
                     gfx::TextureView* target, int32_t x, int32_t y);
  void Reset();
  // Whether the graphics system reports the ramp, so that the passes run.
  bool available() const { return graphics_system_ && ramp_; }

  uint64_t uploads = 0;      // ramp uploads so far
  uint64_t table_draws = 0;  // frames ApplyByTables drew

 private:
  gfx::Device* device_ = nullptr;
  duv::system::IGraphicsSystem* graphics_system_ = nullptr;
  GammaRampReport report_{};
  bool held_ = false;
  // Logs the form of the ramp a front buffer format goes through, once per
  // format change.
  void NoteFormat(uint32_t guest_format, uint32_t width, uint32_t height);
  // How the device rounds a shader's output into an RGBA16F target, as
  // BlitParams::ramp_half_precision names it; 0 when it could not be told.
  uint8_t HalfRounding(gfx::Context& context, Blitter& blitter);
  // The ramp pass from (0, 0) of `source` into `target` at (x, y).
  void DrawRamp(gfx::Context& context, Blitter& blitter, gfx::TextureView* source, uint32_t width,
                uint32_t height, uint32_t guest_format, int32_t swizzle, gfx::TextureView* target,
                int32_t x, int32_t y, uint8_t rounding);
  // Draws the 256 probe inputs through the ramp pass into a target of
  // `target_format` and keeps what it wrote; false when that failed.
  bool Probe(gfx::Context& context, Blitter& blitter, uint32_t guest_format,
             gfx::TextureFormat target_format, uint8_t rounding);

  uint32_t last_format_ = 0;
  bool format_logged_ = false;
  int half_rounding_ = -1;  // -1 not looked at yet
  std::shared_ptr<gfx::Texture> ramp_;
  std::shared_ptr<gfx::Texture> output_;

  // ApplyByTables: what the probe was drawn for, what it wrote, the tables
  // made from it, and the buffer texels are read back into.
  struct ProbeKey {
    uint64_t uploads = 0;
    uint8_t form = 0, rounding = 0;
    gfx::TextureFormat target = gfx::TextureFormat::UNKNOWN;
    bool operator==(const ProbeKey&) const = default;
  };
  struct TablesKey {
    ByteOrder source{}, target{};
    int32_t swizzle = 0;
    bool operator==(const TablesKey&) const = default;
  };
  bool probed_ = false, tabled_ = false;
  ProbeKey probe_key_;
  uint8_t probe_[256 * 4] = {};
  TablesKey tables_key_;
  RampTables tables_;
  std::shared_ptr<gfx::Texture> probe_source_;
  std::shared_ptr<gfx::Buffer> readback_;
};

}  // namespace cindral
