/*
 * Turns the system's display listing into monitor records and derives from them what the settings
 * offer: window sizes, aspect labels, draw scales and internal image sizes. The listing becomes
 * `monitors`; the `Options` members at the end pick one entry and feed its size or modes to the
 * free functions above them. The internal-image functions all start from `Geometry`, so the
 * offered line counts, the quality rows and the final size obey the same lower limit. The free
 * functions keep no state, while `ApplyMonitor` and `ValidateFrameRate` rewrite fields of the
 * record.
 */
#include "launcher/options/display_modes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "numbers.h"

namespace launcher {
namespace {

using detail::FloorToInt32;
using detail::RoundToInt32;

constexpr int32_t kGameWidth = 1280;
constexpr int32_t kGameLines = 720;

bool LargerFirst(const PixelSize& a, const PixelSize& b) {
  return a.width != b.width ? a.width > b.width : a.height > b.height;
}

bool Contains(const std::vector<PixelSize>& sizes, PixelSize size) {
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

// The work area changes from origin and extent to edges: x 1920 with width 1920 becomes left 1920,
// right 3840.
MonitorInfo MonitorFromDisplay(const platform::Display& display) {
  MonitorInfo m;
  m.primary = display.primary;
  m.size = {display.bounds.width, display.bounds.height};
  const platform::DisplayRect& work = display.work_area;
  m.work_area = {work.x, work.y, work.x + work.width, work.y + work.height};
  // The bounds set above remain the size when there is no current mode. A refresh rate of 0 or 1
  // keeps the default of 60.
  if (display.current_mode) {
    m.size = {display.current_mode->width, display.current_mode->height};
    if (display.current_mode->refresh_rate > 1) m.refresh_rate = display.current_mode->refresh_rate;
  }
  for (const platform::DisplayMode& mode : display.modes) {
    const PixelSize size = {mode.width, mode.height};
    // A listing can repeat a size, for instance at several refresh rates, so a size is added only
    // once.
    if (mode.bits_per_pixel == 32 && !Contains(m.modes, size)) m.modes.push_back(size);
  }
  std::sort(m.modes.begin(), m.modes.end(), LargerFirst);
  if (display.dpi && *display.dpi > 0) m.dpi = *display.dpi;
  m.name = display.name;
  return m;
}

// The values every internal-image operation starts from, for an output and
// an aspect.
struct ImageGeometry {
  double r;        // the image's width relative to a 16:9 image of the same height
  double fitting;  // the scale of the image that fills the output
  double least;    // the least scale: an image narrower than 16:9 keeps 1280 columns
  // Never below `least_lines`, because the fitting scale is raised to `least` before the lines are
  // computed.
  int32_t native_lines;
  int32_t least_lines;
};

// `aspect` must already be above 0, since 0 would make `least` infinite. Example: a 4:3 image on
// 1920 x 1080 has r 0.75, fitting min(2.0, 1.5) = 1.5 and least 1.333, hence 1080 native lines and
// at least 960.
ImageGeometry Geometry(PixelSize output, double aspect) {
  const double w = output.width;
  const double h = output.height;
  ImageGeometry g{};
  g.r = aspect / kSixteenByNine;
  // An aspect within 1 % of 16:9 is snapped to it, so a 1366 x 768 screen (r about 1.0005) gets an
  // exact 16:9 image.
  if (std::abs(g.r - 1.0) > 0.01) {
    g.fitting = std::min(w / (kGameWidth * g.r), h / kGameLines);
  } else {
    g.r = 1.0;
    g.fitting = std::min(h / kGameLines, w / kGameWidth);
  }
  g.least = 1.0 / std::min(1.0, g.r);
  g.native_lines = FloorToInt32(std::max(g.least, g.fitting) * kGameLines + 0.5);
  g.least_lines = g.least > 1.0 ? FloorToInt32(g.least * kGameLines + 0.5) : kGameLines;
  return g;
}

// On 1920 x 1080 at 16:9, ratio 1.3 gives 831 lines and 1.5 gives 720; 1.7 would give 635 and is
// raised to 720.
int32_t LinesForRatio(const ImageGeometry& g, double ratio) {
  return std::max(g.least_lines, RoundToInt32(g.native_lines / ratio));
}

}  // namespace

std::vector<MonitorInfo> MonitorsFromDisplays(const std::vector<platform::Display>& displays) {
  std::vector<MonitorInfo> monitors;
  monitors.reserve(displays.size());
  for (const platform::Display& display : displays)
    monitors.push_back(MonitorFromDisplay(display));
  // The partition is stable because `Options::monitor` stores a position in this order; the
  // primaries and the others each keep their listed order.
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const MonitorInfo& m) { return m.primary; });
  if (monitors.empty()) {
    MonitorInfo stand_in;
    stand_in.primary = true;
    stand_in.size = kStandInScreen;
    stand_in.work_area = {0, 0, kStandInScreen.width, kStandInScreen.height};
    monitors.push_back(stand_in);
  }
  return monitors;
}

