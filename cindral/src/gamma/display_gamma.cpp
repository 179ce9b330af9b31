#include "gamma/display_gamma.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "blit/blitter.h"
#include "device/log.h"

namespace cindral {
namespace {

constexpr uint32_t kRampWidth = 256, kRampRows = 4;
constexpr double kPiecewiseFullScale = 65472.0;
constexpr uint32_t kLoggedInputs[] = {0, 32, 64, 128, 192, 255};

}  // namespace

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
      texels[(1 + channel) * kRampWidth + segment] = report.piecewise_linear[segment][channel];
    }
  }
  return texels;
}

uint32_t PiecewiseLinearAt(const GammaRampReport& report, int channel, uint32_t input) {
  const uint32_t n = (input * 1023 + 127) / 255;
  const uint32_t entry = report.piecewise_linear[n >> 3][channel];
  const double base = entry & 0xFFFF, delta = entry >> 16;
  const double value = std::min(1.0, (base + (n & 7) * delta * 0.125) / kPiecewiseFullScale);
  return static_cast<uint32_t>(value * 1023 + 0.5);
}

std::string RampLine(const GammaRampReport& report) {
  std::string table, linear;
  for (uint32_t i : kLoggedInputs) {
    table += fmt::format(" {}", (report.table[i] >> 20) & 0x3FF);
    linear += fmt::format(" {}", PiecewiseLinearAt(report, 0, i));
  }
  return fmt::format(
      "[cindral] display gamma ramp {} (version {}); red at 0, 32, 64, 128, 192, 255 of 255, out "
      "of 1023: table{}, piecewise linear{}",
      report.version ? "written by the guest" : "at its default", report.version, table, linear);
}

bool DisplayGamma::Initialize(gfx::Device* device, duv::system::IGraphicsSystem* graphics_system) {
  device_ = device;
  graphics_system_ = graphics_system;
  held_ = false;
  if (!graphics_system_ || !graphics_system_->ReadGammaRamp(report_)) {
    CoreLog().warn(
        "[cindral] the graphics system does not report the display gamma ramp (SDK patch 0004 "
        "missing): presenting without it");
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
  if (!graphics_system_->ReadGammaRamp(fresh)) return;
  const RampChange change = CompareRamp(held_, report_, fresh);
  if (change == RampChange::kNone) return;
  report_ = fresh;
  held_ = true;
  if (change == RampChange::kVersionOnly) return;
  const std::array<uint32_t, 256 * 4> texels = RampTexels(report_);
  gfx::Box box;
  box.max_x = kRampWidth;
  box.max_y = kRampRows;
  context.UpdateTexture(*ramp_, 0, 0, box, texels.data(), kRampWidth * sizeof(uint32_t));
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
  const uint8_t rounding = HalfRounding(context, blitter);
  if (rounding == 0) return false;
  Update(context);
  NoteFormat(guest_format, width, height);
  BlitParams params;
  params.swizzle = swizzle;
  params.ramp = ramp_->GetDefaultView(gfx::ViewType::ShaderResource);
  params.ramp_form = UsesPiecewiseLinearRamp(guest_format) ? 1 : 0;
  params.ramp_half_precision = rounding;
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  blitter.Blit(context, source, BlitKind::kGamma, {0, 0, w, h}, target, {x, y, w, h}, params);
  return true;
}

uint8_t DisplayGamma::HalfRounding(gfx::Context& context, Blitter& blitter) {
  if (half_rounding_ >= 0) return static_cast<uint8_t>(half_rounding_);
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
  const uint16_t half = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  half_rounding_ = half == 0x3800 ? 1 : half == 0x3801 ? 2 : 0;
  CoreLog().debug("[cindral] half-precision targets round {}",
                  half_rounding_ == 1   ? "towards zero"
                  : half_rounding_ == 2 ? "to the nearest"
                                        : "in another way: the gamma ramp keeps its own pass");
  return static_cast<uint8_t>(half_rounding_);
}

void DisplayGamma::NoteFormat(uint32_t guest_format, uint32_t width, uint32_t height) {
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
  graphics_system_ = nullptr;
  held_ = false;
  half_rounding_ = -1;
}

}  // namespace cindral
