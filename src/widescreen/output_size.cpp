// The aspect factor from the output size, or from the native renderer's own
// widening while it draws (the renderer is part of the game program, not of
// the fixes the translated image links).
#include <atomic>

#include "cindral/cindral.h"
#include "duv/cvar.h"
#include "duv/duv_app.h"
#include "widescreen/widescreen.h"

namespace tamba {
namespace {

constexpr double kWide = 16.0 / 9.0;
std::atomic<bool> g_taller_logged{false};

}  // namespace

void SetOutputSize(uint32_t width, uint32_t height) {
  double factor = 1.0;
  if (cindral::RendererOn()) {
    const double camera = cindral::CameraWideningFactor();
    if (camera > 1) {
      factor = camera;
    } else if (camera < 1 && !g_taller_logged.exchange(true)) {
      if (auto* log = duv::CoreLog())
        log->warn(
            "[ultrawide] Cindral fills an output taller than 16:9 ({:.4f}); the game's hooks only "
            "widen views, so the image is stretched vertically (cindral_fill_screen = false keeps "
            "16:9 with bars)",
            camera);
    }
  } else if (duv::cvar::Query<bool>("tamba_ultrawide") && width != 0 && height != 0 &&
             static_cast<double>(width) / height > kWide) {
    factor = (static_cast<double>(width) / height) / kWide;
  }
  if (ExchangeAspectFactor(factor) != factor) {
    if (auto* log = duv::CoreLog())
      log->info("[ultrawide] output {}x{}: aspect factor {:.4f}", width, height, factor);
  }
}

}  // namespace tamba
