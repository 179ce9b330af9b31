#include "scaling/scaling.h"

#include <algorithm>
#include <cmath>

#include "device/log.h"

namespace cindral {

Sharpening SharpeningFor(float x) {
  Sharpening s;
  const float w = std::min(x, 1.0f);
  if (x > 0) {
    s.cas = w;
    s.rcas_stops = 2.0f * (1.0f - w);
    s.nis = w;
  } else if (x == 0) {
    s.nis = 0.0f;
  } else {
    s.rcas_stops = 0.2f;
  }
  return s;
}

std::vector<std::pair<uint32_t, uint32_t>> StepSizes(uint32_t w, uint32_t h, uint32_t target_w,
                                                     uint32_t target_h) {
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  if (w == 0 || h == 0 || target_w < w || target_h < h || (target_w == w && target_h == h)) {
    return steps;
  }
  const double rx = static_cast<double>(target_w) / w, ry = static_cast<double>(target_h) / h;
  const int n = static_cast<int>(std::ceil(std::log2(std::max(rx, ry)) - 1e-9));
  for (int i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    steps.emplace_back(static_cast<uint32_t>(std::lround(w * std::pow(rx, t))),
                       static_cast<uint32_t>(std::lround(h * std::pow(ry, t))));
  }
  steps.emplace_back(target_w, target_h);
  return steps;
}

BilinearPlan PlanBilinear(uint32_t source_w, uint32_t source_h, uint32_t rect_w, uint32_t rect_h) {
  const double source = static_cast<double>(source_w) * source_h * 4;
  return source >= static_cast<double>(rect_w) * rect_h ? BilinearPlan::kCasOnly
                                                        : BilinearPlan::kBlitThenCas;
}

ScalingFilter Scaling::ParseFilter(std::string_view text) {
  if (text == "bilinear") return ScalingFilter::kBilinear;
  if (text == "fsr") return ScalingFilter::kFsr1;
  if (text == "nis") return ScalingFilter::kNis;
  CoreLog().warn("[cindral] scaling \"{}\" unknown: bilinear", text);
  return ScalingFilter::kBilinear;
}

std::string_view Scaling::FilterName(ScalingFilter filter) {
  switch (filter) {
    case ScalingFilter::kFsr1:
      return "AMD FSR 1";
    case ScalingFilter::kNis:
      return "NVIDIA Image Scaling";
    default:
      return "bilinear";
  }
}

bool Scaling::Initialize(gfx::Device* device, ScalingFilter filter, float sharpness) {
  device_ = device;
  filter_ = filter;
  on_ = false;
  sharpening_ = SharpeningFor(sharpness);
  if (filter == ScalingFilter::kBilinear && sharpening_.cas < 0) {
    CoreLog().info("[cindral] scaling to the window: bilinear, not sharpened");
    return true;
  }
  // CAS, FSR 1 and NIS are built from their published shader sources, which
  // this build does not carry: their passes cannot be made.
  CoreLog().error("[cindral] scaling ({}) could not be set up: bilinear instead",
                  FilterName(filter));
  return false;
}

bool Scaling::Apply(gfx::Context&, Blitter&, gfx::TextureView* source, uint32_t width,
                    uint32_t height, gfx::TextureView* target, const Rect& rect) {
  if (width == 0 || height == 0 || !source || !target || !on_ || rect.width <= 0 ||
      rect.height <= 0) {
    return false;
  }
  return false;
}

}  // namespace cindral