std::vector<MonitorInfo> ListMonitors() {
  return MonitorsFromDisplays(platform::ListDisplays());
}

std::vector<PixelSize> WindowSizes(const MonitorInfo& monitor, PixelSize current) {
  const platform::FrameSize frame = platform::WindowFrameSize(monitor.dpi);
  // The frame is subtracted because the offered sizes are client areas. The sums are 64-bit so
  // that extreme coordinates cannot overflow.
  const int64_t largest_width =
      static_cast<int64_t>(monitor.work_area.right) - monitor.work_area.left - frame.width;
  const int64_t largest_height =
      static_cast<int64_t>(monitor.work_area.bottom) - monitor.work_area.top - frame.height;
  std::vector<PixelSize> sizes;
  for (const PixelSize& mode : monitor.modes) {
    if (mode.width >= kGameWidth && mode.width <= largest_width && mode.height >= kGameLines &&
        mode.height <= largest_height)
      sizes.push_back(mode);
  }
  // These two skip the fit test, so the result always holds 1280 x 720, even for a monitor without
  // modes.
  for (const PixelSize extra : {PixelSize{kGameWidth, kGameLines}, current}) {
    if (extra.width > 0 && extra.height > 0 && !Contains(sizes, extra)) sizes.push_back(extra);
  }
  std::sort(sizes.begin(), sizes.end(), LargerFirst);
  return sizes;
}

bool IsSixteenByNine(PixelSize size) {
  const int64_t w = size.width;
  const int64_t h = size.height;
  // The 1 % test is done in integers, free of rounding. 1366 x 768 passes (600 against 12288);
  // 1280 x 800 fails (128000 against 12800).
  return 16 * h >= 100 * std::llabs(9 * w - 16 * h);
}

bool SameAspect(double a, double b) {
  return a > 0 && b > 0 && std::abs(a / b - 1.0) <= 0.02;
}

double EffectiveAspect(PixelSize output, double aspect) {
  if (aspect > 0) return aspect;
  if (output.height == 0) return kSixteenByNine;
  return static_cast<double>(output.width) / output.height;
}

std::string AspectLabel(double aspect) {
  const AspectName* best = nullptr;
  double best_difference = 0;
  for (const AspectName& candidate : AspectNames) {
    // The difference is relative to `aspect`, so one tolerance suits narrow and wide ratios. 2560
    // x 1080 (2.370) is 0.8 % from 21:9 and takes that name; 2.0 is 11 % from its nearest, 16:9,
    // and is printed as a number.
    const double difference = std::abs(candidate.ratio / aspect - 1.0);
    if (best == nullptr || difference < best_difference) {
      best = &candidate;
      best_difference = difference;
    }
  }
  if (best_difference <= 0.04) return std::string(best->name);
  return fmt::format("{:.2f}:1", aspect);
}

ScaleFactors AutoDrawScale(PixelSize output) {
  const double w = output.width;
  const double h = output.height;
  const bool wider = 9.0 * w > 16.0 * h;
  const double box_width = wider ? 16.0 * h / 9.0 : w;
  const double box_height = wider ? h : 9.0 * w / 16.0;
  const auto factor = [](double ratio) {
    // Taking off a tenth keeps a slight excess from costing a whole step: 1366 x 768 has ratio
    // 1.07 and stays at 1, while 1920 x 1080 has 1.5 and goes to 2.
    return std::clamp(RoundToInt32(std::ceil(ratio - 0.1)), 1, 3);
  };
  return {factor(box_width / kGameWidth), factor(box_height / kGameLines)};
}

PixelSize InternalSize(PixelSize output, double aspect, int32_t lines) {
  const ImageGeometry g = Geometry(output, aspect);
  double scale = lines > 0 ? static_cast<double>(lines) / kGameLines : g.fitting;
  // Applies to requested lines as well: 720 lines at 4:3 become 960, giving 1280 x 960 instead of
  // 960 x 720.
  scale = std::max(g.least, scale);
  return {FloorToInt32(kGameWidth * g.r * scale + 0.5), FloorToInt32(kGameLines * scale + 0.5)};
}

