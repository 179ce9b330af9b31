// The guest's display gamma ramp on the way to the screen: the ramp the
// graphics system reports, mirrored in a small texture, and the front buffer
// drawn through it into an RGBA16F copy that the scaling reads.
//
// [SECTION] The ramp as data (CPU)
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
  void Reset();
  // Whether the graphics system reports the ramp, so that the passes run.
  bool available() const { return graphics_system_ && ramp_; }

  uint64_t uploads = 0;  // ramp uploads so far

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

  uint32_t last_format_ = 0;
  bool format_logged_ = false;
  int half_rounding_ = -1;  // -1 not looked at yet
  std::shared_ptr<gfx::Texture> ramp_;
  std::shared_ptr<gfx::Texture> output_;
};

}  // namespace cindral