std::vector<int32_t> InternalLineChoices(PixelSize output, double aspect, int32_t current_lines) {
  const ImageGeometry g = Geometry(output, aspect);
  std::vector<int32_t> lines;
  for (const int32_t candidate : {2160, 1800, 1440, 1080, 900, 720, g.least_lines, current_lines}) {
    // The native count is left out because 0 already stands for it. 1920 x 1080 at 16:9 offers 0,
    // 900 and 720; a current count of 800 would be added between the last two.
    if (candidate >= g.least_lines && candidate < g.native_lines &&
        std::find(lines.begin(), lines.end(), candidate) == lines.end())
      lines.push_back(candidate);
  }
  std::sort(lines.begin(), lines.end(), std::greater<>());
  // Inserted after the sort, which would otherwise put 0 last.
  lines.insert(lines.begin(), 0);
  return lines;
}

int32_t QualityLines(PixelSize output, double aspect, int32_t quality) {
  const int32_t row = std::clamp<int32_t>(quality, 0, UpscalingQualities.size() - 1);
  return LinesForRatio(Geometry(output, aspect),
                       UpscalingQualities[static_cast<size_t>(row)].ratio);
}

std::vector<int32_t> QualityChoices(int32_t scaling, PixelSize output, double aspect) {
  std::vector<int32_t> rows;
  if (scaling != kScalingFsr && scaling != kScalingNis) return rows;
  const ImageGeometry g = Geometry(output, aspect);
  int32_t previous_lines = 0;
  // Native (row 0) is the bilinear filter's business, never offered here.
  for (int32_t row = 1; row < static_cast<int32_t>(UpscalingQualities.size()); ++row) {
    const int32_t lines = LinesForRatio(g, UpscalingQualities[static_cast<size_t>(row)].ratio);
    // The ratios rise from row to row, so once the lower limit stops the lines from shrinking, no
    // later row can give fewer. On 1920 x 1080 at 16:9 only rows 1 and 2 remain. Row 1 is offered
    // even when it saves nothing.
    if (!rows.empty() && lines >= previous_lines) break;
    rows.push_back(row);
    previous_lines = lines;
  }
  return rows;
}

int32_t ValidQuality(int32_t scaling, int32_t quality, PixelSize output, double aspect) {
  const std::vector<int32_t> choices = QualityChoices(scaling, output, aspect);
  if (choices.empty() || std::find(choices.begin(), choices.end(), quality) != choices.end())
    return quality;
  // The offered rows run from 1 without gaps, so 0 moves to the first and a row past the end to
  // the last: with rows 1 and 2 offered, 4 becomes 2.
  return quality == 0 ? 1 : choices.back();
}

double SharpnessValue(int32_t scaling, int32_t level) {
  return SharpnessRowOf(scaling)[static_cast<size_t>(std::clamp(level, 0, 3))];
}

//-----------------------------------------------------------------------------
// Options members that depend on the monitors
//-----------------------------------------------------------------------------

const MonitorInfo& Options::ChosenMonitor() const {
  if (monitors.empty()) {
    // Only a record that was never loaded has no monitors.
    static const MonitorInfo stand_in = MonitorsFromDisplays({}).front();
    return stand_in;
  }
  const size_t n = monitors.size();
  // Values below 1 are caught before the cast, as a negative number would turn into a huge
  // unsigned one and select the last monitor.
  const size_t position = monitor < 1 ? 1 : std::min(n, static_cast<size_t>(monitor));
  return monitors[position - 1];
}

PixelSize Options::GameResolution() const {
  if (display_mode == 2) return {window_width, window_height};
  return ChosenMonitor().size;
}

ScaleFactors Options::DrawScale() const {
  if (render_scale != 0) return {render_scale, render_scale};
  return AutoDrawScale(GameResolution());
}

void Options::ApplyMonitor() {
  // The empty size keeps the current window size from being added as an extra; with it in the
  // list, the check below would always succeed and an unsuitable window would stay. The fallback
  // of 1280 x 720 is in every list.
  window_sizes = WindowSizes(ChosenMonitor(), {});
  ValidateFrameRate();
  if (!Contains(window_sizes, {window_width, window_height})) {
    window_width = kGameWidth;
    window_height = kGameLines;
  }
}

void Options::ValidateFrameRate() {
  // The choices depend on `any_frame_rate` as well as on the monitor, so a change to either can
  // make the stored rate invalid.
  const std::vector<FrameRateChoice> choices = FrameRateChoices(ChosenMonitor(), any_frame_rate);
  const bool offered =
      std::any_of(choices.begin(), choices.end(),
                  [this](const FrameRateChoice& c) { return c.rate == frame_rate; });
  if (!offered) frame_rate = 60;
}

}  // namespace launcher
